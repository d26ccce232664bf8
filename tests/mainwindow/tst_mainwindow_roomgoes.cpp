// The room of a joined session goes away under the player, by the end of the
// hub sign-in or by the end of the session, while something opened from it
// is on screen: a member's card, the gift question, the host's menu on a
// member, the settings of another game, an invitation. Each goes with the
// room, nothing returns into the room after it went, and nothing acts for it
// afterwards. And the window follows the hub on the room: who hosts and how
// many are in are what the hub last listed, and a session left at the hub's
// refusal is told once the player signs in again.
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "SignedInWindow.h"
#include "base/AppConfig.h"
#include "economy/GiftPanel.h"
#include "hub/AuthClient.h"
#include "lan/GameSession.h"
#include "lan/SessionClient.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubRoomWindow.h"
#include "social/InviteDialog.h"
#include "social/MemberCardDialog.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

enum Opened { Card, GiftQuestion, MemberMenu, GameSwitch, Invite };
enum Ending { Expiry, SessionEnd };

// A game whose switch asks for a map first.
GameAdapter mapGame()
{
    GameAdapter a;
    a.gameId = u"hldm"_s;
    a.title = u"半条命死亡竞赛"_s;
    a.launch.exeName = u"hl.exe"_s;
    a.launch.hostArgs = QStringList { u"+map"_s, u"{map}"_s };
    a.launch.joinArgs = QStringList { u"+connect"_s, u"{host_address}"_s };
    a.launch.maps = { LaunchMap { u"crossfire"_s, u"交火"_s } };
    return a;
}

// What the player has open over the room: a popup menu, a modal dialog, or
// the invitation, which is neither.
QWidget* shownOverRoom(MainWindow& w)
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    for (InviteDialog* invite : w.findChildren<InviteDialog*>()) {
        if (invite->isVisible())
            return invite;
    }
    return nullptr;
}

// Another player in a session through the hub alone: the room lists them,
// though no node of theirs runs.
struct SidePlayer {
    explicit SidePlayer(const QString& hubBase)
        : client(hubBase)
    {
    }
    SessionClient client;
    SessionCredentials creds;
    bool done = false;

    bool await()
    {
        return QTest::qWaitFor([this] { return done; }, kWait) && !creds.memberToken.isEmpty();
    }
};

} // namespace

class TestMainWindowRoomGoes : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<MeshWorld> mesh;
    quint16 lastPort = 0;

    static bool waitState(MainWindow& w, GameSession::State state)
    {
        return QTest::qWaitFor([&] { return w.gameSessionForTest()->state() == state; }, kWait);
    }

    // A signed-in window on the lobby of user-described games, with the map
    // game among its adapters.
    std::unique_ptr<MainWindow> lobbyWindow(QString* user = nullptr, QString* password = nullptr)
    {
        auto w = std::make_unique<MainWindow>(playerConfig(hub->base(), *mesh, lastPort));
        w->enterMainPage();
        QString name;
        const QString token = hub->signUp(&name, password);
        if (token.isEmpty())
            return nullptr;
        w->onAuthSucceeded(token, name, name, 1, 0, 0, false);
        if (user)
            *user = name;
        w->setAdaptersForTest({ mapGame() });
        w->show();
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
        w->openSessionLobby();
        if (!QTest::qWaitFor([&] { return w->currentGameId() == u"custom"_s; }, kWait))
            return nullptr;
        return w;
    }

    bool join(SidePlayer& player, const QString& sessionId)
    {
        player.client.token = hub->signUp();
        player.client.joinSession(sessionId, u"side-%1"_s.arg(sessionId),
            [&player](bool, int, const SessionCredentials& creds, const QString&) {
                player.creds = creds;
                player.done = true;
            });
        return player.await();
    }

    // Another player hosts a session through the hub alone; the window
    // joins it from its lobby.
    bool joinFromLobby(MainWindow& w, SidePlayer& host)
    {
        host.client.token = hub->signUp();
        host.client.createSession(
            u"custom"_s, u"side-host"_s, u"sidehost"_s, QString(),
            [&host](bool, int, const SessionCredentials& creds, const QString&) {
                host.creds = creds;
                host.done = true;
            },
            u"红色警戒"_s);
        if (!host.await())
            return false;
        QListWidget* list = w.sessionListForTest();
        const QString id = host.creds.sessionId;
        if (!QTest::qWaitFor([&] { return rowOf(list, id) >= 0; }, kWait))
            return false;
        list->setCurrentRow(rowOf(list, id));
        w.joinSelectedSession();
        return waitState(w, GameSession::Connected);
    }

    bool leave(SidePlayer& player, const QString& sessionId)
    {
        bool left = false;
        player.client.leaveSession(
            sessionId, player.creds.memberToken, [&left](bool ok, int, const QString&) { left = ok; });
        return QTest::qWaitFor([&left] { return left; }, kWait);
    }

    // Ends the window's hub sign-in from elsewhere; the lobby's own refresh
    // meets the refusal.
    bool expire(MainWindow& w)
    {
        AuthClient other(hub->base());
        bool out = false;
        other.logout(
            w.currentHubToken(), [&](bool, int, const AuthClient::AuthResult&, const QString&) { out = true; });
        return QTest::qWaitFor([&] { return out; }, kWait) && QTest::qWaitFor([&] { return !w.isLoggedIn(); }, kWait);
    }

    // Ends the session on the hub: the guest leaves, then the window's own
    // membership, told from elsewhere; the room's next polls find it gone.
    bool endSession(MainWindow& w, SidePlayer& guest, const QString& id)
    {
        if (!leave(guest, id))
            return false;
        SidePlayer self(hub->base());
        self.client.token = w.currentHubToken();
        self.creds = w.gameSessionForTest()->creds;
        return leave(self, id);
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
        mesh.reset();
        hub.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void openedOverTheRoom_data()
    {
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("ending");
        const QList<std::pair<const char*, int>> openings { { "card", Card }, { "gift question", GiftQuestion },
            { "member menu", MemberMenu }, { "game switch", GameSwitch }, { "invitation", Invite } };
        for (const auto& [name, opened] : openings) {
            QTest::addRow("%s, expiry", name) << opened << int(Expiry);
            QTest::addRow("%s, session end", name) << opened << int(SessionEnd);
        }
    }

    void openedOverTheRoom()
    {
        QFETCH(int, opened);
        QFETCH(int, ending);
        auto w = lobbyWindow();
        QVERIFY(w);
        w->startHostWithNote(u"custom"_s, QString(), u"红色警戒"_s, QString(), QString(), {});
        QVERIFY(waitState(*w, GameSession::Connected));
        const QString id = w->gameSessionForTest()->creds.sessionId;
        SidePlayer guest(hub->base());
        QVERIFY(join(guest, id));
        QPointer<ClubRoomWindow> room = w->roomWindowForTest();
        QVERIFY(room);
        QListWidget* members = room->memberList();
        QTRY_COMPARE_WITH_TIMEOUT(members->count(), 2, kWait);
        QListWidgetItem* guestRow = members->item(0)->data(257).toBool() ? members->item(1) : members->item(0);
        const QPoint guestAt = members->visualItemRect(guestRow).center();

        // Whatever is on screen over the room when it goes, the player then
        // answers as they would: a gift, a yes, the menu's action, the
        // settings confirmed.
        const auto giftsSent = [this] { return hub->requests(u"/api/gifts/send"_s, u"POST"_s).size(); };
        const qsizetype giftsBefore = giftsSent();
        // A window that goes on asking after the answer (where a switched
        // game is installed) must not hold the test up: anything modal then
        // is cancelled.
        QTimer sweep;
        sweep.setInterval(20);
        connect(&sweep, &QTimer::timeout, this, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        QPointer<QWidget> shown;
        QString shownClass;
        bool ended = false;
        bool stayed = false;
        bool done = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (opened == GiftQuestion && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                return;
            shown = shownOverRoom(*w);
            if (!shown)
                return;
            shownClass = QString::fromLatin1(shown->metaObject()->className());
            watch.stop();
            ended = ending == Expiry ? expire(*w) : endSession(*w, guest, id);
            ended = ended && QTest::qWaitFor([&] { return !room; }, kWait);
            stayed = shown && shown->isVisible();
            if (stayed) {
                if (auto* card = qobject_cast<MemberCardDialog*>(shown.data()))
                    shownButton(card, u"礼物"_s)->click();
                else if (auto* box = qobject_cast<QMessageBox*>(shown.data()))
                    box->button(QMessageBox::Yes)->click();
                else if (auto* menu = qobject_cast<QMenu*>(shown.data()))
                    menu->actions().constFirst()->trigger();
                else if (auto* dialog = qobject_cast<QDialog*>(shown.data()))
                    dialog->accept();
            }
            done = true;
            sweep.start();
        });
        watch.start();

        switch (opened) {
        case Card:
            QTest::mouseClick(members->viewport(), Qt::LeftButton, {}, guestAt);
            break;
        case GiftQuestion: {
            w->openGiftPanel(guestRow->data(256).toInt(), guestRow->data(258).toString(), false, id.toLongLong());
            auto* panel = w->findChild<GiftPanel*>();
            QVERIFY(panel);
            QTRY_VERIFY_WITH_TIMEOUT(panel->diamondGrid()->count() > 0, kWait);
            panel->tabWidget()->setCurrentIndex(1);
            panel->diamondGrid()->setCurrentRow(0);
            panel->syncSendState();
            QVERIFY(panel->sendButton()->isEnabled());
            panel->sendButton()->click();
            break;
        }
        case MemberMenu:
            emit members->customContextMenuRequested(guestAt);
            break;
        case GameSwitch: {
            QComboBox* games = room->gameCombo();
            QTRY_VERIFY_WITH_TIMEOUT(games->isEnabled() && games->findData(u"hldm"_s) >= 0, kWait);
            games->setCurrentIndex(games->findData(u"hldm"_s));
            break;
        }
        case Invite:
            shownButton(w->roomStackForTest(), u"邀请好友"_s)->click();
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 3 * kWait);
        QVERIFY(ended);
        QVERIFY2(!stayed, qPrintable(u"still open over the room that went: "_s + shownClass));
        QVERIFY(!room);
        QCOMPARE(w->isLoggedIn(), ending != Expiry);
        // Nothing acted for the room after it went.
        QTest::qWait(300);
        QCOMPARE(giftsSent(), giftsBefore);
        QVERIFY(hub->requests(u"/api/sessions/%1/game"_s.arg(id), u"PATCH"_s).isEmpty());
        auto* panel = w->findChild<GiftPanel*>();
        QVERIFY(!panel || !panel->isVisible());
        QVERIFY(!shownOverRoom(*w));
        if (ending == Expiry)
            leave(guest, id);
        else
            w->leaveMainSession();
    }

    // A joiner whose host went: the hub hands the room on, and the window
    // shows the host's tools and the hub's count of members, not the count of
    // nodes it reaches.
    void hubHandsTheRoomOn()
    {
        auto w = lobbyWindow();
        QVERIFY(w);
        SidePlayer host(hub->base());
        QVERIFY(joinFromLobby(*w, host));
        const QString id = host.creds.sessionId;
        QListWidget* list = w->sessionListForTest();
        QPointer<ClubRoomWindow> room = w->roomWindowForTest();
        QVERIFY(room);
        QWidget* lobby = w->lobbyWindowForTest();

        // Two are in as the hub says, though only this node runs.
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"主局中 · 2 人"_s, kWait);
        QVERIFY(!shownButton(w->roomStackForTest(), u"改备注"_s));
        QVERIFY(!shownButton(lobby, u"改备注"_s));

        QVERIFY(leave(host, id));
        QTRY_VERIFY_WITH_TIMEOUT(shownButton(w->roomStackForTest(), u"改备注"_s), kWait);
        QVERIFY(shownButton(lobby, u"改备注"_s));
        QVERIFY(room->gameCombo()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"主局中 · 1 人"_s, kWait);
        // The room's tools work for the new host: the hub takes the note.
        w->sendSessionNote(u"接着玩"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            rowOf(list, id) >= 0 && list->item(rowOf(list, id))->text().contains(u"接着玩"_s), kWait);
        w->leaveMainSession();
        QVERIFY(waitState(*w, GameSession::Idle));
    }

    // The hub refuses the window's token while it is in a session: the
    // window leaves it at once, and the hub, which took no word under that
    // token, hears of it at the next sign-in of the same account; the lobby
    // then lists the session without the player.
    void sessionLeftAtExpiryIsToldAtSignIn()
    {
        QString user;
        QString password;
        auto w = lobbyWindow(&user, &password);
        QVERIFY(w);
        SidePlayer host(hub->base());
        QVERIFY(joinFromLobby(*w, host));
        const QString id = host.creds.sessionId;
        QListWidget* list = w->sessionListForTest();
        QVERIFY(expire(*w));
        QCOMPARE(w->gameSessionForTest()->state(), GameSession::Idle);
        const QString leavePath = u"/api/sessions/%1/leave"_s.arg(id);
        QVERIFY(hub->requests(leavePath, u"POST"_s).isEmpty());

        const QString again = hub->signIn(user, password);
        QVERIFY(!again.isEmpty());
        w->onAuthSucceeded(again, user, user, 1, 0, 0, false);
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(leavePath, u"POST"_s).size(), 1, kWait);
        QCOMPARE(hub->last(leavePath, u"POST"_s).value(u"headers"_s).toObject().value(u"authorization"_s).toString(),
            u"Bearer "_s + again);
        w->openSessionLobby();
        QTRY_VERIFY_WITH_TIMEOUT(
            rowOf(list, id) >= 0 && list->item(rowOf(list, id))->data(Qt::UserRole + 3).toString().startsWith(u"1"_s),
            kWait);
        leave(host, id);
    }
};

QTEST_MAIN(TestMainWindowRoomGoes)
#include "tst_mainwindow_roomgoes.moc"
