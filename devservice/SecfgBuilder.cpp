#include "SecfgBuilder.h"

#include <QCryptographicHash>

namespace {

void appendLe16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

} // namespace

QByteArray SecfgBuilder::scramble(const QByteArray& field, const QByteArray& secFileKey)
{
    QByteArray out = field;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ secFileKey[i % 32]);
    return out;
}

QByteArray SecfgBuilder::build(const QList<QPair<QString, QString>>& entries, const QByteArray& secFileKey)
{
    if (secFileKey.size() != 32 || entries.isEmpty() || entries.size() > 16)
        return {};
    QByteArray out("KSSC");
    appendLe16(out, 1);
    appendLe16(out, quint16(entries.size()));
    for (const auto& e : entries) {
        const QByteArray name = e.first.toUtf8();
        const QByteArray value = e.second.toUtf8();
        if (name.isEmpty() || name.size() > 32 || value.isEmpty() || value.size() > 512)
            return {};
        out.append(char(name.size()));
        out.append(scramble(name, secFileKey));
        appendLe16(out, quint16(value.size()));
        out.append(scramble(value, secFileKey));
    }
    out.append(QCryptographicHash::hash(out, QCryptographicHash::Sha256).left(16));
    return out;
}
