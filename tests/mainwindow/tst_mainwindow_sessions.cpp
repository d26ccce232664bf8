// Two main windows in one process, through the dev hub and the stand-in mesh:
// one hosts from the lobby, the other finds the session and joins, both get
// their room windows, the host edits the note, a friend enters a private
// room by its key, a lost join can be retried, the play time goes out in
// whole minutes, and leaving removes the room, also by closing the launcher
// while the hub is busy or slow to answer.
#include "../fakes/easytier/MeshProtocol.h"
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "SignedInWindow.h"
#include "base/AppClosing.h"
#include "base/AppConfig.h"
#include "base/Clock.h"
#include "gamelink/GameLink.h"
#include "hub/StatsUploader.h"
#include "lan/GameSession.h"
#include "lan/RoomSession.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubRoomWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestMainWindowSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<MeshWorld> mesh;

    // A signed-in window of a fresh account on its own machine id and ports.
    quint16 lastPort = 0;

    std::unique_ptr<MainWindow> window() { return signedInWindow(*hub, *mesh, lastPort); }

    int sentMinutes()
    {
        const QString body = hub->last(u"/api/wallet/playtime"_s, u"POST"_s).value(u"body"_s).toString();
        return QJsonDocument::fromJson(body.toUtf8()).object().value(u"minutes"_s).toInt(-1);
    }

    static bool waitState(MainWindow& w, GameSession::State state)
    {
        return QTest::qWaitFor([&] { return w.gameSessionForTest()->state() == state; }, kWait);
    }

    // Hosts a user-described game from the lobby.
    bool hostCustom(MainWindow& w, const QString& name)
    {
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
        w.openSessionLobby();
        if (!QTest::qWaitFor([&] { return w.currentGameId() == u"custom"_s; }, kWait))
            return false;
        testui::onNextModal(this, [name](QWidget* dialog) {
            dialog->findChildren<QLineEdit*>(u"noteEdit"_s).first()->setText(name);
            buttonNamed(dialog, u"确定"_s)->click();
        });
        w.hostGame();
        return QTest::qWaitFor(
                   [&] {
                       const int state = w.gameSessionForTest()->state();
                       return state == GameSession::Connected || state == GameSession::Error;
                   },
                   kWait)
            && w.gameSessionForTest()->state() == GameSession::Connected;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        hub = std::make_unique<HubWorld>();
        QVERIFY2(hub->isReady(), qPrintable(hub->error()));
        mesh = std::make_unique<MeshWorld>();
        QVERIFY(mesh->isReady());
    }

    void cleanupTestCase()
    {
        Clock::resetForTest();
        mesh.reset();
        hub.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void hostSeenJoinedAndLeft()
    {
        auto host = window();
        QVERIFY(host);
        QVERIFY(hostCustom(*host, u"红色警戒"_s));
        const QString id = host->gameSessionForTest()->creds.sessionId;
        QVERIFY(!id.isEmpty());
        QVERIFY(host->roomWindowForTest());
        QVERIFY(host->roomStackForTest()->isVisible());
        // The host's own row is marked as its own.
        QListWidget* hostList = host->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(hostList, id) >= 0, kWait);
        QListWidgetItem* own = hostList->item(rowOf(hostList, id));
        QVERIFY(own->data(Qt::UserRole + 5).toBool());
        QCOMPARE(own->data(Qt::UserRole + 4).toInt(), -2);
        QVERIFY(own->text().startsWith(u"红色警戒 · #%1"_s.arg(id)));

        auto joiner = window();
        QVERIFY(joiner);
        joiner->openSessionLobby();
        QListWidget* list = joiner->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, id) >= 0, kWait);
        QVERIFY(!list->item(rowOf(list, id))->data(Qt::UserRole + 5).toBool());
        list->setCurrentRow(rowOf(list, id));
        joiner->joinSelectedSession();
        QVERIFY(waitState(*joiner, GameSession::Connected));
        QCOMPARE(joiner->gameSessionForTest()->creds.sessionId, id);
        QVERIFY(joiner->roomWindowForTest());
        QVERIFY(AppConfig::loadRecentRooms().contains(id));

        // The host's note reaches the lobby.
        testui::onNextModal(this, [](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(u"noteEdit"_s)->setText(u"缺一人"_s);
            buttonNamed(dialog, u"确定"_s)->click();
        });
        host->editSessionNote();
        QTRY_VERIFY_WITH_TIMEOUT(showsText(host->lobbyWindowForTest(), u"备注已更新"_s), kWait);
        QVERIFY(showsText(host->roomStackForTest(), u"备注已更新"_s));
        joiner->refreshSessions(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            rowOf(list, id) >= 0 && list->item(rowOf(list, id))->text().contains(u"缺一人"_s), kWait);

        // Leaving removes the room window and the node.
        QPointer<ClubRoomWindow> room = joiner->roomWindowForTest();
        joiner->leaveMainSession();
        QVERIFY(waitState(*joiner, GameSession::Idle));
        QTRY_VERIFY_WITH_TIMEOUT(!room, kWait);
        QVERIFY(!joiner->roomStackForTest()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(joiner->lobbyStatusForTest()->text(), QString(), kWait);
    }

    // A notice of the session while only the room is open shows in the room.
    void sessionNoticeShowsInTheRoom()
    {
        auto host = window();
        QVERIFY(host);
        QVERIFY(hostCustom(*host, u"魔兽争霸"_s));
        const QString id = host->gameSessionForTest()->creds.sessionId;
        host->lobbyWindowForTest()->close();
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions/%1/heartbeat"_s.arg(id) },
            { u"status"_s, 401 }, { u"body"_s, QJsonObject { { u"detail"_s, u"taken"_s } } } }));
        host->gameSessionForTest()->onHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(
            showsText(host->roomStackForTest(), u"这一局的身份在别的窗口或设备使用了，正在尝试恢复"_s), kWait);
        host->leaveMainSession();
        QVERIFY(waitState(*host, GameSession::Idle));
    }

    // A host whose node cannot start leaves the session the hub just made;
    // with nothing left to leave, the lobby offers a new start.
    void failedHostLeavesTheHub()
    {
        AppConfig config = playerConfig(hub->base(), *mesh, lastPort);
        config.easyTierPath = app->path() + u"/missing/easytier-core"_s;
        MainWindow w(config);
        w.enterMainPage();
        QString user;
        const QString token = hub->signUp(&user);
        QVERIFY(!token.isEmpty());
        w.onAuthSucceeded(token, user, user, 1, 0, 0, false);
        // This player's leaves: windows of earlier cases leave their
        // sessions too, as they go.
        const auto leaves = [this, &token] {
            int n = 0;
            static const QRegularExpression leavePath(u"^/api/sessions/[0-9]+/leave$"_s);
            for (const QJsonValue& v : hub->service().received(u"hub"_s)) {
                const QJsonObject r = v.toObject();
                n += leavePath.match(r.value(u"path"_s).toString()).hasMatch()
                        && r.value(u"headers"_s).toObject().value(u"authorization"_s).toString() == u"Bearer "_s + token
                    ? 1
                    : 0;
            }
            return n;
        };
        QVERIFY(!hostCustom(w, u"星际争霸"_s));
        QCOMPARE(w.gameSessionForTest()->state(), GameSession::Error);
        QLabel* status = w.lobbyStatusForTest();
        QCOMPARE(status->text(), u"联机组件不完整，请联系给您装软件的人"_s);
        QVERIFY(status->isVisible());
        // Whoever installed the program mends it, not the same attempt
        // again; the line below the reason does not say it a second time.
        QVERIFY(!shownButton(w.lobbyWindowForTest(), u"重试"_s));
        QVERIFY(!w.lobbyRetryForTest());
        // Nothing was ever joined: nothing was cut off either.
        QCOMPARE(w.stateLabelForTest()->text(), u"主局：未入局"_s);
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QTest::qWait(100); // the row is laid out again for its new text
            QVERIFY(w.lobbyWindowForTest()->grab().save(dir + u"/lobby-component-missing.png"_s));
        }
        QTRY_COMPARE_WITH_TIMEOUT(leaves(), 1, kWait);
        QVERIFY(w.gameSessionForTest()->creds.sessionId.isEmpty());
        QVERIFY(!shownButton(w.lobbyWindowForTest(), u"离开主局"_s));
        QVERIFY(shownButton(w.lobbyWindowForTest(), u"开一局"_s)->isEnabled());
    }

    // A failed 私域组网 attempt's red error on the status line gives way to
    // a game started afterwards.
    void meshErrorGivesWayToTheGame()
    {
        auto w = window();
        QVERIFY(w);
        auto* line = w->findChild<QLabel*>(u"statusLabel"_s);
        QVERIFY(line);
        w->openSessionLobby();
        QTRY_VERIFY_WITH_TIMEOUT(w->findChild<QLabel*>(u"netInfo"_s), kWait);
        w->roomSessionForTest()->joinByKey(u"123"_s);
        QCOMPARE(w->roomSessionForTest()->state(), RoomSession::Error);
        QVERIFY2(line->text().contains(u"私域组网号是 8 位数字，请检查输入"_s), qPrintable(line->text()));
        emit GameLink::instance()->gameLaunched();
        QVERIFY2(!line->text().contains(u"私域组网号"_s), qPrintable(line->text()));
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            w->show();
            QVERIFY(w->grab().save(dir + u"/main-status-after-game.png"_s));
        }
    }

    // 离开主局 stands for a session the player holds, also after its node
    // died; a join the hub refused holds none.
    void leaveOnlyWhatIsHeld()
    {
        auto host = window();
        QVERIFY(host);
        QVERIFY(hostCustom(*host, u"英雄连"_s));
        const QString id = host->gameSessionForTest()->creds.sessionId;

        auto joiner = window();
        QVERIFY(joiner);
        joiner->openSessionLobby();
        QListWidget* list = joiner->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, id) >= 0, kWait);
        list->setCurrentRow(rowOf(list, id));
        QVERIFY(hub->knob(
            { { u"action"_s, u"fail"_s }, { u"path"_s, u"/api/sessions/%1/join"_s.arg(id) }, { u"status"_s, 503 } }));
        joiner->joinSelectedSession();
        QVERIFY(waitState(*joiner, GameSession::Error));
        QVERIFY(!shownButton(joiner->lobbyWindowForTest(), u"离开主局"_s));
        QVERIFY(shownButton(joiner->lobbyWindowForTest(), u"加入主局"_s)->isEnabled());
        QCOMPARE(joiner->stateLabelForTest()->text(), u"主局：未入局"_s);

        // The host's node dies: the session is still the host's to leave.
        QProcess* node = nullptr;
        for (QProcess* p : host->gameSessionForTest()->findChildren<QProcess*>()) {
            if (p->program().endsWith(QFileInfo(MeshWorld::corePath()).fileName()))
                node = p;
        }
        QVERIFY(node);
        node->kill();
        QVERIFY(waitState(*host, GameSession::Error));
        QCOMPARE(host->stateLabelForTest()->text(), u"主局：已断开"_s);
        QPushButton* leave = shownButton(host->lobbyWindowForTest(), u"离开主局"_s);
        QVERIFY(leave);
        leave->click();
        QCOMPARE(host->gameSessionForTest()->state(), GameSession::Idle);
        QVERIFY(!shownButton(host->lobbyWindowForTest(), u"离开主局"_s));
    }

    // Closing the launcher leaves the session on the hub before the launcher
    // is gone: also while the hub leaves six other requests of the launcher
    // unanswered, and while it answers the leave later than the close's
    // former fixed moment for it (1.2 s). Otherwise the hub lists the player
    // in the session until the heartbeats run out.
    void closeLeavesTheSession_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("hub busy with six other requests") << true << 0;
        QTest::newRow("hub slow to answer the leave") << false << 1800;
    }

    void closeLeavesTheSession()
    {
        QFETCH(bool, busy);
        QFETCH(int, answerAfterMs);
        auto host = window();
        QVERIFY(host);
        QVERIFY(hostCustom(*host, u"帝国时代"_s));
        const SessionCredentials held = host->gameSessionForTest()->creds;
        const auto listsThePlayer = [&] {
            for (const QJsonValue& s : hub->service().state(u"hub"_s)[u"sessions"_s][u"sessions"_s].toArray()) {
                for (const QJsonValue& m : s[u"members"_s].toArray()) {
                    if (s[u"id"_s].toVariant().toString() == held.sessionId
                        && m[u"member_token"_s].toString() == held.memberToken && m[u"active"_s].toBool())
                        return true;
                }
            }
            return false;
        };
        QVERIFY(listsThePlayer());
        QObject others;
        if (busy) {
            QVERIFY(hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/busy"_s }, { u"count"_s, -1 } }));
            for (int i = 0; i < 6; ++i)
                (new StatsUploader(hub->base(), &others))
                    ->getJson(u"/api/busy"_s, QString(), [](bool, int, const QJsonDocument&) {});
            QTRY_COMPARE_WITH_TIMEOUT(hub->requests(u"/api/busy"_s).size(), 6, kWait);
        } else {
            QVERIFY(hub->knob({ { u"action"_s, u"delay"_s },
                { u"path"_s, u"/api/sessions/%1/leave"_s.arg(held.sessionId) }, { u"ms"_s, answerAfterMs } }));
        }

        QSignalSpy answered(host->gameSessionForTest(), &GameSession::hubLeaveAnswered);
        // The wait for the hub serves the window system's close requests:
        // a second one (the player clicking again, the system shutting
        // down) must not run the teardown again inside the first.
        static int closesLogged;
        closesLogged = 0;
        static QtMessageHandler previous;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(u"关闭登录器"_s))
                ++closesLogged;
            previous(type, context, text);
        });
        const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previous); });
        bool secondAccepted = true;
        bool secondSent = false;
        QTimer::singleShot(answerAfterMs / 3, host.get(), [&] {
            QCloseEvent second;
            QCoreApplication::sendEvent(host.get(), &second);
            secondAccepted = second.isAccepted();
            secondSent = true;
        });
        QVERIFY(host->close());
        QVERIFY(AppClosing::resetForTest());
        QVERIFY(secondSent);
        QVERIFY2(!secondAccepted, "a close during the close was taken as a close of its own");
        QCOMPARE(closesLogged, 1);
        QCOMPARE(answered.size(), 1);
        QVERIFY(answered.first().at(0).toBool());
        // What the application does next: the window goes, and with it
        // whatever of its own is still on the way.
        host.reset();
        QVERIFY(!listsThePlayer());
    }

    // Creating a private room shows its key once, split in halves, and
    // keeps it for the history menu; leaving hides it.
    void privateRoomKey()
    {
        auto w = window();
        QVERIFY(w);
        w->openSessionLobby();
        w->openMeshPanel();
        QPushButton* create = nullptr;
        QPushButton* leave = nullptr;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->text() == u"创建私域组网"_s)
                create = b;
            if (b->text() == u"离开私域组网"_s)
                leave = b;
        }
        QVERIFY(create && leave);
        create->click();
        QVERIFY(!create->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(leave->isVisible(), kWait);
        auto* keyBig = w->findChild<QLabel*>(u"keyBig"_s);
        const QString key = w->findChild<QLineEdit*>(u"keyEdit"_s)->text();
        QCOMPARE(key.size(), 8);
        QVERIFY(keyBig->isVisible());
        QCOMPARE(keyBig->text(), u"私域组网号  %1 %2    （已复制，发给朋友）"_s.arg(key.left(4), key.right(4)));
        QCOMPARE(AppConfig::loadRecentMeshKeys().value(0), key);
        auto* netInfo = w->findChild<QLabel*>(u"netInfo"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                w->roomSessionForTest()->requestPeerCheck();
                QTest::qWait(500);
                return netInfo->text().startsWith(u"私域组网里现在有 1 人（含自己）"_s);
            },
            kWait));
        leave->click();
        QVERIFY(!keyBig->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled() && !leave->isVisible(), kWait);
    }

    // The panel is a window over the main window's status line: a room the
    // hub will not make says why in the panel itself, as the hub wrote it.
    void privateRoomRefusedInThePanel()
    {
        auto w = window();
        QVERIFY(w);
        w->openSessionLobby();
        w->openMeshPanel();
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/rooms"_s }, { u"method"_s, u"POST"_s },
            { u"status"_s, 429 }, { u"body"_s, QJsonObject { { u"detail"_s, u"<b>慢一点</b>"_s } } } }));
        buttonNamed(w.get(), u"创建私域组网"_s)->click();
        auto* netInfo = w->findChild<QLabel*>(u"netInfo"_s);
        QTRY_COMPARE_WITH_TIMEOUT(netInfo->text(), u"创建私域组网失败：<b>慢一点</b>"_s, kWait);
        QVERIFY(netInfo->isVisible());
        QCOMPARE(netInfo->textFormat(), Qt::PlainText);
        QVERIFY(netInfo->property("err").toBool());
        QVERIFY(buttonNamed(w.get(), u"创建私域组网"_s)->isEnabled());
    }

    // A friend joins the private room with its key: both see two members,
    // the host keeps the address it asked for and the friend takes the next
    // one of its subnet, with no automatic rejoin on either side.
    void privateRoomOfTwo()
    {
        const auto meshInfo = [](MainWindow& w, const QString& text) {
            auto* netInfo = w.findChild<QLabel*>(u"netInfo"_s);
            return QTest::qWaitFor(
                [&] {
                    w.roomSessionForTest()->requestPeerCheck();
                    QTest::qWait(500);
                    return netInfo->text() == text;
                },
                kWait);
        };
        auto host = window();
        QVERIFY(host);
        host->openSessionLobby();
        host->openMeshPanel();
        RoomSession* hostRoom = host->roomSessionForTest();
        // The two windows share one settings store, where two players'
        // machines have one each. Until the friend's node runs, no route
        // query answers, so the host's peer checks remember no address where
        // the friend's launcher looks for its own.
        qputenv(fakemesh::kCliMode, "hang");
        QSignalSpy hostStates(hostRoom, &RoomSession::stateChanged);
        buttonNamed(host.get(), u"创建私域组网"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return hostRoom->state() == RoomSession::Connected; }, kWait));
        const QString key = host->findChild<QLineEdit*>(u"keyEdit"_s)->text();

        auto guest = window();
        QVERIFY(guest);
        guest->openSessionLobby();
        guest->openMeshPanel();
        guest->findChild<QLineEdit*>(u"keyEdit"_s)->setText(key);
        RoomSession* guestRoom = guest->roomSessionForTest();
        QSignalSpy guestStates(guestRoom, &RoomSession::stateChanged);
        buttonNamed(guest.get(), u"进入私域组网"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return guestRoom->state() == RoomSession::Connected; }, kWait));
        qunsetenv(fakemesh::kCliMode);

        QVERIFY(meshInfo(*host, u"私域组网里现在有 2 人（含自己）　本机 IP 10.24.0.1"_s));
        QVERIFY(meshInfo(*guest, u"私域组网里现在有 2 人（含自己）　本机 IP 10.24.0.2"_s));
        QVERIFY(meshInfo(*host, u"私域组网里现在有 2 人（含自己）　本机 IP 10.24.0.1"_s));
        // Each went once through joining to connected.
        QCOMPARE(hostStates.size(), 2);
        QCOMPARE(guestStates.size(), 2);
        buttonNamed(guest.get(), u"离开私域组网"_s)->click();
        buttonNamed(host.get(), u"离开私域组网"_s)->click();
        QCOMPARE(hostRoom->state(), RoomSession::Idle);
    }

    // A session that is gone: the lobby says so, and the retry asks again
    // for the same session.
    void lostJoinRetriesTheSameAttempt()
    {
        auto joiner = window();
        QVERIFY(joiner);
        joiner->openSessionLobby();
        // The lobby's first catalogue and list replace its status row when
        // they come, so the join starts once they are in.
        QTRY_VERIFY_WITH_TIMEOUT(
            joiner->gameFilterForTest()->count() > 0 && joiner->lobbyStatusForTest()->text().isEmpty(), kWait);
        testui::onNextModal(this, [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "accept"); });
        joiner->joinByRoomNumber(u"987654"_s);
        QVERIFY(waitState(*joiner, GameSession::Error));
        QLabel* status = joiner->lobbyStatusForTest();
        QVERIFY(status->property("err").toBool());
        QVERIFY(!status->text().isEmpty());
        QVERIFY(joiner->hasSessionAttemptForTest());
        const QString path = u"/api/sessions/987654/join"_s;
        QCOMPARE(hub->requests(path, u"POST"_s).size(), 1);
        QVERIFY(joiner->lobbyRetryForTest());
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(path, u"POST"_s).size(), 2, kWait);
        QVERIFY(waitState(*joiner, GameSession::Error));
        QVERIFY(joiner->roomWindowForTest() == nullptr);
    }

    // The room's close reports the whole minutes spent in the session, at
    // most 240, and nothing under one minute.
    void playTimeInWholeMinutes()
    {
        auto host = window();
        QVERIFY(host);
        const qint64 start = Clock::nowMSecs();
        QVERIFY(Clock::setNowForTest(start));
        QVERIFY(hostCustom(*host, u"帝国时代"_s));
        const QString playtime = u"/api/wallet/playtime"_s;
        const auto closeRoom = [&](qint64 afterMs) {
            QVERIFY(Clock::setNowForTest(start + afterMs));
            ClubRoomWindow* room = host->roomWindowForTest();
            QVERIFY(room);
            emit room->closed();
        };
        closeRoom(30 * 1000);
        QTest::qWait(300);
        QCOMPARE(hub->requests(playtime, u"POST"_s).size(), 0);

        // A new room for the same session counts from its Connected state.
        host->leaveMainSession();
        QVERIFY(waitState(*host, GameSession::Idle));
        QVERIFY(Clock::setNowForTest(start));
        QVERIFY(hostCustom(*host, u"帝国时代"_s));
        closeRoom(7 * 60000 + 59000);
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(playtime, u"POST"_s).size(), 1, kWait);
        QCOMPARE(sentMinutes(), 7);

        host->leaveMainSession();
        QVERIFY(waitState(*host, GameSession::Idle));
        QVERIFY(Clock::setNowForTest(start));
        QVERIFY(hostCustom(*host, u"帝国时代"_s));
        closeRoom(10 * 3600 * 1000);
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(playtime, u"POST"_s).size(), 2, kWait);
        QCOMPARE(sentMinutes(), 240);
        Clock::resetForTest();
        host->leaveMainSession();
        QVERIFY(waitState(*host, GameSession::Idle));
    }
};

QTEST_MAIN(TestMainWindowSessions)
#include "tst_mainwindow_sessions.moc"
