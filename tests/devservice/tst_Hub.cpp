// The hub of kestal-devservice over TLS: the challenge login against an
// independent computation, tokens, state round trips, knobs per endpoint.
#include "support/DevService.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPasswordDigestor>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

struct Reply {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QByteArray contentType;
    QByteArray startedAt; // X-Match-Started-At; empty when absent
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString detail() const { return json().value(QStringLiteral("detail")).toString(); }
};

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The client side of the login, written from the wire format with Qt's own
// PBKDF2 (the service uses OpenSSL's).
QByteArray authHash(const QString& password, const QByteArray& saltHex, const QString& username)
{
    // Seeded accounts keep their salt across resets; many cases sign them in.
    static QHash<QString, QByteArray> known;
    const QString key = username + QLatin1Char('\n') + QString::fromLatin1(saltHex) + QLatin1Char('\n') + password;
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), QByteArray::fromHex(saltHex), 100000, 32);
    return known[key]
        = QCryptographicHash::hash(QByteArray(derived + username.toUtf8()), QCryptographicHash::Sha256).toHex();
}

QByteArray proof(const QByteArray& authHashHex, const QByteArray& nonce)
{
    return QCryptographicHash::hash(QByteArray(authHashHex + nonce), QCryptographicHash::Sha256).toHex();
}

// The same two values from Python's hashlib, a computation that shares no
// code with the service or with Qt.
QList<QByteArray> pythonAnswer(
    const QString& password, const QByteArray& saltHex, const QString& username, const QByteArray& nonce)
{
    // The system's own Python first: a version manager's shim on PATH can
    // take longer than the wait on a busy machine.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {};
    const QString script
        = QStringLiteral("import hashlib,sys\n"
                         "pw,salt,user,nonce=sys.argv[1:5]\n"
                         "key=hashlib.pbkdf2_hmac('sha256',pw.encode(),bytes.fromhex(salt),100000,32)\n"
                         "h=hashlib.sha256(key+user.encode()).hexdigest()\n"
                         "print(h)\n"
                         "print(hashlib.sha256(h.encode()+nonce.encode('latin-1')).hexdigest())\n");
    QProcess p;
    p.start(python,
        { QStringLiteral("-c"), script, password, QString::fromLatin1(saltHex), username, QString::fromLatin1(nonce) });
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().trimmed().split('\n');
}

} // namespace

class TestHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void loginKnownAnswer_data();
    void loginKnownAnswer();
    void loginRefusals_data();
    void loginRefusals();
    void challengeHidesWhichNamesExist();
    void registrationRefusals_data();
    void registrationRefusals();
    void bearerChecks_data();
    void bearerChecks();
    void profileAndRenameCard();
    void avatarUploadAndFetch();
    void shopPurchase();
    void giftReachesWallAndTracks();
    void clubApplication();
    void taskClaims();
    void friendsAndUnreadFromState();
    void playtimeAndMatchReport();
    void privateRooms();
    void sessionLifecycle();
    void sessionMemberTokens();
    void sessionRefusals_data();
    void sessionRefusals();
    void sessionMatches();
    void sessionHostHandover();
    void friendsRequestsAndMessages();
    void friendRefusals_data();
    void friendRefusals();
    void statsFromMatchReports();
    void intimacyCapAndGiftBoards();
    void rechargeOrders();
    void achievementsAndClubBoardFollowActions();
    void knobAppliesToOneEndpoint();
    void longListsFillEachList_data();
    void longListsFillEachList();
    void longListsInRoomsAndConversations();
    void restartKeepsAccountsAndTokens();
    void seedPasswordsHashedAtFirstLogin();

private:
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = {}, const QString& token = {},
        const QByteArray& contentType = "application/json");
    Reply sendJson(const QByteArray& method, const QString& path, const QJsonObject& body, const QString& token = {});
    // A fresh token for an account, through challenge and login.
    QString signIn(const QString& username, const QString& password);
    QString lastReason();
    // Joins a session from a machine; the member token, empty on a refusal.
    QString joinSession(const QString& token, qint64 id, const QString& machine, const QJsonObject& extra = {});
    QJsonObject roomView(const QString& token, qint64 id, const QString& member);

    std::unique_ptr<DevService> m_svc;
    QNetworkAccessManager m_nam;
    QString m_base;
};

void TestHub::initTestCase()
{
    m_svc = std::make_unique<DevService>(QStringList { QStringLiteral("--areas"), QStringLiteral("hub"),
        QStringLiteral("--addr"), QStringLiteral("hub=127.0.0.1:0") });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    m_base = m_svc->baseUrl(QStringLiteral("hub")).toString();
    m_nam.setProxy(QNetworkProxy::NoProxy);
}

void TestHub::init()
{
    QVERIFY(m_svc->reset());
}

Reply TestHub::send(const QByteArray& method, const QString& path, const QByteArray& body, const QString& token,
    const QByteArray& contentType)
{
    QNetworkRequest request(QUrl(m_base + path, QUrl::TolerantMode));
    request.setSslConfiguration(DevService::sslConfiguration());
    request.setTransferTimeout(10000);
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.contentType = reply->rawHeader("Content-Type");
    r.startedAt = reply->rawHeader("X-Match-Started-At");
    if (reply->isOpen())
        r.body = reply->readAll();
    reply->abort();
    delete reply;
    return r;
}

Reply TestHub::sendJson(const QByteArray& method, const QString& path, const QJsonObject& body, const QString& token)
{
    return send(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

QString TestHub::signIn(const QString& username, const QString& password)
{
    const Reply c
        = sendJson("POST", QStringLiteral("/api/auth/challenge"), { { QStringLiteral("username"), username } });
    const QByteArray salt = c.json().value(QStringLiteral("salt")).toString().toLatin1();
    const QByteArray nonce = c.json().value(QStringLiteral("nonce")).toString().toLatin1();
    const Reply l = sendJson("POST", QStringLiteral("/api/auth/login"),
        { { QStringLiteral("username"), username }, { QStringLiteral("nonce"), QString::fromLatin1(nonce) },
            { QStringLiteral("proof"), QString::fromLatin1(proof(authHash(password, salt, username), nonce)) } });
    return l.json().value(QStringLiteral("token")).toString();
}

QString TestHub::lastReason()
{
    const QJsonArray got = m_svc->received(QStringLiteral("hub"));
    return got.isEmpty() ? QString() : got.last().toObject().value(QStringLiteral("reason")).toString();
}

void TestHub::loginKnownAnswer_data()
{
    QTest::addColumn<bool>("registerFirst");
    QTest::newRow("seeded demo account") << false;
    QTest::newRow("account registered with an independent auth hash") << true;
}

void TestHub::loginKnownAnswer()
{
    QFETCH(bool, registerFirst);
    QString username = QStringLiteral("demo");
    const QString password = registerFirst ? s("密码 pass") : QStringLiteral("demo123");
    if (registerFirst) {
        username = QStringLiteral("kat_01");
        const QByteArray salt = "00112233445566778899aabbccddeeff";
        const QList<QByteArray> answer = pythonAnswer(password, salt, username, {});
        QVERIFY2(answer.size() == 2, "python3 with hashlib is needed for the known answer");
        const Reply r = sendJson("POST", QStringLiteral("/api/auth/register"),
            { { QStringLiteral("username"), username }, { QStringLiteral("salt"), QString::fromLatin1(salt) },
                { QStringLiteral("auth_hash"), QString::fromLatin1(answer[0]) } });
        QCOMPARE(r.status, 200);
        QVERIFY(!r.json().value(QStringLiteral("token")).toString().isEmpty());
        QCOMPARE(r.json().value(QStringLiteral("nickname")).toString(), username);
    }

    const Reply c
        = sendJson("POST", QStringLiteral("/api/auth/challenge"), { { QStringLiteral("username"), username } });
    QCOMPARE(c.status, 200);
    const QByteArray salt = c.json().value(QStringLiteral("salt")).toString().toLatin1();
    const QByteArray nonce = c.json().value(QStringLiteral("nonce")).toString().toLatin1();
    QCOMPARE(salt.size(), 32);
    QCOMPARE(nonce.size(), 32);
    if (registerFirst)
        QCOMPARE(salt, QByteArray("00112233445566778899aabbccddeeff"));

    const QList<QByteArray> answer = pythonAnswer(password, salt, username, nonce);
    QVERIFY2(answer.size() == 2, "python3 with hashlib is needed for the known answer");
    QCOMPARE(proof(authHash(password, salt, username), nonce), answer[1]);

    const Reply l = sendJson("POST", QStringLiteral("/api/auth/login"),
        { { QStringLiteral("username"), username }, { QStringLiteral("nonce"), QString::fromLatin1(nonce) },
            { QStringLiteral("proof"), QString::fromLatin1(answer[1]) } });
    QCOMPARE(l.status, 200);
    const QJsonObject record = l.json();
    QCOMPARE(record.value(QStringLiteral("username")).toString(), username);
    const QString token = record.value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());
    QVERIFY(QDateTime::fromString(record.value(QStringLiteral("expires_at")).toString(), Qt::ISODate).isValid());
    for (const char* key : { "nickname", "avatar_id", "tier", "public_id", "avatar_custom", "gender", "birthday",
             "signature", "nickname_changed_at" })
        QVERIFY2(record.contains(QLatin1String(key)), key);

    const Reply me = send("GET", QStringLiteral("/api/auth/me"), {}, token);
    QCOMPARE(me.status, 200);
    QCOMPARE(me.json().value(QStringLiteral("username")).toString(), username);
    QCOMPARE(me.json().value(QStringLiteral("public_id")).toInt(), record.value(QStringLiteral("public_id")).toInt());
}

void TestHub::loginRefusals_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong password") << "password"
                                    << "wrong proof";
    QTest::newRow("upper-case proof") << "case"
                                      << "wrong proof";
    QTest::newRow("nonce used by a good login") << "reuse"
                                                << "unknown or spent nonce";
    QTest::newRow("nonce spent by a wrong proof") << "retry"
                                                  << "unknown or spent nonce";
    QTest::newRow("nonce made up") << "madeup"
                                   << "unknown or spent nonce";
    QTest::newRow("nonce of another user name") << "other"
                                                << "nonce of another user name";
    QTest::newRow("challenge older than its lifetime") << "late"
                                                       << "challenge expired";
    QTest::newRow("no such account") << "nobody"
                                     << "no such account";
}

void TestHub::loginRefusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const QString username = fault == QStringLiteral("nobody") ? QStringLiteral("nobody") : QStringLiteral("demo");
    const Reply c
        = sendJson("POST", QStringLiteral("/api/auth/challenge"), { { QStringLiteral("username"), username } });
    QCOMPARE(c.status, 200);
    const QByteArray salt = c.json().value(QStringLiteral("salt")).toString().toLatin1();
    QByteArray nonce = c.json().value(QStringLiteral("nonce")).toString().toLatin1();
    const QByteArray good = proof(authHash(QStringLiteral("demo123"), salt, username), nonce);
    const auto login = [&](const QString& name, const QByteArray& n, const QByteArray& p) {
        return sendJson("POST", QStringLiteral("/api/auth/login"),
            { { QStringLiteral("username"), name }, { QStringLiteral("nonce"), QString::fromLatin1(n) },
                { QStringLiteral("proof"), QString::fromLatin1(p) } });
    };

    QByteArray sent = good;
    QString sentName = username;
    if (fault == QStringLiteral("password"))
        sent = proof(authHash(QStringLiteral("demo124"), salt, username), nonce);
    if (fault == QStringLiteral("case"))
        sent = good.toUpper();
    if (fault == QStringLiteral("reuse"))
        QCOMPARE(login(username, nonce, good).status, 200);
    if (fault == QStringLiteral("retry"))
        QCOMPARE(login(username, nonce, good.left(63) + (good.endsWith('0') ? "1" : "0")).status, 401);
    if (fault == QStringLiteral("madeup")) {
        nonce = "0123456789abcdef0123456789abcdef";
        sent = proof(authHash(QStringLiteral("demo123"), salt, username), nonce);
    }
    if (fault == QStringLiteral("other")) {
        // The nonce handed out for demo, sent in a login as alice.
        sentName = QStringLiteral("alice");
    }
    if (fault == QStringLiteral("late"))
        m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), 121000 } });

    const Reply r = login(sentName, nonce, sent);
    QCOMPARE(r.status, 401);
    QVERIFY(!r.detail().isEmpty());
    QVERIFY(!r.json().contains(QStringLiteral("token")));
    QCOMPARE(lastReason(), reason);
}

void TestHub::challengeHidesWhichNamesExist()
{
    const auto salt = [this](const QString& name) {
        const Reply r
            = sendJson("POST", QStringLiteral("/api/auth/challenge"), { { QStringLiteral("username"), name } });
        return std::make_pair(
            r.json().value(QStringLiteral("salt")).toString(), r.json().value(QStringLiteral("nonce")).toString());
    };
    const auto first = salt(QStringLiteral("nobody_here"));
    const auto second = salt(QStringLiteral("nobody_here"));
    QCOMPARE(first.first.size(), 32);
    QCOMPARE(first.first, second.first); // the same made-up salt each time
    QVERIFY(first.second != second.second); // a new nonce each time
    QVERIFY(salt(QStringLiteral("other_nobody")).first != first.first);
}

void TestHub::registrationRefusals_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<int>("status");
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
    QTest::newRow("name taken, other case") << "Demo" << salt << "" << 409;
    QTest::newRow("name with a dash") << "kat-1" << salt << "" << 422;
    QTest::newRow("one-letter name") << "k" << salt << "" << 422;
    QTest::newRow("salt in upper case") << "kat_2" << salt.toUpper() << "" << 422;
    QTest::newRow("salt one digit short") << "kat_3" << salt.chopped(1) << "" << 422;
    QTest::newRow("nickname with an emoji") << "kat_4" << salt << s("猫猫\U0001F431") << 422;
    QTest::newRow("nickname with a trailing blank") << "kat_5" << salt << s("猫猫 ") << 422;
    QTest::newRow("acceptable") << "kat_6" << salt << s("猫 猫") << 200;
}

void TestHub::registrationRefusals()
{
    QFETCH(QString, username);
    QFETCH(QString, salt);
    QFETCH(QString, nickname);
    QFETCH(int, status);
    QJsonObject body { { QStringLiteral("username"), username }, { QStringLiteral("salt"), salt },
        { QStringLiteral("auth_hash"), QString(64, QLatin1Char('a')) } };
    if (!nickname.isEmpty())
        body.insert(QStringLiteral("nickname"), nickname);
    const Reply r = sendJson("POST", QStringLiteral("/api/auth/register"), body);
    QCOMPARE(r.status, status);
    if (status == 422) // FastAPI's form: a list of {loc, msg, type}
        QVERIFY(r.json().value(QStringLiteral("detail")).toArray().first().toObject().contains(QStringLiteral("msg")));
    if (status == 409)
        QCOMPARE(r.detail(), s("这个名字已被占用"));
}

void TestHub::bearerChecks_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("valid token") << "" << 200 << "";
    QTest::newRow("no header") << "none" << 401 << "no bearer token";
    QTest::newRow("made-up token") << "madeup" << 401 << "unknown token";
    QTest::newRow("signed out") << "logout" << 401 << "unknown token";
    QTest::newRow("past its lifetime") << "expired" << 401 << "token expired";
    QTest::newRow("account deleted") << "deleted" << 401 << "unknown token";
}

void TestHub::bearerChecks()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    QVERIFY(!token.isEmpty());
    if (fault == QStringLiteral("none"))
        token.clear();
    if (fault == QStringLiteral("madeup"))
        token = QStringLiteral("not-a-token");
    if (fault == QStringLiteral("logout"))
        QCOMPARE(send("POST", QStringLiteral("/api/auth/logout"), {}, token).status, 204);
    if (fault == QStringLiteral("expired")) {
        // A moment before the end the token still works; at the end it does not.
        const qint64 lifetime = m_svc->state(QStringLiteral("hub"))
                                    .value(QStringLiteral("accounts"))
                                    .toObject()
                                    .value(QStringLiteral("token_lifetime_ms"))
                                    .toInteger();
        QVERIFY(lifetime > 60000);
        m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), lifetime - 60000 } });
        QCOMPARE(send("GET", QStringLiteral("/api/wallet"), {}, token).status, 200);
        m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), lifetime } });
    }
    if (fault == QStringLiteral("deleted")) {
        QCOMPARE(sendJson("POST", QStringLiteral("/api/account/delete"),
                     { { QStringLiteral("confirm"), s("演示玩家") } }, token)
                     .status,
            200);
    }
    const Reply r = send("GET", QStringLiteral("/api/wallet"), {}, token);
    QCOMPARE(r.status, status);
    if (status == 401) {
        QVERIFY(!r.detail().isEmpty());
        QCOMPARE(lastReason(), reason);
    }
}

void TestHub::profileAndRenameCard()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto patch
        = [&](const QJsonObject& body) { return sendJson("PATCH", QStringLiteral("/api/auth/profile"), body, token); };

    // Extras: checked, stored, read back.
    Reply r = patch({ { QStringLiteral("gender"), 2 }, { QStringLiteral("birthday"), QStringLiteral("1995-07-20") },
        { QStringLiteral("signature"), s("一句话") } });
    QCOMPARE(r.status, 200);
    const QJsonObject me = send("GET", QStringLiteral("/api/auth/me"), {}, token).json();
    QCOMPARE(me.value(QStringLiteral("gender")).toInt(), 2);
    QCOMPARE(me.value(QStringLiteral("birthday")).toString(), QStringLiteral("1995-07-20"));
    QCOMPARE(me.value(QStringLiteral("signature")).toString(), s("一句话"));
    QCOMPARE(patch({ { QStringLiteral("birthday"), QStringLiteral("1995-02-30") } }).status, 422);
    QCOMPARE(patch({ { QStringLiteral("signature"), QString(31, QLatin1Char('x')) } }).status, 422);
    QCOMPARE(patch({ { QStringLiteral("gender"), QStringLiteral("1") } }).status, 422);
    QCOMPARE(patch({ { QStringLiteral("avatar_id"), 16 } }).status, 422);
    QCOMPARE(patch({}).status, 200);

    // The first rename is free; inside three months the seeded rename card
    // is used up; then the hub refuses.
    r = patch({ { QStringLiteral("nickname"), s("新名字") } });
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("nickname")).toString(), s("新名字"));
    const QDateTime changed = QDateTime::fromString(
        r.json().value(QStringLiteral("nickname_changed_at")).toString(), QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
    QVERIFY(changed.isValid());
    QCOMPARE(send("GET", QStringLiteral("/api/shop/inventory"), {}, token)
                 .json()
                 .value(QStringLiteral("items"))
                 .toArray()
                 .size(),
        1);
    QCOMPARE(patch({ { QStringLiteral("nickname"), s("再改一次") } }).status, 200);
    QCOMPARE(send("GET", QStringLiteral("/api/shop/inventory"), {}, token)
                 .json()
                 .value(QStringLiteral("items"))
                 .toArray()
                 .size(),
        0);
    r = patch({ { QStringLiteral("nickname"), s("第三次") } });
    QCOMPARE(r.status, 403);
    QCOMPARE(r.detail(), s("三个月只能改一次昵称"));
    QCOMPARE(patch({ { QStringLiteral("nickname"), s("再改一次") } }).status, 200); // unchanged is no rename
}

void TestHub::avatarUploadAndFetch()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
    QCOMPARE(send("GET", QStringLiteral("/api/auth/avatar"), {}, token).status, 404);

    QCOMPARE(send("POST", QStringLiteral("/api/auth/avatar"), png, token, "image/gif").status, 415);
    QCOMPARE(send("POST", QStringLiteral("/api/auth/avatar"), png, token, "image/jpeg").status, 415);
    QCOMPARE(
        send("POST", QStringLiteral("/api/auth/avatar"), png + QByteArray(200 * 1024, 'x'), token, "image/png").status,
        422);
    const Reply up = send("POST", QStringLiteral("/api/auth/avatar"), png, token, "image/png");
    QCOMPARE(up.status, 200);
    QCOMPARE(up.json().value(QStringLiteral("avatar_custom")).toBool(), true);

    const Reply own = send("GET", QStringLiteral("/api/auth/avatar"), {}, token);
    QCOMPARE(own.status, 200);
    QCOMPARE(own.body, png);
    QCOMPARE(own.contentType, QByteArray("image/png"));
    // Other people's pictures need no token; the id is the user id, not the public number.
    const Reply pub = send("GET", QStringLiteral("/api/users/1/avatar"), {}, {}, {});
    QCOMPARE(pub.status, 200);
    QCOMPARE(pub.body, png);
    QCOMPARE(send("GET", QStringLiteral("/api/users/2/avatar"), {}, {}, {}).status, 404);
    QCOMPARE(send("GET", QStringLiteral("/api/users/x/avatar"), {}, {}, {}).status, 422);
}

void TestHub::shopPurchase()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QJsonArray items
        = send("GET", QStringLiteral("/api/shop"), {}, token).json().value(QStringLiteral("items")).toArray();
    QVERIFY(items.size() >= 2);
    const QJsonObject frame = items.at(1).toObject(); // limited to one per user
    QCOMPARE(frame.value(QStringLiteral("limit_per_user")).toInt(), 1);
    const int price = frame.value(QStringLiteral("price_gems")).toInt();
    const int gems = send("GET", QStringLiteral("/api/wallet"), {}, token)
                         .json()[QStringLiteral("balance")][QStringLiteral("gems")]
                         .toInt();

    const QJsonObject buy { { QStringLiteral("item_id"), frame.value(QStringLiteral("id")) } };
    Reply r = sendJson("POST", QStringLiteral("/api/shop/buy"), buy, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("spent")).toInt(), price);
    QCOMPARE(r.json().value(QStringLiteral("gems_left")).toInt(), gems - price);
    QCOMPARE(send("GET", QStringLiteral("/api/wallet"), {}, token)
                 .json()[QStringLiteral("balance")][QStringLiteral("gems")]
                 .toInt(),
        gems - price);
    bool held = false;
    for (const QJsonValue& v :
        send("GET", QStringLiteral("/api/shop/inventory"), {}, token).json().value(QStringLiteral("items")).toArray())
        held |= v[QStringLiteral("item_id")] == frame.value(QStringLiteral("id"))
            && v[QStringLiteral("count")].toInt() == 1;
    QVERIFY(held);

    r = sendJson("POST", QStringLiteral("/api/shop/buy"), buy, token);
    QCOMPARE(r.status, 409);
    QVERIFY(!r.detail().isEmpty());
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/shop/buy"), { { QStringLiteral("item_id"), 999 } }, token).status, 404);
    m_svc->setState(QStringLiteral("hub"),
        { { QStringLiteral("wallet"),
            QJsonObject { { QStringLiteral("balances"),
                QJsonObject { { QStringLiteral("demo"), QJsonObject { { QStringLiteral("gems"), 1 } } } } } } } });
    r = sendJson("POST", QStringLiteral("/api/shop/buy"),
        { { QStringLiteral("item_id"), items.at(0)[QStringLiteral("id")] } }, token);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.detail(), s("钻石不够了"));
}

void TestHub::giftReachesWallAndTracks()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString bob = signIn(QStringLiteral("bob"), QStringLiteral("bob123"));
    const QJsonArray gifts
        = send("GET", QStringLiteral("/api/gifts"), {}, demo).json().value(QStringLiteral("gifts")).toArray();
    QJsonObject coffee;
    for (const QJsonValue& g : gifts) {
        if (g[QStringLiteral("price")].toInt() == 10)
            coffee = g.toObject();
    }
    QVERIFY(!coffee.isEmpty());
    const int bobId = 3;
    const int charmBefore
        = send("GET", QStringLiteral("/api/gifts/wall"), {}, bob).json().value(QStringLiteral("charm_gems")).toInt();

    const Reply r = sendJson("POST", QStringLiteral("/api/gifts/send"),
        { { QStringLiteral("to_user"), bobId }, { QStringLiteral("gift_id"), coffee.value(QStringLiteral("id")) },
            { QStringLiteral("count"), 7 }, { QStringLiteral("room_id"), 5000000000LL } },
        demo);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("spent")).toInt(), 70);
    QCOMPARE(
        r.json().value(QStringLiteral("intimacy_added")).toInt(), 7 * coffee.value(QStringLiteral("intimacy")).toInt());
    QCOMPARE(m_svc->state(QStringLiteral("hub"))[QStringLiteral("gifts")][QStringLiteral("received")]
                 .toArray()
                 .last()[QStringLiteral("room_id")]
                 .toInteger(),
        5000000000LL);

    const QJsonObject wall = send("GET", QStringLiteral("/api/gifts/wall"), {}, bob).json();
    QCOMPARE(wall.value(QStringLiteral("charm_gems")).toInt(), charmBefore + 70);
    QCOMPARE(wall.value(QStringLiteral("per_gift"))
                 .toObject()
                 .value(QString::number(coffee.value(QStringLiteral("id")).toInt()))
                 .toInt(),
        7);
    const QJsonObject newest = wall.value(QStringLiteral("records")).toArray().first().toObject();
    QCOMPARE(newest.value(QStringLiteral("from_name")).toString(), s("演示玩家"));
    QCOMPARE(newest.value(QStringLiteral("count")).toInt(), 7);
    QCOMPARE(send("GET", QStringLiteral("/api/gifts/rank"), {}, bob)
                 .json()
                 .value(QStringLiteral("rows"))
                 .toArray()
                 .first()[QStringLiteral("from_user")]
                 .toInt(),
        1);
    // What was given counts on both daily gift tracks.
    QCOMPARE(
        send("GET", QStringLiteral("/api/tasks"), {}, demo).json().value(QStringLiteral("power_value")).toInt(), 70);
    QCOMPARE(
        send("GET", QStringLiteral("/api/tasks"), {}, bob).json().value(QStringLiteral("charm_value")).toInt(), 70);

    QCOMPARE(sendJson("POST", QStringLiteral("/api/gifts/send"),
                 { { QStringLiteral("to_user"), 1 }, { QStringLiteral("gift_id"), 2 }, { QStringLiteral("count"), 1 } },
                 demo)
                 .status,
        400); // to oneself
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/gifts/send"),
            { { QStringLiteral("to_user"), bobId }, { QStringLiteral("gift_id"), 2 }, { QStringLiteral("count"), 0 } },
            demo)
            .status,
        422);
}

void TestHub::clubApplication()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString dave = signIn(QStringLiteral("dave"), QStringLiteral("dave123"));
    QVERIFY(send("GET", QStringLiteral("/api/clubs/my"), {}, demo).json().value(QStringLiteral("club")).isNull());
    const QJsonArray rows = send("GET", QStringLiteral("/api/clubs?q=%E6%98%9F%E7%81%AB"), {}, demo)
                                .json()
                                .value(QStringLiteral("rows"))
                                .toArray();
    QCOMPARE(rows.size(), 1);
    const int club = rows.first()[QStringLiteral("id")].toInt();
    const QString path = QStringLiteral("/api/clubs/%1").arg(club);

    // dave's club takes members by approval.
    QCOMPARE(send("POST", path + QStringLiteral("/join"), {}, demo).json().value(QStringLiteral("state")).toString(),
        QStringLiteral("pending"));
    QCOMPARE(send("POST", path + QStringLiteral("/accept/1"), {}, demo).status, 403); // not the owner
    QJsonObject members
        = send("GET", path + QStringLiteral("/members"), {}, dave).json().value(QStringLiteral("rows")).toObject();
    QCOMPARE(members.value(QStringLiteral("pending")).toArray().first()[QStringLiteral("user_id")].toInt(), 1);
    QCOMPARE(send("POST", path + QStringLiteral("/accept/1"), {}, dave).status, 200);

    const QJsonObject my = send("GET", QStringLiteral("/api/clubs/my"), {}, demo).json();
    QCOMPARE(my.value(QStringLiteral("club")).toObject().value(QStringLiteral("id")).toInt(), club);
    QCOMPARE(my.value(QStringLiteral("my_role")).toString(), QStringLiteral("member"));
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/clubs"), { { QStringLiteral("name"), s("第二个") } }, demo).status, 409);

    QCOMPARE(send("POST", path + QStringLiteral("/transfer/1"), {}, dave).status, 200);
    QCOMPARE(
        sendJson("PATCH", path + QStringLiteral("/notice"), { { QStringLiteral("notice"), QString() } }, demo).status,
        200);
    QCOMPARE(send("GET", QStringLiteral("/api/clubs/my"), {}, demo).json().value(QStringLiteral("my_role")).toString(),
        QStringLiteral("owner"));
    QCOMPARE(send("POST", path + QStringLiteral("/leave"), {}, demo).status, 400); // the owner cannot just leave
    QCOMPARE(send("DELETE", path, {}, dave).status, 403);
    QCOMPARE(send("DELETE", path, {}, demo).status, 200);
    QCOMPARE(send("GET", path + QStringLiteral("/members"), {}, demo).status, 404);
    QCOMPARE(send("GET", QStringLiteral("/api/clubs/abc/members"), {}, demo).status, 422);
}

void TestHub::taskClaims()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    QJsonObject tasks = send("GET", QStringLiteral("/api/tasks"), {}, token).json();
    const QDate day = QDate::fromString(tasks.value(QStringLiteral("period_day")).toString(), Qt::ISODate);
    QVERIFY(day.isValid());
    const QJsonObject login = tasks.value(QStringLiteral("daily")).toArray().first().toObject();
    QCOMPARE(login.value(QStringLiteral("code")).toString(), QStringLiteral("daily_login"));
    QCOMPARE(login.value(QStringLiteral("done")).toBool(), true); // the sign-in itself
    QCOMPARE(login.value(QStringLiteral("claimed")).toBool(), false);
    const int coins = send("GET", QStringLiteral("/api/wallet"), {}, token)
                          .json()[QStringLiteral("balance")][QStringLiteral("coins")]
                          .toInt();

    Reply r = sendJson("POST", QStringLiteral("/api/tasks/claim"),
        { { QStringLiteral("code"), QStringLiteral("daily_login") } }, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("coins")).toInt(), login.value(QStringLiteral("coins")).toInt());
    QCOMPARE(r.json().value(QStringLiteral("sparks_added")).toInt(), login.value(QStringLiteral("sparks")).toInt());
    QCOMPARE(send("GET", QStringLiteral("/api/wallet"), {}, token)
                 .json()[QStringLiteral("balance")][QStringLiteral("coins")]
                 .toInt(),
        coins + login.value(QStringLiteral("coins")).toInt());
    QCOMPARE(send("GET", QStringLiteral("/api/tasks"), {}, token).json().value(QStringLiteral("week_sparks")).toInt(),
        login.value(QStringLiteral("sparks")).toInt());

    QCOMPARE(sendJson("POST", QStringLiteral("/api/tasks/claim"),
                 { { QStringLiteral("code"), QStringLiteral("daily_login") } }, token)
                 .status,
        409);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/tasks/claim"),
                 { { QStringLiteral("code"), QStringLiteral("daily_gift") } }, token)
                 .status,
        400);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/tasks/claim"),
                 { { QStringLiteral("code"), QStringLiteral("nope") } }, token)
                 .status,
        404);
    r = send("POST", QStringLiteral("/api/tasks/claim_all"), {}, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("coins")).toInt(), 0);

    // The next day the daily login is there to claim again.
    m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), 24 * 3600 * 1000 } });
    QCOMPARE(send("GET", QStringLiteral("/api/auth/me"), {}, token).status, 200);
    QCOMPARE(send("GET", QStringLiteral("/api/tasks"), {}, token).json().value(QStringLiteral("period_day")).toString(),
        day.addDays(1).toString(Qt::ISODate));
    r = send("POST", QStringLiteral("/api/tasks/claim_all"), {}, token);
    QCOMPARE(r.json().value(QStringLiteral("coins")).toInt(), login.value(QStringLiteral("coins")).toInt());
}

void TestHub::friendsAndUnreadFromState()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto onlineNames = [&] {
        QStringList names;
        for (const QJsonValue& f :
            send("GET", QStringLiteral("/api/friends"), {}, token).json().value(QStringLiteral("friends")).toArray()) {
            if (f[QStringLiteral("online")].toBool())
                names << f[QStringLiteral("name")].toString();
        }
        return names;
    };
    QCOMPARE(onlineNames(), QStringList { s("阿丽丝") });
    const QJsonObject list = send("GET", QStringLiteral("/api/friends"), {}, token).json();
    QCOMPARE(list.value(QStringLiteral("pending_in")).toArray().first()[QStringLiteral("name")].toString(), s("卡萝"));

    // bob's token in use makes him online; the state can also say so.
    QVERIFY(!signIn(QStringLiteral("bob"), QStringLiteral("bob123")).isEmpty());
    QCOMPARE(onlineNames().size(), 2);
    m_svc->setState(QStringLiteral("hub"),
        { { QStringLiteral("friends"),
            QJsonObject { { QStringLiteral("presence"),
                QJsonObject { { QStringLiteral("bob"), false }, { QStringLiteral("alice"), false } } } } } });
    QCOMPARE(onlineNames(), QStringList());

    // Conversations, the most recent first, with what demo has not read.
    const auto unread = [&] {
        QStringList rows;
        for (const QJsonValue& r : send("GET", QStringLiteral("/api/friends/dm/summary"), {}, token)
                                       .json()
                                       .value(QStringLiteral("rows"))
                                       .toArray())
            rows << r[QStringLiteral("name")].toString() + QLatin1Char('=')
                    + QString::number(r[QStringLiteral("unread")].toInt());
        return rows.join(u',');
    };
    QCOMPARE(unread(), s("小波=0,阿丽丝=2"));
    QJsonArray messages
        = m_svc->state(QStringLiteral("hub"))[QStringLiteral("friends")][QStringLiteral("messages")].toArray();
    messages.append(QJsonObject { { QStringLiteral("from"), QStringLiteral("bob") },
        { QStringLiteral("to"), QStringLiteral("demo") }, { QStringLiteral("body"), s("在吗") } });
    m_svc->setState(QStringLiteral("hub"),
        { { QStringLiteral("friends"), QJsonObject { { QStringLiteral("messages"), messages } } } });
    QCOMPARE(unread(), s("小波=1,阿丽丝=2"));
}

void TestHub::playtimeAndMatchReport()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    m_svc->setState(QStringLiteral("hub"),
        { { QStringLiteral("sessions"),
            QJsonObject { { QStringLiteral("sessions"),
                QJsonArray {
                    QJsonObject { { QStringLiteral("id"), 7 }, { QStringLiteral("game_id"), QStringLiteral("cs16") },
                        { QStringLiteral("matches"),
                            QJsonArray { QJsonObject { { QStringLiteral("epoch"), 1 },
                                { QStringLiteral("host"), QStringLiteral("demo") } } } },
                        { QStringLiteral("members"),
                            QJsonArray { QJsonObject { { QStringLiteral("user"), QStringLiteral("demo") },
                                { QStringLiteral("member_token"), QStringLiteral("mt-demo") },
                                { QStringLiteral("keep_alive"), true },
                                { QStringLiteral("joined_minutes_ago"), 30 } } } } } } } } } });
    const auto playtime = [&](const QString& session, const QString& member) {
        return sendJson("POST", QStringLiteral("/api/wallet/playtime"),
            { { QStringLiteral("session_id"), session }, { QStringLiteral("member_token"), member },
                { QStringLiteral("minutes"), 240 } },
            token);
    };
    // The launcher always says 240; only the minutes really spent are paid, once.
    Reply r = playtime(QStringLiteral("7"), QStringLiteral("mt-demo"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value(QStringLiteral("granted")).toInt(), 30);
    QCOMPARE(
        playtime(QStringLiteral("7"), QStringLiteral("mt-demo")).json().value(QStringLiteral("granted")).toInt(), 0);
    QCOMPARE(playtime(QStringLiteral("7"), QStringLiteral("mt-other")).status, 403);
    QCOMPARE(playtime(QStringLiteral("8"), QStringLiteral("mt-demo")).status, 404);

    const QJsonObject report { { QStringLiteral("member_token"), QStringLiteral("mt-demo") },
        { QStringLiteral("has_bot"), false }, { QStringLiteral("epoch"), 1 },
        { QStringLiteral("status"), QStringLiteral("complete") }, { QStringLiteral("score_ct"), 16 },
        { QStringLiteral("score_t"), 9 }, { QStringLiteral("duration_s"), 1800 },
        { QStringLiteral("players"), QJsonArray() } };
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/7/match/report"), report).status, 200);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/7/match/report"), report).status, 200); // a resend
    QCOMPARE(
        m_svc->state(QStringLiteral("hub"))[QStringLiteral("sessions")][QStringLiteral("reports")].toArray().size(), 1);
    QJsonObject bad = report;
    bad.insert(QStringLiteral("status"), QStringLiteral("won"));
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/7/match/report"), bad).status, 422);
    bad = report;
    bad.insert(QStringLiteral("member_token"), QStringLiteral("mt-other"));
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/7/match/report"), bad).status, 403);
}

void TestHub::privateRooms()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const Reply created = send("POST", QStringLiteral("/api/rooms"), "{}", demo);
    QCOMPARE(created.status, 200);
    const QString key = created.json().value(QStringLiteral("key")).toString();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(key).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"))
                .match(created.json().value(QStringLiteral("network_secret")).toString())
                .hasMatch());

    QCOMPARE(
        send("POST", QStringLiteral("/api/rooms/%1/heartbeat").arg(key), {}, alice).status, 403); // not a member yet
    const Reply got = send("GET", QStringLiteral("/api/rooms/") + key, {}, alice);
    QCOMPARE(got.status, 200);
    QCOMPARE(got.json().value(QStringLiteral("network_name")), created.json().value(QStringLiteral("network_name")));
    const Reply beat = send("POST", QStringLiteral("/api/rooms/%1/heartbeat").arg(key), {}, alice);
    QCOMPARE(beat.status, 204);
    QVERIFY(beat.body.isEmpty());

    // A key is one path segment: an encoded "/" does not reach the heartbeat.
    QCOMPARE(send("GET", QStringLiteral("/api/rooms/%1%2Fheartbeat").arg(key), {}, alice).status, 404);
    // Without heartbeats the room ends.
    m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), 10 * 60 * 1000 } });
    QCOMPARE(send("GET", QStringLiteral("/api/rooms/") + key, {}, alice).status, 404);
}

QString TestHub::joinSession(const QString& token, qint64 id, const QString& machine, const QJsonObject& extra)
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("machine_id"), machine);
    const Reply r = sendJson("POST", QStringLiteral("/api/sessions/%1/join").arg(id), body, token);
    return r.status == 200 ? r.json().value(QStringLiteral("member_token")).toString() : QString();
}

QJsonObject TestHub::roomView(const QString& token, qint64 id, const QString& member)
{
    return sendJson("POST", QStringLiteral("/api/sessions/%1/state").arg(id),
        { { QStringLiteral("member_token"), member }, { QStringLiteral("after_seq"), 0 } }, token)
        .json();
}

namespace {

// The seeded sessions: alice hosts a session with a game configuration,
// bob one behind the password "1234".
constexpr qint64 kAliceSession = 100001;
constexpr qint64 kBobSession = 100002;

QJsonObject listed(const QJsonObject& list, const QString& id)
{
    for (const QJsonValue& v : list.value(QStringLiteral("sessions")).toArray()) {
        if (v[QStringLiteral("session_id")].toVariant().toString() == id)
            return v.toObject();
    }
    return {};
}

QString memberTokenInState(const QJsonObject& hubState, qint64 session, const QString& user)
{
    for (const QJsonValue& s : hubState[QStringLiteral("sessions")][QStringLiteral("sessions")].toArray()) {
        if (s[QStringLiteral("id")].toInteger() != session)
            continue;
        for (const QJsonValue& m : s[QStringLiteral("members")].toArray()) {
            if (m[QStringLiteral("user")].toString() == user)
                return m[QStringLiteral("member_token")].toString();
        }
    }
    return {};
}

} // namespace

void TestHub::sessionLifecycle()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const Reply created = sendJson("POST", QStringLiteral("/api/sessions"),
        { { QStringLiteral("game_id"), QStringLiteral("cs16") },
            { QStringLiteral("machine_id"), QStringLiteral("demo-m") },
            { QStringLiteral("host_name"), QStringLiteral("DEMO-PC") }, { QStringLiteral("note"), s("周末局") },
            { QStringLiteral("game_config"),
                QJsonObject {
                    { QStringLiteral("map"), QStringLiteral("de_inferno") }, { QStringLiteral("maxplayers"), 5 } } },
            { QStringLiteral("password"), QStringLiteral("pw") } },
        demo);
    QCOMPARE(created.status, 200);
    const QJsonObject c = created.json();
    const QString id = c.value(QStringLiteral("session_id")).toString();
    const QString hostToken = c.value(QStringLiteral("member_token")).toString();
    const QRegularExpression networkText(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"));
    QVERIFY(networkText.match(c.value(QStringLiteral("network_name")).toString()).hasMatch());
    QVERIFY(networkText.match(c.value(QStringLiteral("network_secret")).toString()).hasMatch());
    QVERIFY(!hostToken.isEmpty());
    QVERIFY(c.contains(QStringLiteral("game_config")));
    QCOMPARE(c.value(QStringLiteral("match_started")).toInt(-1), 0);
    QCOMPARE(c.value(QStringLiteral("match_started_at")).toInteger(-1), 0);
    QCOMPARE(c.value(QStringLiteral("self_name")).toString(), s("演示玩家"));

    QJsonObject list = send("GET", QStringLiteral("/api/sessions?game_id=cs16"), {}, alice).json();
    const QJsonObject entry = listed(list, id);
    QCOMPARE(entry.value(QStringLiteral("has_password")).toBool(), true);
    QCOMPARE(entry.value(QStringLiteral("member_count")).toInt(), 1);
    QCOMPARE(entry.value(QStringLiteral("map")).toString(), QStringLiteral("de_inferno"));
    QCOMPARE(entry.value(QStringLiteral("maxplayers")).toInt(), 5);
    QCOMPARE(entry.value(QStringLiteral("host_name")).toString(), QStringLiteral("DEMO-PC"));
    QCOMPARE(entry.value(QStringLiteral("creator_nickname")).toString(), s("演示玩家"));
    QCOMPARE(entry.value(QStringLiteral("visible")).toInt(), 1);
    QCOMPARE(list.value(QStringLiteral("total")).toInt(), list.value(QStringLiteral("sessions")).toArray().size());
    QVERIFY(listed(send("GET", QStringLiteral("/api/sessions?game_id=custom"), {}, alice).json(), id).isEmpty());

    // Joining one session ends the stay in another: alice's own seeded one.
    const QString joined = joinSession(
        alice, id.toLongLong(), QStringLiteral("alice-m"), { { QStringLiteral("password"), QStringLiteral("pw") } });
    QVERIFY(!joined.isEmpty());
    list = send("GET", QStringLiteral("/api/sessions"), {}, alice).json();
    QCOMPARE(listed(list, id).value(QStringLiteral("member_count")).toInt(), 2);
    QVERIFY(listed(list, QString::number(kAliceSession)).isEmpty());

    QJsonObject view = roomView(demo, id.toLongLong(), hostToken);
    const QJsonArray members = view.value(QStringLiteral("members")).toArray();
    QCOMPARE(members.size(), 2);
    QCOMPARE(members[0][QStringLiteral("is_host")].toBool(), true);
    QCOMPARE(members[0][QStringLiteral("you")].toBool(), true);
    QCOMPARE(members[1][QStringLiteral("name")].toString(), s("阿丽丝"));
    QCOMPARE(members[1][QStringLiteral("you")].toBool(), false);
    QCOMPARE(members[1][QStringLiteral("avatar")].toInt(), 5);
    const qint64 cursor = view.value(QStringLiteral("chat_cursor")).toInteger();
    QVERIFY(cursor > 0); // the join line

    const Reply said = sendJson("POST", QStringLiteral("/api/sessions/%1/chat").arg(id),
        { { QStringLiteral("member_token"), joined }, { QStringLiteral("text"), s("来了") } }, alice);
    QCOMPARE(said.status, 200);
    QCOMPARE(said.json().value(QStringLiteral("seq")).toInteger(), cursor + 1);
    const QJsonArray newer = sendJson("POST", QStringLiteral("/api/sessions/%1/state").arg(id),
        { { QStringLiteral("member_token"), hostToken }, { QStringLiteral("after_seq"), cursor } }, demo)
                                 .json()
                                 .value(QStringLiteral("chat"))
                                 .toArray();
    QCOMPARE(newer.size(), 1);
    QCOMPARE(newer[0][QStringLiteral("text")].toString(), s("来了"));
    QCOMPARE(newer[0][QStringLiteral("mine")].toBool(), false);
    QCOMPARE(newer[0][QStringLiteral("kind")].toString(), QStringLiteral("user"));

    const Reply beat = sendJson("POST", QStringLiteral("/api/sessions/%1/heartbeat").arg(id),
        { { QStringLiteral("member_token"), joined }, { QStringLiteral("machine_id"), QStringLiteral("alice-m") },
            { QStringLiteral("peers"), 1 } },
        alice);
    QCOMPARE(beat.status, 204);
    QVERIFY(beat.body.isEmpty());
    QCOMPARE(
        sendJson("PATCH", QStringLiteral("/api/sessions/%1/announcement").arg(id),
            { { QStringLiteral("member_token"), hostToken }, { QStringLiteral("announcement"), s("八点开") } }, demo)
            .status,
        204);
    QCOMPARE(roomView(alice, id.toLongLong(), joined).value(QStringLiteral("announcement")).toString(), s("八点开"));

    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/leave").arg(id),
                 { { QStringLiteral("member_token"), joined } }, alice)
                 .status,
        204);
    QCOMPARE(listed(send("GET", QStringLiteral("/api/sessions"), {}, demo).json(), id)
                 .value(QStringLiteral("member_count"))
                 .toInt(),
        1);
    // The last member leaving ends the session.
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/leave").arg(id),
                 { { QStringLiteral("member_token"), hostToken } }, demo)
                 .status,
        204);
    QVERIFY(listed(send("GET", QStringLiteral("/api/sessions"), {}, demo).json(), id).isEmpty());
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/sessions/%1/join").arg(id),
            { { QStringLiteral("machine_id"), QStringLiteral("alice-m") }, { QStringLiteral("member_token"), joined } },
            alice)
            .status,
        404);

    // A hidden session is listed to its members only.
    const QString bob = signIn(QStringLiteral("bob"), QStringLiteral("bob123"));
    const QString hidden = sendJson("POST", QStringLiteral("/api/sessions"),
        { { QStringLiteral("game_id"), QStringLiteral("custom") },
            { QStringLiteral("machine_id"), QStringLiteral("bob-m") }, { QStringLiteral("visible"), false } },
        bob)
                               .json()
                               .value(QStringLiteral("session_id"))
                               .toString();
    QVERIFY(listed(send("GET", QStringLiteral("/api/sessions"), {}, alice).json(), hidden).isEmpty());
    QCOMPARE(listed(send("GET", QStringLiteral("/api/sessions"), {}, bob).json(), hidden)
                 .value(QStringLiteral("visible"))
                 .toInt(-1),
        0);
}

void TestHub::sessionMemberTokens()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto beat = [&](const QString& member) {
        return sendJson("POST", QStringLiteral("/api/sessions/%1/heartbeat").arg(kAliceSession),
            { { QStringLiteral("member_token"), member }, { QStringLiteral("machine_id"), QStringLiteral("m") } }, demo)
            .status;
    };
    const QString t1 = joinSession(demo, kAliceSession, QStringLiteral("m-a"));
    QVERIFY(!t1.isEmpty());
    QCOMPARE(joinSession(demo, kAliceSession, QStringLiteral("m-a")), t1); // the same machine again
    // Another device takes the membership over; the first one's heartbeat hears 401.
    const QString t2 = joinSession(demo, kAliceSession, QStringLiteral("m-b"));
    QVERIFY(!t2.isEmpty() && t2 != t1);
    QCOMPARE(beat(t1), 401);
    QCOMPARE(beat(t2), 204);
    // The first device takes it back by its machine id alone.
    const QString t3 = joinSession(demo, kAliceSession, QStringLiteral("m-a"));
    QVERIFY(!t3.isEmpty() && t3 != t2);
    QCOMPARE(beat(t2), 401);
    QCOMPARE(beat(t3), 204);
    // Only the Bearer user's own membership counts.
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/sessions/%1/heartbeat").arg(kAliceSession),
            { { QStringLiteral("member_token"), t3 }, { QStringLiteral("machine_id"), QStringLiteral("m") } }, alice)
            .status,
        401);
    // Leaving and joining again from anywhere with the token keeps the membership.
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/leave").arg(kAliceSession),
                 { { QStringLiteral("member_token"), t3 } }, demo)
                 .status,
        204);
    QCOMPARE(beat(t3), 401);
    QCOMPARE(joinSession(demo, kAliceSession, QStringLiteral("m-c"), { { QStringLiteral("member_token"), t3 } }), t3);

    // A password is asked once: the member's token brings it back without one.
    const QString inBob = joinSession(
        demo, kBobSession, QStringLiteral("m-a"), { { QStringLiteral("password"), QStringLiteral("1234") } });
    QVERIFY(!inBob.isEmpty());
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/leave").arg(kBobSession),
                 { { QStringLiteral("member_token"), inBob } }, demo)
                 .status,
        204);
    QCOMPARE(
        joinSession(demo, kBobSession, QStringLiteral("m-z"), { { QStringLiteral("member_token"), inBob } }), inBob);
}

void TestHub::sessionRefusals_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // %1: alice's session
    QTest::addColumn<QJsonObject>("body"); // "$me": the caller's member token there
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<int>("status");

    const QString create = QStringLiteral("/api/sessions");
    const auto game = [](const char* id, QJsonValue config = {}) {
        QJsonObject o { { QStringLiteral("game_id"), QLatin1String(id) },
            { QStringLiteral("machine_id"), QStringLiteral("m") } };
        if (!config.isNull())
            o.insert(QStringLiteral("game_config"), config);
        return o;
    };
    const auto me = [](const char* key = nullptr, QJsonValue value = {}) {
        QJsonObject o { { QStringLiteral("member_token"), QStringLiteral("$me") } };
        if (key)
            o.insert(QLatin1String(key), value);
        return o;
    };
    const auto limit = [](const char* action) {
        return QJsonObject { { QStringLiteral("limits"),
            QJsonObject { { QLatin1String(action), QJsonObject { { QStringLiteral("count"), 0 } } } } } };
    };
    const QJsonObject none;
    QJsonObject noMachine = game("cs16");
    noMachine.remove(QStringLiteral("machine_id"));
    QJsonObject hidden = game("cs16");
    hidden.insert(QStringLiteral("visible"), QStringLiteral("no"));
    QJsonObject longNote = game("cs16");
    longNote.insert(QStringLiteral("note"), QString(61, QLatin1Char('x')));
    const QJsonObject bobGame { { QStringLiteral("machine_id"), QStringLiteral("m") },
        { QStringLiteral("password"), QStringLiteral("1234") } };
    QJsonObject wrongPassword = bobGame;
    wrongPassword.insert(QStringLiteral("password"), QStringLiteral("0000"));
    const QJsonObject oneSeat { { QStringLiteral("games"),
        QJsonObject { { QStringLiteral("games"),
            QJsonArray { QJsonObject { { QStringLiteral("game_id"), QStringLiteral("custom") },
                { QStringLiteral("maxplayers"), 1 } } } } } } };

    QTest::newRow("create: unknown game") << "demo" << QByteArray("POST") << create << game("nope") << none << 404;
    QTest::newRow("create: disabled game") << "demo" << QByteArray("POST") << create << game("war3") << none << 404;
    QTest::newRow("create: no machine id") << "demo" << QByteArray("POST") << create << noMachine << none << 422;
    QTest::newRow("create: map not a text")
        << "demo" << QByteArray("POST") << create << game("cs16", QJsonObject { { QStringLiteral("map"), 5 } }) << none
        << 422;
    QTest::newRow("create: setting not whole")
        << "demo" << QByteArray("POST") << create << game("cs16", QJsonObject { { QStringLiteral("bots"), 1.5 } })
        << none << 422;
    QTest::newRow("create: visible not a boolean") << "demo" << QByteArray("POST") << create << hidden << none << 422;
    QTest::newRow("create: note too long") << "demo" << QByteArray("POST") << create << longNote << none << 422;
    QTest::newRow("join: unknown session")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/999/join") << bobGame << none << 404;
    QTest::newRow("join: no password") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/100002/join")
                                       << game("x") << none << 403;
    QTest::newRow("join: wrong password")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/100002/join") << wrongPassword << none << 403;
    QTest::newRow("join: full") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/100002/join")
                                << bobGame << oneSeat << 409;
    QTest::newRow("probe: unknown session")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/999/probe") << none << none << 404;
    QTest::newRow("probe: rate limit") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/probe")
                                       << none << limit("probe") << 429;
    QTest::newRow("heartbeat: no member token")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/heartbeat")
        << QJsonObject { { QStringLiteral("machine_id"), QStringLiteral("m") } } << none << 422;
    QTest::newRow("heartbeat: foreign member token")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/heartbeat")
        << QJsonObject { { QStringLiteral("member_token"), QStringLiteral("nope") },
               { QStringLiteral("machine_id"), QStringLiteral("m") } }
        << none << 401;
    QTest::newRow("heartbeat: rate limit")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/heartbeat")
        << me("machine_id", QStringLiteral("m")) << limit("heartbeat") << 429;
    QTest::newRow("state: after_seq not a number")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/state")
        << me("after_seq", QStringLiteral("1")) << none << 422;
    QTest::newRow("state: rate limit") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/state")
                                       << me() << limit("state") << 429;
    QTest::newRow("chat: blank") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/chat")
                                 << me("text", QStringLiteral("  ")) << none << 422;
    QTest::newRow("chat: too long") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/chat")
                                    << me("text", QString(201, QLatin1Char('x'))) << none << 422;
    QTest::newRow("chat: rate limit") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/chat")
                                      << me("text", QStringLiteral("hi")) << limit("chat") << 429;
    QTest::newRow("note: not the host") << "demo" << QByteArray("PATCH") << QStringLiteral("/api/sessions/%1/note")
                                        << me("note", QStringLiteral("x")) << none << 403;
    QTest::newRow("announcement: too long")
        << "alice" << QByteArray("PATCH") << QStringLiteral("/api/sessions/%1/announcement")
        << me("announcement", QString(201, QLatin1Char('x'))) << none << 422;
    QTest::newRow("announcement: rate limit")
        << "alice" << QByteArray("PATCH") << QStringLiteral("/api/sessions/%1/announcement")
        << me("announcement", QStringLiteral("x")) << limit("announcement") << 429;
    QTest::newRow("game: disabled") << "alice" << QByteArray("PATCH") << QStringLiteral("/api/sessions/%1/game")
                                    << me("game_id", QStringLiteral("war3")) << none << 404;
    QTest::newRow("start: not the host") << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/start")
                                         << me("host_ip", QStringLiteral("10.25.0.1")) << none << 403;
    QTest::newRow("start: not an address") << "alice" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/start")
                                           << me("host_ip", QStringLiteral("10.25.0")) << none << 422;
    QTest::newRow("match end: none runs")
        << "alice" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/match/end") << me() << none << 422;
    QTest::newRow("match end: not the host")
        << "demo" << QByteArray("POST") << QStringLiteral("/api/sessions/%1/match/end") << me() << none << 403;
}

void TestHub::sessionRefusals()
{
    QFETCH(QString, who);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QJsonObject, state);
    QFETCH(int, status);

    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString demoMember = joinSession(demo, kAliceSession, QStringLiteral("demo-m"));
    QVERIFY(!demoMember.isEmpty());
    const QString token = who == QStringLiteral("demo") ? demo : signIn(who, who + QStringLiteral("123"));
    const QString member = who == QStringLiteral("demo")
        ? demoMember
        : memberTokenInState(m_svc->state(QStringLiteral("hub")), kAliceSession, who);
    if (body.value(QStringLiteral("member_token")) == QStringLiteral("$me"))
        body.insert(QStringLiteral("member_token"), member);
    if (!state.isEmpty())
        QVERIFY(!m_svc->setState(QStringLiteral("hub"), state).contains(QStringLiteral("error")));
    const Reply r = path.endsWith(QStringLiteral("/probe")) ? send(method, path.arg(kAliceSession), {}, token)
                                                            : sendJson(method, path.arg(kAliceSession), body, token);
    QCOMPARE(r.status, status);
}

void TestHub::sessionMatches()
{
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString host
        = memberTokenInState(m_svc->state(QStringLiteral("hub")), kAliceSession, QStringLiteral("alice"));
    const QString joiner = joinSession(demo, kAliceSession, QStringLiteral("demo-m"));
    QVERIFY(!joiner.isEmpty());
    const auto start = [&](const QString& token, const QString& member, const char* ip, bool restart) {
        QJsonObject body { { QStringLiteral("member_token"), member },
            { QStringLiteral("host_ip"), QLatin1String(ip) } };
        if (restart)
            body.insert(QStringLiteral("restart"), true);
        return sendJson("POST", QStringLiteral("/api/sessions/%1/start").arg(kAliceSession), body, token);
    };
    const auto end = [&](qint64 epoch) {
        QJsonObject body { { QStringLiteral("member_token"), host } };
        if (epoch)
            body.insert(QStringLiteral("epoch"), epoch);
        return sendJson("POST", QStringLiteral("/api/sessions/%1/match/end").arg(kAliceSession), body, alice).status;
    };
    const auto matchState = [&] {
        return sendJson("POST", QStringLiteral("/api/sessions/%1/state").arg(kAliceSession),
            { { QStringLiteral("member_token"), joiner } }, demo)
            .json();
    };

    Reply r = start(demo, joiner, "10.25.0.1", false);
    QCOMPARE(r.status, 403);
    QCOMPARE(r.startedAt, QByteArray("0"));
    r = start(alice, host, "10.25.0.1", false);
    QCOMPARE(r.status, 204);
    const qint64 first = r.startedAt.toLongLong();
    QVERIFY(first > 0);
    QJsonObject state = matchState();
    QCOMPARE(state.value(QStringLiteral("match_started")).toInt(), 1);
    QCOMPARE(state.value(QStringLiteral("host_virtual_ip")).toString(), QStringLiteral("10.25.0.1"));
    QCOMPARE(state.value(QStringLiteral("match_started_at")).toInteger(), first);
    QVERIFY(!state.contains(QStringLiteral("members"))); // no room view without after_seq

    // The same start told again is the same match; another address is a conflict.
    r = start(alice, host, "10.25.0.1", false);
    QCOMPARE(r.status, 204);
    QCOMPARE(r.startedAt.toLongLong(), first);
    r = start(alice, host, "10.25.0.9", false);
    QCOMPARE(r.status, 409);
    QCOMPARE(r.startedAt.toLongLong(), first);
    r = start(alice, host, "10.25.0.1", true);
    QCOMPARE(r.status, 204);
    const qint64 second = r.startedAt.toLongLong();
    QVERIFY(second > first);

    // A joiner arriving now learns the running match from its credentials.
    const QString carol = signIn(QStringLiteral("carol"), QStringLiteral("carol123"));
    const QJsonObject creds = sendJson("POST", QStringLiteral("/api/sessions/%1/join").arg(kAliceSession),
        { { QStringLiteral("machine_id"), QStringLiteral("carol-m") } }, carol)
                                  .json();
    QCOMPARE(creds.value(QStringLiteral("match_started")).toInt(), 1);
    QCOMPARE(creds.value(QStringLiteral("match_started_at")).toInteger(), second);
    QCOMPARE(creds.value(QStringLiteral("host_virtual_ip")).toString(), QStringLiteral("10.25.0.1"));

    QCOMPARE(end(first), 204); // ended by the restart already
    QCOMPARE(end(12345), 422);
    QCOMPARE(matchState().value(QStringLiteral("match_started")).toInt(), 1);
    QCOMPARE(end(0), 204);
    state = matchState();
    QCOMPARE(state.value(QStringLiteral("match_started")).toInt(), 0);
    QCOMPARE(state.value(QStringLiteral("match_started_at")).toInteger(-1), 0);
    QCOMPARE(end(0), 422);
    // A restart after an end that did arrive: 422, and the plain start after it works.
    r = start(alice, host, "10.25.0.1", true);
    QCOMPARE(r.status, 422);
    QCOMPARE(r.startedAt, QByteArray("0"));
    r = start(alice, host, "10.25.0.1", false);
    QCOMPARE(r.status, 204);
    const qint64 third = r.startedAt.toLongLong();
    QVERIFY(third > second);

    // The match report names a match of the session.
    QJsonObject report { { QStringLiteral("member_token"), host }, { QStringLiteral("has_bot"), false },
        { QStringLiteral("epoch"), third }, { QStringLiteral("status"), QStringLiteral("complete") },
        { QStringLiteral("score_ct"), 16 }, { QStringLiteral("score_t"), 9 }, { QStringLiteral("duration_s"), 1800 },
        { QStringLiteral("players"), QJsonArray() } };
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/match/report").arg(kAliceSession), report).status, 200);
    report.insert(QStringLiteral("epoch"), 12345);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/match/report").arg(kAliceSession), report).status, 422);

    // Bob's session has no game configuration: nothing to track.
    const QString bob = signIn(QStringLiteral("bob"), QStringLiteral("bob123"));
    r = sendJson("POST", QStringLiteral("/api/sessions/%1/start").arg(kBobSession),
        { { QStringLiteral("member_token"),
              memberTokenInState(m_svc->state(QStringLiteral("hub")), kBobSession, QStringLiteral("bob")) },
            { QStringLiteral("host_ip"), QStringLiteral("10.25.0.1") } },
        bob);
    QCOMPARE(r.status, 422);
}

void TestHub::sessionHostHandover()
{
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString carol = signIn(QStringLiteral("carol"), QStringLiteral("carol123"));
    const QString host
        = memberTokenInState(m_svc->state(QStringLiteral("hub")), kAliceSession, QStringLiteral("alice"));
    const QString demoMember = joinSession(demo, kAliceSession, QStringLiteral("demo-m"));
    const QString carolMember = joinSession(carol, kAliceSession, QStringLiteral("carol-m"));
    QVERIFY(!demoMember.isEmpty() && !carolMember.isEmpty());
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/sessions/%1/start").arg(kAliceSession),
            { { QStringLiteral("member_token"), host }, { QStringLiteral("host_ip"), QStringLiteral("10.25.0.1") } },
            alice)
            .status,
        204);
    QCOMPARE(roomView(demo, kAliceSession, demoMember).value(QStringLiteral("host_generation")).toInteger(), 1);

    // The host goes: the longest-standing member takes over, and the match
    // that ran on the old host's game server ends.
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/leave").arg(kAliceSession),
                 { { QStringLiteral("member_token"), host } }, alice)
                 .status,
        204);
    const QJsonObject view = roomView(carol, kAliceSession, carolMember);
    QCOMPARE(view.value(QStringLiteral("host_generation")).toInteger(), 2);
    QCOMPARE(view.value(QStringLiteral("match_started_at")).toInteger(-1), 0);
    const QJsonArray members = view.value(QStringLiteral("members")).toArray();
    QCOMPARE(members.size(), 2);
    QCOMPARE(members[0][QStringLiteral("is_host")].toBool(), true);
    QCOMPARE(members[0][QStringLiteral("name")].toString(), s("演示玩家"));
    QCOMPARE(sendJson("PATCH", QStringLiteral("/api/sessions/%1/note").arg(kAliceSession),
                 { { QStringLiteral("member_token"), demoMember }, { QStringLiteral("note"), s("换人了") } }, demo)
                 .status,
        204);

    // Members whose heartbeats stop are dropped; without members the
    // session has ended, but its play time still counts.
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("sessions"), QJsonObject { { QStringLiteral("member_timeout_ms"), 60000 } } },
                         { QStringLiteral("clock_offset_ms"), 5 * 60000 } })
                 .contains(QStringLiteral("error")));
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/heartbeat").arg(kAliceSession),
                 { { QStringLiteral("member_token"), demoMember },
                     { QStringLiteral("machine_id"), QStringLiteral("demo-m") } },
                 demo)
                 .status,
        404);
    const Reply paid = sendJson("POST", QStringLiteral("/api/wallet/playtime"),
        { { QStringLiteral("session_id"), QString::number(kAliceSession) },
            { QStringLiteral("member_token"), demoMember }, { QStringLiteral("minutes"), 240 } },
        demo);
    QCOMPARE(paid.status, 200);
}

namespace {

QStringList names(const QJsonArray& rows, const char* key = "name")
{
    QStringList out;
    for (const QJsonValue& r : rows)
        out << r[QLatin1String(key)].toString();
    return out;
}

} // namespace

void TestHub::friendsRequestsAndMessages()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString dave = signIn(QStringLiteral("dave"), QStringLiteral("dave123"));
    const auto uid = [&](const char* name) {
        return send("GET", QStringLiteral("/api/friends/search?q=%1").arg(QLatin1String(name)), {}, demo)
            .json()
            .value(QStringLiteral("rows"))
            .toArray()
            .first()[QStringLiteral("user_id")]
            .toInt();
    };
    QCOMPARE(names(send("GET", QStringLiteral("/api/friends/search?q=%E5%8D%A1"), {}, demo)
                       .json()[QStringLiteral("rows")]
                       .toArray()),
        QStringList { s("卡萝") });
    const int daveId = uid("dave");
    const int carolId = uid("carol");
    const int aliceId = uid("alice");
    const int demoId = send("GET", QStringLiteral("/api/friends/search?q=demo"), {}, dave)
                           .json()[QStringLiteral("rows")]
                           .toArray()
                           .first()[QStringLiteral("user_id")]
                           .toInt();

    // A request, asked again, accepted; asking someone who asked first makes friends at once.
    QCOMPARE(send("POST", QStringLiteral("/api/friends/%1").arg(daveId), "{}", demo).status, 201);
    QCOMPARE(send("POST", QStringLiteral("/api/friends/%1").arg(daveId), "{}", demo).status, 200);
    QCOMPARE(
        names(send("GET", QStringLiteral("/api/friends"), {}, dave).json()[QStringLiteral("pending_in")].toArray()),
        QStringList { s("演示玩家") });
    QCOMPARE(send("POST", QStringLiteral("/api/friends/%1/accept").arg(demoId), "{}", dave).status, 200);
    QCOMPARE(send("POST", QStringLiteral("/api/friends/%1").arg(carolId), "{}", demo).status, 200);
    QCOMPARE(
        names(send("GET", QStringLiteral("/api/friends"), {}, demo).json()[QStringLiteral("friends")].toArray()).size(),
        4);
    QCOMPARE(send("DELETE", QStringLiteral("/api/friends/%1").arg(demoId), {}, dave).status, 200);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/friends/%1/dm").arg(daveId),
                 { { QStringLiteral("text"), QStringLiteral("hi") } }, demo)
                 .status,
        403);

    // Messages count per conversation; a page holds the newest after the cursor.
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const Reply sent = sendJson(
        "POST", QStringLiteral("/api/friends/%1/dm").arg(aliceId), { { QStringLiteral("text"), s(" 好的 ") } }, demo);
    QCOMPARE(sent.status, 200);
    QCOMPARE(sent.json().value(QStringLiteral("seq")).toInteger(), 3);
    QJsonArray page = send("GET", QStringLiteral("/api/friends/%1/dm?after_seq=0&limit=2").arg(aliceId), {}, demo)
                          .json()[QStringLiteral("messages")]
                          .toArray();
    QCOMPARE(page.size(), 2);
    QCOMPARE(page[0][QStringLiteral("seq")].toInteger(), 2);
    QCOMPARE(page[0][QStringLiteral("mine")].toBool(), false);
    QCOMPARE(page[1][QStringLiteral("body")].toString(), s("好的"));
    QCOMPARE(page[1][QStringLiteral("mine")].toBool(), true);

    // An invitation carries the session; the friends list shows where demo plays.
    QVERIFY(!joinSession(demo, kAliceSession, QStringLiteral("demo-m")).isEmpty());
    QCOMPARE(sendJson("POST", QStringLiteral("/api/friends/%1/dm").arg(aliceId),
                 { { QStringLiteral("kind"), QStringLiteral("invite") }, { QStringLiteral("extra_id"), kAliceSession },
                     { QStringLiteral("text"), s("反恐精英 1.6") } },
                 demo)
                 .status,
        200);
    page = send("GET", QStringLiteral("/api/friends/%1/dm?after_seq=3").arg(demoId), {}, alice)
               .json()[QStringLiteral("messages")]
               .toArray();
    QCOMPARE(page.size(), 1);
    QCOMPARE(page[0][QStringLiteral("kind")].toString(), QStringLiteral("invite"));
    QCOMPARE(page[0][QStringLiteral("extra_id")].toInteger(), kAliceSession);
    for (const QJsonValue& f :
        send("GET", QStringLiteral("/api/friends"), {}, alice).json()[QStringLiteral("friends")].toArray()) {
        if (f[QStringLiteral("user_id")].toInt() == demoId)
            QCOMPARE(f[QStringLiteral("session_id")].toInteger(), kAliceSession);
    }
    // Reading marks the friend's messages read.
    QCOMPARE(send("POST", QStringLiteral("/api/friends/%1/dm/read").arg(aliceId), "{}", demo).status, 200);
    QCOMPARE(
        names(send("GET", QStringLiteral("/api/friends/dm/summary"), {}, demo).json()[QStringLiteral("rows")].toArray(),
            "unread")
            .size(),
        2);
    for (const QJsonValue& r :
        send("GET", QStringLiteral("/api/friends/dm/summary"), {}, demo).json()[QStringLiteral("rows")].toArray())
        QCOMPARE(r[QStringLiteral("unread")].toInt(), 0);
}

void TestHub::friendRefusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // %1: the user id of "target"
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<int>("status");
    const QJsonObject none;
    const auto limit = [](const char* action) {
        return QJsonObject { { QStringLiteral("limits"),
            QJsonObject { { QLatin1String(action), QJsonObject { { QStringLiteral("count"), 0 } } } } } };
    };
    const QString request = QStringLiteral("/api/friends/%1");
    const QString dm = QStringLiteral("/api/friends/%1/dm");
    QTest::newRow("request: oneself") << QByteArray("POST") << request << "demo" << QByteArray("{}") << none << 422;
    QTest::newRow("request: already friends")
        << QByteArray("POST") << request << "alice" << QByteArray("{}") << none << 409;
    QTest::newRow("request: unknown user")
        << QByteArray("POST") << QStringLiteral("/api/friends/999") << "alice" << QByteArray("{}") << none << 404;
    QTest::newRow("request: not a number")
        << QByteArray("POST") << QStringLiteral("/api/friends/x") << "alice" << QByteArray("{}") << none << 422;
    QTest::newRow("request: rate limit") << QByteArray("POST") << request << "dave" << QByteArray("{}")
                                         << limit("friend_request") << 429;
    QTest::newRow("accept: nothing asked")
        << QByteArray("POST") << QStringLiteral("/api/friends/%1/accept") << "dave" << QByteArray("{}") << none << 404;
    QTest::newRow("dm: not friends") << QByteArray("POST") << dm << "carol" << QByteArray(R"({"text":"hi"})") << none
                                     << 403;
    QTest::newRow("dm list: not friends") << QByteArray("GET") << dm << "carol" << QByteArray() << none << 403;
    QTest::newRow("dm: blank") << QByteArray("POST") << dm << "alice" << QByteArray(R"({"text":"  "})") << none << 422;
    QTest::newRow("dm: invitation without session")
        << QByteArray("POST") << dm << "alice" << QByteArray(R"({"kind":"invite","text":"x"})") << none << 422;
    QTest::newRow("dm: rate limit") << QByteArray("POST") << dm << "alice" << QByteArray(R"({"text":"hi"})")
                                    << limit("dm") << 429;
}

void TestHub::friendRefusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QJsonObject, state);
    QFETCH(int, status);
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const int targetId = send("GET", QStringLiteral("/api/friends/search?q=") + target, {},
        signIn(QStringLiteral("bob"), QStringLiteral("bob123")))
                             .json()[QStringLiteral("rows")]
                             .toArray()
                             .first()[QStringLiteral("user_id")]
                             .toInt();
    QVERIFY(targetId > 0);
    if (!state.isEmpty())
        QVERIFY(!m_svc->setState(QStringLiteral("hub"), state).contains(QStringLiteral("error")));
    QCOMPARE(send(method, path.arg(targetId), body, demo).status, status);
}

void TestHub::statsFromMatchReports()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    const QJsonObject created = sendJson("POST", QStringLiteral("/api/sessions"),
        { { QStringLiteral("game_id"), QStringLiteral("cs16") },
            { QStringLiteral("machine_id"), QStringLiteral("demo-m") },
            { QStringLiteral("game_config"), QJsonObject { { QStringLiteral("map"), QStringLiteral("de_nuke") } } } },
        demo)
                                    .json();
    const qint64 id = created.value(QStringLiteral("session_id")).toString().toLongLong();
    const QString host = created.value(QStringLiteral("member_token")).toString();
    const QString member = joinSession(alice, id, QStringLiteral("alice-m"));
    const qint64 epoch = sendJson("POST", QStringLiteral("/api/sessions/%1/start").arg(id),
        { { QStringLiteral("member_token"), host }, { QStringLiteral("host_ip"), QStringLiteral("10.25.0.1") } }, demo)
                             .startedAt.toLongLong();
    QVERIFY(epoch > 0);
    const auto player = [](const QString& name, const char* team, int kills, int deaths, bool bot) {
        return QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("vip"), QStringLiteral("10.25.0.2") },
            { QStringLiteral("team"), QLatin1String(team) }, { QStringLiteral("kills"), kills },
            { QStringLiteral("deaths"), deaths }, { QStringLiteral("assists"), 0 }, { QStringLiteral("tk"), 1 },
            { QStringLiteral("bot"), bot } };
    };
    QJsonObject report { { QStringLiteral("member_token"), host }, { QStringLiteral("has_bot"), true },
        { QStringLiteral("epoch"), epoch }, { QStringLiteral("status"), QStringLiteral("complete") },
        { QStringLiteral("score_ct"), 16 }, { QStringLiteral("score_t"), 10 }, { QStringLiteral("duration_s"), 1200 },
        { QStringLiteral("players"),
            QJsonArray { player(s("演示玩家"), "ct", 5, 2, false), player(s("阿丽丝"), "t", 2, 5, false),
                player(QStringLiteral("BOT Kane"), "t", 1, 1, true) } } };
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/match/report").arg(id), report).status, 200);
    // A member reporting the same match adds no second record.
    report.insert(QStringLiteral("member_token"), member);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/sessions/%1/match/report").arg(id), report).status, 200);

    const QJsonObject me = send("GET", QStringLiteral("/api/stats/me"), {}, demo).json();
    QCOMPARE(me.value(QStringLiteral("matches")).toInt(), 3); // two seeded
    QCOMPARE(me.value(QStringLiteral("wins")).toInt(), 2);
    QCOMPARE(me.value(QStringLiteral("losses")).toInt(), 1);
    QCOMPARE(me.value(QStringLiteral("kills")).toInt(), 36);
    QCOMPARE(me[QStringLiteral("rank")][QStringLiteral("name")].toString(), s("列兵"));
    QCOMPARE(me[QStringLiteral("rank")][QStringLiteral("next")].toString(), s("下士"));
    QCOMPARE(me[QStringLiteral("rank")][QStringLiteral("next_at")].toInt(), 10);
    const QJsonObject latest = me[QStringLiteral("recent")][0].toObject();
    QCOMPARE(latest.value(QStringLiteral("map")).toString(), QStringLiteral("de_nuke"));
    QCOMPARE(latest.value(QStringLiteral("team")).toString(), QStringLiteral("ct"));
    QCOMPARE(latest.value(QStringLiteral("winner")).toString(), QStringLiteral("ct"));
    QCOMPARE(latest.value(QStringLiteral("is_practice")).toInt(), 1);

    const QJsonObject detail = send(
        "GET", QStringLiteral("/api/stats/matches/%1").arg(latest.value(QStringLiteral("id")).toInteger()), {}, alice)
                                   .json();
    QCOMPARE(names(detail[QStringLiteral("players")].toArray(), "raw_name"),
        (QStringList { s("演示玩家"), s("阿丽丝"), QStringLiteral("BOT Kane") }));
    QCOMPARE(detail[QStringLiteral("players")][0][QStringLiteral("is_host")].toInt(), 1);
    QCOMPARE(detail[QStringLiteral("players")][1][QStringLiteral("is_host")].toInt(), 0);

    const int aliceId = send("GET", QStringLiteral("/api/friends/search?q=alice"), {}, demo)
                            .json()[QStringLiteral("rows")][0][QStringLiteral("user_id")]
                            .toInt();
    const QJsonObject card = send("GET", QStringLiteral("/api/stats/profile/%1").arg(aliceId), {}, demo).json();
    QCOMPARE(card.value(QStringLiteral("name")).toString(), s("阿丽丝"));
    QCOMPARE(card.value(QStringLiteral("matches")).toInt(), 2);
    QCOMPARE(card.value(QStringLiteral("wins")).toInt(), 1);
    QCOMPARE(card.value(QStringLiteral("win_rate")).toDouble(), 0.5);

    const QJsonObject board = send("GET", QStringLiteral("/api/stats/leaderboard"), {}, alice).json();
    QCOMPARE(names(board[QStringLiteral("rows")].toArray()), (QStringList { s("演示玩家"), s("阿丽丝"), s("小波") }));
    QCOMPARE(board[QStringLiteral("me")][QStringLiteral("rank")].toInt(), 2);
    QCOMPARE(send("GET", QStringLiteral("/api/stats/matches/999"), {}, demo).status, 404);
    QCOMPARE(send("GET", QStringLiteral("/api/stats/profile/999"), {}, demo).status, 404);
}

void TestHub::intimacyCapAndGiftBoards()
{
    // Noon on the hub's clock: the daily cap's day does not turn during the test.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 noon = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("clock_offset_ms"), noon - now },
                         { QStringLiteral("gifts"), QJsonObject { { QStringLiteral("received"), QJsonArray() } } },
                         { QStringLiteral("wallet"),
                             QJsonObject { { QStringLiteral("balances"),
                                 QJsonObject { { QStringLiteral("demo"),
                                     QJsonObject {
                                         { QStringLiteral("gems"), 2000 }, { QStringLiteral("coins"), 0 } } } } } } } })
                 .contains(QStringLiteral("error")));
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString bob = signIn(QStringLiteral("bob"), QStringLiteral("bob123"));
    const auto give = [&](int giftId) {
        return sendJson("POST", QStringLiteral("/api/gifts/send"),
            { { QStringLiteral("to_user"), 3 }, { QStringLiteral("gift_id"), giftId }, { QStringLiteral("count"), 1 } },
            demo)
            .json()
            .value(QStringLiteral("intimacy_added"))
            .toInt(-1);
    };
    QCOMPARE(give(3), 10); // a coffee
    QCOMPARE(give(4), 490); // a car's 520 meets the cap of 500 a day
    QCOMPARE(give(3), 0);
    const QJsonArray rows
        = send("GET", QStringLiteral("/api/gifts/intimacy"), {}, bob).json()[QStringLiteral("rows")].toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][QStringLiteral("name")].toString(), s("演示玩家"));
    QCOMPARE(rows[0][QStringLiteral("score")].toInt(), 500);
    // The next day builds on it again.
    QVERIFY(!m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("clock_offset_ms"), noon - now + 86400000 } })
                 .contains(QStringLiteral("error")));
    QCOMPARE(give(3), 10);

    const QJsonObject power = send("GET", QStringLiteral("/api/gifts/leaderboard?kind=power"), {}, demo).json();
    QCOMPARE(names(power[QStringLiteral("rows")].toArray()), QStringList { s("演示玩家") });
    QCOMPARE(power[QStringLiteral("me")][QStringLiteral("v")].toInt(), 550);
    const QJsonObject charm = send("GET", QStringLiteral("/api/gifts/leaderboard?kind=charm"), {}, demo).json();
    QCOMPARE(names(charm[QStringLiteral("rows")].toArray()), QStringList { s("小波") });
    QCOMPARE(charm[QStringLiteral("me")][QStringLiteral("rank")].toInt(), 0);
    QCOMPARE(send("GET", QStringLiteral("/api/gifts/leaderboard?kind=fame"), {}, demo).status, 422);
}

void TestHub::rechargeOrders()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto gems = [&] {
        return send("GET", QStringLiteral("/api/wallet"), {}, demo)
            .json()[QStringLiteral("balance")][QStringLiteral("gems")]
            .toInt();
    };
    const auto order = [&](const char* sku) {
        return sendJson(
            "POST", QStringLiteral("/api/recharge/orders"), { { QStringLiteral("sku"), QLatin1String(sku) } }, demo);
    };
    const auto firstCharge = [&](const char* sku) {
        for (const QJsonValue& p :
            send("GET", QStringLiteral("/api/recharge/packs"), {}, demo).json()[QStringLiteral("packs")].toArray()) {
            if (p[QStringLiteral("sku")].toString() == QLatin1String(sku))
                return p[QStringLiteral("first_charge")].toBool();
        }
        return false;
    };
    const int before = gems();
    QVERIFY(firstCharge("gems_20"));
    const Reply first = order("gems_20");
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value(QStringLiteral("yuan")).toInt(), 20);
    QCOMPARE(first.json().value(QStringLiteral("gems")).toInt(), 200);
    QCOMPARE(first.json().value(QStringLiteral("grant_gems")).toInt(), 20); // the first charge adds 10 %
    QCOMPARE(gems(), before); // waits for the payment page's outcome
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("recharge"),
                         QJsonObject { { QStringLiteral("pay"),
                             QJsonArray { first.json().value(QStringLiteral("order_id")) } } } } })
                 .contains(QStringLiteral("error")));
    QCOMPARE(gems(), before + 220);
    QVERIFY(!firstCharge("gems_20"));
    QCOMPARE(order("gems_20").json().value(QStringLiteral("grant_gems")).toInt(), 0);
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("recharge"), QJsonObject { { QStringLiteral("auto_pay"), true } } } })
                 .contains(QStringLiteral("error")));
    QCOMPARE(order("gems_5").status, 200);
    QCOMPARE(gems(), before + 220 + 55);

    QCOMPARE(order("gems_3").status, 404);
    QCOMPARE(sendJson("POST", QStringLiteral("/api/recharge/orders"), {}, demo).status, 422);
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("recharge"), QJsonObject { { QStringLiteral("enabled"), false } } } })
                 .contains(QStringLiteral("error")));
    QCOMPARE(send("GET", QStringLiteral("/api/recharge/packs"), {}, demo)
                 .json()
                 .value(QStringLiteral("enabled"))
                 .toBool(true),
        false);
    QCOMPARE(order("gems_5").status, 403);
}

void TestHub::achievementsAndClubBoardFollowActions()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto achievement = [&](const char* code) {
        for (const QJsonValue& i :
            send("GET", QStringLiteral("/api/achievements"), {}, demo).json()[QStringLiteral("items")].toArray()) {
            if (i[QStringLiteral("code")].toString() == QLatin1String(code))
                return i.toObject();
        }
        return QJsonObject();
    };
    QJsonObject all = send("GET", QStringLiteral("/api/achievements"), {}, demo).json();
    QCOMPARE(all.value(QStringLiteral("xp")).toInt(), 20); // the first match of the seed
    QCOMPARE(all.value(QStringLiteral("level")).toInt(), 1);
    QCOMPARE(all.value(QStringLiteral("next_level_xp")).toInt(), 100);
    QCOMPARE(achievement("five_friends").value(QStringLiteral("value")).toInt(), 2);
    QCOMPARE(achievement("club_member").value(QStringLiteral("done")).toBool(), false);

    // Joining the open club shows on the achievements and moves the club up the board.
    QJsonObject board = send("GET", QStringLiteral("/api/clubs/leaderboard"), {}, demo).json();
    QCOMPARE(names(board[QStringLiteral("rows")].toArray()), (QStringList { s("星火公会"), s("夜猫子俱乐部") }));
    QCOMPARE(board[QStringLiteral("me")].toObject(), (QJsonObject { { QStringLiteral("rank"), 0 } }));
    QCOMPARE(send("POST", QStringLiteral("/api/clubs/2/join"), {}, demo).status, 200);
    QCOMPARE(achievement("club_member").value(QStringLiteral("done")).toBool(), true);
    board = send("GET", QStringLiteral("/api/clubs/leaderboard"), {}, demo).json();
    QCOMPARE(names(board[QStringLiteral("rows")].toArray()), (QStringList { s("夜猫子俱乐部"), s("星火公会") }));
    QCOMPARE(board[QStringLiteral("me")][QStringLiteral("rank")].toInt(), 1);
    QCOMPARE(board[QStringLiteral("me")][QStringLiteral("played")].toInt(), 3);
    QCOMPARE(board[QStringLiteral("me")][QStringLiteral("members")].toInt(), 2);

    // A cycle achievement counts its rounds: ten gifts sent, twice over.
    QCOMPARE(
        sendJson("POST", QStringLiteral("/api/gifts/send"),
            { { QStringLiteral("to_user"), 2 }, { QStringLiteral("gift_id"), 1 }, { QStringLiteral("count"), 23 } },
            demo)
            .status,
        200);
    const QJsonObject gifts = achievement("ten_gifts");
    QCOMPARE(gifts.value(QStringLiteral("type")).toString(), QStringLiteral("cycle"));
    QCOMPARE(gifts.value(QStringLiteral("cycles")).toInt(), 2);
    QCOMPARE(gifts.value(QStringLiteral("value")).toInt(), 3);
    all = send("GET", QStringLiteral("/api/achievements"), {}, demo).json();
    QCOMPARE(all.value(QStringLiteral("xp")).toInt(), 20 + 30 + 20 + 2 * 20);
    QCOMPARE(all.value(QStringLiteral("level")).toInt(), 2);
    QCOMPARE(all.value(QStringLiteral("next_level_xp")).toInt(), 200);
}

void TestHub::seedPasswordsHashedAtFirstLogin()
{
    const auto entry = [&](const QString& name) {
        for (const QJsonValue& u :
            m_svc->state(QStringLiteral("hub"))[QStringLiteral("accounts")][QStringLiteral("users")].toArray()) {
            if (u[QStringLiteral("username")].toString() == name)
                return u.toObject();
        }
        return QJsonObject();
    };
    QVERIFY(!entry(QStringLiteral("demo")).contains(QStringLiteral("auth_hash")));
    QVERIFY(!signIn(QStringLiteral("demo"), QStringLiteral("demo123")).isEmpty());
    QVERIFY(signIn(QStringLiteral("alice"), QStringLiteral("wrong")).isEmpty());
    const QJsonObject demo = entry(QStringLiteral("demo"));
    QCOMPARE(demo.value(QStringLiteral("auth_hash")).toString().toLatin1(),
        authHash(QStringLiteral("demo123"), demo.value(QStringLiteral("salt")).toString().toLatin1(),
            QStringLiteral("demo")));
    QVERIFY(!demo.contains(QStringLiteral("password")));
    // A wrong login worked the hash out too; one never tried stays pending.
    QVERIFY(entry(QStringLiteral("alice")).contains(QStringLiteral("auth_hash")));
    QCOMPARE(entry(QStringLiteral("bob")).value(QStringLiteral("password")).toString(), QStringLiteral("bob123"));
    // A patched password that is not the seed's is hashed at once and never kept.
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("accounts"),
                         QJsonObject { { QStringLiteral("users"),
                             QJsonArray { QJsonObject { { QStringLiteral("username"), QStringLiteral("bob") },
                                 { QStringLiteral("password"), QStringLiteral("new-pw") } } } } } } })
                 .contains(QStringLiteral("error")));
    QVERIFY(!entry(QStringLiteral("bob")).contains(QStringLiteral("password")));
    QVERIFY(!signIn(QStringLiteral("bob"), QStringLiteral("new-pw")).isEmpty());
}

void TestHub::knobAppliesToOneEndpoint()
{
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    QCOMPARE(m_svc
                 ->knob({ { QStringLiteral("area"), QStringLiteral("hub") },
                     { QStringLiteral("path"), QStringLiteral("/api/wallet") },
                     { QStringLiteral("action"), QStringLiteral("answer") }, { QStringLiteral("status"), 422 },
                     { QStringLiteral("body"), QJsonObject { { QStringLiteral("detail"), 5 } } } })
                 .value(QStringLiteral("ok"))
                 .toBool(),
        true);
    QCOMPARE(send("GET", QStringLiteral("/api/shop"), {}, token).status, 200);
    const Reply knobbed = send("GET", QStringLiteral("/api/wallet"), {}, token);
    QCOMPARE(knobbed.status, 422);
    QCOMPARE(knobbed.json().value(QStringLiteral("detail")).toInt(), 5);
    QCOMPARE(send("GET", QStringLiteral("/api/wallet"), {}, token).status, 200); // used up
}

void TestHub::longListsFillEachList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("idKey");
    QTest::addColumn<QString>("realName"); // an entry the hub has without the knob

    QTest::newRow("friends") << "friends"
                             << "/api/friends"
                             << "friends"
                             << "user_id" << s("阿丽丝");
    QTest::newRow("conversations") << "dm_summary"
                                   << "/api/friends/dm/summary"
                                   << "rows"
                                   << "user_id" << s("小波");
    QTest::newRow("sessions") << "sessions"
                              << "/api/sessions?game_id=cs16"
                              << "sessions"
                              << "session_id" << QStringLiteral("alice-PC");
    QTest::newRow("mall") << "shop"
                          << "/api/shop"
                          << "items"
                          << "id" << s("改名卡");
    QTest::newRow("backpack") << "inventory"
                              << "/api/shop/inventory"
                              << "items"
                              << "item_id" << s("改名卡");
}

// A busy hub's lists: 10,000 entries of the real shape after the real ones,
// distinct ids, inside the launcher's 4 MiB reply cap; back to the hub's own
// list when set to 0.
void TestHub::longListsFillEachList()
{
    QFETCH(QString, list);
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QString, idKey);
    QFETCH(QString, realName);
    const QString token = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const auto nameOf = [&](const QJsonObject& entry) {
        return entry.value(key == QStringLiteral("sessions") ? QStringLiteral("host_name") : QStringLiteral("name"))
            .toString();
    };
    const Reply before = send("GET", path, {}, token);
    QCOMPARE(before.status, 200);
    const QJsonArray real = before.json().value(key).toArray();
    QVERIFY(!real.isEmpty());
    QCOMPARE(nameOf(real.first().toObject()), realName);

    QVERIFY(m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("lists"), QJsonObject { { list, 10000 } } } })
                .contains(QStringLiteral("lists")));
    const Reply r = send("GET", path, {}, token);
    QCOMPARE(r.status, 200);
    QVERIFY2(r.body.size() < 4 * 1024 * 1024, qPrintable(QString::number(r.body.size())));
    const QJsonArray entries = r.json().value(key).toArray();
    QCOMPARE(entries.size(), 10000);
    QCOMPARE(entries.first().toObject(), real.first().toObject());
    QSet<QString> ids;
    QSet<QString> names;
    for (const QJsonValue& v : entries) {
        const QJsonObject o = v.toObject();
        QCOMPARE(o.keys(), real.first().toObject().keys());
        ids.insert(o.value(idKey).toVariant().toString());
        names.insert(nameOf(o));
    }
    QCOMPARE(ids.size(), 10000);
    QVERIFY(names.size() > 9000);
    if (key == QStringLiteral("sessions"))
        QCOMPARE(r.json().value(QStringLiteral("total")).toInt(), 10000);

    QVERIFY(!m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("lists"), QJsonObject { { list, 0 } } } })
                 .isEmpty());
    QCOMPARE(send("GET", path, {}, token).json().value(key).toArray().size(), real.size());
    QVERIFY(m_svc->setState(QStringLiteral("hub"), { { QStringLiteral("lists"), QJsonObject { { list, -1 } } } })
                .contains(QStringLiteral("error")));
}

void TestHub::longListsInRoomsAndConversations()
{
    const QString demo = signIn(QStringLiteral("demo"), QStringLiteral("demo123"));
    const QString alice = signIn(QStringLiteral("alice"), QStringLiteral("alice123"));
    int aliceId = 0;
    for (const QJsonValue& u :
        m_svc->state(QStringLiteral("hub"))[QStringLiteral("accounts")][QStringLiteral("users")].toArray()) {
        if (u[QStringLiteral("username")].toString() == QStringLiteral("alice"))
            aliceId = u[QStringLiteral("id")].toInt();
    }
    QVERIFY(aliceId > 0);
    const QString member
        = memberTokenInState(m_svc->state(QStringLiteral("hub")), kAliceSession, QStringLiteral("alice"));
    QVERIFY(!m_svc
                 ->setState(QStringLiteral("hub"),
                     { { QStringLiteral("lists"),
                         QJsonObject { { QStringLiteral("members"), 10000 }, { QStringLiteral("dm"), 10000 } } } })
                 .isEmpty());

    // The room: alice, the host, first and herself; made-up members after her.
    const QJsonArray members = roomView(alice, kAliceSession, member).value(QStringLiteral("members")).toArray();
    QCOMPARE(members.size(), 10000);
    QCOMPARE(members.first()[QStringLiteral("you")].toBool(), true);
    QCOMPARE(members.first()[QStringLiteral("is_host")].toBool(), true);
    QCOMPARE(members.last()[QStringLiteral("you")].toBool(), false);
    QVERIFY(members.last()[QStringLiteral("uid")].toInt() > members.first()[QStringLiteral("uid")].toInt());

    // The conversation: 10,000 older messages, then the seeded two, numbered
    // on; a page after the cursor holds only what is newer, and a message
    // sent now takes the next number.
    const QString dm = QStringLiteral("/api/friends/%1/dm?after_seq=%2&limit=20");
    QJsonArray page = send("GET", dm.arg(aliceId).arg(0), {}, demo).json().value(QStringLiteral("messages")).toArray();
    QCOMPARE(page.size(), 10002);
    QCOMPARE(page.first()[QStringLiteral("seq")].toInteger(), 1);
    QCOMPARE(page.last()[QStringLiteral("seq")].toInteger(), 10002);
    QCOMPARE(page.last()[QStringLiteral("body")].toString(), s("八点老地方集合"));
    page = send("GET", dm.arg(aliceId).arg(10001), {}, demo).json().value(QStringLiteral("messages")).toArray();
    QCOMPARE(page.size(), 1);
    QCOMPARE(page.first()[QStringLiteral("seq")].toInteger(), 10002);
    const Reply sent = sendJson(
        "POST", QStringLiteral("/api/friends/%1/dm").arg(aliceId), { { QStringLiteral("text"), s("好") } }, demo);
    QCOMPARE(sent.json().value(QStringLiteral("seq")).toInteger(), 10003);
    page = send("GET", dm.arg(aliceId).arg(10002), {}, demo).json().value(QStringLiteral("messages")).toArray();
    QCOMPARE(page.size(), 1);
    QCOMPARE(page.first()[QStringLiteral("body")].toString(), s("好"));
}

void TestHub::restartKeepsAccountsAndTokens()
{
    QTemporaryDir state;
    const QStringList args { QStringLiteral("--areas"), QStringLiteral("hub"), QStringLiteral("--addr"),
        QStringLiteral("hub=127.0.0.1:0"), QStringLiteral("--state"), state.path() };
    const QString salt = QStringLiteral("ffeeddccbbaa99887766554433221100");
    const QString shared = m_base;
    QString token;
    {
        DevService first(args);
        QVERIFY2(first.isReady(), qPrintable(first.error()));
        m_base = first.baseUrl(QStringLiteral("hub")).toString();
        const QByteArray hash = authHash(QStringLiteral("pw9"), salt.toLatin1(), QStringLiteral("kat_9"));
        const Reply r = sendJson("POST", QStringLiteral("/api/auth/register"),
            { { QStringLiteral("username"), QStringLiteral("kat_9") }, { QStringLiteral("salt"), salt },
                { QStringLiteral("auth_hash"), QString::fromLatin1(hash) } });
        m_base = shared;
        QCOMPARE(r.status, 200);
        token = r.json().value(QStringLiteral("token")).toString();
    }
    DevService second(args);
    QVERIFY2(second.isReady(), qPrintable(second.error()));
    m_base = second.baseUrl(QStringLiteral("hub")).toString();
    const QString username
        = send("GET", QStringLiteral("/api/auth/me"), {}, token).json().value(QStringLiteral("username")).toString();
    const QString fresh = signIn(QStringLiteral("kat_9"), QStringLiteral("pw9"));
    m_base = shared;
    QCOMPARE(username, QStringLiteral("kat_9"));
    QVERIFY(!fresh.isEmpty());
}

QTEST_GUILESS_MAIN(TestHub)
#include "tst_Hub.moc"
