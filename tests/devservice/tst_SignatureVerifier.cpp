// The service's own signature check, against values computed by openssl.
#include "SignatureVerifier.h"

#include <QProcess>
#include <QtTest>

namespace {

const QByteArray kKey = "dev-hmac-signing-key-0123456789";
constexpr qint64 kNow = 1700000000;
const QByteArray kNonce = "0123456789abcdef";

// HMAC-SHA256 of `message` as lowercase hex, computed by the openssl tool.
QByteArray opensslHmac(const QByteArray& key, const QByteArray& message)
{
    QProcess p;
    p.start(QStringLiteral("openssl"),
        { QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hmac"), QString::fromUtf8(key) });
    if (!p.waitForStarted(5000))
        return {};
    p.write(message);
    p.closeWriteChannel();
    p.waitForFinished(5000);
    // "SHA2-256(stdin)= <hex>" or "(stdin)= <hex>", depending on the version.
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return out.mid(out.lastIndexOf(' ') + 1);
}

SignatureVerifier::Request request(const QByteArray& method, const QByteArray& target, const QByteArray& auth,
    std::optional<QByteArray> sigVer, const QByteArray& body = {})
{
    return { method, target, auth, sigVer, body };
}

} // namespace

class TestSignatureVerifier : public QObject {
    Q_OBJECT
private slots:
    void knownAnswers_data();
    void knownAnswers();
    void refusals_data();
    void refusals();
    void clockWindow_data();
    void clockWindow();
    void nonceMemory();
};

void TestSignatureVerifier::knownAnswers_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("stringToSign");

    // The SHA-256 of "" and of "{"a":1}" are published/easily re-derived values.
    QTest::newRow("v2 GET, empty body") << 2 << QByteArray("GET") << QByteArray("/api/secfg") << QByteArray()
                                        << QByteArray(
                                               "GET\n/api/secfg\n1700000000\n0123456789abcdef\n"
                                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("v2 POST with query") << 2 << QByteArray("POST") << QByteArray("/api/game-presence?x=1&y=%20")
                                        << QByteArray("{\"a\":1}")
                                        << QByteArray(
                                               "POST\n/api/game-presence?x=1&y=%20\n1700000000\n0123456789abcdef\n"
                                               "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
    QTest::newRow("v1 login") << 1 << QByteArray("POST") << QByteArray("/api/public/login")
                              << QByteArray("{\"account\":\"demo\"}")
                              << QByteArray("POST\n/api/public/login\n1700000000\n0123456789abcdef");
}

void TestSignatureVerifier::knownAnswers()
{
    QFETCH(int, version);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, stringToSign);

    const auto v = version == 1 ? SignatureVerifier::Version::V1 : SignatureVerifier::Version::V2;
    QCOMPARE(SignatureVerifier::stringToSign(v, method, target, "1700000000", kNonce, body), stringToSign);

    const QByteArray sig = opensslHmac(kKey, stringToSign);
    QCOMPARE(sig.size(), 64);
    const QByteArray header = "HMAC 1700000000." + kNonce + '.' + sig;
    const std::optional<QByteArray> sigVer = version == 2 ? std::optional<QByteArray>("2") : std::nullopt;

    SignatureVerifier verifier;
    verifier.setKeys({ kKey });
    const auto accepted = verifier.verify(v, request(method, target, header, sigVer, body), kNow);
    QVERIFY2(accepted.ok, qPrintable(accepted.reason));

    // The same header with one digit of the MAC changed.
    QByteArray changed = header;
    changed[changed.size() - 1] = changed.endsWith('0') ? '1' : '0';
    SignatureVerifier fresh;
    fresh.setKeys({ kKey });
    const auto refused = fresh.verify(v, request(method, target, changed, sigVer, body), kNow);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.reason, QStringLiteral("bad signature"));
}

void TestSignatureVerifier::refusals_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("sigVer"); // "-" for no header
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    // Everything below is checked against a v2 signature of GET /api/secfg with an empty body.
    const QByteArray good = "GET\n/api/secfg\n1700000000\n0123456789abcdef\n"
                            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const QByteArray sig = opensslHmac(kKey, good);
    const QByteArray h = "HMAC 1700000000.0123456789abcdef." + sig;
    const QByteArray get = "GET";
    const QByteArray path = "/api/secfg";

    QTest::newRow("no header") << 2 << get << path << QByteArray() << QByteArray("2") << QByteArray()
                               << QStringLiteral("missing Authorization");
    QTest::newRow("Bearer scheme") << 2 << get << path << QByteArray("Bearer x") << QByteArray("2") << QByteArray()
                                   << QStringLiteral("Authorization is not HMAC");
    QTest::newRow("two parts") << 2 << get << path << QByteArray("HMAC 1700000000." + sig) << QByteArray("2")
                               << QByteArray() << QStringLiteral("Authorization is not ts.nonce.sig");
    QTest::newRow("upper-case MAC") << 2 << get << path
                                    << QByteArray("HMAC 1700000000.0123456789abcdef." + sig.toUpper())
                                    << QByteArray("2") << QByteArray() << QStringLiteral("malformed signature");
    QTest::newRow("32-digit nonce") << 2 << get << path
                                    << QByteArray("HMAC 1700000000.0123456789abcdef0123456789abcdef." + sig)
                                    << QByteArray("2") << QByteArray() << QStringLiteral("malformed nonce");
    QTest::newRow("ms timestamp") << 2 << get << path << QByteArray("HMAC 1700000000000.0123456789abcdef." + sig)
                                  << QByteArray("2") << QByteArray() << QStringLiteral("malformed timestamp");
    QTest::newRow("no X-Sig-Ver") << 2 << get << path << h << QByteArray("-") << QByteArray()
                                  << QStringLiteral("missing X-Sig-Ver");
    QTest::newRow("X-Sig-Ver 1") << 2 << get << path << h << QByteArray("1") << QByteArray()
                                 << QStringLiteral("unsupported X-Sig-Ver");
    QTest::newRow("X-Sig-Ver on v1") << 1 << QByteArray("POST") << path << h << QByteArray("2") << QByteArray()
                                     << QStringLiteral("X-Sig-Ver on a version 1 endpoint");
    QTest::newRow("body added") << 2 << get << path << h << QByteArray("2") << QByteArray("x")
                                << QStringLiteral("bad signature");
    QTest::newRow("method changed") << 2 << QByteArray("POST") << path << h << QByteArray("2") << QByteArray()
                                    << QStringLiteral("bad signature");
    QTest::newRow("query added") << 2 << get << QByteArray("/api/secfg?a=1") << h << QByteArray("2") << QByteArray()
                                 << QStringLiteral("bad signature");
    QTest::newRow("v2 MAC on a v1 endpoint")
        << 1 << QByteArray("POST") << path << h << QByteArray("-") << QByteArray() << QStringLiteral("bad signature");
}

void TestSignatureVerifier::refusals()
{
    QFETCH(int, version);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, sigVer);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    SignatureVerifier verifier;
    verifier.setKeys({ kKey });
    const auto v = version == 1 ? SignatureVerifier::Version::V1 : SignatureVerifier::Version::V2;
    const std::optional<QByteArray> sv = sigVer == "-" ? std::nullopt : std::optional<QByteArray>(sigVer);
    const auto result = verifier.verify(v, request(method, target, authorization, sv, body), kNow);
    QVERIFY(!result.ok);
    QCOMPARE(result.reason, reason);
}

void TestSignatureVerifier::clockWindow_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("300 s old") << qint64(300) << true;
    QTest::newRow("301 s old") << qint64(301) << false;
    QTest::newRow("300 s ahead") << qint64(-300) << true;
    QTest::newRow("301 s ahead") << qint64(-301) << false;
}

void TestSignatureVerifier::clockWindow()
{
    QFETCH(qint64, age);
    QFETCH(bool, accepted);
    const QByteArray ts = QByteArray::number(kNow - age);
    const QByteArray sig = opensslHmac(kKey, "POST\n/api/public/login\n" + ts + '\n' + kNonce);
    SignatureVerifier verifier;
    verifier.setKeys({ kKey });
    const auto result = verifier.verify(SignatureVerifier::Version::V1,
        request("POST", "/api/public/login", "HMAC " + ts + '.' + kNonce + '.' + sig, std::nullopt), kNow);
    QCOMPARE(result.ok, accepted);
    if (!accepted)
        QCOMPARE(result.reason, QStringLiteral("timestamp out of range"));
}

void TestSignatureVerifier::nonceMemory()
{
    const QByteArray other = "another-key";
    auto header = [](const QByteArray& key, qint64 ts) -> QByteArray {
        const QByteArray t = QByteArray::number(ts);
        return "HMAC " + t + '.' + kNonce + '.' + opensslHmac(key, "POST\n/p\n" + t + '\n' + kNonce);
    };
    const auto v1 = SignatureVerifier::Version::V1;

    SignatureVerifier verifier;
    verifier.setKeys({ kKey, other });
    QVERIFY(verifier.verify(v1, request("POST", "/p", header(kKey, kNow), std::nullopt), kNow).ok);
    // Same nonce again, even with a new timestamp: refused.
    const auto again = verifier.verify(v1, request("POST", "/p", header(kKey, kNow + 1), std::nullopt), kNow + 1);
    QVERIFY(!again.ok);
    QCOMPARE(again.reason, QStringLiteral("nonce reused"));
    // Nonces are remembered per key.
    QVERIFY(verifier.verify(v1, request("POST", "/p", header(other, kNow), std::nullopt), kNow).ok);
    // A refused request does not use up its nonce.
    SignatureVerifier second;
    second.setKeys({ kKey });
    QVERIFY(!second.verify(v1, request("POST", "/p", header(kKey, kNow), std::optional<QByteArray>("2")), kNow).ok);
    QVERIFY(second.verify(v1, request("POST", "/p", header(kKey, kNow), std::nullopt), kNow).ok);
    // After ten minutes the nonce is forgotten.
    const qint64 later = kNow + SignatureVerifier::kNonceMemorySecs + 60;
    QVERIFY(verifier.verify(v1, request("POST", "/p", header(kKey, later), std::nullopt), later).ok);
}

QTEST_GUILESS_MAIN(TestSignatureVerifier)
#include "tst_SignatureVerifier.moc"
