#include "SignatureVerifier.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace {

bool allOf(const QByteArray& s, bool (*pred)(char))
{
    for (char c : s) {
        if (!pred(c))
            return false;
    }
    return !s.isEmpty();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLowerHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Equal length and content, without an early exit on the first difference.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

void SignatureVerifier::setKeys(const QList<QByteArray>& keys)
{
    m_keys = keys;
}

QByteArray SignatureVerifier::stringToSign(Version version, const QByteArray& method, const QByteArray& target,
    const QByteArray& ts, const QByteArray& nonce, const QByteArray& body)
{
    if (version == Version::V1)
        return "POST\n" + target + '\n' + ts + '\n' + nonce;
    const QByteArray bodyDigest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    return method + '\n' + target + '\n' + ts + '\n' + nonce + '\n' + bodyDigest;
}

SignatureVerifier::Result SignatureVerifier::verify(Version version, const Request& request, qint64 nowSecs)
{
    prune(nowSecs);
    if (request.authorization.isEmpty())
        return { false, QStringLiteral("missing Authorization") };
    if (!request.authorization.startsWith("HMAC "))
        return { false, QStringLiteral("Authorization is not HMAC") };
    const QList<QByteArray> parts = request.authorization.mid(5).split('.');
    if (parts.size() != 3)
        return { false, QStringLiteral("Authorization is not ts.nonce.sig") };
    const QByteArray& ts = parts[0];
    const QByteArray& nonce = parts[1];
    const QByteArray& sig = parts[2];
    if (!allOf(ts, isDigit) || ts.size() > 12)
        return { false, QStringLiteral("malformed timestamp") };
    if (nonce.size() != 16 || !allOf(nonce, isLowerHex))
        return { false, QStringLiteral("malformed nonce") };
    if (sig.size() != 64 || !allOf(sig, isLowerHex))
        return { false, QStringLiteral("malformed signature") };

    if (version == Version::V2) {
        if (!request.sigVer)
            return { false, QStringLiteral("missing X-Sig-Ver") };
        if (*request.sigVer != "2")
            return { false, QStringLiteral("unsupported X-Sig-Ver") };
    } else if (request.sigVer) {
        return { false, QStringLiteral("X-Sig-Ver on a version 1 endpoint") };
    }

    const qint64 skew = ts.toLongLong() - nowSecs;
    if (skew > kMaxSkewSecs || skew < -kMaxSkewSecs)
        return { false, QStringLiteral("timestamp out of range") };

    const QByteArray message = stringToSign(version, request.method, request.target, ts, nonce, request.body);
    for (const QByteArray& key : m_keys) {
        const QByteArray expected = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
        if (!sameBytes(expected, sig))
            continue;
        QHash<QByteArray, qint64>& seen = m_seen[key];
        if (seen.contains(nonce))
            return { false, QStringLiteral("nonce reused") };
        seen.insert(nonce, nowSecs);
        return { true, {} };
    }
    return { false, QStringLiteral("bad signature") };
}

void SignatureVerifier::prune(qint64 nowSecs)
{
    if (nowSecs - m_lastPrune < 30)
        return;
    m_lastPrune = nowSecs;
    for (auto& seen : m_seen)
        seen.removeIf([nowSecs](const auto& it) { return nowSecs - it.value() > kNonceMemorySecs; });
}
