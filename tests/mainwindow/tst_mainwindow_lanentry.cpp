// The way into LAN play as a player takes it, through the dev hub and the
// stand-in mesh: from a main window entered with a game account, the lobby
// control leads through the hub login page into the lobby; one window hosts
// there, a second joins from its own lobby, and both rooms show both members.
// The sign-in's failures and its cancel leave the main page as it was, and a
// hub session that ends later takes the window back to the login page.
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "SignedInWindow.h"
#include "base/AppConfig.h"
#include "gamelink/GameReporter.h"
#include "hub/AuthClient.h"
#include "lan/GameSession.h"
#include "mainwindow/LoginPage.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubRoomWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QComboBox>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

QLineEdit* field(QWidget* root, const QString& placeholder)
{
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == placeholder)
            return edit;
    }
    return nullptr;
}

QLabel* loginHint(MainWindow& w)
{
    return w.findChild<LoginPage*>()->findChild<QLabel*>(u"lobbyStatusText"_s);
}

bool onLoginPage(MainWindow& w)
{
    return w.pages()->currentWidget() == w.findChild<LoginPage*>();
}

// A window of its own drawn in the launcher's dark look, not in the light
// one that Fusion gives a window the style sheet leaves out: its bottom-left
// corner is bare background.
bool drawnDark(QWidget* window)
{
    const QImage shot = window->grab().toImage();
    return shot.pixelColor(2, shot.height() - 3).lightness() < 80;
}

} // namespace

class TestMainWindowLanEntry : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<MeshWorld> mesh;
    quint16 lastPort = 0;

    // A shown main window entered with a game account: no hub token yet.
    std::unique_ptr<MainWindow> enteredWindow(const QString& hubBase)
    {
        auto w = std::make_unique<MainWindow>(playerConfig(hubBase, *mesh, lastPort));
        w->gameToken = u"game-token"_s;
        w->enterAsKestal(u"player"_s);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // The lobby control, then the login page's fields and Return, as a
    // player signs in.
    static bool signInFromLobbyControl(MainWindow& w, const QString& user, const QString& password)
    {
        QPushButton* entry = shownButton(&w, u"联机大厅"_s);
        if (!entry)
            return false;
        QTest::mouseClick(entry, Qt::LeftButton);
        QLineEdit* userEdit = field(&w, u"账号（字母或数字）"_s);
        QLineEdit* passEdit = field(&w, u"密码"_s);
        if (!onLoginPage(w) || !userEdit->isVisible() || !shownButton(&w, u"返回主页"_s))
            return false;
        QTest::mouseClick(userEdit, Qt::LeftButton);
        userEdit->selectAll();
        QTest::keyClicks(userEdit, user);
        QTest::mouseClick(passEdit, Qt::LeftButton);
        QTest::keyClicks(passEdit, password);
        QTest::keyClick(passEdit, Qt::Key_Return);
        return true;
    }

    static bool waitState(MainWindow& w, GameSession::State state)
    {
        return QTest::qWaitFor([&] { return w.gameSessionForTest()->state() == state; }, kWait);
    }

    // The lobby is on screen with its first catalogue and list in.
    static bool lobbyReady(MainWindow& w)
    {
        return QTest::qWaitFor(
            [&] {
                const QWidget* lobby = w.lobbyWindowForTest();
                return lobby && lobby->isVisible() && w.gameFilterForTest()->count() > 0
                    && w.sessionListForTest()->count() > 0 && w.lobbyStatusForTest()->text().isEmpty();
            },
            kWait);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(testui::applyLook());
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

    void hostAndJoinThroughTheLobbyControl()
    {
        QString hostUser, hostPass, joinUser, joinPass;
        QVERIFY(!hub->signUp(&hostUser, &hostPass).isEmpty());
        QVERIFY(!hub->signUp(&joinUser, &joinPass).isEmpty());

        auto host = enteredWindow(hub->base());
        QVERIFY(host);
        QVERIFY(host->currentHubToken().isEmpty());
        QVERIFY(signInFromLobbyControl(*host, hostUser, hostPass));
        // The lobby opens with the hub's own sessions once the pages have the token.
        QVERIFY(lobbyReady(*host));
        QVERIFY(!host->currentHubToken().isEmpty());
        QCOMPARE(host->pages()->currentWidget(), host->mainPageWidget());
        QVERIFY(!shownButton(host.get(), u"返回主页"_s));
        QCOMPARE(host->currentGameId(), u"cs16"_s);
        const QListWidget* hostList = host->sessionListForTest();
        QVERIFY(hostList->findItems(u"新手局，欢迎来玩"_s, Qt::MatchContains).size() == 1);

        // Hosting: "开一局", a note, Return.
        testui::onNextModal(this, [](QWidget* dialog) {
            QLineEdit* note = dialog->findChild<QLineEdit*>(u"noteEdit"_s);
            // What an input method commits; key clicks carry only ASCII.
            note->insert(u"来两个人"_s);
            QTest::keyClick(note, Qt::Key_Return);
        });
        QTest::mouseClick(shownButton(host->lobbyWindowForTest(), u"开一局"_s), Qt::LeftButton);
        QVERIFY(waitState(*host, GameSession::Connected));
        const QString id = host->gameSessionForTest()->creds.sessionId;
        QVERIFY(host->roomWindowForTest());
        QVERIFY(host->roomStackForTest()->isVisible());
        QVERIFY(host->roomStackForTest()->isWindow());

        // The second player the same way, then the host's row and "加入主局".
        auto joiner = enteredWindow(hub->base());
        QVERIFY(joiner);
        QVERIFY(signInFromLobbyControl(*joiner, joinUser, joinPass));
        QVERIFY(lobbyReady(*joiner));
        QListWidget* list = joiner->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, id) >= 0, kWait);
        QVERIFY(list->item(rowOf(list, id))->text().contains(u"来两个人"_s));
        list->scrollToItem(list->item(rowOf(list, id)));
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(rowOf(list, id))).center());
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), id);
        QTest::mouseClick(shownButton(joiner->lobbyWindowForTest(), u"加入主局"_s), Qt::LeftButton);
        QVERIFY(waitState(*joiner, GameSession::Connected));
        QCOMPARE(joiner->gameSessionForTest()->creds.sessionId, id);
        QVERIFY(joiner->roomStackForTest()->isVisible());

        // Each room shows both players.
        QTRY_COMPARE_WITH_TIMEOUT(host->roomWindowForTest()->memberList()->count(), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(joiner->roomWindowForTest()->memberList()->count(), 2, kWait);
        QVERIFY(drawnDark(joiner->lobbyWindowForTest()));
        QVERIFY(drawnDark(joiner->roomStackForTest()));

        // Closing the lobby leaves the session and its room as they are.
        ClubRoomWindow* room = joiner->roomWindowForTest();
        joiner->lobbyWindowForTest()->close();
        QTest::qWait(0);
        QCOMPARE(joiner->gameSessionForTest()->state(), GameSession::Connected);
        QCOMPARE(joiner->roomWindowForTest(), room);
        QVERIFY(joiner->roomStackForTest()->isVisible());

        joiner->leaveMainSession();
        host->leaveMainSession();
        QVERIFY(waitState(*joiner, GameSession::Idle));
        QVERIFY(waitState(*host, GameSession::Idle));
    }

    // A failed or abandoned hub sign-in says why on the login page; the way
    // back leads to the main page as it was, where the control works again.
    void signInFailuresLeaveTheMainPage_data()
    {
        QTest::addColumn<bool>("hubDown");
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<QString>("hint");
        QTest::newRow("wrong password") << false << true << u"账号或密码不对，再想想？"_s;
        // A hub at a loopback address that answers nothing reads as one not set up.
        QTest::newRow("hub down") << true << false
                                  << u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
        // A sign-in still under way when the player goes back.
        QTest::newRow("cancel") << false << false << QString();
    }

    void signInFailuresLeaveTheMainPage()
    {
        QFETCH(bool, hubDown);
        QFETCH(bool, wrongPassword);
        QFETCH(QString, hint);
        const bool cancel = !hubDown && !wrongPassword;
        hub->reset();
        QString user, password;
        QVERIFY(!hub->signUp(&user, &password).isEmpty());
        if (cancel) {
            // Long enough that the way back is taken while the answer is out.
            QVERIFY(hub->knob({ { u"area"_s, u"hub"_s }, { u"path"_s, u"/api/auth/login"_s },
                { u"action"_s, u"delay"_s }, { u"ms"_s, 4000 } }));
        }

        auto w = enteredWindow(hubDown ? HubWorld::deadBase() : hub->base());
        QVERIFY(w);
        QSignalSpy replies(
            w->findChild<AuthClient*>()->findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        QVERIFY(signInFromLobbyControl(*w, user, wrongPassword ? password + u'x' : password));
        if (cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(!hub->requests(u"/api/auth/login"_s, u"POST"_s).isEmpty(), kWait);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!loginHint(*w)->text().isEmpty(), kWait);
            QVERIFY(loginHint(*w)->property("err").toBool());
            QCOMPARE(loginHint(*w)->text(), hint);
            QVERIFY(shownButton(w.get(), u"登 录"_s)->isEnabled());
        }

        QTest::mouseClick(shownButton(w.get(), u"返回主页"_s), Qt::LeftButton);
        // The sign-in's last reply has come back by now, and changed nothing.
        if (cancel)
            QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, kWait);
        QCOMPARE(w->pages()->currentWidget(), w->mainPageWidget());
        QVERIFY(!shownButton(w.get(), u"返回主页"_s));
        QVERIFY(w->isLoggedIn());
        QCOMPARE(w->currentAccount(), u"player"_s);
        QVERIFY(w->currentHubToken().isEmpty());
        QVERIFY(!w->lobbyWindowForTest());

        // The control leads to the login page again, without the last word.
        QTest::mouseClick(shownButton(w.get(), u"联机大厅"_s), Qt::LeftButton);
        QVERIFY(onLoginPage(*w));
        QVERIFY(loginHint(*w)->text().isEmpty());
        QVERIFY(shownButton(w.get(), u"返回主页"_s));
    }

    // The hub ends the session while the lobby is open, or while the room's
    // leave question is open over a hosted session: the window goes back to
    // the login page with the expired text, the lobby and the room close,
    // the question with them. The main page stays a way back, with the game
    // account as it was; a new sign-in returns to the lobby.
    void endedHubSessionTakesTheLoginPage_data()
    {
        QTest::addColumn<bool>("inRoom");
        QTest::addColumn<bool>("signInAgain");
        QTest::newRow("lobby, back to the main page") << false << false;
        QTest::newRow("room question, sign in again") << true << true;
    }

    void endedHubSessionTakesTheLoginPage()
    {
        QFETCH(bool, inRoom);
        QFETCH(bool, signInAgain);
        hub->reset();
        QString user, password;
        QVERIFY(!hub->signUp(&user, &password).isEmpty());
        auto w = enteredWindow(hub->base());
        QVERIFY(w);
        QVERIFY(signInFromLobbyControl(*w, user, password));
        QVERIFY(lobbyReady(*w));
        // Signed in to the hub, the control opens the lobby at once.
        w->lobbyWindowForTest()->close();
        QTest::mouseClick(shownButton(w.get(), u"联机大厅"_s), Qt::LeftButton);
        QVERIFY(w->lobbyWindowForTest()->isVisible());
        QCOMPARE(w->pages()->currentWidget(), w->mainPageWidget());

        const auto endHubSession = [&] {
            AuthClient other(hub->base());
            bool out = false;
            other.logout(
                w->currentHubToken(), [&](bool, int, const AuthClient::AuthResult&, const QString&) { out = true; });
            QVERIFY(QTest::qWaitFor([&] { return out; }, kWait));
            // The lobby's own refresh meets the hub's refusal.
            QTRY_VERIFY_WITH_TIMEOUT(onLoginPage(*w), kWait);
        };
        if (inRoom) {
            testui::onNextModal(this, [](QWidget* dialog) {
                dialog->findChild<QLineEdit*>(u"noteEdit"_s)->insert(u"一会儿见"_s);
                QTest::keyClick(dialog->findChild<QLineEdit*>(u"noteEdit"_s), Qt::Key_Return);
            });
            QTest::mouseClick(shownButton(w->lobbyWindowForTest(), u"开一局"_s), Qt::LeftButton);
            QVERIFY(waitState(*w, GameSession::Connected));
            QPointer<ClubRoomWindow> room = w->roomWindowForTest();
            QWidget* roomWindow = w->roomStackForTest();
            bool asked = false;
            bool questionStayed = false;
            testui::onNextModal(this, [&](QWidget* shown) {
                const QPointer<QWidget> question = shown;
                endHubSession();
                // What a player does with a question left over a room that
                // no longer works.
                questionStayed = question && question->isVisible();
                if (QPushButton* stay = question ? shownButton(question, u"再玩玩"_s) : nullptr)
                    stay->click();
                asked = true;
            });
            // The question answers after the click.
            QTest::mouseClick(shownButton(roomWindow, u"离开房间"_s), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(asked, 3 * kWait);
            QVERIFY(!questionStayed);
            QTRY_VERIFY_WITH_TIMEOUT(!room, kWait);
            QVERIFY(!roomWindow->isVisible());
        } else {
            endHubSession();
        }
        QCOMPARE(loginHint(*w)->text(), u"登录已过期，请重新登录"_s);
        QVERIFY(!w->isLoggedIn());
        QVERIFY(!w->lobbyWindowForTest()->isVisible());
        QVERIFY(shownButton(w.get(), u"返回主页"_s));

        if (signInAgain) {
            QLineEdit* passEdit = field(w.get(), u"密码"_s);
            passEdit->clear();
            QTest::keyClicks(passEdit, password);
            QTest::keyClick(passEdit, Qt::Key_Return);
            QVERIFY(lobbyReady(*w));
            QCOMPARE(w->pages()->currentWidget(), w->mainPageWidget());
            QVERIFY(!w->currentHubToken().isEmpty());
        } else {
            QTest::mouseClick(shownButton(w.get(), u"返回主页"_s), Qt::LeftButton);
            QCOMPARE(w->pages()->currentWidget(), w->mainPageWidget());
            QVERIFY(w->isLoggedIn());
            QCOMPARE(w->currentAccount(), u"player"_s);
            QVERIFY(w->currentHubToken().isEmpty());
            QVERIFY(!w->lobbyWindowForTest()->isVisible());
            // The lobby asks for the hub sign-in again.
            QTest::mouseClick(shownButton(w.get(), u"联机大厅"_s), Qt::LeftButton);
            QVERIFY(onLoginPage(*w));
        }
        QVERIFY(!shownButton(w.get(), u"返回主页"_s) == signInAgain);
        // Either way the game account's side is back: its reports go out.
        QCOMPARE(GameReporter::instance()->account(), u"player"_s);
    }
};

QTEST_MAIN(TestMainWindowLanEntry)
#include "tst_mainwindow_lanentry.moc"
