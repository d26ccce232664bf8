// The voice page against the dev service's game site and voice rooms: the
// room list, creating and joining with their failures, the ticket choice
// between the two engines, leaving and dissolving, the state poll, seats,
// chat and host actions, with a second member played through the same API.
#include "VoicePageProbe.h"
#include "VoiceTestSupport.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "community/GameProfileCache.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/SecConfig.h"
#include "platform/RuntimeLibrary.h"
#include "support/DevService.h"
#include "voice/GmeClient.h"
#include "voice/RoomCard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSessionManager>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using voicetest::PageProbe;

namespace {

// Longest wait for the game site, the voice service and the engines; only a
// failing run waits this long. Getting into a room takes several game-site
// requests, each allowed 10 s without data, and then a join with its own
// 15 s guard, so on a loaded machine a page that works can take more than
// 20 s; this wait stays beyond what the page itself allows.
constexpr int kWaitMs = 60000;
const QString kConnected = u"语音已连接，能听到房间内声音"_s;

QStringList g_log;
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_log << message;
    if (g_previous)
        g_previous(type, context, message);
}

// A second room member played by a program of its own (a bare qzvvoice or
// the SDK peer), with its output collected.
struct Peer {
    QProcess process;
    QByteArray out;

    bool start(const QString& program, const QStringList& args)
    {
        QObject::connect(
            &process, &QProcess::readyReadStandardOutput, &process, [this] { out += process.readAllStandardOutput(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        return process.waitForStarted();
    }
    void send(const QByteArray& line) { process.write(line + '\n'); }
    void send(const QJsonObject& command) { send(QJsonDocument(command).toJson(QJsonDocument::Compact)); }
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(kWaitMs);
    }
    // The last complete line the program wrote, as a JSON object.
    QJsonObject lastReport() const
    {
        const qsizetype end = out.lastIndexOf('\n');
        if (end < 0)
            return {};
        const qsizetype start = out.lastIndexOf('\n', end - 1) + 1;
        return QJsonDocument::fromJson(out.mid(start, end - start)).object();
    }
};

} // namespace

class TestVoiceRoomPage : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<voicetest::AppFolder> folder;
    QObject context;

    // A signed game-site request as another member would send it.
    QPair<int, QJsonObject> site(const QString& path, const QJsonObject& body)
    {
        // Shared, so a reply that comes after the wait gave up writes nowhere stale.
        auto result = std::make_shared<QPair<int, QByteArray>>(-1, QByteArray());
        KestalHttp::voicePost(path, QJsonDocument(body).toJson(QJsonDocument::Compact), &context,
            [result](bool, int s, const QByteArray& b) {
                *result = { s, b };
            });
        if (!QTest::qWaitFor([&] { return result->first >= 0; }, kWaitMs))
            qWarning() << "no game-site reply for" << path;
        return { result->first, QJsonDocument::fromJson(result->second).object() };
    }

    QString createRoomAs(const QString& account, const QString& name, const QString& password = {})
    {
        return site(u"/api/voice/rooms"_s,
            { { "account", account }, { "nickname", account }, { "name", name }, { "password", password } })
            .second.value("room_id")
            .toString();
    }

    QJsonObject roomState(const QString& roomId)
    {
        const QJsonArray rooms = service->state(u"gamesite"_s).value("voice").toObject().value("rooms").toArray();
        for (const QJsonValue& r : rooms) {
            if (r.toObject().value("room_id").toString() == roomId)
                return r.toObject();
        }
        return {};
    }

    void knob(const QJsonObject& k) { QVERIFY(service->knob(k).value("ok").toBool()); }

    int requestsTo(const QString& path)
    {
        int n = 0;
        for (const QJsonValue& r : service->received(u"gamesite"_s))
            n += r.toObject().value("path").toString() == path;
        return n;
    }

    // The paths of the game-site requests the service has received, read
    // without running this thread's event loop: what was not sent before
    // the last call returned is not counted.
    QStringList receivedWithoutEvents()
    {
        const QUrl control(service->controlUrl());
        QTcpSocket socket;
        socket.connectToHost(control.host(), quint16(control.port()));
        if (!socket.waitForConnected(kWaitMs))
            return { u"(no control channel)"_s };
        socket.write("GET /received?area=gamesite HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
            answer += socket.readAll();
        answer += socket.readAll();
        QStringList paths;
        const QJsonArray received = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).array();
        for (const QJsonValue& r : received)
            paths << r.toObject().value("path").toString();
        return paths;
    }

    // A game-site knob on one path.
    void siteKnob(const QString& path, const QString& action, QJsonObject more = {})
    {
        more.insert("area", "gamesite");
        more.insert("path", path);
        more.insert("action", action);
        knob(more);
    }

    // The voice service says these identities are talking in a room.
    void speakers(const QString& room, const QJsonArray& identities)
    {
        service->setState(u"voice"_s, { { "knob", "speakers" }, { "room", room }, { "identities", identities } });
    }

    // Creates a room through the dialog; the room id, empty when the page
    // did not get into a room.
    QString createThroughPage(VoiceRoomPage& page, const QString& name = u"夜话"_s)
    {
        voicetest::answerDialog(&page, name, QString());
        page.showCreateDialog();
        if (!QTest::qWaitFor([&] { return page.isInRoom(); }, kWaitMs))
            return {};
        return page.roomId();
    }

    bool joinThroughPage(VoiceRoomPage& page, const QString& roomId, const QString& password = {})
    {
        voicetest::answerDialog(&page, roomId, password);
        page.showJoinDialog(QString());
        return QTest::qWaitFor([&] { return page.isInRoom(); }, kWaitMs);
    }

    // Waits for the page's voice to connect; false (and the status line in
    // the log) when it did not.
    bool voiceConnected(VoiceRoomPage& page)
    {
        PageProbe p(page);
        if (QTest::qWaitFor([&] { return p.status()->text() == kConnected; }, kWaitMs))
            return true;
        qWarning().noquote() << "voice status:" << p.status()->text();
        return false;
    }

    // The page, signed in as alice, creates a room as its host and its voice
    // connects: the room id, empty when either failed.
    QString hostRoom(VoiceRoomPage& page)
    {
        page.setAccount(u"alice"_s);
        const QString id = createThroughPage(page);
        return !id.isEmpty() && voiceConnected(page) ? id : QString();
    }

    // As hostRoom, and bob then takes `seat`: empty when any step failed.
    QString hostRoomWithBob(VoiceRoomPage& page, int seat)
    {
        const QString id = hostRoom(page);
        return !id.isEmpty() && seatBob(page, id, seat) ? id : QString();
    }

    // Bob's room, joined by the page as a listener with its voice connected.
    QString joinBobsRoom(VoiceRoomPage& page, const QString& name)
    {
        const QString id = createRoomAs(u"bob"_s, name);
        return joinThroughPage(page, id) && voiceConnected(page) ? id : QString();
    }

    // Bob ("鲍勃") joins a room through the game site and takes a seat; the
    // page's next poll shows him there.
    bool seatBob(VoiceRoomPage& page, const QString& roomId, int seat)
    {
        const QJsonObject bob { { "account", "bob" }, { "nickname", "鲍勃" } };
        QJsonObject seated = bob;
        seated.insert("seat", seat);
        if (site(u"/api/voice/rooms/%1/join"_s.arg(roomId), bob).first != 200
            || site(u"/api/voice/rooms/%1/seat"_s.arg(roomId), seated).first != 200)
            return false;
        page.fetchRoomState();
        PageProbe p(page);
        return QTest::qWaitFor([&] { return p.seats()[seat]->account == u"bob"_s; }, kWaitMs);
    }

    static QList<RoomCard*> cards(const PageProbe& p)
    {
        QList<RoomCard*> out;
        const auto widgets = p.list->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            if (auto* c = dynamic_cast<RoomCard*>(w))
                out << c;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        service = std::make_unique<DevService>(QStringList { u"--areas"_s, u"gamesite,voice"_s, u"--addr"_s,
            u"gamesite=127.0.0.1:0"_s, u"--addr"_s, u"voice=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        QVERIFY(Deployment::overrideForTest(d));
        qputenv("QZVVOICE_WS_URL", (u"ws://"_s + service->address(u"voice"_s)).toUtf8());
        qputenv("GMESTUB_VOICE_ADDR", service->address(u"voice"_s).toUtf8());
        qputenv("QZVVOICE_DEV_FAKE_MIC", "1");
        folder = std::make_unique<voicetest::AppFolder>(QStringLiteral(QZVVOICE_BIN), QStringLiteral(GMESDK_LIB));
        g_previous = qInstallMessageHandler(capture);
    }

    void cleanup()
    {
        voicetest::resetFacade();
        GameProfileCache::instance()->setSelfCredentials(QString(), QString());
        service->reset();
        g_log.clear();
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previous);
        GmeClient::instance()->shutdownEngines();
        folder.reset();
    }

    // Without an account every action only asks to sign in.
    void withoutAccount()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        for (const QString& button : { u"刷新"_s, u"创建房间"_s, u"加入房间"_s }) {
            p.notice()->clear();
            p.button(p.list, button)->click();
            QCOMPARE(p.notice()->text(), u"请先登录"_s);
        }
        QCOMPARE(requestsTo(u"/api/voice/rooms"_s), 0);
        page.show();
        QTest::qWait(100);
        QCOMPARE(requestsTo(u"/api/voice/rooms"_s), 0);
    }

    // The list: the empty state, one card per room in server order, a
    // failure that keeps the cards, and the 10 s rule of the show event.
    void roomList()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        auto* empty = p.list->findChildren<QLabel*>().value(1);
        page.setAccount(u"alice"_s);
        QTRY_VERIFY(p.list->findChild<QScrollArea*>()->isHidden());
        QVERIFY(!empty->isHidden());
        QCOMPARE(p.notice()->text(), QString());

        createRoomAs(u"bob"_s, u"一号"_s);
        createRoomAs(u"cat"_s, u"<b>二号</b>"_s, u"pw"_s);
        createRoomAs(u"dan"_s, u"三号"_s);
        p.button(p.list, u"刷新"_s)->click();
        QTRY_COMPARE(p.notice()->text(), u"共 3 个房间"_s);
        QVERIFY(empty->isHidden());
        const QList<RoomCard*> shown = cards(p);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[1]->name, u"<b>二号</b>"_s);
        QVERIFY(shown[1]->locked && !shown[0]->locked);
        QCOMPARE(shown[2]->hostNickname, u"dan"_s);
        QCOMPARE(shown[0]->online, 1);

        siteKnob(u"/api/voice/rooms"_s, u"fail"_s, { { "method", "GET" }, { "status", 500 } });
        p.button(p.list, u"刷新"_s)->click();
        QTRY_COMPARE(p.notice()->text(), u"房间列表获取失败（500）"_s);
        QVERIFY(p.button(p.list, u"刷新"_s)->isEnabled());
        QTest::qWait(50);
        QCOMPARE(cards(p).size(), 3);

        // The show event asks again only after more than 9 s.
        const qint64 t = Clock::nowMSecs();
        Clock::setNowForTest(t);
        p.button(p.list, u"刷新"_s)->click();
        QTRY_VERIFY(p.button(p.list, u"刷新"_s)->isEnabled());
        const int before = requestsTo(u"/api/voice/rooms"_s);
        Clock::setNowForTest(t + 9000);
        page.show();
        page.hide();
        Clock::setNowForTest(t + 10000);
        QTest::qWait(100);
        QCOMPARE(requestsTo(u"/api/voice/rooms"_s), before);
        page.show();
        QTRY_COMPARE(requestsTo(u"/api/voice/rooms"_s), before + 1);
    }

    // Leaving a room shows the list without the player, also where the list
    // asked for on the way out is answered as it was before the leave.
    void listAfterLeaving()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        QTRY_VERIFY(p.list->findChild<QScrollArea*>()->isHidden());
        const QString id = createRoomAs(u"bob"_s, u"茶馆"_s);
        QVERIFY(joinThroughPage(page, id));
        const QJsonObject stale { { "room_id", id }, { "name", "茶馆" }, { "host_nickname", "bob" }, { "online", 2 },
            { "locked", false } };
        siteKnob(u"/api/voice/rooms"_s, u"answer"_s,
            { { "method", "GET" }, { "status", 200 }, { "body", QJsonObject { { "rooms", QJsonArray { stale } } } } });
        p.button(p.roomPane(), u"离开房间"_s)->click();
        QTRY_VERIFY(cards(p).size() == 1 && cards(p)[0]->roomId == id && cards(p)[0]->online == 1);
    }

    // Rooms of the wrong shape: only strings are read, missing fields are
    // empty, anything that is not a list is an empty list.
    void roomListOfTheWrongShape_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::newRow("not an object") << QByteArray("[1,2]") << 0;
        QTest::newRow("rooms not a list") << QByteArray(R"({"rooms":{"room_id":"1"}})") << 0;
        QTest::newRow("odd members") << QByteArray(R"({"rooms":[{"room_id":123456,"online":"9","locked":"yes"},7,{}]})")
                                     << 3;
    }

    void roomListOfTheWrongShape()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        siteKnob(u"/api/voice/rooms"_s, u"answer"_s,
            { { "method", "GET" }, { "status", 200 }, { "body", QString::fromLatin1(body) } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        QTRY_VERIFY(p.button(p.list, u"刷新"_s)->isEnabled());
        const QList<RoomCard*> shown = cards(p);
        QCOMPARE(shown.size(), count);
        for (RoomCard* c : shown) {
            QVERIFY(c->roomId.isEmpty());
            QCOMPARE(c->online, 0);
            QVERIFY(!c->locked);
        }
    }

    // Joining: the server's refusals as the notice says them; an empty room
    // number sends nothing; a card prefills the dialog.
    void joinReplies_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("forcedStatus");
        QTest::addColumn<QString>("notice");
        QTest::newRow("wrong password") << u"R"_s << u"nope"_s << 0 << u"房间密码错误"_s;
        QTest::newRow("no such room") << u"999999"_s << QString() << 0 << u"房间不存在或已解散"_s;
        QTest::newRow("403 with detail") << u"R"_s << u"pw"_s << 403 << u"禁止进入"_s;
        QTest::newRow("500") << u"R"_s << u"pw"_s << 500 << u"加入失败（500）"_s;
        QTest::newRow("letters, trimmed") << u"  abc "_s << QString() << 0 << u"房间不存在或已解散"_s;
    }

    void joinReplies()
    {
        QFETCH(QString, room);
        QFETCH(QString, password);
        QFETCH(int, forcedStatus);
        QFETCH(QString, notice);
        const QString id = createRoomAs(u"bob"_s, u"带锁"_s, u"pw"_s);
        if (room == u"R"_s)
            room = id;
        if (forcedStatus)
            siteKnob(u"/api/voice/rooms/*"_s, u"answer"_s,
                { { "status", forcedStatus }, { "body", forcedStatus == 403 ? R"({"detail":"禁止进入"})" : "{}" } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        voicetest::answerDialog(&page, room, password);
        page.showJoinDialog(QString());
        QTRY_COMPARE(p.notice()->text(), notice);
        QVERIFY(!page.isInRoom());
        // The join itself, whatever list refresh came after it.
        QString joinPath;
        for (const QJsonValue& r : service->received(u"gamesite"_s)) {
            const QString path = r.toObject().value("path").toString();
            if (path.startsWith(u"/api/voice/rooms/"_s))
                joinPath = path;
        }
        QVERIFY(!joinPath.isEmpty());
        if (room.trimmed() == u"abc"_s)
            QCOMPARE(joinPath, u"/api/voice/rooms/abc/join"_s);

        const int before = service->received(u"gamesite"_s).size();
        voicetest::answerDialog(&page, u"   "_s, QString());
        page.showJoinDialog(QString());
        QTest::qWait(100);
        QCOMPARE(service->received(u"gamesite"_s).size(), before);
        QString prefilled;
        voicetest::answerDialog(&page, QString(), QString(), false, &prefilled);
        page.showJoinDialog(u"654321"_s);
        QCOMPARE(prefilled, u"654321"_s);
    }

    // A card's click opens the join dialog with its room; a list answer
    // while the dialog is open replaces the card under it. Nothing returns
    // into that card, and the join goes to the room the card named.
    void cardReplacedWhileJoining()
    {
        const QString id = createRoomAs(u"bob"_s, u"一号"_s);
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(cards(p).size(), 1, kWaitMs);
        QPointer<RoomCard> card = cards(p).first();
        QString prefilled;
        bool replaced = false;
        voicetest::onNextModal(this, [&](QWidget* modal) {
            p.button(p.list, u"刷新"_s)->click();
            replaced = QTest::qWaitFor([&] { return !card && cards(p).size() == 1; }, kWaitMs);
            const auto edits = modal->findChildren<QLineEdit*>();
            prefilled = edits.value(0) ? edits[0]->text() : QString();
            modal->findChild<QPushButton*>(u"btnPrimary"_s)->click();
        });
        QTest::mouseClick(card, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(replaced, kWaitMs);
        QCOMPARE(prefilled, id);
        QTRY_VERIFY_WITH_TIMEOUT(page.isInRoom(), kWaitMs);
        QCOMPARE(page.roomId(), id);
    }

    // A token that is not the account's own is refused by the game site.
    void foreignTokenIsRefused()
    {
        GameProfileCache::instance()->setSelfCredentials(u"alice"_s, u"not-a-token"_s);
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        voicetest::answerDialog(&page, u"夜话"_s, QString());
        page.showCreateDialog();
        QTRY_COMPARE(p.notice()->text(), u"创建失败（401）"_s);
        // The create request itself: the page's list refreshes may come
        // after it, and a list request has no body.
        QJsonObject body;
        for (const QJsonValue& r : service->received(u"gamesite"_s)) {
            const QJsonObject request = r.toObject();
            const QString sent = request.value("body").toString();
            if (request.value("path").toString() == u"/api/voice/rooms"_s && !sent.isEmpty())
                body = QJsonDocument::fromJson(sent.toUtf8()).object();
        }
        QCOMPARE(body.value("token").toString(), u"not-a-token"_s);
        QCOMPARE(body.value("gme_id").toString(), voicetest::openIdOf(u"alice"_s));
    }

    // The ticket decides the engine: a JWT the voice process; a server
    // buffer the SDK; no ticket the SDK with its local buffer.
    void ticketChoosesTheEngine_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("process");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("jwt") << u"jwt"_s << true << QString();
        QTest::newRow("gme") << u"gme"_s << false << QString();
        QTest::newRow("none") << u"none"_s << false
                              << u"[voice] auth-buffer unavailable, status 404 - fallback to local authbuffer"_s;
    }

    void ticketChoosesTheEngine()
    {
        QFETCH(QString, form);
        QFETCH(bool, process);
        QFETCH(QString, logLine);
        service->setState(u"gamesite"_s, { { "voice", QJsonObject { { "ticket_form", form } } } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoom(page);
        QVERIFY(!id.isEmpty());
        QCOMPARE(p.stack->currentIndex(), 1);
        GmeClient* g = GmeClient::instance();
        QCOMPARE(g->processEngineActive(), process);
        QVERIFY(g->inRoom);
        if (!logLine.isEmpty())
            QVERIFY(g_log.contains(logLine));
        QVERIFY(std::none_of(g_log.begin(), g_log.end(), [](const QString& l) { return l.contains(u"eyJ"_s); }));
        const QJsonObject voiceRooms = service->state(u"voice"_s).value("rooms").toObject();
        QVERIFY(voiceRooms.contains(process ? u"qzvv_"_s + id : u"gme:qzvv_"_s + id));

        // Leaving as the host dissolves the room and ends voice.
        p.button(p.roomPane(), u"离开房间"_s)->click();
        QCOMPARE(p.stack->currentIndex(), 0);
        QVERIFY(!g->inRoom);
        QTRY_VERIFY(roomState(id).isEmpty());
        QTRY_VERIFY(service->state(u"voice"_s).value("rooms").toObject().isEmpty());
    }

    // Refused tickets: a JWT-shaped one ends the entry, another falls back to
    // the local buffer once.
    void refusedTickets_data()
    {
        QTest::addColumn<QString>("authbuffer");
        QTest::addColumn<QString>("lkTicket");
        QTest::addColumn<int>("sdkEnters");
        QTest::newRow("decodes to eyJ") << QString::fromLatin1(QByteArray("eyJub3Q.jwt").toBase64()) << u"true"_s << 1;
        QTest::newRow("plain buffer") << QString::fromLatin1(QByteArray("gme1.x.y").toBase64()) << u"false"_s << 2;
    }

    void refusedTickets()
    {
        QFETCH(QString, authbuffer);
        QFETCH(QString, lkTicket);
        QFETCH(int, sdkEnters);
        const auto library = kestal::platform::RuntimeLibrary::open(GMESDK_LIB);
        auto* control = reinterpret_cast<int (*)(const char*)>(library->symbol("gmestub_control"));
        auto* query = reinterpret_cast<long long (*)(const char*)>(library->symbol("gmestub_query"));
        siteKnob(u"/api/voice/auth-buffer"_s, u"answer"_s,
            { { "status", 200 },
                { "body", QString::fromUtf8(QJsonDocument(QJsonObject { { "authbuffer", authbuffer } }).toJson()) } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        QVERIFY(GmeClient::instance()->setup(voicetest::openIdOf(u"alice"_s)));
        control(R"({"cmd":"codes","enter":9})");
        const long long enters = query("enters");
        createThroughPage(page);
        QTRY_COMPARE(p.status()->text(), u"语音连接失败，请退出房间重进"_s);
        control(R"({"cmd":"reset"})");
        QCOMPARE(query("enters"), enters + sdkEnters);
        QVERIFY(g_log.contains(u"[voice] auth-buffer ticket rejected, lkTicket= "_s + lkTicket));
    }

    // A ticket that comes after the player moved to another room is dropped.
    void staleTicketIsDropped()
    {
        siteKnob(u"/api/voice/auth-buffer"_s, u"delay"_s, { { "ms", 800 } });
        const QString other = createRoomAs(u"bob"_s, u"别处"_s);
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        createThroughPage(page);
        p.button(p.roomPane(), u"离开房间"_s)->click();
        QVERIFY(joinThroughPage(page, other));
        QVERIFY(voiceConnected(page));
        const QJsonObject voiceRooms = service->state(u"voice"_s).value("rooms").toObject();
        QCOMPARE(voiceRooms.keys(), QStringList { u"qzvv_"_s + other });
    }

    // The state poll: one failure shows nothing, the second a notice; a
    // dissolved room and a removal end the room view with their texts.
    void statePoll()
    {
        VoiceRoomPage page { QString() };
        // The room polls its state every 5 s: a poll of its own between the
        // two below would take one of their one-time failures.
        page.statePollTimerForTest()->setInterval(std::chrono::hours(24));
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        const QString id = joinBobsRoom(page, u"鲍勃的房"_s);
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE(p.seats()[0]->nickname, u"bob"_s);
        QCOMPARE(p.listenerBar()->text(), u"旁听 · 1 人 ▾"_s);

        siteKnob(u"/api/voice/rooms/*"_s, u"fail"_s, { { "status", 502 }, { "count", 2 } });
        page.fetchRoomState();
        QTest::qWait(300);
        QCOMPARE(p.status()->text(), kConnected);
        page.fetchRoomState();
        QTRY_COMPARE(p.status()->text(), u"网络不稳，正在重连房间…"_s);

        // The host removes alice: the next poll answers 403.
        QCOMPARE(
            site(u"/api/voice/rooms/%1/kick"_s.arg(id), { { "account", "bob" }, { "target", "alice" } }).first, 200);
        page.fetchRoomState();
        QTRY_COMPARE(p.notice()->text(), u"你已被房主请出房间，30 分钟内无法再进入"_s);
        QCOMPARE(p.stack->currentIndex(), 0);
        QVERIFY(!GmeClient::instance()->inRoom);
        // Thirty minutes without entry.
        voicetest::answerDialog(&page, id, QString());
        page.showJoinDialog(QString());
        QTRY_COMPARE(p.notice()->text(), u"你已被房主请出房间，30 分钟内无法再进入"_s);

        // Another room, dissolved by its host leaving.
        const QString second = createRoomAs(u"bob"_s, u"第二间"_s);
        p.notice()->clear();
        QVERIFY(joinThroughPage(page, second));
        site(u"/api/voice/rooms/%1/leave"_s.arg(second), { { "account", "bob" } });
        page.fetchRoomState();
        QTRY_COMPARE(p.stack->currentIndex(), 0);
        QCOMPARE(p.notice()->text(), u"房间已解散"_s);
    }

    // Seats: a free one is taken, a taken one refused, the own one left, the
    // host's click on its own seat leaves it.
    void seats()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        // The voice outcome writes the status line too; it comes first here.
        QVERIFY(!joinBobsRoom(page, u"座位"_s).isEmpty());
        QTRY_COMPARE(p.seats()[0]->nickname, u"bob"_s);
        QCOMPARE(page.ownSeat(), -1);
        QVERIFY(!p.mic()->isEnabled());

        p.seats()[0]->onClick(0);
        QTRY_COMPARE(p.status()->text(), u"该座位已有人，换一个"_s);
        p.seats()[5]->onClick(5);
        QTRY_COMPARE(page.ownSeat(), 5);
        QCOMPARE(p.status()->text(), u"已上座，可开麦发言"_s);
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        QVERIFY(p.seats()[5]->isSelf);
        QCOMPARE(p.seats()[5]->account, u"alice"_s);

        // The microphone: on through the engine, then off again.
        p.mic()->click();
        QCOMPARE(p.mic()->text(), u"静音自己"_s);
        QCOMPARE(p.status()->text(), u"已开麦，座内所有人能听到你"_s);
        QVERIFY(GmeClient::instance()->micWanted);
        p.mic()->click();
        QCOMPARE(p.status()->text(), u"已静音"_s);

        // Leaving the seat gates the microphone; the seat reply's own text
        // is the one that stays.
        p.seats()[5]->onClick(5);
        QTRY_COMPARE(page.ownSeat(), -1);
        QCOMPARE(p.status()->text(), u"已下座，回到旁听"_s);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.mic()->text(), u"上座后可发言"_s);
        QVERIFY(!GmeClient::instance()->micWanted);
    }

    // The microphone button follows what the engine did: a voice process
    // that cannot record says so as the room opens, and a microphone asked
    // on that does not open stays off with the reason, whether the voice
    // process answers that it failed or the SDK refuses at once.
    void microphoneThatDoesNotOpen_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("sdkCode");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("reason");
        QTest::newRow("voice process without a recording device")
            << u"jwt"_s << 0 << kConnected + u"；未检测到麦克风"_s << u"未检测到麦克风"_s;
        QTest::newRow("SDK refusing the microphone")
            << u"gme"_s << 4100 << kConnected << u"麦克风没能打开（错误码 4100），请检查麦克风后再试"_s;
    }

    void microphoneThatDoesNotOpen()
    {
        QFETCH(QString, form);
        QFETCH(int, sdkCode);
        QFETCH(QString, opened);
        QFETCH(QString, reason);
        service->setState(u"gamesite"_s, { { "voice", QJsonObject { { "ticket_form", form } } } });
        const auto library = kestal::platform::RuntimeLibrary::open(GMESDK_LIB);
        auto* control = reinterpret_cast<int (*)(const char*)>(library->symbol("gmestub_control"));
        struct Restore {
            int (*control)(const char*);
            ~Restore()
            {
                control(R"({"cmd":"reset"})");
                qunsetenv("QZVVOICE_MIC_DEV");
            }
        } restore { control };
        if (sdkCode)
            control(u"{\"cmd\":\"codes\",\"mic\":%1}"_s.arg(sdkCode).toUtf8().constData());
        else
            qputenv("QZVVOICE_MIC_DEV", "kestal-no-such-microphone");

        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.resize(1000, 620);
        page.show();
        page.setAccount(u"alice"_s);
        QVERIFY(!createThroughPage(page).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(p.status()->text(), opened, kWaitMs);
        QCOMPARE(GmeClient::instance()->processEngineActive(), !sdkCode);
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (!dir.isEmpty() && !sdkCode) {
            QDir().mkpath(dir);
            QVERIFY(page.grab().save(dir + u"/voice-room-opened-without-mic.png"_s));
        }
        if (page.ownSeat() < 0) {
            p.seats()[0]->onClick(0);
            QTRY_COMPARE_WITH_TIMEOUT(page.ownSeat(), 0, kWaitMs);
        }
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);

        p.mic()->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.status()->text(), reason, kWaitMs);
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        QVERIFY(p.mic()->isEnabled());
        QVERIFY(!GmeClient::instance()->micWanted);
        if (!sdkCode)
            QVERIFY(g_log.contains(u"[voice][child] mic publish failed: no mic device"_s));
        // Nothing the engine says later turns it back on by itself.
        QTest::qWait(500);
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        QCOMPARE(p.status()->text(), reason);
        if (!dir.isEmpty()) {
            QVERIFY(page.grab().save(dir + u"/voice-room-mic-"_s + (sdkCode ? u"sdk"_s : u"process"_s) + u".png"_s));
        }
    }

    // Chat: 200 characters go out and are what the sender sees; the
    // server's copy is not shown twice; a muted member is refused; a reply
    // for a room already left is dropped.
    void chat()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        const QString id = joinBobsRoom(page, u"聊天"_s);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY(p.chat()->count() >= 1);
        const int before = p.chat()->count();

        const QString longText = QString(250, u'话');
        p.chatInput()->setText(u"  "_s + longText + u"  "_s);
        p.button(p.roomPane(), u"发送"_s)->click();
        QCOMPARE(p.chatInput()->text(), QString());
        QTRY_COMPARE(p.chat()->count(), before + 1);
        QCOMPARE(p.chat()->item(before)->text(), u"alice："_s + longText.left(200));
        QCOMPARE(p.chat()->item(before)->foreground().color(), QColor(0x43a9f2));
        site(u"/api/voice/rooms/%1/chat"_s.arg(id),
            { { "account", "bob" }, { "nickname", "鲍勃" }, { "text", "<i>嗨</i>" } });
        page.fetchRoomState();
        QTRY_COMPARE(p.chat()->count(), before + 2);
        QCOMPARE(p.chat()->item(before + 1)->text(), u"鲍勃：<i>嗨</i>"_s);
        QCOMPARE(p.chat()->item(before + 1)->foreground().color(), QColor(0xd9a94a));

        p.chatInput()->setText(u"   "_s);
        const int sent = requestsTo(u"/api/voice/rooms/%1/chat"_s.arg(id));
        p.button(p.roomPane(), u"发送"_s)->click();
        QCOMPARE(p.chatInput()->text(), u"   "_s);
        QTest::qWait(100);
        QCOMPARE(requestsTo(u"/api/voice/rooms/%1/chat"_s.arg(id)), sent);

        QCOMPARE(
            site(u"/api/voice/rooms/%1/mute"_s.arg(id), { { "account", "bob" }, { "target", "alice" } }).first, 200);
        p.chatInput()->setText(u"还能说吗"_s);
        p.button(p.roomPane(), u"发送"_s)->click();
        QTRY_COMPARE(p.status()->text(), u"你已被房主禁言"_s);

        // Replies that arrive after leaving land nowhere: the chat line is
        // not shown in the next room, and the left room's end (the host
        // left it) does not send the player out of the next one.
        site(u"/api/voice/rooms/%1/mute"_s.arg(id), { { "account", "bob" }, { "target", "alice" } });
        siteKnob(u"/api/voice/rooms/*"_s, u"delay"_s, { { "ms", 600 } });
        p.chatInput()->setText(u"最后一句"_s);
        p.button(p.roomPane(), u"发送"_s)->click();
        siteKnob(u"/api/voice/rooms/%1/state"_s.arg(id), u"delay"_s, { { "ms", 2500 } });
        page.fetchRoomState();
        QElapsedTimer asked;
        asked.start();
        p.button(p.roomPane(), u"离开房间"_s)->click();
        const QString other = createRoomAs(u"cat"_s, u"另一间"_s);
        QVERIFY(joinThroughPage(page, other));
        QVERIFY2(asked.elapsed() < 2000, "joined the next room only after the left room's answer");
        QTest::qWait(3000 - int(asked.elapsed()));
        for (int i = 0; i < p.chat()->count(); ++i)
            QVERIFY(!p.chat()->item(i)->text().contains(u"最后一句"_s));
        QVERIFY(page.isInRoom());
        QVERIFY(p.title()->text().contains(other));
    }

    // A second member in the same room: a bare qzvvoice joined with the game
    // site's ticket. Seats, speaking, the microphone and the host's mute show
    // on the page and in the other voice process; the host's leave ends the
    // room for the other member too.
    void secondMemberInTheRoom()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoom(page);
        QVERIFY(!id.isEmpty());
        const QString channel = u"qzvv_"_s + id;

        QVERIFY(seatBob(page, id, 1));
        QCOMPARE(p.seats()[1]->nickname, u"鲍勃"_s);
        const QString ticket = site(u"/api/voice/auth-buffer"_s, { { "room_id", channel }, { "account", "bob" } })
                                   .second.value("authbuffer")
                                   .toString();
        QVERIFY(ticket.startsWith(u"eyJ"_s));
        Peer bob;
        QVERIFY(bob.start(QStringLiteral(QZVVOICE_BIN), {}));
        bob.send({ { "cmd", "enter" }, { "room", channel }, { "token", ticket } });
        QTRY_VERIFY_WITH_TIMEOUT(bob.out.contains(R"({"ev":"join_result","ok":true})"), kWaitMs);

        // Bob on his seat, speaking: the page's seat pulses.
        bob.send({ { "cmd", "mic" }, { "on", true } });
        speakers(channel, { "bob" });
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[1]->speaking, kWaitMs);

        // Alice on a seat with her microphone on: bob's process hears of it.
        if (page.ownSeat() < 0) {
            p.seats()[0]->onClick(0);
            QTRY_COMPARE(page.ownSeat(), 0);
        }
        p.mic()->click();
        QCOMPARE(p.mic()->text(), u"静音自己"_s);
        speakers(channel, { "alice" });
        const QByteArray aliceHeard
            = QByteArray(R"("peers":{")") + voicetest::openIdOf(u"alice"_s).toLatin1() + "\":40}";
        QTRY_VERIFY2_WITH_TIMEOUT(bob.out.contains(aliceHeard), bob.out.constData(), kWaitMs);

        // The host mutes bob: his process is forbidden, his seat shows it.
        page.hostAction(u"mute"_s, u"bob"_s);
        QTRY_VERIFY_WITH_TIMEOUT(bob.out.contains(R"({"ev":"forbid_changed","on":true})"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[1]->muted, kWaitMs);

        // The host leaves: the room is gone for bob as well.
        p.button(p.roomPane(), u"离开房间"_s)->click();
        QCOMPARE(p.stack->currentIndex(), 0);
        QTRY_COMPARE(
            site(u"/api/voice/rooms/%1/state"_s.arg(id), { { "account", "bob" }, { "chat_since", 0 } }).first, 404);
        QVERIFY(bob.finish());
    }

    // The GME engine with a second member: the page joins through the SDK, a
    // bare SDK member (gmepeer) joins the same room; his seat and speaking
    // show on the page, and the host's mute reaches his SDK as a forbidden
    // microphone.
    void secondMemberThroughTheSdk()
    {
        service->setState(u"gamesite"_s, { { "voice", QJsonObject { { "ticket_form", "gme" } } } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoom(page);
        QVERIFY(!id.isEmpty());
        QVERIFY(!GmeClient::instance()->processEngineActive());
        const QString channel = u"qzvv_"_s + id;
        const QString sdkRoom = u"gme:"_s + channel;
        const QString bobId = voicetest::openIdOf(u"bob"_s);

        Peer bob;
        QVERIFY(
            bob.start(QStringLiteral(GMEPEER_BIN), { vtq::sec::gmeAppId(), vtq::sec::gmeAuthKey(), bobId, channel }));
        // A sanitizer build of the peer takes seconds to load and join.
        QTRY_COMPARE_WITH_TIMEOUT(
            service->state(u"voice"_s).value("rooms").toObject().value(sdkRoom).toArray().size(), 2, kWaitMs);
        QVERIFY(seatBob(page, id, 1));
        QVERIFY(!p.seats()[1]->speaking);
        bob.send("mic on");
        speakers(sdkRoom, { bobId });
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[1]->speaking, kWaitMs);

        page.hostAction(u"mute"_s, u"bob"_s);
        const QByteArray forbidden = "\\\"OperateValue\\\":true,\\\"ReceiverID\\\":\\\"" + bobId.toLatin1() + "\\\"";
        QTRY_VERIFY2_WITH_TIMEOUT(bob.out.contains(forbidden), bob.out.constData(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[1]->muted, kWaitMs);

        p.button(p.roomPane(), u"离开房间"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            service->state(u"voice"_s).value("rooms").toObject().value(sdkRoom).toArray().size(), 1, kWaitMs);
        QVERIFY(bob.finish());
    }

    // A second launcher in the room: bob's own page, in a process of its own
    // with its own voice process, joins alice's room. Seats, speaking, chat
    // and the host's mute, unseat and kick show on both launchers.
    void secondLauncherInTheRoom()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoom(page);
        QVERIFY(!id.isEmpty());
        Peer bob;
        QVERIFY(bob.start(QStringLiteral(VOICEPAGEPEER_BIN), { service->address(u"gamesite"_s), u"bob"_s }));
        const auto bobSees = [&bob](const char* key) { return bob.lastReport().value(key); };
        const auto bobChat = [&] { return bobSees("chat").toArray().toVariantList(); };
        bob.send("join " + id.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("status").toString(), kConnected, kWaitMs);
        QCOMPARE(bobSees("seats").toArray().at(0).toString(), u"alice"_s);

        // Bob takes a seat and talks: alice sees him there, speaking.
        bob.send("seat 2");
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("seat").toInt(), 2, kWaitMs);
        page.fetchRoomState();
        QTRY_COMPARE_WITH_TIMEOUT(p.seats()[2]->account, u"bob"_s, kWaitMs);
        bob.send("mic");
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("mic").toString(), u"静音自己"_s, kWaitMs);
        speakers(u"qzvv_"_s + id, { "bob" });
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[2]->speaking, kWaitMs);

        // Chat both ways, markup shown as written.
        const int before = p.chat()->count();
        p.chatInput()->setText(u"<b>欢迎</b>"_s);
        p.button(p.roomPane(), u"发送"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.chat()->count(), before + 1, kWaitMs);
        bob.send("say 谢谢 <i>alice</i>");
        QTRY_VERIFY_WITH_TIMEOUT(bobChat().contains(u"bob：谢谢 <i>alice</i>"_s), kWaitMs);
        bob.send("poll");
        QTRY_VERIFY_WITH_TIMEOUT(bobChat().contains(u"alice：<b>欢迎</b>"_s), kWaitMs);
        page.fetchRoomState();
        QTRY_COMPARE_WITH_TIMEOUT(p.chat()->item(p.chat()->count() - 1)->text(), u"bob：谢谢 <i>alice</i>"_s, kWaitMs);

        // The host mutes bob: his launcher is told through his voice process,
        // and his seat shows it on both sides.
        page.hostAction(u"mute"_s, u"bob"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("status").toString(), u"房主禁言了你的麦克风"_s, kWaitMs);
        QCOMPARE(bobSees("mic").toString(), u"开麦发言"_s);
        QTRY_VERIFY_WITH_TIMEOUT(p.seats()[2]->muted, kWaitMs);
        bob.send("poll");
        QTRY_VERIFY_WITH_TIMEOUT(bobSees("muted").toArray().at(2).toBool(), kWaitMs);

        // Unseated, bob listens again; removed, his launcher is back on the list.
        page.hostAction(u"unseat"_s, u"bob"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!p.seats()[2]->occupied, kWaitMs);
        bob.send("poll");
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("seat").toInt(), -1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bobChat().contains(u"bob 被抱回观众席"_s), kWaitMs);
        page.hostAction(u"kick"_s, u"bob"_s);
        QTRY_COMPARE_WITH_TIMEOUT(p.listenerBar()->text(), u"旁听 · 0 人 ▾"_s, kWaitMs);
        bob.send("poll");
        QTRY_COMPARE_WITH_TIMEOUT(bobSees("notice").toString(), u"你已被房主请出房间，30 分钟内无法再进入"_s, kWaitMs);
        QVERIFY(!bobSees("inRoom").toBool());
        bob.send("quit");
        QVERIFY(bob.finish());
    }

    // What the host does reaches the member: his poll of the room (what his
    // launcher reads) carries the host's chat line, loses his seat on
    // "unseat" and is refused after "kick", and he cannot come back.
    void hostActionsOnTheMembersSide()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoomWithBob(page, 3);
        QVERIFY(!id.isEmpty());
        const auto bobPoll = [&] {
            return site(u"/api/voice/rooms/%1/state"_s.arg(id), { { "account", "bob" }, { "chat_since", 0 } });
        };
        const auto bobSeat = [&] {
            const QJsonArray seats = bobPoll().second.value("room").toObject().value("seats").toArray();
            for (int i = 0; i < seats.size(); ++i) {
                if (seats[i].toObject().value("account").toString() == u"bob"_s)
                    return i;
            }
            return -1;
        };
        const auto bobChat = [&] {
            QStringList lines;
            for (const QJsonValue& line : bobPoll().second.value("chat").toArray())
                lines << line.toObject().value("account").toString() + u"|"_s
                        + line.toObject().value("text").toString();
            return lines;
        };
        QCOMPARE(bobSeat(), 3);

        p.chatInput()->setText(u"<b>欢迎</b> 鲍勃"_s);
        p.button(p.roomPane(), u"发送"_s)->click();
        QTRY_VERIFY(bobChat().contains(u"alice|<b>欢迎</b> 鲍勃"_s));

        page.hostAction(u"unseat"_s, u"bob"_s);
        QTRY_COMPARE(bobSeat(), -1);
        QTRY_VERIFY(bobChat().contains(u"|鲍勃 被抱回观众席"_s));
        QCOMPARE(bobPoll().first, 200);

        page.hostAction(u"kick"_s, u"bob"_s);
        QTRY_COMPARE(bobPoll().first, 403);
        const auto again
            = site(u"/api/voice/rooms/%1/join"_s.arg(id), { { "account", "bob" }, { "nickname", "鲍勃" } });
        QCOMPARE(again.first, 403);
        QCOMPARE(again.second.value("detail").toString(), u"你已被房主请出房间，30 分钟内无法再进入"_s);
        QTRY_COMPARE(p.listenerBar()->text(), u"旁听 · 0 人 ▾"_s);
    }

    // The host's seat menu still open when the room ends: what is chosen
    // then asks nothing of the site, whose room is gone.
    void hostMenuOutlivesTheRoom()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoomWithBob(page, 2);
        QVERIFY(!id.isEmpty());
        page.resize(900, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const auto unseats = [&] {
            return requestsTo(u"/api/voice/rooms/%1/unseat"_s.arg(id)) + requestsTo(u"/api/voice/rooms//unseat"_s);
        };

        bool shown = false;
        voicetest::onNextPopup(this, [&](QMenu* menu) {
            shown = true;
            page.forceLeaveRoom();
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QCOMPARE(menu->activeAction()->text(), u"抱回观众席"_s);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(p.seats()[2], Qt::LeftButton);
        QTRY_VERIFY(shown);
        QTest::qWait(300);
        QCOMPARE(unseats(), 0);
    }

    // The system's session ends while the player sits in a room: no close
    // comes, and the process is ended right after the handler returns, so
    // the leave has reached the site by then, as it does on a close.
    void sessionEndLeavesTheRoom()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.setAccount(u"alice"_s);
        const QString id = joinBobsRoom(page, u"会话"_s);
        QVERIFY(!id.isEmpty());
        p.seats()[5]->onClick(5);
        QTRY_COMPARE(page.ownSeat(), 5);
        const QString leave = u"/api/voice/rooms/%1/leave"_s.arg(id);
        QCOMPARE(receivedWithoutEvents().count(leave), 0);

        // Long, so a slow machine still shows the leave; answered, the wait
        // ends at once.
        VoiceRoomPage::setSessionEndWaitForTest(kWaitMs);
        const auto restore = qScopeGuard([] { VoiceRoomPage::setSessionEndWaitForTest(0); });
        // The manager is Qt's own and cannot be made here; the page never
        // reads it.
        alignas(QSessionManager) char manager[sizeof(QSessionManager)] {};
        emit qGuiApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(manager));
        QCOMPARE(receivedWithoutEvents().count(leave), 1);
        QVERIFY(!page.isInRoom());
        const QJsonArray seats = roomState(id).value("seats").toArray();
        for (const QJsonValue& seat : seats)
            QVERIFY2(!QJsonDocument(seat.toObject()).toJson().contains("alice"), QJsonDocument(seats).toJson());

        // Out of a room, a session end sends nothing.
        emit qGuiApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(manager));
        QCOMPARE(receivedWithoutEvents().count(leave), 1);
    }

    // Host actions: the result shows at once; anyone else is refused.
    void hostActions()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        const QString id = hostRoomWithBob(page, 2);
        QVERIFY(!id.isEmpty());

        const int polls = requestsTo(u"/api/voice/rooms/%1/state"_s.arg(id));
        page.hostAction(u"mute"_s, u"bob"_s);
        QTRY_VERIFY(p.seats()[2]->muted);
        QCOMPARE(requestsTo(u"/api/voice/rooms/%1/state"_s.arg(id)), polls + 1);
        page.hostAction(u"mute"_s, u"bob"_s);
        QTRY_VERIFY(!p.seats()[2]->muted);
        page.hostAction(u"unseat"_s, u"bob"_s);
        QTRY_VERIFY(!p.seats()[2]->occupied);
        QTRY_COMPARE(p.listenerBar()->text(), u"旁听 · 1 人 ▾"_s);
        page.hostAction(u"kick"_s, u"bob"_s);
        QTRY_COMPARE(p.listenerBar()->text(), u"旁听 · 0 人 ▾"_s);

        siteKnob(u"/api/voice/rooms/*"_s, u"fail"_s, { { "status", 403 } });
        page.hostAction(u"kick"_s, u"bob"_s);
        QTRY_COMPARE(p.status()->text(), u"只有房主可以操作"_s);
        page.hostAction(u"kick"_s, u"nobody"_s);
        QTRY_COMPARE(p.status()->text(), u"操作失败（404）"_s);
    }
};

QTEST_MAIN(TestVoiceRoomPage)
#include "tst_voiceroompage.moc"
