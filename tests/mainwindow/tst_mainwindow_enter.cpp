// The main window against the dev service: the home page's enter button with
// a file sync in the way and then a real launch through the game link, the
// close question while a game runs or an enter is under way, a confirmed
// close stopping the enter and starting nothing that was still queued, and
// the logout back to the game-account login dialog.
#include "base/AppClosing.h"
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "base/StartHold.h"
#include "community/AnnouncePage.h"
#include "gameaccess/GateDialog.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/FileSync.h"
#include "gamefiles/SelfUpdate.h"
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
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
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

QStringList pathsOf(const QJsonArray& records)
{
    QStringList out;
    for (const QJsonValue& v : records)
        out << v.toObject().value(u"path"_s).toString();
    return out;
}

// Every box that opens while it lives: its title is noted and the box turned
// down, so a box that should never have come does not hold the test up.
class BoxWatch : public QObject {
public:
    BoxWatch()
    {
        auto* poll = new QTimer(this);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen << box->windowTitle();
            box->reject();
        });
        poll->start();
    }
    QStringList seen;
};

// What the close's last moment may find queued, each as the launcher queues it.
enum class Queued { AutomationEnter, FileSyncNextFile, AddonInstallNextStep, UpdatePrompt };

// The questions that may end an enter: the close's, and the sign-out's in
// the "账号" menu.
enum class Asked { Close, SignOut };

// Chooses `action` in the "账号" menu as a player does; the menu runs an
// event loop of its own, so the choice is made from a timer while it shows.
// True when the menu offered the action.
bool chooseInAccountMenu(MainWindow& window, const QString& action)
{
    QPushButton* account = nullptr;
    for (QPushButton* b : window.findChildren<QPushButton*>(u"assetBtn"_s)) {
        if (b->text() == u"账号"_s)
            account = b;
    }
    if (!account)
        return false;
    bool offered = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction* item : menu->actions()) {
            if (item->text() == action) {
                offered = true;
                menu->setActiveAction(item);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
    poll.start();
    QTest::mouseClick(account, Qt::LeftButton);
    return offered;
}

} // namespace

Q_DECLARE_METATYPE(Queued)
Q_DECLARE_METATYPE(Asked)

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
        // The file server has an address of its own, which only the cases
        // that want one give to the launcher: elsewhere nothing answers at
        // the file server's.
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite,discovery,gateway-a,gateway-b,gateway-private,files"_s, u"--addr"_s,
                u"gamesite=127.0.0.1:0"_s, u"--addr"_s, u"files=127.0.0.1:0"_s });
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

    void init()
    {
        // Each case's window starts in a launcher that is not closing.
        QVERIFY(AppClosing::resetForTest());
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

    // Work that comes due while the close lets its leave requests go out (and
    // after: the process ends a moment later) starts nothing once the close
    // is under way: no enter, no next file of a sync, no next step of an
    // add-on install, no update prompt. What was already on the wire ends
    // as it would. No box comes up to hold the close, no game starts, and
    // the relay never listens.
    // Before any case that opens the relay.
    void confirmedCloseStartsNothingQueued_data()
    {
        QTest::addColumn<Queued>("queued");
        QTest::newRow("enter from the automation timer") << Queued::AutomationEnter;
        QTest::newRow("file sync's next file") << Queued::FileSyncNextFile;
        QTest::newRow("add-on install's next step") << Queued::AddonInstallNextStep;
        QTest::newRow("update prompt") << Queued::UpdatePrompt;
    }

    void confirmedCloseStartsNothingQueued()
    {
        QFETCH(Queued, queued);
        QVERIFY(service->reset());
        GateDirect::instance()->reset();
        const Deployment saved = Deployment::current();
        const auto restore = qScopeGuard([&saved] { Deployment::overrideForTest(saved); });
        Deployment d = saved;
        d.fileServerUrl = u"https://"_s + service->address(u"files"_s);
        QVERIFY(Deployment::overrideForTest(d));
        const QString client = QFileInfo(wowExe).absolutePath();
        const QString gameLog = client + u"/fakewow.log"_s;
        QFile::remove(gameLog);
        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        // A file the server holds back: its request is in when the close
        // begins, its answer comes while the close goes on.
        const auto holdBack = [this](const QString& path) {
            return service
                ->knob(
                    { { u"area"_s, u"files"_s }, { u"path"_s, path }, { u"action"_s, u"delay"_s }, { u"ms"_s, 3000 } })
                .value(u"ok"_s)
                .toBool();
        };
        const auto requested
            = [this](const QString& path) { return pathsOf(service->received(u"files"_s)).contains(path); };
        const QString nextFile = u"/api/files/Data/close-b.bin"_s;
        const QString addonFolder = client + u"/Interface/AddOns/CloseAddon"_s;

        MainWindow window(AppConfig::load());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* addons = new AddonCenter(&window);
        addons->gameDir = client;
        QSignalSpy installed(addons, &AddonCenter::installFinished);

        switch (queued) {
        case Queued::AutomationEnter:
            // As the automation mode's timer does, a moment into the close.
            QTimer::singleShot(100, &window, [this] { GameLink::instance()->enterGame(wowExe); });
            break;
        case Queued::FileSyncNextFile: {
            const QJsonArray managed {
                QJsonObject { { u"path"_s, u"Data/close-a.bin"_s }, { u"text"_s, u"first"_s } },
                QJsonObject { { u"path"_s, u"Data/close-b.bin"_s }, { u"text"_s, u"second"_s } },
            };
            QVERIFY(service->setState(u"files"_s, { { u"managed"_s, managed } }).value(u"ok"_s).toBool(true));
            QVERIFY(holdBack(u"/api/files/Data/close-a.bin"_s));
            window.gameToken = u"game-token"_s;
            window.enterAsKestal(u"player"_s);
            QTRY_VERIFY_WITH_TIMEOUT(requested(u"/api/files/Data/close-a.bin"_s), 15000);
            break;
        }
        case Queued::AddonInstallNextStep: {
            QTemporaryDir made;
            QVERIFY(testenv::writeFile(made.filePath(u"CloseAddon/CloseAddon.toc"_s), "## Title: close\n"));
            QCOMPARE(
                QProcess::execute(u"bsdtar"_s,
                    { u"-a"_s, u"-c"_s, u"-f"_s, made.filePath(u"a.zip"_s), u"-C"_s, made.path(), u"CloseAddon"_s }),
                0);
            const QByteArray zip = testenv::readFile(made.filePath(u"a.zip"_s));
            const QJsonArray managed { QJsonObject { { u"path"_s, u"addons/close.zip"_s }, { u"listed"_s, false },
                { u"base64"_s, QString::fromLatin1(zip.toBase64()) } } };
            QVERIFY(service->setState(u"files"_s, { { u"managed"_s, managed } }).value(u"ok"_s).toBool(true));
            QVERIFY(holdBack(u"/api/files/addons/close.zip"_s));
            AddonEntry entry;
            entry.id = u"close"_s;
            entry.name = u"close"_s;
            entry.version = u"1.0"_s;
            entry.path = u"close.zip"_s;
            entry.size = zip.size();
            entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex());
            addons->install(entry);
            QTRY_VERIFY_WITH_TIMEOUT(requested(u"/api/files/addons/close.zip"_s), 15000);
            break;
        }
        case Queued::UpdatePrompt:
            // As the start-up check's prompt does, a moment after the banner
            // (asking, not insisting: turning an insisting one down quits).
            QTimer::singleShot(100, &window, [&window] {
                KestalUpdateInfo info;
                info.version = u"99.0.0"_s;
                info.url = u"https://127.0.0.11/KestalSetup-99.0.0.exe"_s;
                info.md5 = u"00000000000000000000000000000000"_s;
                SelfUpdate::runInteractive(&window, info, false, false);
            });
            break;
        }

        BoxWatch boxes;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window.close());
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));

        // The held-back answers come 3 s after their requests: wait for what
        // each would have led to.
        switch (queued) {
        case Queued::AutomationEnter:
        case Queued::UpdatePrompt:
            break;
        case Queued::FileSyncNextFile:
            QTRY_VERIFY_WITH_TIMEOUT(!FileSync::instance()->running.load(), 15000);
            QVERIFY2(!requested(nextFile), qPrintable(pathsOf(service->received(u"files"_s)).join(u' ')));
            QVERIFY(!QFile::exists(client + u"/Data/close-b.bin"_s));
            break;
        case Queued::AddonInstallNextStep:
            QTRY_COMPARE_WITH_TIMEOUT(installed.size(), 1, 15000);
            QCOMPARE(installed.first().at(1).toBool(), false);
            QCOMPARE(installed.first().at(2).toString(), QString());
            QVERIFY(!QDir(addonFolder).exists());
            break;
        }
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join(u'|')));
        QVERIFY(!link->isEntering());
        QVERIFY2(service->received(u"discovery"_s).isEmpty(),
            qPrintable(QJsonDocument(service->received(u"discovery"_s)).toJson()));
        QCOMPARE(launched.size(), 0);
        QVERIFY(link->trackedGamePids().isEmpty());
        QVERIFY(!QFile::exists(gameLog));
        QVERIFY(portFree(3724));
        QVERIFY(portFree(8085));
    }

    // The close's question, or the sign-out's, is open while the enter comes
    // to its next start (the relay, then the game): that waits for the
    // answer, also where the question's own event loop serves the enter's
    // queued launch. A no lets it go on to its game; a yes starts nothing
    // more, and the enter button of a window that stays reads as before.
    // After the cases that want the relay never opened.
    void questionHoldsTheEnter_data()
    {
        QTest::addColumn<Asked>("asked");
        QTest::addColumn<bool>("yes");
        QTest::newRow("close, yes") << Asked::Close << true;
        QTest::newRow("close, no") << Asked::Close << false;
        QTest::newRow("sign-out, yes") << Asked::SignOut << true;
        QTest::newRow("sign-out, no") << Asked::SignOut << false;
    }

    void questionHoldsTheEnter()
    {
        QFETCH(Asked, asked);
        QFETCH(bool, yes);
        QVERIFY(service->reset());
        GateDirect::instance()->reset();
        // The gateway is still being looked for when the question opens: the
        // discovery answers late enough for a busy machine, under the
        // sanitizers, to open the question first (it took 2.2 s there).
        QVERIFY(service->knob({ { u"area"_s, u"discovery"_s }, { u"action"_s, u"delay"_s }, { u"ms"_s, 10000 } })
                    .value(u"ok"_s)
                    .toBool());
        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        MainWindow window(AppConfig::load());
        connect(&window, &MainWindow::requestRelogin, &window, [&window] { window.teardownForRelogin(); });
        window.gameToken = u"game-token"_s;
        window.enterAsKestal(u"auto-probe"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* enter = enterButton(window);
        QTest::mouseClick(enter, Qt::LeftButton);
        QTRY_COMPARE(enter->text(), u"正在发现网关..."_s);

        qsizetype launchedWhileAsked = -1;
        onNextModal(&window, [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QVERIFY2(enter->text() == u"正在发现网关..."_s,
                "the question came after the gateway was found: the case would test nothing");
            // Until the enter has come to its next start: it either waits
            // for the answer or goes ahead.
            QVERIFY(QTest::qWaitFor([&] { return !launched.isEmpty() || StartHold::waitingSteps() > 0; }, 40000));
            launchedWhileAsked = launched.size();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        if (asked == Asked::Close)
            QCOMPARE(window.close(), yes);
        else
            QVERIFY(chooseInAccountMenu(window, u"退出登录"_s));
        QCOMPARE(launchedWhileAsked, 0);

        if (yes) {
            QTRY_VERIFY_WITH_TIMEOUT(!link->isEntering(), 5000);
            // Whatever the held steps would start, they would have by now.
            QTest::qWait(500);
            QCOMPARE(launched.size(), 0);
            QVERIFY(link->trackedGamePids().isEmpty());
            if (asked == Asked::SignOut) {
                QVERIFY(!window.isLoggedIn());
                QCOMPARE(enter->text(), u"进入游戏"_s);
            }
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 40000);
            QVERIFY(window.isLoggedIn());
            link->killGames();
            QTRY_VERIFY_WITH_TIMEOUT(link->trackedGamePids().isEmpty(), 6000);
        }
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

        onNextModal(&window, [](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(chooseInAccountMenu(window, u"退出登录"_s));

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
