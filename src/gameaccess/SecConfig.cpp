#include "gameaccess/SecConfig.h"

#include "base/AppConfig.h"

#include "kestal_deployment_values.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QPair>

#include <cstddef>

namespace dv = kestal::deployment_values;
using namespace Qt::StringLiterals;

namespace vtq::sec {
namespace {

constexpr qsizetype kMinFileSize = 24;
constexpr qsizetype kTrailerSize = 16;
constexpr int kMaxEntries = 16;
constexpr int kMaxNameLength = 32;
constexpr int kMaxValueLength = 512;

struct State {
    Values values;
    bool initialised = false;
};

// Written once by the first call on the GUI thread before any other thread
// exists; read-only afterwards, so no lock.
State g_state;

template <std::size_t N> QString unmask(const unsigned char (&data)[N], const unsigned char (&mask)[N])
{
    QByteArray bytes(static_cast<qsizetype>(N), Qt::Uninitialized);
    for (std::size_t i = 0; i < N; ++i)
        bytes[qsizetype(i)] = char(data[i] ^ mask[i]);
    return QString::fromUtf8(bytes);
}

QByteArray xorFileKey(QByteArray field)
{
    for (qsizetype i = 0; i < field.size(); ++i)
        field[i] = char(field[i] ^ dv::kSecFileKey[i % 32]);
    return field;
}

// Little-endian reads over the bytes before the trailer; a read past the end
// yields 0, as the format's length checks expect.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    quint32 u8() { return take(1); }
    quint32 u16() { return take(2); }
    std::optional<QByteArray> bytes(qsizetype n)
    {
        if (m_bytes.size() - m_pos < n)
            return std::nullopt;
        QByteArray out = m_bytes.sliced(m_pos, n).toByteArray();
        m_pos += n;
        return out;
    }
    void skip(qsizetype n) { m_pos = qMin(m_bytes.size(), m_pos + n); }

private:
    quint32 take(qsizetype n)
    {
        if (m_bytes.size() - m_pos < n) {
            m_pos = m_bytes.size();
            return 0;
        }
        quint32 v = 0;
        for (qsizetype i = 0; i < n; ++i)
            v |= quint32(quint8(m_bytes[m_pos + i])) << (8 * i);
        m_pos += n;
        return v;
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

Values builtInDefaults()
{
    Values v;
    v.netName = unmask(dv::kObfNetNameData, dv::kObfNetNameKey);
    v.netSecret = unmask(dv::kObfNetSecretData, dv::kObfNetSecretKey);
    v.hmacKey = unmask(dv::kObfHmacKeyData, dv::kObfHmacKeyKey);
    v.fileKey = unmask(dv::kObfFileKeyData, dv::kObfFileKeyKey);
    v.gmeAppId = unmask(dv::kObfGmeAppIdData, dv::kObfGmeAppIdKey);
    v.gmeAuthKey = unmask(dv::kObfGmeAuthKeyData, dv::kObfGmeAuthKeyKey);
    return v;
}

std::optional<Values> parseSecFile(const QByteArray& file, const Values& base)
{
    if (file.size() < kMinFileSize || !file.startsWith("KSSC"))
        return std::nullopt;
    const QByteArrayView body = QByteArrayView(file).first(file.size() - kTrailerSize);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
    if (digest.first(kTrailerSize) != QByteArrayView(file).last(kTrailerSize))
        return std::nullopt;

    Reader in(body);
    in.skip(4);
    const quint32 version = in.u16();
    const quint32 count = in.u16();
    if (version != 1 || count < 1 || count > kMaxEntries)
        return std::nullopt;

    QList<QPair<QString, QString>> entries;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 nameLength = in.u8();
        if (nameLength < 1 || nameLength > kMaxNameLength)
            return std::nullopt;
        const auto name = in.bytes(nameLength);
        if (!name)
            return std::nullopt;
        const quint32 valueLength = in.u16();
        if (valueLength < 1 || valueLength > kMaxValueLength)
            return std::nullopt;
        const auto value = in.bytes(valueLength);
        if (!value)
            return std::nullopt;
        entries.append({ QString::fromUtf8(xorFileKey(*name)), QString::fromUtf8(xorFileKey(*value)) });
    }

    Values out = base;
    for (const auto& [name, value] : std::as_const(entries)) {
        if (name == u"net_name"_s)
            out.netName = value;
        else if (name == u"net_secret"_s)
            out.netSecret = value;
        else if (name == u"hmac_key"_s)
            out.hmacKey = value;
        else if (name == u"file_key"_s)
            out.fileKey = value;
        else if (name == u"gme_appid"_s)
            out.gmeAppId = value;
        else if (name == u"gme_authkey"_s)
            out.gmeAuthKey = value;
    }
    return out;
}

void initSecConfig()
{
    if (g_state.initialised)
        return;
    g_state.values = builtInDefaults();
    g_state.initialised = true;

    QFile file(AppConfig::appDir() + u"/kestal.secfg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (const auto applied = parseSecFile(bytes, g_state.values))
        g_state.values = *applied;
}

QString netName()
{
    initSecConfig();
    return g_state.values.netName;
}

QString netSecret()
{
    initSecConfig();
    return g_state.values.netSecret;
}

QString hmacKey()
{
    initSecConfig();
    return g_state.values.hmacKey;
}

QString fileKey()
{
    initSecConfig();
    return g_state.values.fileKey;
}

QString gmeAppId()
{
    initSecConfig();
    return g_state.values.gmeAppId;
}

QString gmeAuthKey()
{
    initSecConfig();
    return g_state.values.gmeAuthKey;
}

} // namespace vtq::sec
