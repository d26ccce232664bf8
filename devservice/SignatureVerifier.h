#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Checks the game site's request signatures.
//
// Header: "Authorization: HMAC <ts>.<nonce>.<sig>", ts in decimal seconds,
// nonce 16 lowercase hex digits, sig the 64 lowercase hex digits of
// HMAC-SHA256 keyed with the UTF-8 bytes of the signing key over
//   version 1: "POST\n<target>\n<ts>\n<nonce>"                 (no X-Sig-Ver)
//   version 2: "<METHOD>\n<target>\n<ts>\n<nonce>\n<sha256hex(body)>"  (X-Sig-Ver: 2)
// where target is the request target as sent (path and query). The clock
// may differ by 300 s at most; a nonce is refused when it was already
// accepted under the same key within the last 10 minutes.
class SignatureVerifier {
public:
    enum class Version { V1, V2 };

    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray authorization;
        std::optional<QByteArray> sigVer; // the X-Sig-Ver header when present
        QByteArray body;
    };

    struct Result {
        bool ok = false;
        QString reason; // empty when ok
    };

    static constexpr qint64 kMaxSkewSecs = 300;
    static constexpr qint64 kNonceMemorySecs = 600;

    void setKeys(const QList<QByteArray>& keys);
    Result verify(Version version, const Request& request, qint64 nowSecs);
    void forgetNonces() { m_seen.clear(); }

    static QByteArray stringToSign(Version version, const QByteArray& method, const QByteArray& target,
        const QByteArray& ts, const QByteArray& nonce, const QByteArray& body);

private:
    void prune(qint64 nowSecs);

    QList<QByteArray> m_keys;
    // key -> nonce -> second it was accepted
    QHash<QByteArray, QHash<QByteArray, qint64>> m_seen;
    qint64 m_lastPrune = 0;
};
