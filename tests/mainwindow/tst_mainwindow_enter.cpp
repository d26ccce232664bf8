// The main window against the dev service: the home page's enter button with
// a file sync in the way and then a real launch through the game link, the
// close question while a game runs or an enter is under way, a confirmed
// close stopping the enter, and the logout back to the game-account login
// dialog.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "community/AnnouncePage.h"
#include "gameaccess/GateDialog.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "gamelink/GateDirect.h"
#include "lan/GameSession.h"
#include "lan/SessionClient.h"
#include "mainwindow/MainWindow.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using testenv::userSettings;
using testui::onNextModal;

QPushButton* enterButton(MainWindow& window)
{
    auto* page = window.findChild<AnnouncePage*>();
    return page ? page->findChild<QPushButton*>(u"btnPrimary"_s) : nullptr;
}

bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

class TestMainWindowEnter : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<testenv::TempFolder> root;
    QString wowExe;

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the relay's and the gateways' fixed ports; runs through support/isolate");
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_AUTOGAME");
        vtq::sec::initSecConfig();
        service = std::make_unique<DevService>(QStringList { u"--areas"_s,
            u"gamesite,discovery,gateway-a,gateway-b,gateway-private"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        QVERIFY(Deployment::overrideForTest(d));

        root = std::make_unique<testenv::TempFolder>();
        QDir().mkpath(root->file(u"app"_s));
        QVERIFY(AppConfig::setAppDirForTest(root->file(u"app"_s)));
        wowExe = root->file(u"Client/Wow.exe"_s);
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), wowExe));
        userSettings().setValue(u"wow_path"_s, wowExe);

        // The launcher's fonts and style sheet, so the screenshot shows the real look.
        QVERIFY(testui::applyLook());
    }

    void cleanupTestCase()
    {
        if (GameLink* link = GameLink::instance(); !link->trackedGamePids().isEmpty())
            link->killGames();
        AppConfig::setAppDirForTest(QString());
    }

    // "是" while the enter still looks for its first gateway (the discovery
    // hangs): the enter stops where it is, and nothing starts afterwards, not
    // during the close's own drain nor after it: no relay listener, no game.
    // The enter ends with the close, not at the discovery's 6 s limit.
    // First of the cases: no earlier one may have opened the relay.
    void confirmedCloseStopsTheEnter()
    {
        GateDirect::instance()->reset();
        QVERIFY(service->knob(QJsonObject { { u"area"_s, u"discovery"_s }, { u"action"_s, u"hang"_s } })
                    .value(u"ok"_s)
                    .toBool());
        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy failed(link, &GameLink::enterFailed);
        const QString gameLog = QFileInfo(wowExe).absolutePath() + u"/fakewow.log"_s;
        QFile::remove(gameLog);
        {
            MainWindow window(AppConfig::load());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTest::mouseClick(enterButton(window), Qt::LeftButton);
            QTRY_COMPARE(enterButton(window)->text(), u"正在发现网关..."_s);
            QVERIFY(link->isEntering());

            onNextModal(&window, [](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                box->button(QMessageBox::Yes)->click();
            });
            QElapsedTimer clock;
            clock.start();
            QVERIFY(window.close());
            QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
            QTRY_VERIFY_WITH_TIMEOUT(!link->isEntering(), 2000);
        }
        // The worker has ended: whatever it was going to start it would have
        // started by now.
        QCOMPARE(launched.size(), 0);
        QCOMPARE(failed.size(), 0);
        QVERIFY(link->trackedGamePids().isEmpty());
        QVERIFY(!QFile::exists(gameLog));
        QVERIFY(portFree(3724));
        QVERIFY(portFree(8085));
        QVERIFY(service->reset());
    }

    // An enter still looking for its first gateway (discovery never answers)
    // counts as a running game for the close question.
    void closeAsksWhileEntering()
    {
        // A gateway chosen by an earlier case would let the enter skip the
        // discovery this case holds back.
        GateDirect::instance()->reset();
        QVERIFY(service->knob(QJsonObject { { u"area"_s, u"discovery"_s }, { u"action"_s, u"hang"_s } })
                    .value(u"ok"_s)
                    .toBool());
        MainWindow window(AppConfig::load());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GameLink* link = GameLink::instance();
        QTest::mouseClick(enterButton(window), Qt::LeftButton);
        QTRY_COMPARE(enterButton(window)->text(), u"正在发现网关..."_s);
        QVERIFY(link->isEntering());
        QVERIFY(link->trackedGamePids().isEmpty());

        bool asked = false;
        onNextModal(&window, [&](QWidget* modal) {
            asked = qobject_cast<QMessageBox*>(modal) != nullptr;
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QVERIFY(!window.close());
        QVERIFY(asked);
        QVERIFY(window.isVisible());
        QVERIFY(link->isEntering());

        // Let the sequence end on its own (it falls back to the built-in
        // gateways) and end whatever it launched before the next case.
        QTRY_VERIFY_WITH_TIMEOUT(!link->isEntering(), 60000);
        QVERIFY(service->reset());
        link->killGames();
        QTRY_VERIFY_WITH_TIMEOUT(link->trackedGamePids().isEmpty(), 6000);
    }

    // The sync holds the enter back; once it ends the caption comes back and
    // the next click launches the game through the game link. Closing while
    // that game runs asks first; No keeps the window, Yes closes it.
    void enterWaitsForFileSyncThenLaunches()
    {
        MainWindow window(AppConfig::load());
        window.gameToken = u"game-token"_s;
        window.enterAsKestal(u"player"_s);
        auto* status = window.findChild<QLabel*>(u"statusLabel"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!FileSync::instance()->running.load(), 15000);
        // No file server here: the check was skipped and says so.
        QVERIFY(FileSync::instance()->lastRunSkipped());
        QVERIFY2(status->text().contains(u"color:#d9a94a"_s), qPrintable(status->text()));
        QVERIFY2(status->text().contains(u"游戏文件清单不可达, 本次跳过核对"_s), qPrintable(status->text()));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* enter = enterButton(window);
        QVERIFY(enter);
        QCOMPARE(window.findChild<AnnouncePage*>()->findChild<QLineEdit*>(u"authEdit"_s)->text(), wowExe);
        QTest::qWait(300); // the smooth background
        QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + u"/mainwindow_home.png"_s));
        GameLink* link = GameLink::instance();

        FileSync::instance()->running.store(true);
        QTest::mouseClick(enter, Qt::LeftButton);
        QCOMPARE(enter->text(), u"游戏文件更新中…"_s);
        QTest::qWait(700);
        QCOMPARE(enter->text(), u"游戏文件更新中…"_s);
        QVERIFY(!link->isEntering());
        FileSync::instance()->running.store(false);
        QTRY_COMPARE_WITH_TIMEOUT(enter->text(), u"进入游戏"_s, 1000);
        QVERIFY(!link->isEntering());
        QVERIFY(link->trackedGamePids().isEmpty());

        QTest::mouseClick(enter, Qt::LeftButton);
        QCOMPARE(enter->text(), u"启动中…"_s);
        QVERIFY(link->isEntering());
        QTRY_COMPARE_WITH_TIMEOUT(enter->text(), u"再开一个"_s, 40000);
        QCOMPARE(link->trackedGamePids().size(), 1);
        QCOMPARE(link->lastGamePath(), wowExe);

        QString question;
        bool defaultIsNo = false;
        onNextModal(&window, [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            question = box->windowTitle() + u'|' + box->text();
            defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
            QTest::keyClick(box, Qt::Key_Return);
        });
        QVERIFY(!window.close());
        QCOMPARE(question, u"游戏还在运行|游戏客户端还在运行，关闭登录器会断开游戏连接。\n确定要关闭吗？"_s);
        QVERIFY(defaultIsNo);
        QVERIFY(window.isVisible());

        onNextModal(&window, [](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window.close());
        QVERIFY(clock.elapsed() >= 1200);
        QVERIFY(!window.isVisible());
        // Closing does not end the game.
        QCOMPARE(link->trackedGamePids().size(), 1);

        link->killGames();
        QTRY_VERIFY_WITH_TIMEOUT(link->trackedGamePids().isEmpty(), 6000);
    }

    void closeWithoutGameAsksNothing()
    {
        MainWindow window(AppConfig::load());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window.close());
        QVERIFY(clock.elapsed() >= 1200);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // "退出登录" in the account menu: the start-up wiring hides the window,
    // shows the reset login dialog, and no token is left behind.
    void logoutReturnsToLoginDialog()
    {
        MainWindow window(AppConfig::load());
        GateDialog gate(&window);
        connect(&window, &MainWindow::requestRelogin, &window, [&window, &gate] {
            window.teardownForRelogin();
            window.hide();
            gate.resetForRelogin();
            gate.show();
        });
        userSettings().setValue(u"gate_account"_s, u"player"_s);
        userSettings().setValue(u"gate_pass"_s, u"dp1:secret"_s);
        userSettings().setValue(u"auto_login"_s, true);
        userSettings().setValue(u"auth/token"_s, u"dp1:hub"_s);

        window.gameToken = u"game-token"_s;
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"auto-probe"_s);
        window.onAuthSucceeded(u"hub-token"_s, u"hubuser"_s, u"昵称"_s, 3, 0, 1001, false);
        QCOMPARE(window.sessionClientForTest()->token, u"hub-token"_s);
        QCOMPARE(GameReporter::instance()->token(), u"game-token"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QPushButton* account = nullptr;
        for (QPushButton* b : window.findChildren<QPushButton*>(u"assetBtn"_s)) {
            if (b->text() == u"账号"_s)
                account = b;
        }
        QVERIFY(account);
        bool menuSeen = false;
        auto* poll = new QTimer(&window);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, &window, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            poll->stop();
            for (QAction* action : menu->actions()) {
                if (action->text() == u"退出登录"_s) {
                    menuSeen = true;
                    onNextModal(&window, [](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        QVERIFY(box);
                        box->button(QMessageBox::Yes)->click();
                    });
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            menu->close();
        });
        poll->start();
        QTest::mouseClick(account, Qt::LeftButton);
        QVERIFY(menuSeen);

        QTRY_VERIFY(gate.isVisible());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.isLoggedIn());
        QCOMPARE(window.pages()->currentIndex(), 0);
        QCOMPARE(window.currentHubToken(), QString());
        QCOMPARE(window.sessionClientForTest()->token, QString());
        QCOMPARE(window.gameSessionForTest()->client()->token, QString());
        QCOMPARE(GameReporter::instance()->token(), QString());
        QCOMPARE(GameReporter::instance()->account(), QString());
        QSettings settings = userSettings();
        QVERIFY(!settings.contains(u"auth/token"_s));
        QVERIFY(!settings.contains(u"gate_pass"_s));
        QCOMPARE(settings.value(u"auto_login"_s).toBool(), false);
        QCOMPARE(settings.value(u"gate_account"_s).toString(), u"player"_s);
    }
};

QTEST_MAIN(TestMainWindowEnter)
#include "tst_mainwindow_enter.moc"
