// The adapter files, the session records read from hub replies, and the
// session client's requests, success rules, error texts and session lists
// parsed on a worker against a recorded-reply hub.
#include "FakeHub.h"
#include "lan/GameAdapter.h"
#include "lan/SessionClient.h"
#include "support/TestEnv.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kNoServer = u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
const QString kNoNetwork = u"暂时连不上服务器，请稍后再试"_s;

// Runs the event loop until `done` holds, or fails the calling test.
template <typename F> bool waitFor(F done)
{
    return QTest::qWaitFor(done, 30000);
}

} // namespace

class tst_LanRecords : public QObject {
    Q_OBJECT

private slots:
    void adaptersInNameOrder();
    void adapterValueRules();
    void adapterHostileFiles();
    void sessionList_data();
    void sessionList();
    void credentialsAndState();
    void roomState();
    void catalogueAndProbe();
    void serverDetail_data();
    void serverDetail();
    void statusZero_data();
    void statusZero();
    void statusMessages_data();
    void statusMessages();
    void successRules_data();
    void successRules();
    void requestBodies();
    void sessionListsParsedAside();
    void startHeader();
    void authorizationHeader();
};

void tst_LanRecords::adaptersInNameOrder()
{
    testenv::TempFolder dir;
    dir.write(u"b.json"_s, R"({"gameId":"b","title":"B"})");
    dir.write(u"a.json"_s, R"({"gameId":"a","title":"A"})");
    dir.write(u"notes.txt"_s, R"({"gameId":"n","title":"N"})");
    dir.write(u"dup.json"_s, R"({"gameId":"a","title":"again"})");
    const QList<GameAdapter> all = GameAdapter::loadAll(dir.path());
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].gameId, u"a"_s);
    QCOMPARE(all[1].gameId, u"b"_s);
    QCOMPARE(all[2].title, u"again"_s);
    QVERIFY(GameAdapter::loadAll(dir.file(u"missing"_s)).isEmpty());
}

void tst_LanRecords::adapterValueRules()
{
    testenv::TempFolder dir;
    dir.write(u"g.json"_s, R"({
        "gameId":"cs16","title":"反恐精英","serverMode":"listen","exePath":"hl.exe",
        "launchArgs":["-game","cstrike"],"needsBroadcast":"true","downloadId":7,"unknown":1,
        "launch":{"exeName":"hl.exe","modDir":"cstrike","defaultPort":1.5,
          "exeCandidates":["",5,"hl.exe","cstrike.exe"],"hostArgs":["+map","{map}"],"joinArgs":"x",
          "maps":[{"id":"de_dust2","label":"沙城"},{"label":"无 id"},3,{"id":"cs_office"}],
          "settings":[
            {"key":"mp_timelimit","label":"时长","options":[{"value":20,"label":"20 分钟"},{"value":30}],"defaultValue":20},
            {"key":"x","options":[{"value":1,"label":""}]},
            {"label":"无 key","options":[{"value":1,"label":"一"}]}]}})");
    const QList<GameAdapter> all = GameAdapter::loadAll(dir.path());
    QCOMPARE(all.size(), 1);
    const GameAdapter& a = all[0];
    QCOMPARE(a.title, u"反恐精英"_s);
    QCOMPARE(a.serverMode, u"listen"_s);
    QVERIFY(a.launchArgs.isEmpty());
    QVERIFY(!a.needsBroadcast);
    QVERIFY(a.downloadId.isEmpty());
    QCOMPARE(a.launch.defaultPort, 0);
    QCOMPARE(a.launch.exeCandidates, QStringList({ u"hl.exe"_s, u"cstrike.exe"_s }));
    QCOMPARE(a.launch.hostArgs, QStringList({ u"+map"_s, u"{map}"_s }));
    QVERIFY(a.launch.joinArgs.isEmpty());
    QCOMPARE(a.launch.maps.size(), 2);
    QCOMPARE(a.launch.maps[1].id, u"cs_office"_s);
    QVERIFY(a.launch.maps[1].label.isEmpty());
    QCOMPARE(a.launch.settings.size(), 1);
    QCOMPARE(a.launch.settings[0].options.size(), 1);
    QCOMPARE(a.launch.settings[0].defaultValue, 20);
}

void tst_LanRecords::adapterHostileFiles()
{
    testenv::TempFolder dir;
    dir.write(u"1.json"_s, R"({"gameId":10,"title":"number id"})");
    dir.write(u"2.json"_s, R"(["gameId","x"])");
    dir.write(u"3.json"_s, "{ not json");
    dir.write(u"4.json"_s, R"({"title":"no id"})");
    dir.write(u"5.json"_s, R"({"gameId":"ok","title":"好","launch":[1,2],"needsBroadcast":true})");
    // A large file full of entries is read like any other.
    QByteArray big = R"({"gameId":"big","title":"Big","launch":{"maps":[)";
    for (int i = 0; i < 100000; ++i)
        big += (i ? "," : "") + QByteArray(R"({"id":"m)") + QByteArray::number(i) + R"("})";
    big += "]}}";
    dir.write(u"6.json"_s, big);
    QVERIFY(QDir(dir.path()).mkdir(u"7.json"_s)); // a folder, not a file
    const QList<GameAdapter> all = GameAdapter::loadAll(dir.path());
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].gameId, u"ok"_s);
    QVERIFY(all[0].needsBroadcast);
    QVERIFY(all[0].launch.exeName.isEmpty());
    QCOMPARE(all[1].launch.maps.size(), 100000);
}

void tst_LanRecords::sessionList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("total");
    QTest::newRow("top array, number id") << QByteArray(R"([{"session_id":7}])") << QStringList { u"7"_s } << 1;
    QTest::newRow("fraction id") << QByteArray(R"([{"session_id":12.7},{"session_id":true}])")
                                 << QStringList { u"12"_s } << 1;
    QTest::newRow("empty id dropped, total kept")
        << QByteArray(R"({"sessions":[{"session_id":""},{"session_id":"ab"}],"total":10})") << QStringList { u"ab"_s }
        << 10;
    QTest::newRow("total 0") << QByteArray(R"({"sessions":[{"session_id":"ab"}],"total":0})") << QStringList { u"ab"_s }
                             << 1;
    QTest::newRow("total string") << QByteArray(R"({"sessions":[{"session_id":"ab"}],"total":"9"})")
                                  << QStringList { u"ab"_s } << 1;
    QTest::newRow("no total") << QByteArray(R"({"sessions":[{"session_id":"ab"},5]})") << QStringList { u"ab"_s } << 1;
    QTest::newRow("sessions not array") << QByteArray(R"({"sessions":{"session_id":"x"},"total":3})") << QStringList {}
                                        << 3;
    QTest::newRow("not json") << QByteArray("<html>") << QStringList {} << 0;
}

void tst_LanRecords::sessionList()
{
    QFETCH(QByteArray, body);
    int count = -1;
    QStringList got;
    for (const SessionSummary& s : sessionparse::sessionList(body, &count))
        got << s.sessionId;
    QFETCH(QStringList, ids);
    QFETCH(int, total);
    QCOMPARE(got, ids);
    QCOMPARE(count, total);
}

void tst_LanRecords::credentialsAndState()
{
    // Entry value rules on one list: visible and match_started read numbers only.
    const QList<SessionSummary> list = sessionparse::sessionList(R"([
        {"session_id":"a","visible":0,"match_started":1,"member_count":3.5,"maxplayers":8,"has_password":1},
        {"session_id":"b","visible":false,"match_started":true,"has_password":true},
        {"session_id":"c","visible":"0"},{"session_id":"d"}])",
        nullptr);
    QCOMPARE(list.size(), 4);
    QVERIFY(!list[0].visible);
    QVERIFY(list[0].matchStarted);
    QCOMPARE(list[0].memberCount, 0);
    QCOMPARE(list[0].maxPlayers, 8);
    QVERIFY(!list[0].hasPassword);
    QVERIFY(list[1].visible && list[2].visible && list[3].visible);
    QVERIFY(!list[1].matchStarted);
    QVERIFY(list[1].hasPassword);

    SessionCredentials c = sessionparse::credentials(R"({"session_id":"s1","network_name":"n","network_secret":"k",
        "relay_url":"tcp://r","member_token":"m","expires_at":"e","game_config":null,"match_started":1,
        "host_virtual_ip":"10.25.0.1","match_started_at":1700000000123,"self_name":"我"})");
    QVERIFY(c.hasGameConfig);
    QVERIFY(c.matchStarted);
    QCOMPARE(c.matchStartedAt, 1700000000123LL);
    QCOMPARE(c.selfName, u"我"_s);
    c = sessionparse::credentials(R"({"session_id":"s1","match_started":"1","match_started_at":"5","member_token":3})");
    QVERIFY(!c.hasGameConfig);
    QVERIFY(!c.matchStarted);
    QCOMPARE(c.matchStartedAt, 0);
    QVERIFY(c.memberToken.isEmpty());
    c = sessionparse::credentials("not json");
    QVERIFY(c.sessionId.isEmpty() && !c.hasGameConfig);

    const SessionClient::MatchState m
        = sessionparse::matchState(R"({"match_started":1,"host_virtual_ip":"","match_started_at":1.5})");
    QVERIFY(m.matchStarted);
    QVERIFY(m.hostVirtualIp.isEmpty());
    QCOMPARE(m.matchStartedAt, 0);
}

void tst_LanRecords::roomState()
{
    SessionClient::RoomState r = parseRoomState(R"({"announcement":null,"host_name":"h","game_id":"g",
        "host_generation":4,"members":[{"name":"a","is_host":true,"avatar":3,"uid":99,"you":1},7],
        "chat":[],"chat_cursor":12,"match_started_at":8})");
    QVERIFY(r.hasAnnouncement);
    QVERIFY(r.announcement.isEmpty());
    QCOMPARE(r.hostGeneration, 4);
    QVERIFY(r.hasMembers);
    QCOMPARE(r.members.size(), 2);
    QVERIFY(r.members[0].isHost);
    QVERIFY(!r.members[0].you);
    QCOMPARE(r.members[0].uid, 99);
    QVERIFY(r.members[1].name.isEmpty() && r.members[1].uid == 0);
    QVERIFY(r.hasChat);
    QVERIFY(r.chat.isEmpty());
    QCOMPARE(r.chatCursor, 12);

    r = parseRoomState(
        R"({"members":"x","chat":[{"seq":5,"kind":"user","name":"n","text":"你好","ts":"t","mine":true}]})");
    QVERIFY(!r.hasAnnouncement);
    QVERIFY(r.hasMembers && r.members.isEmpty());
    QCOMPARE(r.chat.size(), 1);
    QCOMPARE(r.chat[0].seq, 5);
    QVERIFY(r.chat[0].mine);
    r = parseRoomState("[]");
    QVERIFY(!r.hasChat && !r.hasMembers && r.chat.isEmpty());
}

void tst_LanRecords::catalogueAndProbe()
{
    const QList<HubGame> games = sessionparse::catalogue(
        R"({"games":[{"game_id":"cs","display_name":"CS","category":"fps","enabled":true},{"game_id":5},{"game_id":"w"}]})");
    QCOMPARE(games.size(), 2);
    QVERIFY(games[0].enabled);
    QVERIFY(!games[1].enabled);
    QVERIFY(sessionparse::catalogue(R"([{"game_id":"cs"}])").isEmpty());
    const SessionProbeInfo p = sessionparse::probe(R"({"session_id":3,"network_name":"n","relay_url":5})");
    QCOMPARE(p.sessionId, u"3"_s);
    QCOMPARE(p.networkName, u"n"_s);
    QVERIFY(p.relayUrl.isEmpty());
}

void tst_LanRecords::serverDetail_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << QByteArray(R"({"detail":"满了"})") << u"满了"_s;
    QTest::newRow("array msg") << QByteArray(R"({"detail":[{"msg":"字段缺失"}]})") << u"字段缺失"_s;
    QTest::newRow("array msg not text") << QByteArray(R"({"detail":[{"msg":1}]})") << QString();
    QTest::newRow("empty array") << QByteArray(R"({"detail":[]})") << u"请求参数不合法"_s;
    QTest::newRow("array of strings") << QByteArray(R"({"detail":["x"]})") << u"请求参数不合法"_s;
    QTest::newRow("number") << QByteArray(R"({"detail":12})") << u"12"_s;
    QTest::newRow("big number") << QByteArray(R"({"detail":1234567})") << u"1.23457e+06"_s;
    QTest::newRow("null") << QByteArray(R"({"detail":null})") << u"0"_s;
    QTest::newRow("no detail") << QByteArray(R"({"error":"x"})") << QString();
    QTest::newRow("not json") << QByteArray("oops") << QString();
}

void tst_LanRecords::serverDetail()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(sessionparse::serverDetail(body), text);
}

void tst_LanRecords::statusZero_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString() << kNoServer;
    QTest::newRow("blank") << u"   "_s << kNoServer;
    QTest::newRow("localhost") << u"https://LOCALHOST:8443"_s << kNoServer;
    QTest::newRow("127.0.0.1") << u"https://127.0.0.1"_s << kNoServer;
    QTest::newRow("127.0.0.2") << u"https://127.0.0.2"_s << kNoServer;
    QTest::newRow("::1") << u"https://[::1]:9"_s << kNoServer;
    QTest::newRow("real host") << u"https://hub.example.cn"_s << kNoNetwork;
    QTest::newRow("real address") << u"https://10.0.0.5"_s << kNoNetwork;
}

void tst_LanRecords::statusZero()
{
    QFETCH(QString, base);
    QFETCH(QString, text);
    SessionClient client(base);
    QCOMPARE(client.mapError(0, u"refused"_s), text);
}

void tst_LanRecords::statusMessages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("409 empty detail") << 409 << QByteArray(R"({"detail":""})")
                                      << u"这一局已满或状态已变化，请刷新列表"_s;
    QTest::newRow("401") << 401 << QByteArray() << u"登录已过期，请重新登录"_s;
    QTest::newRow("404") << 404 << QByteArray("{}") << u"这一局已结束，请刷新列表"_s;
    QTest::newRow("422") << 422 << QByteArray() << u"请求参数不合法"_s;
    QTest::newRow("429") << 429 << QByteArray() << u"操作太频繁，请过一分钟再试"_s;
    QTest::newRow("503") << 503 << QByteArray() << u"服务器繁忙，请重试"_s;
    QTest::newRow("500") << 500 << QByteArray("<html>") << u"服务器开小差了，请稍后再试"_s;
    QTest::newRow("403") << 403 << QByteArray() << u"服务器开小差了，请稍后再试"_s;
    QTest::newRow("403 detail") << 403 << QByteArray(R"({"detail":"不是房主"})") << u"不是房主"_s;
}

void tst_LanRecords::statusMessages()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    FakeHub hub;
    hub.reply(u"/api/sessions/s1/leave"_s, status, body);
    SessionClient client(hub.base());
    bool done = false;
    bool ok = true;
    QString error;
    client.leaveSession(u"s1"_s, u"m"_s, [&](bool o, int st, const QString& e) {
        done = true;
        ok = o;
        error = e;
        QCOMPARE(st, status);
    });
    QVERIFY(waitFor([&] { return done; }));
    QFETCH(QString, text);
    QVERIFY(!ok);
    QCOMPARE(error, text);
}

void tst_LanRecords::successRules_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expected");
    QTest::newRow("heartbeat 204") << u"heartbeat"_s << 204 << true;
    QTest::newRow("heartbeat 200") << u"heartbeat"_s << 200 << false;
    QTest::newRow("chat 200") << u"chat"_s << 200 << true;
    QTest::newRow("chat 201") << u"chat"_s << 201 << false;
    QTest::newRow("join 201") << u"join"_s << 201 << true;
    QTest::newRow("join 204") << u"join"_s << 204 << true;
    QTest::newRow("join 302") << u"join"_s << 302 << false;
}

void tst_LanRecords::successRules()
{
    QFETCH(QString, call);
    QFETCH(int, status);
    FakeHub hub;
    const QByteArray body = R"({"seq":4,"ts":"12:00","session_id":"s1","member_token":"m"})";
    hub.reply(u"/api/sessions/s1/"_s + call, status, body);
    SessionClient client(hub.base());
    int calls = 0;
    bool ok = false;
    if (call == u"heartbeat")
        client.heartbeat(u"s1"_s, u"m"_s, u"mid"_s, -1, [&](bool o, int, const QString&) { ok = o, ++calls; });
    else if (call == u"chat")
        client.postChat(u"s1"_s, u"m"_s, u"hi"_s, [&](bool o, int, qint64 seq, const QString& ts, const QString& e) {
            ok = o, ++calls;
            QCOMPARE(seq, o ? 4 : 0);
            QCOMPARE(ts.isEmpty(), !o);
            QCOMPARE(e.isEmpty(), o);
        });
    else
        client.joinSession(u"s1"_s, u"mid"_s, [&](bool o, int, const SessionCredentials& c, const QString&) {
            ok = o, ++calls;
            QCOMPARE(c.memberToken, o && status != 204 ? u"m"_s : QString());
        });
    QVERIFY(waitFor([&] { return calls == 1; }));
    QFETCH(bool, expected);
    QCOMPARE(ok, expected);
}

void tst_LanRecords::requestBodies()
{
    FakeHub hub;
    SessionClient client(hub.base());
    int done = 0;
    auto plain = [&](bool, int, const QString&) { ++done; };
    auto creds = [&](bool, int, const SessionCredentials&, const QString&) { ++done; };
    client.heartbeat(u"a/b c"_s, u"m"_s, u"mid"_s, -1, plain);
    client.heartbeat(u"s2"_s, u"m"_s, u"mid"_s, 0, plain);
    client.postMatchEnd(u"s3"_s, u"m"_s, 0, plain);
    client.postMatchEnd(u"s4"_s, u"m"_s, 9007199254740993LL, plain);
    client.createSession(u"cs"_s, u"mid"_s, QString(), QString(), creds, QString(), QString(), QString(),
        { { u"x"_s, 1 } }, QString(), true);
    client.joinSession(u"s5"_s, u"mid"_s, creds, QString(), QString());
    client.joinSession(u"s6"_s, u"mid"_s, creds, QString(), u"pw"_s);
    client.patchSessionGame(u"s7"_s, u"m"_s, u"cs"_s, u"de_dust2"_s, { { u"map"_s, 3 }, { u"b"_s, 2 } }, plain);
    client.listSessions(u"c&s"_s, [&](bool, const QList<SessionSummary>&, int, int, const QString&) { ++done; });
    client.probeSession(u"s8"_s, [&](bool, int, const SessionProbeInfo&, const QString&) { ++done; });
    QVERIFY(waitFor([&] { return done == 10; }));

    const FakeRequest hb = hub.last(u"/api/sessions/a/b c/heartbeat"_s);
    QCOMPARE(hb.method, QByteArray("POST"));
    QCOMPARE(hub.count(u"/api/sessions/a/b c/heartbeat"_s), 1);
    QVERIFY(!hb.json().contains(u"peers"_s));
    QCOMPARE(hb.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(hub.last(u"/api/sessions/s2/heartbeat"_s).json().value(u"peers"_s), QJsonValue(0));
    QCOMPARE(hub.last(u"/api/sessions/s3/match/end"_s).json(), QJsonObject({ { u"member_token"_s, u"m"_s } }));
    QCOMPARE(
        hub.last(u"/api/sessions/s4/match/end"_s).body, QByteArray(R"({"epoch":9007199254740993,"member_token":"m"})"));
    FakeRequest create, list;
    for (const FakeRequest& r : hub.requests(u"/api/sessions"_s))
        (r.method == "POST" ? create : list) = r;
    QCOMPARE(create.json(), QJsonObject({ { u"game_id"_s, u"cs"_s }, { u"machine_id"_s, u"mid"_s } }));
    QCOMPARE(hub.last(u"/api/sessions/s5/join"_s).json(), QJsonObject({ { u"machine_id"_s, u"mid"_s } }));
    QCOMPARE(hub.last(u"/api/sessions/s6/join"_s).json(),
        QJsonObject({ { u"machine_id"_s, u"mid"_s }, { u"password"_s, u"pw"_s } }));
    const FakeRequest game = hub.last(u"/api/sessions/s7/game"_s);
    QCOMPARE(game.method, QByteArray("PATCH"));
    QCOMPARE(game.json().value(u"game_config"_s).toObject(), QJsonObject({ { u"map"_s, 3 }, { u"b"_s, 2 } }));
    QCOMPARE(list.method, QByteArray("GET"));
    QCOMPARE(list.query, u"game_id=c%26s"_s);
    QVERIFY(hub.last(u"/api/sessions/s8/probe"_s).body.isEmpty());
}

// A long session list is parsed away from the client's thread: every call
// still ends in one callback with its list, the same answer again hands out
// the list already parsed, and a client gone while its answer is parsed calls
// nothing.
void tst_LanRecords::sessionListsParsedAside()
{
    FakeHub hub;
    const QByteArray body = R"({"sessions":[{"session_id":"a","host_name":"h"},{"session_id":"b"}],"total":5})";
    hub.reply(u"/api/sessions"_s, { { 200, body }, { 200, body }, { 200, R"([{"session_id":"c"}])" } });
    auto client = std::make_unique<SessionClient>(hub.base());
    QList<QList<SessionSummary>> lists;
    QList<int> totals;
    for (int i = 0; i < 3; ++i) {
        client->listSessions(u"cs16"_s,
            [&](bool ok, const QList<SessionSummary>& sessions, int total, int status, const QString& error) {
                QVERIFY(ok && status == 200 && error.isEmpty());
                lists << sessions;
                totals << total;
            });
        QVERIFY(waitFor([&] { return lists.size() == i + 1; }));
    }
    QStringList ids;
    for (const QList<SessionSummary>& list : std::as_const(lists)) {
        for (const SessionSummary& s : list)
            ids << s.sessionId + s.hostName;
        ids << u"|"_s;
    }
    QCOMPARE(ids, (QStringList { u"ah"_s, u"b"_s, u"|"_s, u"ah"_s, u"b"_s, u"|"_s, u"c"_s, u"|"_s }));
    QCOMPARE(totals, (QList<int> { 5, 5, 1 }));
    QCOMPARE(lists.at(1).constData(), lists.at(0).constData());

    // With every worker busy the answer waits for its parse; the client
    // goes meanwhile.
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore hold;
    const int workers = pool->maxThreadCount();
    for (int i = 0; i < workers; ++i)
        pool->start([&hold] { hold.acquire(); });
    int late = 0;
    client->listSessions(u"cs16"_s, [&](bool, const QList<SessionSummary>&, int, int, const QString&) { ++late; });
    QVERIFY(waitFor([&] { return client->findChild<QFutureWatcherBase*>() != nullptr; }));
    client.reset();
    hold.release(workers);
    pool->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(late, 0);
}

void tst_LanRecords::startHeader()
{
    FakeHub hub;
    hub.reply(u"/api/sessions/s1/start"_s,
        { { 409, R"({"detail":"x"})", { { "X-Match-Started-At", "1700000000999" } } },
            { 204, {}, { { "X-Match-Started-At", "soon" } } }, { 204, {} } });
    SessionClient client(hub.base());
    QList<QPair<bool, qint64>> seen;
    for (int i = 0; i < 3; ++i) {
        client.reportMatchStart(u"s1"_s, u"m"_s, u"10.25.0.1"_s, i == 0,
            [&](bool ok, int, qint64 at, const QString&) { seen << qMakePair(ok, at); });
        QVERIFY(waitFor([&] { return seen.size() == i + 1; }));
    }
    QCOMPARE(seen[0], qMakePair(false, 1700000000999LL));
    QCOMPARE(seen[1], qMakePair(true, 0LL));
    QCOMPARE(seen[2], qMakePair(true, 0LL));
    QCOMPARE(hub.requests(u"/api/sessions/s1/start"_s)[0].json().value(u"restart"_s), QJsonValue(true));
    QVERIFY(!hub.last(u"/api/sessions/s1/start"_s).json().contains(u"restart"_s));
}

void tst_LanRecords::authorizationHeader()
{
    FakeHub hub;
    hub.reply(u"/api/games"_s, 200, R"({"games":[]})");
    SessionClient client(hub.base());
    int done = 0;
    client.listGames([&](bool, int, const QList<HubGame>&, const QString&) { ++done; });
    QVERIFY(waitFor([&] { return done == 1; }));
    QVERIFY(!hub.last(u"/api/games"_s).headers.contains("authorization"));
    client.token = u"tok"_s;
    client.listGames([&](bool, int, const QList<HubGame>&, const QString&) { ++done; });
    QVERIFY(waitFor([&] { return done == 2; }));
    QCOMPARE(hub.last(u"/api/games"_s).headers.value("authorization"), QByteArray("Bearer tok"));
}

QTEST_GUILESS_MAIN(tst_LanRecords)
#include "tst_LanRecords.moc"
