// The game site of kestal-devservice over TLS: signatures, accounts, knobs.
#include "support/DevService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>
#include <QtTest>

namespace {

const QByteArray kKey = "dev-hmac-signing-key-0123456789";

struct Reply {
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    qint64 elapsedMs = 0;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

QByteArray nonce()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16).toLatin1();
}

// The client side of both signature versions, written from the wire format.
QByteArray sign(int version, const QByteArray& method, const QByteArray& target, const QByteArray& body,
    qint64 ts = QDateTime::currentSecsSinceEpoch(), const QByteArray& n = nonce(), const QByteArray& key = kKey)
{
    const QByteArray t = QByteArray::number(ts);
    QByteArray message = (version == 1 ? QByteArray("POST") : method) + '\n' + target + '\n' + t + '\n' + n;
    if (version == 2)
        message += '\n' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    return "HMAC " + t + '.' + n + '.'
        + QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestGameSite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signatureVersion2_data();
    void signatureVersion2();
    void nonceReuse();
    void secfgReply();
    void signingKeyFromState();
    void loginAndRefusals_data();
    void loginAndRefusals();
    void registerWithMailedCode();
    void reportsAreRecorded();
    void knobFailsNextRequest();
    void deliveryKnobs_data();
    void deliveryKnobs();

private:
    Reply send(const QByteArray& method, const QByteArray& target, const QByteArray& body,
        const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs = 5000);
    Reply signedSend(int version, const QByteArray& method, const QByteArray& target, const QByteArray& body = {});

    std::unique_ptr<DevService> m_svc;
    QNetworkAccessManager m_nam;
};

void TestGameSite::initTestCase()
{
    m_svc = std::make_unique<DevService>(QStringList { QStringLiteral("--areas"), QStringLiteral("gamesite"),
        QStringLiteral("--addr"), QStringLiteral("gamesite=127.0.0.1:0") });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    QVERIFY(m_svc->address(QStringLiteral("gamesite")).startsWith(QStringLiteral("127.0.0.1:")));
    m_nam.setProxy(QNetworkProxy::NoProxy);
}

void TestGameSite::init()
{
    QVERIFY(m_svc->reset());
}

Reply TestGameSite::send(const QByteArray& method, const QByteArray& target, const QByteArray& body,
    const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs)
{
    QNetworkRequest request(QUrl(m_svc->baseUrl(QStringLiteral("gamesite")).toString() + QString::fromUtf8(target)));
    request.setSslConfiguration(DevService::sslConfiguration());
    request.setTransferTimeout(timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs + 3000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    if (reply->isOpen())
        r.body = reply->readAll();
    r.elapsedMs = clock.elapsed();
    reply->abort();
    delete reply;
    return r;
}

Reply TestGameSite::signedSend(int version, const QByteArray& method, const QByteArray& target, const QByteArray& body)
{
    QList<QPair<QByteArray, QByteArray>> headers { { "Authorization", sign(version, method, target, body) } };
    if (version == 2)
        headers.append({ QByteArray("X-Sig-Ver"), QByteArray("2") });
    return send(method, target, body, headers);
}

void TestGameSite::signatureVersion2_data()
{
    QTest::addColumn<QByteArray>("mutation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    QTest::newRow("correct") << QByteArray("none") << 200 << QString();
    QTest::newRow("wrong signature") << QByteArray("key") << 401 << QStringLiteral("bad signature");
    QTest::newRow("timestamp 301 s old") << QByteArray("old") << 401 << QStringLiteral("timestamp out of range");
    QTest::newRow("one body byte changed") << QByteArray("body") << 401 << QStringLiteral("bad signature");
    QTest::newRow("sent as version 1") << QByteArray("v1") << 401 << QStringLiteral("missing X-Sig-Ver");
}

void TestGameSite::signatureVersion2()
{
    QFETCH(QByteArray, mutation);
    QFETCH(int, status);
    QFETCH(QString, reason);

    const QByteArray target = "/api/game-presence";
    const QByteArray body = R"({"fingerprintId":"fp-unknown","gatewayId":"zj","ts":1})";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray auth = sign(2, "POST", target, body, mutation == "old" ? now - 301 : now, nonce(),
        mutation == "key" ? QByteArray("dev-hmac-signing-key-012345678X") : kKey);
    QByteArray sent = body;
    if (mutation == "body")
        sent[sent.size() - 2] = '2';
    QList<QPair<QByteArray, QByteArray>> headers { { "Authorization", auth } };
    if (mutation != "v1")
        headers.append({ QByteArray("X-Sig-Ver"), QByteArray("2") });

    const Reply r = send("POST", target, sent, headers);
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.json().value(QStringLiteral("success")).toBool(), true);
    } else {
        QCOMPARE(r.json().value(QStringLiteral("detail")).toString(), QStringLiteral("invalid signature"));
    }
    const QJsonArray got = m_svc->received(QStringLiteral("gamesite"));
    QCOMPARE(got.size(), 1);
    const QJsonObject rec = got.first().toObject();
    QCOMPARE(rec.value(QStringLiteral("accepted")).toBool(), status == 200);
    QCOMPARE(rec.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(rec.value(QStringLiteral("body")).toString().toUtf8(), sent);
    QCOMPARE(
        rec.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString().toLatin1(),
        auth);
}

void TestGameSite::nonceReuse()
{
    const QByteArray auth = sign(2, "GET", "/api/secfg", {});
    const QList<QPair<QByteArray, QByteArray>> headers { { "Authorization", auth }, { "X-Sig-Ver", "2" } };
    QCOMPARE(send("GET", "/api/secfg", {}, headers).status, 200);
    QCOMPARE(send("GET", "/api/secfg", {}, headers).status, 401);
    const QJsonArray got = m_svc->received(QStringLiteral("gamesite"));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(1).toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("nonce reused"));
}

void TestGameSite::secfgReply()
{
    const Reply r = signedSend(2, "GET", "/api/secfg");
    QCOMPARE(r.status, 200);
    const QJsonObject o = r.json();
    QCOMPARE(o.value(QStringLiteral("success")).toBool(), true);
    const QByteArray data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
    QVERIFY(data.startsWith("KSSC"));
    QCOMPARE(o.value(QStringLiteral("version")).toString().toLatin1(),
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    QCOMPARE(data.right(16), QCryptographicHash::hash(data.chopped(16), QCryptographicHash::Sha256).left(16));
    // The signing key travels inside, scrambled: it must not show in clear.
    QVERIFY(!data.contains(kKey));
    QVERIFY(!data.contains("hmac_key"));

    // A raw file set through the control channel is served as it is.
    const QByteArray raw = QByteArray::fromHex("4b5353430100");
    m_svc->setState(
        QStringLiteral("gamesite"), { { QStringLiteral("secfg_raw"), QString::fromLatin1(raw.toBase64()) } });
    QCOMPARE(QByteArray::fromBase64(
                 signedSend(2, "GET", "/api/secfg").json().value(QStringLiteral("data")).toString().toLatin1()),
        raw);
}

void TestGameSite::signingKeyFromState()
{
    const QJsonObject after = m_svc->setState(QStringLiteral("gamesite"),
        { { QStringLiteral("values"), QJsonObject { { QStringLiteral("hmac_key"), QStringLiteral("new-key") } } } });
    QCOMPARE(after.value(QStringLiteral("values")).toObject().value(QStringLiteral("hmac_key")).toString(),
        QStringLiteral("new-key"));
    QCOMPARE(signedSend(2, "GET", "/api/secfg").status, 401);
    const QByteArray auth = sign(2, "GET", "/api/secfg", {}, QDateTime::currentSecsSinceEpoch(), nonce(), "new-key");
    QCOMPARE(send("GET", "/api/secfg", {}, { { "Authorization", auth }, { "X-Sig-Ver", "2" } }).status, 200);
}

void TestGameSite::loginAndRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");

    QTest::newRow("demo") << QByteArray(R"({"account":"demo","password":"demo123"})") << 200 << QString();
    QTest::newRow("wrong password") << QByteArray(R"({"account":"demo","password":"demo124"})") << 401
                                    << QStringLiteral("账号或密码错误");
    QTest::newRow("unknown account") << QByteArray(R"({"account":"nobody","password":"demo123"})") << 401
                                     << QStringLiteral("账号或密码错误");
    QTest::newRow("not JSON") << QByteArray("account=demo") << 400 << QStringLiteral("请求格式错误");
}

void TestGameSite::loginAndRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, detail);

    const Reply r = signedSend(1, "POST", "/api/public/login", body);
    QCOMPARE(r.status, status);
    const QJsonObject o = r.json();
    if (status == 200) {
        QCOMPARE(o.value(QStringLiteral("success")).toBool(), true);
        QCOMPARE(o.value(QStringLiteral("account")).toString(), QStringLiteral("demo"));
        const QString token = o.value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        const QJsonObject tokens = m_svc->state(QStringLiteral("gamesite")).value(QStringLiteral("tokens")).toObject();
        QCOMPARE(tokens.value(token).toString(), QStringLiteral("demo"));
    } else {
        QCOMPARE(o.value(QStringLiteral("detail")).toString(), detail);
    }
}

void TestGameSite::registerWithMailedCode()
{
    const QString email = QStringLiteral("new@example.test");
    const QByteArray mail = R"({"email":"new@example.test"})";
    QCOMPARE(signedSend(1, "POST", "/api/public/send-verify-code", mail).status, 200);
    // The demo account's mail is taken.
    const Reply taken = signedSend(1, "POST", "/api/public/send-verify-code", R"({"email":"demo@mail.kestal.test"})");
    QCOMPARE(taken.status, 409);
    QCOMPARE(taken.json().value(QStringLiteral("detail")).toString(), QStringLiteral("该邮箱已被注册"));

    const QJsonArray codes = m_svc->state(QStringLiteral("gamesite")).value(QStringLiteral("codes")).toArray();
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes.first().toObject().value(QStringLiteral("email")).toString(), email);
    const QString code = codes.first().toObject().value(QStringLiteral("code")).toString();
    QCOMPARE(code.size(), 6);

    auto registration = [&](const QString& account, const QString& c) {
        return QJsonDocument(QJsonObject { { QStringLiteral("account"), account },
                                 { QStringLiteral("password"), QStringLiteral("secret1") },
                                 { QStringLiteral("email"), email }, { QStringLiteral("code"), c } })
            .toJson(QJsonDocument::Compact);
    };
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const Reply badCode = signedSend(1, "POST", "/api/public/register", registration(QStringLiteral("newbie"), wrong));
    QCOMPARE(badCode.status, 400);
    QCOMPARE(badCode.json().value(QStringLiteral("detail")).toString(), QStringLiteral("验证码错误或已过期"));
    const Reply existing = signedSend(1, "POST", "/api/public/register", registration(QStringLiteral("demo"), code));
    QCOMPARE(existing.status, 409);
    QCOMPARE(signedSend(1, "POST", "/api/public/register", registration(QStringLiteral("newbie"), code)).status, 200);
    // The code is used up.
    QVERIFY(m_svc->state(QStringLiteral("gamesite")).value(QStringLiteral("codes")).toArray().isEmpty());

    const Reply login = signedSend(1, "POST", "/api/public/login", R"({"account":"newbie","password":"secret1"})");
    QCOMPARE(login.status, 200);

    const Reply change = signedSend(1, "POST", "/api/public/change-password",
        R"({"account":"newbie","old_password":"secret1","new_password":"secret2"})");
    QCOMPARE(change.status, 200);
    QCOMPARE(change.json().value(QStringLiteral("success")).toBool(), true);
    QVERIFY(change.json().contains(QStringLiteral("message")));
    QCOMPARE(signedSend(1, "POST", "/api/public/login", R"({"account":"newbie","password":"secret2"})").status, 200);
}

void TestGameSite::reportsAreRecorded()
{
    const QByteArray processes = R"({"account":"demo","login_type":"login","processes":["Wow.exe"]})";
    const Reply r = signedSend(2, "POST", "/api/game-processes", processes);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray(R"({"success":true})"));
    const QJsonArray stored = m_svc->state(QStringLiteral("gamesite")).value(QStringLiteral("processes")).toArray();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().toObject().value(QStringLiteral("login_type")).toString(), QStringLiteral("login"));
    // Version 1 is not enough here.
    QCOMPARE(signedSend(1, "POST", "/api/game-processes", processes).status, 401);
}

void TestGameSite::knobFailsNextRequest()
{
    const QJsonObject answer = m_svc->knob({ { QStringLiteral("area"), QStringLiteral("gamesite") },
        { QStringLiteral("path"), QStringLiteral("/api/public/login") },
        { QStringLiteral("action"), QStringLiteral("fail") }, { QStringLiteral("status"), 502 },
        { QStringLiteral("body"), QStringLiteral("<html>bad gateway</html>") } });
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), true);

    // Another path is not affected.
    QCOMPARE(signedSend(2, "GET", "/api/secfg").status, 200);
    const QByteArray demo = R"({"account":"demo","password":"demo123"})";
    const Reply failed = signedSend(1, "POST", "/api/public/login", demo);
    QCOMPARE(failed.status, 502);
    QCOMPARE(failed.body, QByteArray("<html>bad gateway</html>"));
    QCOMPARE(signedSend(1, "POST", "/api/public/login", demo).status, 200);

    const QJsonArray got = m_svc->received(QStringLiteral("gamesite"));
    QCOMPARE(got.size(), 3);
    const QStringList paths { got.at(0).toObject().value(QStringLiteral("path")).toString(),
        got.at(1).toObject().value(QStringLiteral("path")).toString(),
        got.at(2).toObject().value(QStringLiteral("path")).toString() };
    QCOMPARE(paths,
        (QStringList {
            QStringLiteral("/api/secfg"), QStringLiteral("/api/public/login"), QStringLiteral("/api/public/login") }));
    const QJsonObject knobbed = got.at(1).toObject();
    QCOMPARE(knobbed.value(QStringLiteral("status")).toInt(), 502);
    QCOMPARE(knobbed.value(QStringLiteral("accepted")).toBool(), false);
    QCOMPARE(knobbed.value(QStringLiteral("knobs")).toArray().first().toString(), QStringLiteral("fail"));
    QCOMPARE(knobbed.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(got.at(2).toObject().value(QStringLiteral("accepted")).toBool(), true);

    // Bad knobs are refused with a reason.
    const QJsonObject bad = m_svc->knob({ { QStringLiteral("area"), QStringLiteral("gamesite") },
        { QStringLiteral("action"), QStringLiteral("explode") } });
    QCOMPARE(bad.value(QStringLiteral("ok")).toBool(), false);
}

void TestGameSite::deliveryKnobs_data()
{
    QTest::addColumn<QJsonObject>("knob");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("transportError");
    QTest::addColumn<qint64>("minMs");

    auto k = [](const char* action, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("area"), QStringLiteral("gamesite"));
        extra.insert(QStringLiteral("path"), QStringLiteral("/api/secfg"));
        extra.insert(QStringLiteral("action"), QLatin1String(action));
        return extra;
    };
    QTest::newRow("delay") << k("delay", { { QStringLiteral("ms"), 400 } }) << 200 << false << qint64(400);
    QTest::newRow("hang") << k("hang") << 0 << true << qint64(900);
    QTest::newRow("drop mid-body") << k("drop", { { QStringLiteral("bytes"), 10 } }) << 200 << true << qint64(0);
    QTest::newRow("stall") << k("stall", { { QStringLiteral("bytes"), 10 } }) << 200 << true << qint64(900);
    QTest::newRow("answer 426") << k("answer",
        { { QStringLiteral("status"), 426 },
            { QStringLiteral("body"), QJsonObject { { QStringLiteral("message"), QStringLiteral("x") } } } })
                                << 426 << false << qint64(0);
    QTest::newRow("tamper") << k("tamper") << 200 << false << qint64(0);
}

void TestGameSite::deliveryKnobs()
{
    QFETCH(QJsonObject, knob);
    QFETCH(int, status);
    QFETCH(bool, transportError);
    QFETCH(qint64, minMs);

    QCOMPARE(m_svc->knob(knob).value(QStringLiteral("ok")).toBool(), true);
    QList<QPair<QByteArray, QByteArray>> headers { { "Authorization", sign(2, "GET", "/api/secfg", {}) },
        { "X-Sig-Ver", "2" } };
    const Reply r = send("GET", "/api/secfg", {}, headers, 1000);
    QCOMPARE(r.status, status);
    QCOMPARE(r.error != QNetworkReply::NoError && r.status != 426, transportError);
    QVERIFY2(r.elapsedMs >= minMs, qPrintable(QString::number(r.elapsedMs)));
    if (knob.value(QStringLiteral("action")).toString() == QStringLiteral("tamper")) {
        const QJsonObject o = r.json();
        const QByteArray data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
        QVERIFY(o.value(QStringLiteral("version")).toString().toLatin1()
            != QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }
    // The knob is used up: the next request is served normally.
    QCOMPARE(signedSend(2, "GET", "/api/secfg").status, 200);
}

QTEST_GUILESS_MAIN(TestGameSite)
#include "tst_GameSite.moc"
