// How the hub clients read what the hub sends, without a server: the error
// texts by status and "detail", the configured-server test, one path segment,
// the records from good and hostile bodies, and the login proof against an
// independent implementation.
#include "hub/AuthClient.h"
#include "hub/ClubClient.h"
#include "hub/GiftClient.h"
#include "hub/HubClient.h"
#include "hub/HubRequest.h"
#include "hub/ShopClient.h"
#include "hub/TaskClient.h"
#include "hub/TypedHub.h"
#include "hub/WalletClient.h"
#include "platform/Crypto.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kServerDown = u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
const QString kFallback = u"服务器开小差了，请稍后再试"_s;

// PBKDF2, the auth hash and the proof as Python's hashlib computes them.
QByteArray pythonProof(
    const QByteArray& password, const QByteArray& salt, const QByteArray& user, const QByteArray& nonce)
{
    const QString script = u"import hashlib,sys\n"
                           "pw,salt,user,nonce=[bytes.fromhex(a) for a in sys.argv[1:5]]\n"
                           "key=hashlib.pbkdf2_hmac('sha256',pw,salt,100000,32)\n"
                           "auth=hashlib.sha256(key+user).hexdigest().encode('ascii')\n"
                           "print(auth.decode()+' '+hashlib.sha256(auth+nonce).hexdigest())\n"_s;
    QProcess p;
    p.start(u"python3"_s,
        { u"-c"_s, script, QString::fromLatin1(password.toHex()), QString::fromLatin1(salt.toHex()),
            QString::fromLatin1(user.toHex()), QString::fromLatin1(nonce.toHex()) });
    if (!p.waitForFinished(30000))
        return {};
    return p.readAllStandardOutput().trimmed();
}

} // namespace

class tst_HubReplies : public QObject {
    Q_OBJECT

private slots:
    void roomDetail_data();
    void roomDetail();
    void roomStatusTable_data();
    void roomStatusTable();
    void configuredServer_data();
    void configuredServer();
    void pathSegmentStaysOneSegment();
    void typedStatusTable_data();
    void typedStatusTable();
    void typedUrlIsPlainText();
    void authStatusTable_data();
    void authStatusTable();
    void authRecord();
    void proofMatchesPython();
    void hostileBodies_data();
    void hostileBodies();
    void clubRecords();
    void giftRecords();
    void taskAndShopRecords();
};

void tst_HubReplies::roomDetail_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("detail");
    QTest::newRow("string") << QByteArray(R"({"detail":"房间已满"})") << u"房间已满"_s;
    QTest::newRow("list msg") << QByteArray(R"({"detail":[{"msg":"key 不对"},{"msg":"x"}]})") << u"key 不对"_s;
    QTest::newRow("list msg not string") << QByteArray(R"({"detail":[{"msg":5}]})") << QString();
    QTest::newRow("empty list") << QByteArray(R"({"detail":[]})") << QString();
    QTest::newRow("list of strings") << QByteArray(R"({"detail":["x"]})") << QString();
    QTest::newRow("404") << QByteArray(R"({"detail":404})") << u"404"_s;
    QTest::newRow("1234567") << QByteArray(R"({"detail":1234567})") << u"1.23457e+06"_s;
    QTest::newRow("0.5") << QByteArray(R"({"detail":0.5})") << u"0.5"_s;
    QTest::newRow("0.00001") << QByteArray(R"({"detail":0.00001})") << u"1e-05"_s;
    // Not a text and not a number: the status table speaks instead of "0".
    QTest::newRow("null") << QByteArray(R"({"detail":null})") << QString();
    QTest::newRow("bool") << QByteArray(R"({"detail":true})") << QString();
    QTest::newRow("object") << QByteArray(R"({"detail":{"a":1}})") << QString();
    QTest::newRow("missing") << QByteArray(R"({"message":"x"})") << QString();
    QTest::newRow("not json") << QByteArray("<html>502</html>") << QString();
}

void tst_HubReplies::roomDetail()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, detail);
    QCOMPARE(HubClient::detailOf(hubreq::objectOf(body)), detail);
}

void tst_HubReplies::roomStatusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << u"暂时连不上服务器，请稍后再试"_s;
    QTest::newRow("401") << 401 << u"登录已过期，请重新登录"_s;
    QTest::newRow("404") << 404 << u"私域组网不存在或已过期"_s;
    QTest::newRow("409") << 409 << u"这个私域组网已满或状态已变化，请稍后再试"_s;
    QTest::newRow("422") << 422 << u"请求参数不合法"_s;
    QTest::newRow("429") << 429 << u"操作太频繁，请过一分钟再试"_s;
    QTest::newRow("503") << 503 << u"服务器繁忙，请重试"_s;
    QTest::newRow("500") << 500 << kFallback;
    QTest::newRow("200 broken") << 200 << kFallback;
}

void tst_HubReplies::roomStatusTable()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    const HubClient client(u"https://hub.example.test"_s);
    QCOMPARE(client.mapError(status, u"err"_s), message);
}

void tst_HubReplies::configuredServer_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("configured");
    QTest::newRow("public") << u"https://hub.example.test/prefix"_s << true;
    QTest::newRow("public ip") << u"https://10.0.0.5"_s << true;
    QTest::newRow("dev hub") << u"https://127.0.0.15"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces") << u"   "_s << false;
    QTest::newRow("no host") << u"https://"_s << false;
    QTest::newRow("path only") << u"/api"_s << false;
    QTest::newRow("LOCALHOST") << u"http://LOCALHOST:8000"_s << false;
    QTest::newRow("127.1.2.3") << u"http://127.1.2.3"_s << false;
    QTest::newRow("::1") << u"http://[::1]:8080"_s << false;
    QTest::newRow("long ::1") << u"http://[0:0:0:0:0:0:0:1]"_s << false;
}

void tst_HubReplies::configuredServer()
{
    QFETCH(QString, base);
    QFETCH(bool, configured);
    QCOMPARE(hubreq::isServerConfigured(base), configured);
    // The status-0 texts of the room and account clients follow the test.
    const HubClient room(base);
    const AuthClient auth(base);
    QCOMPARE(room.mapError(0, u"x"_s), configured ? u"暂时连不上服务器，请稍后再试"_s : kServerDown);
    QCOMPARE(
        auth.mapError(AuthClient::Login, 0, u"x"_s), configured ? u"连不上服务器，请检查网络后重试"_s : kServerDown);
}

void tst_HubReplies::pathSegmentStaysOneSegment()
{
    const QUrl url
        = hubreq::joinUrl(u"https://hub.example.test"_s, u"/api/rooms/"_s + hubreq::pathSegment(u"a/b?c#d 房"_s));
    QCOMPARE(url.path(QUrl::FullyEncoded), u"/api/rooms/a%2Fb%3Fc%23d%20%E6%88%BF"_s);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QCOMPARE(hubreq::pathSegment(u"12345678"_s), u"12345678"_s);
}

void tst_HubReplies::typedStatusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << QByteArray() << u"暂时连不上服务器，请稍后再试"_s;
    QTest::newRow("401 with detail") << 401 << QByteArray(R"({"detail":"token bad"})") << u"登录态失效，请重新登录"_s;
    QTest::newRow("422 text detail") << 422 << QByteArray(R"({"detail":"名字太长"})") << u"名字太长"_s;
    QTest::newRow("422 list detail") << 422 << QByteArray(R"({"detail":[{"msg":"x"}]})")
                                     << u"操作失败（服务器返回 422）"_s;
    QTest::newRow("400 number detail") << 400 << QByteArray(R"({"detail":7})") << u"操作失败（服务器返回 400）"_s;
    QTest::newRow("400 empty detail") << 400 << QByteArray(R"({"detail":""})") << u"操作失败（服务器返回 400）"_s;
    QTest::newRow("500 no body") << 500 << QByteArray() << u"操作失败（服务器返回 500）"_s;
    QTest::newRow("500 html") << 500 << QByteArray("<h1>oops</h1>") << u"操作失败（服务器返回 500）"_s;
    QTest::newRow("204") << 204 << QByteArray() << u"操作失败（服务器返回 204）"_s;
}

void tst_HubReplies::typedStatusTable()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QCOMPARE(typedhub::mapError(status, body, "[WalletClient] 网络失败"), message);
    QCOMPARE(typedhub::mapError(status, body, nullptr), message);
}

void tst_HubReplies::typedUrlIsPlainText()
{
    QCOMPARE(typedhub::url(u"https://h.test/"_s, u"/api/wallet"_s).toString(), u"https://h.test//api/wallet"_s);
    QCOMPARE(typedhub::url(u"https://h.test"_s, u"/api/clubs/%1/accept/%2"_s, 12, 345).toString(),
        u"https://h.test/api/clubs/12/accept/345"_s);
    QCOMPARE(typedhub::url(u"https://h.test"_s, u"/api/clubs/%1"_s, -3).toString(), u"https://h.test/api/clubs/-3"_s);
    // The header set: JSON on every request, Bearer only with a token.
    QNetworkRequest r = typedhub::authorizedRequest(QUrl(u"https://h.test"_s), QString());
    QCOMPARE(r.header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("application/json"));
    QVERIFY(!r.hasRawHeader("Authorization"));
    QCOMPARE(r.transferTimeout(), 10000);
    r = typedhub::authorizedRequest(QUrl(u"https://h.test"_s), u"tök"_s);
    QCOMPARE(r.rawHeader("Authorization"), QByteArray("Bearer t\xc3\xb6k"));
}

void tst_HubReplies::authStatusTable_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString expired = u"登录已过期，请重新登录"_s;
    const QString bad = u"请求参数不合法"_s;
    const QString busy = u"操作太频繁，稍等一下再试"_s;
    QTest::newRow("login 401") << int(AuthClient::Login) << 401 << u"账号或密码不对，再想想？"_s;
    QTest::newRow("me 401") << int(AuthClient::Me) << 401 << expired;
    QTest::newRow("logout 401") << int(AuthClient::Logout) << 401 << expired;
    QTest::newRow("profile 401") << int(AuthClient::Profile) << 401 << expired;
    QTest::newRow("register 401") << int(AuthClient::Register) << 401 << kFallback;
    QTest::newRow("challenge 401") << int(AuthClient::Challenge) << 401 << kFallback;
    QTest::newRow("register 409") << int(AuthClient::Register) << 409 << u"这个名字已被占用，换一个试试"_s;
    QTest::newRow("login 409") << int(AuthClient::Login) << 409 << kFallback;
    QTest::newRow("profile 422") << int(AuthClient::Profile) << 422 << u"昵称要用2-16个字，不能带表情符号"_s;
    QTest::newRow("register 422") << int(AuthClient::Register) << 422 << bad;
    QTest::newRow("me 422") << int(AuthClient::Me) << 422 << bad;
    QTest::newRow("challenge 429") << int(AuthClient::Challenge) << 429 << busy;
    QTest::newRow("profile 429") << int(AuthClient::Profile) << 429 << busy;
    QTest::newRow("challenge 404") << int(AuthClient::Challenge) << 404 << kFallback;
    QTest::newRow("challenge broken") << int(AuthClient::Challenge) << -1 << kFallback;
    QTest::newRow("login 500") << int(AuthClient::Login) << 500 << kFallback;
}

void tst_HubReplies::authStatusTable()
{
    QFETCH(int, op);
    QFETCH(int, status);
    QFETCH(QString, message);
    const AuthClient client(u"https://hub.example.test"_s);
    QCOMPARE(client.mapError(AuthClient::Op(op), status, QString()), message);
}

void tst_HubReplies::authRecord()
{
    const AuthClient::AuthResult full = AuthClient::parseProfile(
        R"({"username":"wanjia","nickname":"玩家","avatar_id":3,"tier":2,"public_id":100234,"avatar_custom":true,)"
        R"("nickname_changed_at":"2024-05-01T10:00:00","gender":2,"birthday":"2000-02-29","signature":"hi",)"
        R"("token":"tok","expires_at":"2030-01-01T00:00:00Z","extra":[1]})");
    QCOMPARE(full.username, u"wanjia"_s);
    QCOMPARE(full.nickname, u"玩家"_s);
    QCOMPARE(full.avatar_id, 3);
    QCOMPARE(full.tier, 2);
    QCOMPARE(full.public_id, 100234);
    QVERIFY(full.avatar_custom);
    QCOMPARE(full.nickname_changed_at, u"2024-05-01T10:00:00"_s);
    QCOMPARE(full.gender, 2);
    QCOMPARE(full.birthday, u"2000-02-29"_s);
    QCOMPARE(full.signature, u"hi"_s);
    QCOMPARE(full.token, u"tok"_s);
    QCOMPARE(full.expires_at, u"2030-01-01T00:00:00Z"_s);
    QVERIFY(!full.ok); // set by the client from the reply, not by the reader

    const AuthClient::AuthResult mistyped = AuthClient::parseProfile(
        R"({"username":5,"avatar_id":"3","tier":2.5,"public_id":1e12,"avatar_custom":1,"gender":null,"token":true})");
    QVERIFY(mistyped.username.isEmpty());
    QCOMPARE(mistyped.avatar_id, 0);
    QCOMPARE(mistyped.tier, 0);
    QCOMPARE(mistyped.public_id, 0);
    QVERIFY(!mistyped.avatar_custom);
    QCOMPARE(mistyped.gender, 0);
    QVERIFY(mistyped.token.isEmpty());
}

void tst_HubReplies::proofMatchesPython()
{
    const QString password = u"密码 Pass!"_s;
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QString user = u"玩家A"_s;
    const QByteArray nonce = "0123456789abcdefFEDCBA9876543210";

    const QByteArray expected = pythonProof(password.toUtf8(), salt, user.toUtf8(), nonce);
    QVERIFY2(expected.size() == 64 + 1 + 64, expected.constData());
    const QByteArray authHash = AuthClient::authHashHex(AuthClient::deriveKey(password, salt), user);
    QCOMPARE(authHash, expected.left(64));
    QCOMPARE(AuthClient::proofHex(authHash, nonce), expected.mid(65));
    // Another nonce, another proof.
    QVERIFY(AuthClient::proofHex(authHash, "0123456789abcdefFEDCBA987654321X") != expected.mid(65));

    // Should the system refuse the derivation, the key is still the same one.
    kestal::platform::setHmacFailureForTest(true);
    const QByteArray fallbackKey = AuthClient::deriveKey(password, salt);
    kestal::platform::setHmacFailureForTest(false);
    QCOMPARE(AuthClient::authHashHex(fallbackKey, user), expected.left(64));
}

// What a 200 reply that is not what the client expects gives: defaults, no crash.
void tst_HubReplies::hostileBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("<html><body>Bad Gateway</body></html>");
    QTest::newRow("truncated") << QByteArray(R"({"balance":{"gems":5)");
    QTest::newRow("array") << QByteArray(R"([{"id":1,"name":"x"}])");
    QTest::newRow("string") << QByteArray(R"("hello")");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("wrong types") << QByteArray(
        R"({"balance":[1,2],"granted":"5","rows":"x","club":[],"gifts":{"id":1},"items":7,"records":{},)"
        R"("per_gift":[3],"daily":{"code":"a"},"charm_gems":"9","week_sparks":"3","state":5})");
    QTest::newRow("deep nesting") << QByteArray(4000, '[') + QByteArray(4000, ']');
    QTest::newRow("huge junk") << QByteArray(8 * 1024 * 1024, 'x');
}

void tst_HubReplies::hostileBodies()
{
    QFETCH(QByteArray, body);
    const WalletInfo wallet = WalletClient::readWallet(body);
    QCOMPARE(wallet.gems, 0);
    QCOMPARE(wallet.coins, 0);
    QCOMPARE(WalletClient::readRedeemGranted(body), 0);
    QCOMPARE(WalletClient::readPlaytimeGranted(body), 0);
    QVERIFY(ClubClient::readList(body).isEmpty());
    QCOMPARE(ClubClient::readSummary(body).id, 0);
    QVERIFY(ClubClient::readSummary(body).my_role.isEmpty());
    QVERIFY(ClubClient::readMembers(body).isEmpty());
    QVERIFY(ClubClient::readPending(body).isEmpty());
    QVERIFY(ClubClient::readJoinState(body).isEmpty());
    QVERIFY(GiftClient::readCatalog(body).isEmpty());
    QVERIFY(GiftClient::readRank(body).isEmpty());
    QVERIFY(GiftClient::readPerGift(body).isEmpty());
    QVERIFY(GiftClient::readRecords(body).isEmpty());
    QCOMPARE(GiftClient::readCharm(body), 0);
    QVERIFY(ShopClient::readCatalog(body).isEmpty());
    QVERIFY(ShopClient::readInventory(body).isEmpty());
    const TaskSnapshot tasks = TaskClient::readSnapshot(body);
    QVERIFY(tasks.daily.isEmpty() && tasks.track.isEmpty() && tasks.weekly.isEmpty() && tasks.growth.isEmpty());
    QVERIFY(tasks.charm.isEmpty() && tasks.power.isEmpty());
    QCOMPARE(tasks.week_sparks, 0);
    const AuthClient::AuthResult account = AuthClient::parseProfile(body);
    QVERIFY(account.username.isEmpty() && account.token.isEmpty());
}

void tst_HubReplies::clubRecords()
{
    const QByteArray plaza = R"({"rows":[{"id":1,"name":"北风","room_number":8001,"member_count":3},)"
                             R"({"id":2},{"id":3,"name":7},{"id":0,"name":"零号"},"x",)"
                             R"({"id":1,"name":"北风","room_number":8001,"member_count":3}]})";
    const QList<ClubListRow> rows = ClubClient::readList(plaza);
    QCOMPARE(rows.size(), 3); // nameless rows dropped; id 0 and duplicates kept
    QCOMPARE(rows[0].name, u"北风"_s);
    QCOMPARE(rows[0].room_number, 8001);
    QCOMPARE(rows[0].member_count, 3);
    QCOMPARE(rows[1].id, 0);
    QCOMPARE(rows[2].id, 1);

    const QByteArray members
        = R"({"rows":{"members":[{"user_id":5,"name":"a","role":"owner","joined_at":"t"},)"
          R"({"user_id":0,"name":"zero"},{"user_id":-2},{"user_id":"7"},{"user_id":9,"name":"b"}],)"
          R"("pending":[{"user_id":11,"name":"p"},{"user_id":"12"},{"name":"q"},{"user_id":13}]}})";
    const QList<ClubMemberRow> m = ClubClient::readMembers(members);
    QCOMPARE(m.size(), 2);
    QCOMPARE(m[0].role, u"owner"_s);
    QCOMPARE(m[0].joined_at, u"t"_s);
    QCOMPARE(m[1].user_id, 9);
    const ClubClient::PendingList p = ClubClient::readPending(members);
    QCOMPARE(p.size(), 2);
    QCOMPARE(p[0], std::make_pair(11, u"p"_s));
    QCOMPARE(p[1], std::make_pair(13, QString()));
    QVERIFY(ClubClient::readMembers(R"({"rows":[{"members":[{"user_id":5}]}]})").isEmpty());

    const ClubSummary none = ClubClient::readSummary(R"({"my_role":"member"})");
    QCOMPARE(none.id, 0);
    QCOMPARE(none.my_role, u"member"_s);
    const ClubSummary own = ClubClient::readSummary(
        R"({"club":{"id":4,"name":"南山","room_number":9,"notice":"周五开黑","member_count":12},"my_role":"owner"})");
    QCOMPARE(own.id, 4);
    QCOMPARE(own.notice, u"周五开黑"_s);
    QCOMPARE(own.member_count, 12);
    QCOMPARE(ClubClient::readJoinState(R"({"state":"pending"})"), u"pending"_s);
}

void tst_HubReplies::giftRecords()
{
    const QList<GiftDef> gifts
        = GiftClient::readCatalog(R"({"gifts":[{"id":1,"name":"玫瑰","tier":"small","price":0,"intimacy":1},5]})");
    QCOMPARE(gifts.size(), 2);
    QCOMPARE(gifts[0].tier, u"small"_s);
    QCOMPARE(gifts[1].id, 0); // a number in place of an object: a row of defaults, still delivered

    const QByteArray wall = R"({"charm_gems":520,"per_gift":{"1":3,"2":3.5,"3":"3","4":-1},)"
                            R"("records":[{"gift":"玫瑰","count":9,"from_name":"小明","ts":"2024-05-01T10:00:00Z"}]})";
    QCOMPARE(GiftClient::readCharm(wall), 520);
    const QHash<QString, int> perGift = GiftClient::readPerGift(wall);
    QCOMPARE(perGift.size(), 4);
    QCOMPARE(perGift.value(u"1"_s), 3);
    QCOMPARE(perGift.value(u"2"_s), 0);
    QCOMPARE(perGift.value(u"3"_s), 0);
    QCOMPARE(perGift.value(u"4"_s), -1);
    const QList<WallRecord> records = GiftClient::readRecords(wall);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].from_name, u"小明"_s);
    QCOMPARE(records[0].ts, u"2024-05-01T10:00:00Z"_s);

    const QList<FanRow> fans
        = GiftClient::readRank(R"({"rows":[{"from_user":2,"name":"a","v":5},{"from_user":3,"v":9}]})");
    QCOMPARE(fans.size(), 2);
    QCOMPARE(fans[1].v, 9); // server order, even when it does not descend
}

void tst_HubReplies::taskAndShopRecords()
{
    const TaskSnapshot onlyDaily = TaskClient::readSnapshot(
        R"({"daily":[{"code":"login","name":"登录","target":1,"progress":1,"sparks":5,"coins":10,"done":true,)"
        R"("claimed":false},{"code":"x","done":"true","claimed":1},[]]})");
    QCOMPARE(onlyDaily.daily.size(), 3);
    QCOMPARE(onlyDaily.daily[0].coins, 10);
    QVERIFY(onlyDaily.daily[0].done);
    QVERIFY(!onlyDaily.daily[1].done);
    QVERIFY(!onlyDaily.daily[1].claimed);
    QVERIFY(onlyDaily.daily[2].code.isEmpty());
    QVERIFY(onlyDaily.track.isEmpty() && onlyDaily.weekly.isEmpty() && onlyDaily.power.isEmpty());
    QCOMPARE(onlyDaily.charm_value, 0);

    const TaskSnapshot full = TaskClient::readSnapshot(
        R"({"period_day":"2024-05-01","period_week":"2024-W18","week_sparks":40,"track":[{"code":"c1","need":30,)"
        R"("coins":50,"claimed":false}],"weekly":[{"code":"w"}],"growth":[{"code":"g"}],"charm":[{"code":"m",)"
        R"("reachable":true}],"power":[{"code":"p"},{"code":"q"}],"charm_value":66,"power_value":2147483648})");
    QCOMPARE(full.period_week, u"2024-W18"_s);
    QCOMPARE(full.week_sparks, 40);
    QCOMPARE(full.track[0].need, 30);
    QVERIFY(!full.track[0].reachable);
    QVERIFY(full.charm[0].reachable);
    QCOMPARE(full.power.size(), 2);
    QCOMPARE(full.charm_value, 66);
    QCOMPARE(full.power_value, 0); // beyond an int

    const QList<ShopItem> items = ShopClient::readCatalog(
        R"({"items":[{"id":3,"name":"改名卡","price_gems":60,"limit_per_user":1,"effect":"rename","desc":null},1]})");
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].orig_price, 0);
    QVERIFY(items[0].desc.isEmpty());
    QCOMPARE(items[0].effect, u"rename"_s);
    const QList<ShopInvItem> held
        = ShopClient::readInventory(R"({"items":[{"item_id":3,"name":"改名卡","count":2,"effect":"rename"}]})");
    QCOMPARE(held.size(), 1);
    QCOMPARE(held[0].count, 2);
}

QTEST_GUILESS_MAIN(tst_HubReplies)
#include "tst_HubReplies.moc"
