// The room of a joined session goes away under the player, by the end of the
// hub sign-in or by the end of the session, while something opened from it
// is on screen: a member's card, the gift question, the host's menu on a
// member, the settings of another game, where that game is installed, an
// invitation, the host's question to close a copy of his game still open.
// Each goes with the room, nothing returns into the room after it
// went, and nothing acts for it afterwards. The host's switch of game applies
// what it offers, and a member is told of it in his room, not asked. And the
// window follows the hub on the room: who hosts and how many are in are what
// the hub last listed, and a session left at the hub's refusal is told once
// the player signs in again.
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "SignedInWindow.h"
#include "base/AppConfig.h"
#include "economy/GiftPanel.h"
#include "hub/AuthClient.h"
#include "lan/GameSession.h"
#include "lan/SessionClient.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SessionDialogs.h"
#include "social/ClubRoomWindow.h"
#include "social/InviteDialog.h"
#include "social/MemberCardDialog.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

enum Opened { Card, GiftQuestion, MemberMenu, GameSwitch, InstallQuestion, Invite, GameStillOpen };
enum Ending { Expiry, SessionEnd };
// The room window's own dialogs, which run inside its handlers.
enum RoomDialog { Note, Announcement, LeaveRoom, MatchEnd };

// A host is told his own session ended: he did not leave it.
const QString kOwnSessionOver = u"你开的这一局已在公共大厅结束，已自动退出，可以再开一局"_s;

// A row for each of `things` with each way the room ends: a column of that
// name, and "ending".
void addEndingRows(const char* column, const QList<std::pair<const char*, int>>& things)
{
    QTest::addColumn<int>(column);
    QTest::addColumn<int>("ending");
    for (const auto& [name, value] : things) {
        QTest::addRow("%s, expiry", name) << value << int(Expiry);
        QTest::addRow("%s, session end", name) << value << int(SessionEnd);
    }
}

// The visible tool button reading `text` under `root`.
QToolButton* shownToolButton(QWidget* root, const QString& text)
{
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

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

// A copy of the stand-in game that stays open as hl.exe, until it goes with
// the test.
struct OpenGame {
    explicit OpenGame(const QString& folder)
        : exe(folder + u"/hl.exe"_s)
    {
        if (!QDir().mkpath(folder) || !testenv::copyProgram(QStringLiteral(KESTAL_FAKEGAME), exe)
            || !testenv::writeFile(exe + u".hold"_s, "x"))
            return;
        process.start(exe, {});
        started = process.waitForStarted()
            && QTest::qWaitFor([this] { return QFileInfo::exists(exe + u".record"_s); }, kWait);
    }
    ~OpenGame()
    {
        QFile::remove(exe + u".hold"_s);
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000))
            process.kill();
    }
    QString exe;
    QProcess process;
    bool started = false;
};

// A game the hub lets sessions play, found where the player said it is: a
// switch to it asks nothing but its settings.
GameAdapter hubGame()
{
    GameAdapter a;
    a.gameId = u"cs16"_s;
    a.title = u"反恐精英"_s;
    a.launch.exeName = u"hl.exe"_s;
    a.launch.modDir = u"cstrike"_s;
    a.launch.hostArgs = QStringList { u"+map"_s, u"{map}"_s };
    a.launch.joinArgs = QStringList { u"+connect"_s, u"{host_address}"_s };
    a.launch.maps = { LaunchMap { u"de_dust2"_s, u"沙漠2"_s } };
    return a;
}

// What 开一局 says of its confirm.
const QString kHostHint = u"开局前把玩法定好，点「开始游戏」直接进对局。"_s;

// The texts of the labels of `dialog`.
QStringList labelTexts(QWidget* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// A box's yes: its Yes or Ok, else its first accepting button.
QAbstractButton* acceptingButton(QMessageBox* box)
{
    for (QMessageBox::StandardButton which : { QMessageBox::Yes, QMessageBox::Ok }) {
        if (QAbstractButton* button = box->button(which))
            return button;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::AcceptRole)
            return button;
    }
    return nullptr;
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

    // A lobby window that hosts a session of the game the hub lets sessions
    // play, installed at `exe`: its game is started as the session opens.
    std::unique_ptr<MainWindow> gameHostingWindow(const QString& exe)
    {
        const QString folder = QFileInfo(exe).absolutePath();
        if (!QDir().mkpath(folder + u"/cstrike/maps"_s)
            || !testenv::writeFile(folder + u"/cstrike/maps/de_dust2.bsp"_s, "map")
            || !testenv::copyProgram(QStringLiteral(KESTAL_FAKEGAME), exe))
            return nullptr;
        AppConfig::saveGameExePath(u"cs16"_s, exe);
        auto w = lobbyWindow();
        if (!w)
            return nullptr;
        w->setAdaptersForTest({ hubGame() });
        QComboBox* filter = w->gameFilterForTest();
        if (!QTest::qWaitFor([&] { return filter->findData(u"cs16"_s) >= 0; }, kWait))
            return nullptr;
        filter->setCurrentIndex(filter->findData(u"cs16"_s));
        testui::onNextModal(this, [](QWidget* dialog) { shownButton(dialog, u"开始游戏"_s)->click(); });
        w->hostGame();
        if (!waitState(*w, GameSession::Connected))
            return nullptr;
        return w;
    }

    // A lobby window that hosts a session of a user-described game.
    std::unique_ptr<MainWindow> hostingWindow()
    {
        auto w = lobbyWindow();
        if (!w)
            return nullptr;
        w->startHostWithNote(u"custom"_s, QString(), u"红色警戒"_s, QString(), QString(), {});
        if (!waitState(*w, GameSession::Connected))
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

    // Another player hosts a session of a user-described game through the
    // hub alone.
    bool hostThroughHub(SidePlayer& player, const QString& machineId, const QString& hostName)
    {
        player.client.token = hub->signUp();
        player.client.createSession(
            u"custom"_s, machineId, hostName, QString(),
            [&player](bool, int, const SessionCredentials& creds, const QString&) {
                player.creds = creds;
                player.done = true;
            },
            u"红色警戒"_s);
        return player.await();
    }

    // Another player hosts a session through the hub alone; the window
    // joins it from its lobby.
    bool joinFromLobby(MainWindow& w, SidePlayer& host)
    {
        if (!hostThroughHub(host, u"side-host"_s, u"sidehost"_s))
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
        return endOwnStay(w, id);
    }

    // The window's own membership ends on the hub, told from elsewhere: for
    // a host alone, the end of the session.
    bool endOwnStay(MainWindow& w, const QString& id)
    {
        SidePlayer self(hub->base());
        self.client.token = w.currentHubToken();
        self.creds = w.gameSessionForTest()->creds;
        return leave(self, id);
    }

    int leaveRequests(const QString& id)
    {
        return int(hub->requests(u"/api/sessions/%1/leave"_s.arg(id), u"POST"_s).size());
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
        addEndingRows("opened",
            { { "card", Card }, { "gift question", GiftQuestion }, { "member menu", MemberMenu },
                { "game switch", GameSwitch }, { "install question", InstallQuestion }, { "invitation", Invite },
                { "game still open", GameStillOpen } });
    }

    void openedOverTheRoom()
    {
        QFETCH(int, opened);
        QFETCH(int, ending);
        // The host's game, asked to start while another copy is open.
        std::unique_ptr<OpenGame> openGame;
        const QString gameExe = app->path() + u"/still/hl.exe"_s;
        if (opened == GameStillOpen) {
            openGame = std::make_unique<OpenGame>(app->path() + u"/open"_s);
            QVERIFY(openGame->started);
        }
        auto w = opened == GameStillOpen ? gameHostingWindow(gameExe) : hostingWindow();
        QVERIFY(w);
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
        QString shownTitle;
        // Event loops running under what is shown: one of its own would
        // return into the room after it went.
        const int loopsBefore = QThread::currentThread()->loopLevel();
        int loopsUnder = -1;
        bool ended = false;
        bool stayed = false;
        bool done = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if ((opened == GiftQuestion || opened == GameStillOpen)
                && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                return;
            // The switched game's settings are confirmed while the room
            // lasts; where it is installed is asked next.
            if (opened == InstallQuestion) {
                if (auto* setup = qobject_cast<MatchSetupDialog*>(QApplication::activeModalWidget())) {
                    setup->accept();
                    return;
                }
                if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    return;
            }
            shown = shownOverRoom(*w);
            if (!shown)
                return;
            shownClass = QString::fromLatin1(shown->metaObject()->className());
            shownTitle = shown->windowTitle();
            loopsUnder = QThread::currentThread()->loopLevel() - loopsBefore;
            watch.stop();
            ended = ending == Expiry ? expire(*w) : endSession(*w, guest, id);
            ended = ended && QTest::qWaitFor([&] { return !room; }, kWait);
            stayed = shown && shown->isVisible();
            if (stayed) {
                if (auto* card = qobject_cast<MemberCardDialog*>(shown.data()))
                    shownButton(card, u"礼物"_s)->click();
                else if (auto* box = qobject_cast<QMessageBox*>(shown.data()))
                    acceptingButton(box)->click();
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
        case GameSwitch:
        case InstallQuestion: {
            QComboBox* games = room->gameCombo();
            QTRY_VERIFY_WITH_TIMEOUT(games->isEnabled() && games->findData(u"hldm"_s) >= 0, kWait);
            games->setCurrentIndex(games->findData(u"hldm"_s));
            break;
        }
        case Invite:
            shownButton(w->roomStackForTest(), u"邀请好友"_s)->click();
            break;
        case GameStillOpen:
            // The room's 进入对局, unless the start as the session opened
            // asks already.
            emit room->startMatchRequested();
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 3 * kWait);
        QVERIFY(ended);
        QVERIFY2(!stayed, qPrintable(u"still open over the room that went: "_s + shownClass));
        if (opened == GameSwitch)
            QCOMPARE(shownClass, u"MatchSetupDialog"_s);
        if (opened == InstallQuestion)
            QCOMPARE(shownClass, u"QMessageBox"_s);
        if (opened == GameStillOpen)
            QCOMPARE(shownTitle, u"先关一下游戏"_s);
        if (opened == GameSwitch || opened == InstallQuestion || opened == GameStillOpen)
            QCOMPARE(loopsUnder, 0);
        QVERIFY(!room);
        QCOMPARE(w->isLoggedIn(), ending != Expiry);
        // Nothing acted for the room after it went.
        QTest::qWait(300);
        QCOMPARE(giftsSent(), giftsBefore);
        QVERIFY(hub->requests(u"/api/sessions/%1/game"_s.arg(id), u"PATCH"_s).isEmpty());
        QVERIFY(!QFileInfo::exists(gameExe + u".record"_s));
        QVERIFY(hub->requests(u"/api/sessions/%1/start"_s.arg(id), u"POST"_s).isEmpty());
        auto* panel = w->findChild<GiftPanel*>();
        QVERIFY(!panel || !panel->isVisible());
        QVERIFY(!shownOverRoom(*w));
        if (ending == Expiry)
            leave(guest, id);
        else
            w->leaveMainSession();
    }

    // The host switches the room's game: what the switch offers is what it
    // applies. The note it offers starts as the session's, set in the room
    // too, and goes to the hub when changed; the password and the listing, which the hub keeps
    // for a session's life, are not offered and stay as the session was
    // opened with them.
    void switchAppliesWhatItOffers()
    {
        const QString game = app->path() + u"/cs"_s;
        QVERIFY(QDir().mkpath(game + u"/cstrike/maps"_s));
        QVERIFY(testenv::writeFile(game + u"/cstrike/maps/de_dust2.bsp"_s, "map"));
        QVERIFY(testenv::writeFile(game + u"/hl.exe"_s, "stand-in"));
        AppConfig::saveGameExePath(u"cs16"_s, game + u"/hl.exe"_s);
        auto w = lobbyWindow();
        QVERIFY(w);
        w->setAdaptersForTest({ hubGame() });
        QComboBox* filter = w->gameFilterForTest();
        QTRY_VERIFY_WITH_TIMEOUT(filter->findData(u"cs16"_s) >= 0, kWait);
        filter->setCurrentIndex(filter->findData(u"cs16"_s));
        QCOMPARE(w->currentGameId(), u"cs16"_s);
        QStringList hostTexts;
        testui::onNextModal(this, [&hostTexts](QWidget* dialog) {
            hostTexts = labelTexts(dialog);
            dialog->findChildren<QLineEdit*>().at(0)->setText(u"old"_s);
            dialog->findChildren<QLineEdit*>().at(1)->setText(u"1234"_s);
            dialog->findChild<QCheckBox*>()->setChecked(true);
            shownButton(dialog, u"开始游戏"_s)->click();
        });
        w->hostGame();
        QVERIFY(waitState(*w, GameSession::Connected));
        const QString id = w->gameSessionForTest()->creds.sessionId;
        const auto gamePatches = [&] { return hub->requests(u"/api/sessions/%1/game"_s.arg(id), u"PATCH"_s).size(); };
        // Away to a game without settings, then back to this one.
        w->switchRoomGame(u"custom"_s);
        QTRY_COMPARE_WITH_TIMEOUT(w->launchGameIdForTest(), u"custom"_s, kWait);
        QCOMPARE(gamePatches(), 1);
        QVERIFY(hub->requests(u"/api/sessions/%1/note"_s.arg(id), u"PATCH"_s).isEmpty());

        QVERIFY(hostTexts.contains(kHostHint));

        // The room's 改备注 starts from the session's note; the note changed
        // there is the one the switch starts from.
        QString roomShown;
        testui::onNextModal(this, [&roomShown](QWidget* dialog) {
            roomShown = dialog->findChild<QLineEdit*>()->text();
            dialog->findChild<QLineEdit*>()->setText(u"room note"_s);
            shownButton(dialog, u"保存"_s)->click();
        });
        shownButton(w->roomStackForTest(), u"改备注"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(u"/api/sessions/%1/note"_s.arg(id), u"PATCH"_s).size(), 1, kWait);
        QCOMPARE(roomShown, u"old"_s);
        QTest::qWait(200);

        // What the switch offers, seen as it shows; every other question
        // (none is due: the game is where the player said) is cancelled.
        int modals = 0;
        QString title;
        QWidget* over = nullptr;
        QStringList fields;
        QStringList texts;
        bool offersPrivate = true;
        QTimer count;
        count.setInterval(20);
        connect(&count, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            ++modals;
            auto* setup = qobject_cast<MatchSetupDialog*>(dialog);
            if (!setup) {
                dialog->reject();
                return;
            }
            title = setup->windowTitle();
            over = setup->parentWidget();
            const QList<QLineEdit*> edits = setup->findChildren<QLineEdit*>();
            for (QLineEdit* edit : edits)
                fields << edit->text();
            offersPrivate = setup->findChild<QCheckBox*>() != nullptr;
            texts = labelTexts(setup);
            edits.first()->setText(u"note1"_s);
            shownButton(setup, u"开始游戏"_s)->click();
        });
        count.start();
        w->switchRoomGame(u"cs16"_s);
        QTRY_COMPARE_WITH_TIMEOUT(w->launchGameIdForTest(), u"cs16"_s, kWait);
        QCOMPARE(title, u"换游戏：反恐精英"_s);
        QCOMPARE(over, static_cast<QWidget*>(w->roomWindowForTest()));
        QCOMPARE(fields, QStringList { u"room note"_s });
        QVERIFY(!offersPrivate);
        // Confirming switches the game; the match starts from the room.
        QVERIFY(texts.contains(u"选好玩法后点「开始游戏」，房间就换成这个游戏；开局请再点房间里的「进入对局」。"_s));
        QVERIFY(!texts.contains(kHostHint));
        QTRY_COMPARE_WITH_TIMEOUT(hub->requests(u"/api/sessions/%1/note"_s.arg(id), u"PATCH"_s).size(), 2, kWait);
        count.stop();
        QCOMPARE(modals, 1);
        QCOMPARE(gamePatches(), 2);
        // The note the switch sent, once the hub took it, is the one 改备注
        // starts from next.
        const auto roomNoteShown = [&w] {
            shownButton(w->roomStackForTest(), u"改备注"_s)->click();
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            const QString text = dialog ? dialog->findChild<QLineEdit*>()->text() : QString();
            if (dialog)
                dialog->reject();
            return text;
        };
        QTRY_COMPARE_WITH_TIMEOUT(roomNoteShown(), u"note1"_s, kWait);

        bool listed = false;
        SessionSummary held;
        w->sessionClientForTest()->listSessions(
            QString(), [&](bool ok, const QList<SessionSummary>& sessions, int, int, const QString&) {
                for (const SessionSummary& s : sessions) {
                    if (ok && s.sessionId == id) {
                        held = s;
                        listed = true;
                    }
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(listed, kWait);
        QCOMPARE(held.gameId, u"cs16"_s);
        QCOMPARE(held.note, u"note1"_s);
        QVERIFY(held.hasPassword);
        QVERIFY(!held.visible);
        w->leaveMainSession();
        QVERIFY(waitState(*w, GameSession::Idle));
    }

    // The host of a member's session switches to a game this computer does
    // not have: the member is asked nothing, and his room tells him.
    void memberToldOfAGameNotInstalled()
    {
        AppConfig::userSettings().remove(u"gameExe/cs16"_s);
        auto w = lobbyWindow();
        QVERIFY(w);
        w->setAdaptersForTest({ mapGame(), hubGame() });
        SidePlayer host(hub->base());
        QVERIFY(joinFromLobby(*w, host));
        const QString id = host.creds.sessionId;
        QPointer<ClubRoomWindow> room = w->roomWindowForTest();
        QVERIFY(room);
        QTRY_COMPARE_WITH_TIMEOUT(room->memberList()->count(), 2, kWait);
        int modals = 0;
        QTimer sweep;
        sweep.setInterval(20);
        connect(&sweep, &QTimer::timeout, this, [&modals] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++modals;
                dialog->reject();
            }
        });
        sweep.start();
        bool switched = false;
        host.client.patchSessionGame(id, host.creds.memberToken, u"cs16"_s, u"de_dust2"_s, {},
            [&switched](bool ok, int, const QString&) { switched = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(switched, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            room->stateLine()->text(), u"房主换成了《反恐精英》，这台电脑还没装——装好后点「进入对局」"_s, kWait);
        QCOMPARE(w->launchGameIdForTest(), u"cs16"_s);
        QCOMPARE(modals, 0);

        // He enters the started match: where the game is, is asked then,
        // over his room and without an event loop of its own.
        sweep.stop();
        QString title;
        QWidget* over = nullptr;
        int loopsUnder = -1;
        const int loopsBefore = QThread::currentThread()->loopLevel();
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            watch.stop();
            title = box->windowTitle();
            over = box->parentWidget();
            loopsUnder = QThread::currentThread()->loopLevel() - loopsBefore;
            box->reject();
        });
        watch.start();
        w->setA2sHost(u"10.25.0.1"_s);
        w->enterMatchClicked();
        QTRY_COMPARE_WITH_TIMEOUT(title, u"找一下你的游戏"_s, kWait);
        QCOMPARE(over, static_cast<QWidget*>(room.data()));
        QCOMPARE(loopsUnder, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWait);
        w->leaveMainSession();
        QVERIFY(waitState(*w, GameSession::Idle));
        leave(host, id);
    }

    // A host alone in a session that the hub ends: the room's poll hears it
    // first, and the session ends with the room, in the lobby too, which
    // says why and offers a new session within seconds of the room going,
    // not a heartbeat or two later. The hub, which ended it, is not told.
    void sessionEndedOnHubFreesTheLobby()
    {
        auto w = hostingWindow();
        QVERIFY(w);
        const QString id = w->gameSessionForTest()->creds.sessionId;
        QPointer<ClubRoomWindow> room = w->roomWindowForTest();
        QVERIFY(room);
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"主局中 · 1 人"_s, kWait);

        QVERIFY(endOwnStay(*w, id));
        QTRY_VERIFY_WITH_TIMEOUT(!room, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(int(w->gameSessionForTest()->state()), int(GameSession::Idle), 3000);
        QCOMPARE(w->stateLabelForTest()->text(), kOwnSessionOver);
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(w->lobbyWindowForTest()->grab().save(dir + u"/lobby-own-session-over.png"_s));
        }
        QPushButton* host = shownButton(w->lobbyWindowForTest(), u"开一局"_s);
        QVERIFY(host);
        QVERIFY(host->isEnabled());
        QCOMPARE(leaveRequests(id), 1);
    }

    // The room's own dialogs (the note, the announcement, the leave, the
    // match end) go with the room on every road that ends it: the session
    // ended on the hub, the hub sign-in ended. Each ends as cancelled, so
    // nothing is sent for it, and the room goes at once with it instead of
    // waiting, still reading connected, for the player's answer. The room
    // ends once: a session ended on the hub leaves its reason in the lobby,
    // whatever was open.
    void roomDialogsGoWithTheRoom_data()
    {
        addEndingRows("dialog",
            { { "note", Note }, { "announcement", Announcement }, { "leave", LeaveRoom }, { "match end", MatchEnd } });
    }

    void roomDialogsGoWithTheRoom()
    {
        QFETCH(int, dialog);
        QFETCH(int, ending);
        auto w = hostingWindow();
        QVERIFY(w);
        const QString id = w->gameSessionForTest()->creds.sessionId;
        QPointer<ClubRoomWindow> room = w->roomWindowForTest();
        QVERIFY(room);
        // The room has had its first frame.
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"主局中 · 1 人"_s, kWait);
        if (dialog == Announcement) {
            bool set = false;
            w->sessionClientForTest()->patchAnnouncement(id, w->gameSessionForTest()->creds.memberToken,
                u"今晚十点开打"_s, [&set](bool ok, int, const QString&) { set = ok; });
            QTRY_VERIFY_WITH_TIMEOUT(set, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(shownToolButton(room, u"编辑"_s), kWait);
        }
        const auto patches = [this, &id] {
            return hub->requests(u"/api/sessions/%1/note"_s.arg(id), u"PATCH"_s).size()
                + hub->requests(u"/api/sessions/%1/announcement"_s.arg(id), u"PATCH"_s).size();
        };
        const qsizetype patchesBefore = patches();

        // Once the dialog shows, the session ends under it; the dialog is
        // turned down only when it outlives the room by far.
        QPointer<QDialog> shown;
        QString shownTitle;
        bool asked = false;
        bool ended = false;
        bool stayed = false;
        QTimer outlived;
        outlived.setSingleShot(true);
        outlived.setInterval(kWait / 2);
        connect(&outlived, &QTimer::timeout, this, [&] {
            stayed = shown && shown->isVisible();
            if (stayed)
                shown->reject();
        });
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!shown || !shown->isVisible())
                return;
            watch.stop();
            shownTitle = shown->windowTitle();
            ended = ending == Expiry ? expire(*w) : endOwnStay(*w, id);
            outlived.start();
            asked = true;
        });
        watch.start();
        switch (dialog) {
        case Note:
            shownButton(room, u"改备注"_s)->click();
            break;
        case Announcement:
            shownToolButton(room, u"编辑"_s)->click();
            break;
        case LeaveRoom:
            shownButton(room, u"离开房间"_s)->click();
            break;
        case MatchEnd:
            room->evaluateAndShowMatchEnd();
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(asked, 3 * kWait);
        // The match end reads either verdict.
        const QList<QStringList> titles { { u"改备注"_s }, { u"修改公告"_s }, { u"离开房间"_s },
            { u"对局已结束"_s, u"房主已退出房间"_s } };
        QVERIFY2(titles.at(dialog).contains(shownTitle), qPrintable(shownTitle));
        QVERIFY(ended);
        QVERIFY2(!stayed, "the dialog outlived the room");
        QTRY_VERIFY_WITH_TIMEOUT(!room, kWait);
        QCOMPARE(int(w->gameSessionForTest()->state()), int(GameSession::Idle));
        QVERIFY(!shownOverRoom(*w));
        QTest::qWait(300);
        QCOMPARE(patches(), patchesBefore);
        // Only the end told from elsewhere: no leave of the window's own.
        QCOMPARE(leaveRequests(id), ending == SessionEnd ? 1 : 0);
        if (ending == SessionEnd) {
            QVERIFY(w->stateLabelForTest()->isVisible());
            QCOMPARE(w->stateLabelForTest()->text(), kOwnSessionOver);
        }
    }

    // A host who left a session that others stay in: the lobby still lists
    // it, and probes it no more; a session opened afterwards is probed, so
    // the lobby did look.
    void leftSessionIsNotProbed()
    {
        auto w = hostingWindow();
        QVERIFY(w);
        const QString id = w->gameSessionForTest()->creds.sessionId;
        SidePlayer guest(hub->base());
        QVERIFY(join(guest, id));
        QTRY_COMPARE_WITH_TIMEOUT(w->roomWindowForTest()->memberList()->count(), 2, kWait);
        const auto probes = [this](const QString& session) {
            return hub->requests(u"/api/sessions/%1/probe"_s.arg(session), u"POST"_s).size();
        };
        const qsizetype before = probes(id);

        w->leaveMainSession();
        QVERIFY(waitState(*w, GameSession::Idle));
        SidePlayer later(hub->base());
        QVERIFY(hostThroughHub(later, u"later-host"_s, u"laterhost"_s));
        QTRY_VERIFY_WITH_TIMEOUT(probes(later.creds.sessionId) > 0, kWait);
        QVERIFY(rowOf(w->sessionListForTest(), id) >= 0);
        QCOMPARE(probes(id), before);
        leave(guest, id);
        leave(later, later.creds.sessionId);
    }

    // A joiner whose host went: the hub hands the room on, and the window
    // shows the host's tools and the hub's count of members, not the count of
    // nodes it reaches. A gift panel opened for the host no longer calls them
    // the host, and says they left.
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
        QListWidget* members = room->memberList();
        QTRY_COMPARE_WITH_TIMEOUT(members->count(), 2, kWait);
        const QListWidgetItem* hostRow = members->item(members->item(0)->data(260).toBool() ? 0 : 1);
        QVERIFY(hostRow->data(260).toBool());
        const QString hostName = hostRow->data(258).toString().isEmpty() ? u"玩家"_s : hostRow->data(258).toString();
        w->openGiftPanel(hostRow->data(256).toInt(), hostRow->data(258).toString(), true, id.toLongLong());
        auto* panel = w->findChild<GiftPanel*>();
        QVERIFY(panel);
        QCOMPARE(panel->targetLabel()->text(), u"送给：%1（房主）"_s.arg(hostName));

        QVERIFY(leave(host, id));
        QTRY_VERIFY_WITH_TIMEOUT(shownButton(w->roomStackForTest(), u"改备注"_s), kWait);
        QVERIFY(shownButton(lobby, u"改备注"_s));
        QVERIFY(room->gameCombo()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(w->stateLabelForTest()->text(), u"主局中 · 1 人"_s, kWait);
        QCOMPARE(panel->targetLabel()->text(), u"送给：%1"_s.arg(hostName));
        QCOMPARE(panel->hintLabel()->text(), u"对方已离开房间"_s);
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
