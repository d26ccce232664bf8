#include "VoiceOpenId.h"

#include <QCryptographicHash>

#include <cstdint>

std::string voiceOpenId(std::string_view text)
{
    const QByteArray digest
        = QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256);
    std::uint64_t folded = 0;
    for (int word = 0; word < 4; ++word) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | static_cast<unsigned char>(digest[word * 8 + i]);
        folded ^= value;
    }
    return std::to_string(folded % 999999999999ULL + 10000ULL);
}
