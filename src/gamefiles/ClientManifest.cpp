#include "gamefiles/ClientManifest.h"

#include "base/Json.h"
#include "base/QtBytes.h"
#include "hub/UpdateChecker.h"
#include "platform/Crypto.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QString stringOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

qint64 sizeOf(const QJsonObject& o)
{
    const QJsonValue v = o.value(u"size"_s);
    if (v.isDouble())
        return v.toInteger();
    if (v.isString()) {
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"_s));
        const QString text = v.toString();
        if (digits.match(text).hasMatch()) {
            bool ok = false;
            const qint64 n = text.toLongLong(&ok);
            return ok ? n : 0;
        }
    }
    return 0;
}

bool plainVolumeName(const QString& name)
{
    // Anchored on the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(u"[A-Za-z0-9._-]{1,64}"_s));
    return rule.match(name).hasMatch() && !name.startsWith(u'.') && !name.contains(u".."_s);
}

} // namespace

QByteArray ClientManifest::signedText(const QByteArray& body)
{
    const QJsonObject root = json::objectOf(body);
    QByteArray text = stringOf(root, u"version"_s).toUtf8();
    const QJsonArray vols = root.value(u"vols"_s).toArray();
    for (const QJsonValue& v : vols) {
        const QJsonObject o = v.toObject();
        text += '\n' + stringOf(o, u"name"_s).toUtf8() + ':' + stringOf(o, u"md5"_s).toUtf8();
    }
    return text;
}

ClientManifest ClientManifest::parse(const QByteArray& body, const QByteArray& modulus)
{
    ClientManifest result;
    const QJsonObject root = json::objectOf(body);
    const QJsonValue signatureValue = root.value(u"signature"_s);
    const QByteArray signature = QByteArray::fromBase64(stringOf(root, u"signature"_s).toLatin1());
    static const QByteArray exponent = QByteArray::fromHex("010001");
    const QByteArray text = signedText(body);
    if (!signatureValue.isString() || signature.size() != 256 || modulus.size() != 256
        || !kestal::platform::verifyRsaPkcs1Sha256(
            byteViewOf(modulus), byteViewOf(exponent), byteViewOf(text), byteViewOf(signature))) {
        result.verdict = Verdict::BadSignature;
        return result;
    }
    const QJsonArray vols = root.value(u"vols"_s).toArray();
    for (const QJsonValue& v : vols) {
        const QJsonObject o = v.toObject();
        ClientVolume vol { stringOf(o, u"name"_s), stringOf(o, u"md5"_s), stringOf(o, u"url"_s), sizeOf(o) };
        if (vol.name.isEmpty() || vol.url.isEmpty() || vol.size <= 0)
            continue;
        if (!plainVolumeName(vol.name) || !UpdateChecker::isAllowedDownloadUrl(vol.url)) {
            result.verdict = Verdict::BadVolume;
            result.vols.clear();
            result.totalBytes = 0;
            return result;
        }
        result.vols.append(vol);
        result.totalBytes += vol.size;
    }
    result.verdict = result.vols.isEmpty() ? Verdict::NoVolume : Verdict::Accepted;
    if (!result.accepted())
        result.totalBytes = 0;
    return result;
}
