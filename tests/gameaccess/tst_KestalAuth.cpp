// The game-account client: how replies become results, the version-1
// signature against openssl, and the transport against the dev service.
#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/KestalAuth.h"
#include "platform/Crypto.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray opensslHmac(const QByteArray& key, const QByteArray& message)
{
    QProcess p;
    p.start(u"openssl"_s, { u"dgst"_s, u"-sha256"_s, u"-hmac"_s, QString::fromUtf8(key) });
    if (!p.waitForStarted(5000))
        return {};
    p.write(message);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return out.mid(out.lastIndexOf(' ') + 1);
}

void pointGameSiteAt(const QString& hostPort)
{
    Deployment d = Deployment::builtIn();
    d.serviceDomain = hostPort;
    Deployment::overrideForTest(d);
}

// A port on which nothing listens.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(u"127.0.0.1"_s), 0);
    return probe.serverPort();
}

} // namespace

class tst_KestalAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loginReply_data();
    void loginReply();
    void simpleReply_data();
    void simpleReply();
    void changeReply_data();
    void changeReply();
    void signatureMatchesOpenssl();
    void requestsOnTheWire();
    void loginAgainstService_data();
    void loginAgainstService();
    void signingFailureCallsBackAtOnce();
    void deadServer();
    void destroyedInFlightDropsCallback();

private:
    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;
};

void tst_KestalAuth::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path())); // no kestal.secfg: the built-in signing key
    m_svc = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
}

// Each function starts from the dev service with nothing received, whatever
// ran before it (or nothing at all).
void tst_KestalAuth::init()
{
    pointGameSiteAt(m_svc->address(u"gamesite"_s));
    QVERIFY(m_svc->reset());
}

void tst_KestalAuth::cleanup()
{
    kestal::platform::setHmacFailureForTest(false);
    Clock::resetForTest();
}

void tst_KestalAuth::loginReply_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("error");

    QTest::newRow("accepted") << true << 200 << QByteArray(R"({"success":true,"account":"Demo","token":"t1"})") << true
                              << u"Demo"_s << u"t1"_s << QString();
    QTest::newRow("accepted without token") << true << 200 << QByteArray(R"({"success":true,"account":"demo"})") << true
                                            << u"demo"_s << QString() << QString();
    QTest::newRow("no answer") << false << 0 << QByteArray() << false << QString() << QString()
                               << u"连接服务器失败，请检查网络"_s;
    QTest::newRow("401 detail") << true << 401 << QByteArray(R"({"detail":"账号或密码错误"})") << false << QString()
                                << QString() << u"账号或密码错误"_s;
    QTest::newRow("detail before message")
        << true << 400 << QByteArray(R"({"message":"m","detail":"d"})") << false << QString() << QString() << u"d"_s;
    // A validation list in "detail" must not leave an empty message.
    QTest::newRow("422 detail list") << true << 422 << QByteArray(R"({"detail":[{"msg":"x"}]})") << false << QString()
                                     << QString() << u"网络异常（HTTP 422）"_s;
    QTest::newRow("422 detail list, message")
        << true << 422 << QByteArray(R"({"detail":[{"msg":"x"}],"message":"请检查输入"})") << false << QString()
        << QString() << u"请检查输入"_s;
    QTest::newRow("empty detail") << true << 400 << QByteArray(R"({"detail":""})") << false << QString() << QString()
                                  << u"网络异常（HTTP 400）"_s;
    QTest::newRow("502 html") << true << 502 << QByteArray("<html><body>Bad Gateway</body></html>") << false
                              << QString() << QString() << u"网络异常（HTTP 502）"_s;
    QTest::newRow("200 success false") << true << 200 << QByteArray(R"({"success":false})") << false << QString()
                                       << QString() << u"服务器返回了异常数据，请稍后再试"_s;
    QTest::newRow("200 not json") << true << 200 << QByteArray("ok") << false << QString() << QString()
                                  << u"服务器返回了异常数据，请稍后再试"_s;
    QTest::newRow("201 success true") << true << 201 << QByteArray(R"({"success":true,"token":"t"})") << false
                                      << QString() << QString() << u"网络异常（HTTP 201）"_s;
    QTest::newRow("success as string") << true << 200 << QByteArray(R"({"success":"true","token":"t"})") << false
                                       << QString() << QString() << u"服务器返回了异常数据，请稍后再试"_s;
}

void tst_KestalAuth::loginReply()
{
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const KestalAuth::LoginResult r = KestalAuth::loginResultFrom(answered, status, body);
    QTEST(r.ok, "ok");
    QTEST(r.account, "account");
    QTEST(r.token, "token");
    QTEST(r.error, "error");
}

void tst_KestalAuth::simpleReply_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("accepted") << true << 200 << QByteArray(R"({"success":true,"message":"ignored"})") << true
                              << QString();
    QTest::newRow("no answer") << false << 0 << QByteArray() << false << u"连接服务器失败，请检查网络"_s;
    QTest::newRow("409 detail") << true << 409 << QByteArray(R"({"detail":"该邮箱已被注册"})") << false
                                << u"该邮箱已被注册"_s;
    QTest::newRow("400 message") << true << 400 << QByteArray(R"({"message":"验证码错误"})") << false
                                 << u"验证码错误"_s;
    QTest::newRow("500 success true") << true << 500 << QByteArray(R"({"success":true})") << false
                                      << u"网络异常（HTTP 500）"_s;
    QTest::newRow("200 no members") << true << 200 << QByteArray("{}") << false
                                    << u"服务器返回了异常数据，请稍后再试"_s;
    QTest::newRow("detail number") << true << 429 << QByteArray(R"({"detail":5})") << false
                                   << u"网络异常（HTTP 429）"_s;
}

void tst_KestalAuth::simpleReply()
{
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const auto [ok, message] = KestalAuth::resultFrom(answered, status, body);
    QTEST(ok, "ok");
    QTEST(message, "message");
}

void tst_KestalAuth::changeReply_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("success with message")
        << true << 200 << QByteArray(R"({"success":true,"message":"密码修改成功"})") << true << u"密码修改成功"_s;
    QTest::newRow("success without message") << true << 200 << QByteArray(R"({"success":true})") << true << QString();
    QTest::newRow("refused 200, message before detail")
        << true << 200 << QByteArray(R"({"success":false,"message":"原密码错误","detail":"d"})") << false
        << u"原密码错误"_s;
    QTest::newRow("refused 200, empty message") << true << 200 << QByteArray(R"({"success":false,"message":""})")
                                                << false << u"服务器返回了异常数据，请稍后再试"_s;
    QTest::newRow("refused 200, no members")
        << true << 200 << QByteArray(R"({"success":false})") << false << u"服务器返回了异常数据，请稍后再试"_s;
    QTest::newRow("401 detail") << true << 401 << QByteArray(R"({"detail":"原密码错误"})") << false << u"原密码错误"_s;
    QTest::newRow("403 success message") << true << 403 << QByteArray(R"({"success":true,"message":"x"})") << false
                                         << u"x"_s;
    QTest::newRow("no answer") << false << 0 << QByteArray() << false << u"连接服务器失败，请检查网络"_s;
}

void tst_KestalAuth::changeReply()
{
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const auto [ok, message] = KestalAuth::changeResultFrom(answered, status, body);
    QTEST(ok, "ok");
    QTEST(message, "message");
}

void tst_KestalAuth::signatureMatchesOpenssl()
{
    const QByteArray header = KestalAuth::authorizationV1(u"/api/public/login"_s, 1700000123, u"0123456789abcdef"_s);
    // Four lines, no body digest, nothing after the nonce.
    const QByteArray mac
        = opensslHmac(KESTAL_TEST_SEC_HMAC_KEY, "POST\n/api/public/login\n1700000123\n0123456789abcdef");
    QCOMPARE(mac.size(), 64);
    QCOMPARE(header, "HMAC 1700000123.0123456789abcdef." + mac);
}

void tst_KestalAuth::requestsOnTheWire()
{
    KestalAuth auth;
    int calls = 0;
    const qint64 before = Clock::nowSecs();
    auth.changePassword(u"demo"_s, u"demo123"_s, u"secret9"_s, [&](bool, const QString&) { ++calls; });
    auth.resetPassword(u"demo"_s, u"demo@x"_s, u"123456"_s, u"n3wpass"_s, [&](bool, const QString&) { ++calls; });
    QTRY_COMPARE(calls, 2);
    const qint64 after = Clock::nowSecs();

    const QJsonArray received = m_svc->received(u"gamesite"_s);
    QCOMPARE(received.size(), 2);
    QHash<QString, QJsonObject> byPath;
    for (const QJsonValue& v : received)
        byPath.insert(v[u"path"_s].toString(), v.toObject());

    const QJsonObject change = byPath.value(u"/api/public/change-password"_s);
    QCOMPARE(change[u"method"_s].toString(), u"POST"_s);
    QCOMPARE(QJsonDocument::fromJson(change[u"body"_s].toString().toUtf8()).object(),
        QJsonObject(
            { { u"account"_s, u"demo"_s }, { u"old_password"_s, u"demo123"_s }, { u"new_password"_s, u"secret9"_s } }));
    const QJsonObject headers = change[u"headers"_s].toObject();
    QVERIFY(!headers.contains(u"x-sig-ver"_s));
    QCOMPARE(headers[u"content-type"_s].toString(), u"application/json"_s);
    static const QRegularExpression shape(u"^HMAC (\\d+)\\.([0-9a-f]{16})\\.([0-9a-f]{64})$"_s);
    const QRegularExpressionMatch m = shape.match(headers[u"authorization"_s].toString());
    QVERIFY2(m.hasMatch(), qPrintable(headers[u"authorization"_s].toString()));
    // Signed with the time of sending, however long a loaded machine took.
    const qint64 signedAt = m.captured(1).toLongLong();
    QVERIFY2(signedAt >= before && signedAt <= after,
        qPrintable(u"%1 not in %2..%3"_s.arg(signedAt).arg(before).arg(after)));

    const QJsonObject reset = byPath.value(u"/api/public/reset-password"_s);
    QCOMPARE(QJsonDocument::fromJson(reset[u"body"_s].toString().toUtf8()).object(),
        QJsonObject({ { u"account"_s, u"demo"_s }, { u"email"_s, u"demo@x"_s }, { u"code"_s, u"123456"_s },
            { u"newPassword"_s, u"n3wpass"_s } }));
    QVERIFY(shape.match(reset[u"headers"_s][u"authorization"_s].toString()).hasMatch());
}

void tst_KestalAuth::loginAgainstService_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::newRow("right") << u"demo123"_s << true << QString();
    QTest::newRow("wrong") << u"nope"_s << false << u"账号或密码错误"_s;
}

void tst_KestalAuth::loginAgainstService()
{
    QFETCH(QString, password);
    KestalAuth auth;
    std::optional<KestalAuth::LoginResult> result;
    auth.login(u"demo"_s, password, [&](const KestalAuth::LoginResult& r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
    QTEST(result->ok, "ok");
    QTEST(result->error, "error");
    if (result->ok) {
        QCOMPARE(result->account, u"demo"_s);
        QVERIFY(!result->token.isEmpty());
    }
}

void tst_KestalAuth::signingFailureCallsBackAtOnce()
{
    kestal::platform::setHmacFailureForTest(true);
    KestalAuth auth;
    std::optional<KestalAuth::LoginResult> result;
    auth.login(u"demo"_s, u"demo123"_s, [&](const KestalAuth::LoginResult& r) { result = r; });
    QVERIFY(result.has_value()); // before login() returned
    QVERIFY(!result->ok);
    QCOMPARE(result->error, u"连接服务器失败，请检查网络"_s);
    QTest::qWait(100);
    QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
}

void tst_KestalAuth::deadServer()
{
    pointGameSiteAt(u"127.0.0.1:%1"_s.arg(deadPort()));
    KestalAuth auth;
    std::optional<std::pair<bool, QString>> result;
    auth.sendVerifyCode(u"12345@x"_s, [&](bool ok, const QString& message) { result = { ok, message }; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
    QCOMPARE(result->first, false);
    QCOMPARE(result->second, u"连接服务器失败，请检查网络"_s);
}

void tst_KestalAuth::destroyedInFlightDropsCallback()
{
    m_svc->knob(QJsonObject { { u"area"_s, u"gamesite"_s }, { u"action"_s, u"hang"_s } });
    auto auth = std::make_unique<KestalAuth>();
    int calls = 0;
    auth->login(u"demo"_s, u"demo123"_s, [&](const KestalAuth::LoginResult&) { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(m_svc->received(u"gamesite"_s).size(), 1, 10000);
    auth.reset();
    QTest::qWait(200);
    QCOMPARE(calls, 0);
}

QTEST_MAIN(tst_KestalAuth)
#include "tst_KestalAuth.moc"
