#include "ServiceValues.h"

#include "devservice_values.h"

#include <QJsonArray>

namespace {

const QString kNetName = QStringLiteral("net_name");
const QString kNetSecret = QStringLiteral("net_secret");
const QString kHmacKey = QStringLiteral("hmac_key");
const QString kFileKey = QStringLiteral("file_key");
const QString kGmeAppId = QStringLiteral("gme_appid");
const QString kGmeAuthKey = QStringLiteral("gme_authkey");
const QString kSecFileKeyHex = QStringLiteral("sec_file_key_hex");
const QString kExtraHmacKeys = QStringLiteral("extra_hmac_keys");

} // namespace

ServiceValues ServiceValues::defaults()
{
    namespace dev = devservice::values;
    ServiceValues v;
    v.netName = QString::fromUtf8(dev::kNetName);
    v.netSecret = QString::fromUtf8(dev::kNetSecret);
    v.hmacKey = QString::fromUtf8(dev::kHmacKey);
    v.fileKey = QString::fromUtf8(dev::kFileKey);
    v.gmeAppId = QString::fromUtf8(dev::kGmeAppId);
    v.gmeAuthKey = QString::fromUtf8(dev::kGmeAuthKey);
    v.secFileKey = QByteArray::fromHex(dev::kSecFileKeyHex);
    return v;
}

QList<QByteArray> ServiceValues::acceptedHmacKeys() const
{
    QList<QByteArray> keys { hmacKey.toUtf8() };
    for (const QString& k : extraHmacKeys)
        keys.append(k.toUtf8());
    return keys;
}

QList<QPair<QString, QString>> ServiceValues::secfgEntries() const
{
    return { { kNetName, netName }, { kNetSecret, netSecret }, { kHmacKey, hmacKey }, { kFileKey, fileKey },
        { kGmeAppId, gmeAppId }, { kGmeAuthKey, gmeAuthKey } };
}

QJsonObject ServiceValues::toJson() const
{
    QJsonObject o;
    for (const auto& e : secfgEntries())
        o.insert(e.first, e.second);
    o.insert(kSecFileKeyHex, QString::fromLatin1(secFileKey.toHex()));
    o.insert(kExtraHmacKeys, QJsonArray::fromStringList(extraHmacKeys));
    return o;
}

QString ServiceValues::apply(const QJsonObject& patch)
{
    ServiceValues next = *this;
    const QList<QPair<QString, QString*>> fields
        = { { kNetName, &next.netName }, { kNetSecret, &next.netSecret }, { kHmacKey, &next.hmacKey },
              { kFileKey, &next.fileKey }, { kGmeAppId, &next.gmeAppId }, { kGmeAuthKey, &next.gmeAuthKey } };
    for (const auto& f : fields) {
        if (!patch.contains(f.first))
            continue;
        if (!patch.value(f.first).isString())
            return f.first + QStringLiteral(" must be a string");
        *f.second = patch.value(f.first).toString();
    }
    if (patch.contains(kSecFileKeyHex)) {
        const QByteArray key = QByteArray::fromHex(patch.value(kSecFileKeyHex).toString().toLatin1());
        if (key.size() != 32)
            return QStringLiteral("sec_file_key_hex must be 32 bytes of hex");
        next.secFileKey = key;
    }
    if (patch.contains(kExtraHmacKeys)) {
        next.extraHmacKeys.clear();
        for (const QJsonValue& k : patch.value(kExtraHmacKeys).toArray())
            next.extraHmacKeys.append(k.toString());
    }
    *this = next;
    return {};
}
