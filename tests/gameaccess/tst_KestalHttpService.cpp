// The game-site client against kestal-devservice over TLS: the service's own
// signature check accepts what we sign and refuses a changed body, and its
// own kestal.secfg writer agrees with our reader.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/SecfgUpdater.h"
#include "platform/Crypto.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

struct Result {
    bool called = false;
    bool ok = false;
    int status = -1;
    QByteArray body;
};

KestalHttp::Callback recordInto(Result* r)
{
    return [r](bool ok, int status, const QByteArray& body) {
        r->called = true;
        r->ok = ok;
        r->status = status;
        r->body = body;
    };
}

} // namespace

class tst_KestalHttpService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void signatureCoversTheBody();
    void secureConfigurationRoundTrip();
    void anyStatusReachesTheCallback();
    void signingFailureSendsNothing();
    void contextGoneMeansNoCallback();
    void blockingPostOverTls();
    void serviceDomainAsTypedPassesTheNameCheck_data();
    void serviceDomainAsTypedPassesTheNameCheck();

private:
    QJsonObject lastReceived();
    // POST with the given signature but a body of the test's choosing.
    int rawPost(const QString& path, const QByteArray& authorization, const QByteArray& body);

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_service;
};

void tst_KestalHttpService::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path())); // no kestal.secfg: the built-in key
    m_service = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    QVERIFY2(m_service->isReady(), qPrintable(m_service->error()));
    const QString address = m_service->address(u"gamesite"_s);
    QVERIFY(address.startsWith(u"127.0.0.1:"_s));

    Deployment d = Deployment::builtIn();
    d.serviceDomain = address;
    QVERIFY(Deployment::overrideForTest(d));
    QCOMPARE(Deployment::current().gameSiteBaseUrl(), u"https://"_s + address);
}

void tst_KestalHttpService::cleanup()
{
    kestal::platform::setHmacFailureForTest(false);
    m_service->reset();
}

QJsonObject tst_KestalHttpService::lastReceived()
{
    const QJsonArray all = m_service->received(u"gamesite"_s);
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}

int tst_KestalHttpService::rawPost(const QString& path, const QByteArray& authorization, const QByteArray& body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(Deployment::current().gameSiteBaseUrl() + path));
    request.setSslConfiguration(DevService::sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    KestalHttp::applySignedHeaders(request, authorization);
    QNetworkReply* reply = manager.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void tst_KestalHttpService::signatureCoversTheBody()
{
    const QByteArray body = KestalHttp::presenceBody(u"203.0.113.7"_s, u"token-1"_s);

    QObject context;
    Result r;
    KestalHttp::signedPost(u"/api/game-presence"_s, body, &context, recordInto(&r));
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 10000);
    QCOMPARE(r.ok, true);
    QCOMPARE(r.status, 200);
    QJsonObject seen = lastReceived();
    QCOMPARE(seen.value(u"accepted"_s).toBool(), true);
    QCOMPARE(seen.value(u"headers"_s).toObject().value(u"x-sig-ver"_s).toString(), u"2"_s);
    QCOMPARE(QByteArray::fromBase64(seen.value(u"bodyBase64"_s).toString().toLatin1()), body);

    // The same signature path by hand: accepted unchanged, refused with one
    // byte of the body changed (each with a fresh nonce, so replay is not
    // what refuses it).
    QCOMPARE(rawPost(u"/api/game-presence"_s, KestalHttp::authHeader(u"POST"_s, u"/api/game-presence"_s, body, nullptr),
                 body),
        200);
    QByteArray changed = body;
    changed[changed.indexOf("203") + 2] = '4';
    QCOMPARE(rawPost(u"/api/game-presence"_s, KestalHttp::authHeader(u"POST"_s, u"/api/game-presence"_s, body, nullptr),
                 changed),
        401);
    seen = lastReceived();
    QCOMPARE(seen.value(u"accepted"_s).toBool(), false);
    QVERIFY(!seen.value(u"reason"_s).toString().isEmpty());
}

void tst_KestalHttpService::secureConfigurationRoundTrip()
{
    QObject context;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&r));
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 10000);
    QCOMPARE(r.status, 200);

    const QString target = m_app.file(u"fetched.secfg"_s);
    QCOMPARE(SecfgUpdater::handleReply(r.ok, r.status, r.body, target), SecfgUpdater::Outcome::Written);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto values = vtq::sec::parseSecFile(file.readAll(), vtq::sec::Values {});
    QVERIFY(values);
    // The service hands out the deployment's values.
    const vtq::sec::Values defaults = vtq::sec::builtInDefaults();
    QCOMPARE(values->netName, defaults.netName);
    QCOMPARE(values->netSecret, defaults.netSecret);
    QCOMPARE(values->hmacKey, defaults.hmacKey);
    QCOMPARE(values->fileKey, defaults.fileKey);
    QCOMPARE(values->gmeAppId, defaults.gmeAppId);
    QCOMPARE(values->gmeAuthKey, defaults.gmeAuthKey);
}

void tst_KestalHttpService::anyStatusReachesTheCallback()
{
    const QJsonObject knob = m_service->knob({ { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/secfg"_s },
        { u"action"_s, u"fail"_s }, { u"status"_s, 500 }, { u"body"_s, u"server exploded"_s } });
    QVERIFY2(knob.value(u"ok"_s).toBool(), QJsonDocument(knob).toJson().constData());
    QObject context;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&r));
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 10000);
    QCOMPARE(r.ok, true);
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("server exploded"));
}

void tst_KestalHttpService::signingFailureSendsNothing()
{
    const qsizetype before = m_service->received(u"gamesite"_s).size();
    kestal::platform::setHmacFailureForTest(true);
    QObject context;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&r));
    QVERIFY(r.called); // before signedGet returned
    QCOMPARE(r.ok, false);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.body, QByteArray());
    QTest::qWait(300);
    QCOMPARE(m_service->received(u"gamesite"_s).size(), before);
}

void tst_KestalHttpService::contextGoneMeansNoCallback()
{
    m_service->knob({ { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/secfg"_s }, { u"action"_s, u"delay"_s },
        { u"ms"_s, 400 } });
    auto* context = new QObject;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, context, recordInto(&r));
    QTest::qWait(100);
    delete context;
    QTRY_COMPARE_WITH_TIMEOUT(m_service->received(u"gamesite"_s).size(), 1, 5000);
    QTest::qWait(800);
    QVERIFY(!r.called);
}

void tst_KestalHttpService::blockingPostOverTls()
{
    const QUrl url(Deployment::current().gameSiteBaseUrl() + u"/api/game-presence"_s);
    const QByteArray body = KestalHttp::presenceBody(u"203.0.113.7"_s, QString());
    auto post = [&](bool* ok, int* status, QByteArray* out) {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            KestalHttp::signedPostTo(url, u"/api/game-presence"_s, body, 4000, ok, status, out);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        worker.join();
    };

    bool ok = false;
    int status = 0;
    QByteArray out;
    post(&ok, &status, &out);
    QCOMPARE(ok, true);
    QCOMPARE(status, 200);

    m_service->knob({ { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/game-presence"_s },
        { u"action"_s, u"answer"_s }, { u"status"_s, 426 }, { u"body"_s, u"{\"message\":\"update\"}"_s } });
    post(&ok, &status, &out);
    QCOMPARE(ok, false);
    QCOMPARE(status, 426);
    QCOMPARE(out, QByteArray("{\"message\":\"update\"}"));
}

// The service domain as an operator may type it, in capitals and with the
// final dot of a fully qualified name, reaches the game site over TLS: the
// service's certificate names "localhost", without the dot, and the name
// checked against it is the one normal form of the host. Run where
// "localhost." resolves as DNS resolves a name with its final dot
// (tst_KestalHttpService_finalDot: /etc/hosts of a namespace of its own), so
// only the certificate's name check can refuse it.
void tst_KestalHttpService::serviceDomainAsTypedPassesTheNameCheck_data()
{
    if (!qEnvironmentVariableIsSet("KESTAL_FINAL_DOT_RESOLVES"))
        QSKIP("needs \"localhost.\" to resolve: run as tst_KestalHttpService_finalDot");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain") << u"localhost"_s;
    QTest::newRow("capitals and a final dot") << u"LocalHost."_s;
    QTest::newRow("full-width capitals, an ideographic full stop") << u"ＬｏｃａｌＨｏｓｔ。"_s;
}

void tst_KestalHttpService::serviceDomainAsTypedPassesTheNameCheck()
{
    QFETCH(QString, host);
    QVERIFY(!QHostInfo::fromName(u"localhost."_s).addresses().isEmpty());
    const Deployment before = Deployment::current();
    const QString port = m_service->address(u"gamesite"_s).section(u':', 1);
    Deployment d = before;
    d.serviceDomain = host + u':' + port;
    QVERIFY(Deployment::overrideForTest(d));
    QCOMPARE(Deployment::current().gameSiteBaseUrl(), u"https://localhost:"_s + port);

    QObject context;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&r));
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 10000);
    QVERIFY(Deployment::overrideForTest(before));
    QCOMPARE(r.ok, true);
    QCOMPARE(r.status, 200);
}

QTEST_GUILESS_MAIN(tst_KestalHttpService)
#include "tst_KestalHttpService.moc"
