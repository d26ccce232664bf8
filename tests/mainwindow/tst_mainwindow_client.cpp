// The client download and the enter road together, in a main window against
// the dev service: whichever way the player reaches the download (the 更多
// menu, or the home page's box when no client is found) and whether it
// downloads or finds the client already in place, the home page's path field
// and the next 进入游戏 (or 再开一个) use the new client at once.
#include "base/AppConfig.h"
#include "base/ClientPath.h"
#include "base/Deployment.h"
#include "community/AnnouncePage.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/ClientDownloadDialog.h"
#include "gamefiles/FileSyncWork.h"
#include "gamelink/GameLink.h"
#include "mainwindow/MainWindow.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using testenv::userSettings;

constexpr qint64 kVolumeSize = 256 << 10;
constexpr int kEnterWaitMs = 40000;

enum class Way { MoreMenu, NotFoundBox };

// Plays the player through whatever the launcher puts up: 下载游戏客户端 in
// the 更多 menu, 下载客户端 in the not-found box, OK in every other box;
// starts each download dialog once its manifest is in, and closes it once it
// is done. Clicks are queued, so a box that a click opens runs outside this
// poll. The titles of the boxes are noted.
class Player : public QObject {
public:
    Player()
    {
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, &Player::step);
        poll.start();
    }

    QStringList boxes;
    int dialogsClosed = 0;

private:
    static void clickLater(QAbstractButton* button)
    {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }

    void step()
    {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* item : menu->actions()) {
                if (item->text() == u"下载游戏客户端"_s) {
                    menu->setActiveAction(item);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            menu->close();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == handled)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            handled = box;
            boxes << box->windowTitle();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == u"下载客户端"_s) {
                    clickLater(b);
                    return;
                }
            }
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                clickLater(ok);
            else
                QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
            return;
        }
        auto* dialog = qobject_cast<ClientDownloadDialog*>(modal);
        if (!dialog)
            return;
        // The download's start, or the offer of a client found in place.
        auto* start = dialog->findChild<QPushButton*>(u"btnPrimary"_s);
        const bool offered = dialog->currentState() == ClientDownloadDialog::Done && start->isEnabled();
        if (dialog != started && (!dialog->volumes().isEmpty() || offered)) {
            started = dialog;
            clickLater(start);
        } else if (dialog->currentState() == ClientDownloadDialog::Done
            || dialog->currentState() == ClientDownloadDialog::Failed) {
            handled = dialog;
            ++dialogsClosed;
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    }

    QTimer poll;
    QPointer<QWidget> handled;
    QPointer<ClientDownloadDialog> started;
};

QString logOf(const QString& exe)
{
    return QString::fromUtf8(testenv::readFile(QFileInfo(exe).absolutePath() + u"/fakewow.log"_s));
}

} // namespace

Q_DECLARE_METATYPE(Way)

class TestMainWindowClient : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<testenv::TempFolder> root;
    QString oldExe;
    // The client the package holds, as unpacked.
    QString clientSource;
    QString volumes;
    int folders = 0;

    // Wow.exe (the stand-in game), the two archives the installation check
    // looks for, then the tar of it all cut into volumes.
    bool makePackage()
    {
        clientSource = root->file(u"package/client"_s);
        volumes = root->file(u"package/vols"_s);
        if (!testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), clientSource + u"/Wow.exe"_s)
            || !testenv::writeFile(clientSource + u"/Data/common.MPQ"_s, QByteArray(8192, 'm'))
            || !testenv::writeFile(clientSource + u"/Data/patch.MPQ"_s, QByteArray(4096, 'p')))
            return false;
        const QString tar = root->file(u"package/client.tar"_s);
        if (QProcess::execute(u"bsdtar"_s, { u"-c"_s, u"-f"_s, tar, u"-C"_s, clientSource, u"."_s }) != 0)
            return false;
        QFile whole(tar);
        if (!whole.open(QIODevice::ReadOnly) || !QDir().mkpath(volumes))
            return false;
        for (int i = 1; !whole.atEnd(); ++i) {
            if (!testenv::writeFile(volumes + u"/qzvc.%1"_s.arg(i, 3, 10, QChar(u'0')), whole.read(kVolumeSize)))
                return false;
        }
        return true;
    }

    // The client as a finished install leaves it, without the download's marker.
    bool placeClient(const QString& dest)
    {
        for (const QString& name : { u"Wow.exe"_s, u"Data/common.MPQ"_s, u"Data/patch.MPQ"_s }) {
            QDir().mkpath(QFileInfo(dest + u'/' + name).absolutePath());
            if (!QFile::copy(clientSource + u'/' + name, dest + u'/' + name))
                return false;
        }
        return true;
    }

    // Signs `window` in the automation's way, which skips the file sync (the
    // file server here serves the client package only), and shows it;
    // `page` is its home page.
    static void showHome(MainWindow& window, AnnouncePage*& page)
    {
        window.gameToken = u"game-token"_s;
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"auto-probe"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page = window.findChild<AnnouncePage*>();
        QVERIFY(page);
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the relay's, the gateways' and the file server's fixed ports; runs through support/isolate");
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_AUTOGAME");
        vtq::sec::initSecConfig();
        // The file server on its own address: the volumes' host must be one
        // the download allows.
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite,discovery,gateway-a,gateway-b,gateway-private,files"_s, u"--addr"_s,
                u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        QVERIFY(Deployment::overrideForTest(d));

        root = std::make_unique<testenv::TempFolder>();
        QVERIFY(QDir().mkpath(root->file(u"app"_s)));
        QVERIFY(AppConfig::setAppDirForTest(root->file(u"app"_s)));
        oldExe = root->file(u"Old/Wow.exe"_s);
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), oldExe));
        QVERIFY(makePackage());
        // A package of a few small files passes the installation check, and
        // how full this machine's disk is asks nothing.
        ClientDownloadDialog::setInstalledMpqMinForTest(1024);
        ClientDownloadDialog::setDiskReservesForTest(0, 0);
    }

    void init()
    {
        QVERIFY(service->reset());
        QVERIFY(service->setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"dir"_s, volumes } } } })
                    .value(u"ok"_s)
                    .toBool(true));
    }

    void cleanup()
    {
        GameLink* link = GameLink::instance();
        link->killGames();
        QTRY_VERIFY_WITH_TIMEOUT(link->trackedGamePids().isEmpty(), 6000);
    }

    void cleanupTestCase() { AppConfig::setAppDirForTest(QString()); }

    // `stored`: a client was chosen before (the old one, which keeps
    // working); without one nothing finds a client, and 进入游戏 offers the
    // download. `running`: the old client is running, so the button reads
    // 再开一个.
    void downloadedClientIsTheOneStarted_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("boxes");
        const QString done = u"下载完成"_s;
        const QString notFound = u"进入游戏"_s;
        QTest::newRow("更多, download") << Way::MoreMenu << false << true << false << QStringList { done };
        QTest::newRow("not found, download")
            << Way::NotFoundBox << false << false << false << QStringList { notFound, done };
        // The loop a player met: the box, the dialog finding the client in
        // place, and 进入游戏 not finding it again. The dialog offers the
        // client as it opens; the player's click takes it.
        const QString ready = u"已就绪"_s;
        QTest::newRow("not found, already installed")
            << Way::NotFoundBox << true << false << false << QStringList { notFound, ready };
        QTest::newRow("更多, already installed, old client running")
            << Way::MoreMenu << true << true << true << QStringList { ready };
    }

    void downloadedClientIsTheOneStarted()
    {
        QFETCH(Way, way);
        QFETCH(bool, installed);
        QFETCH(bool, stored);
        QFETCH(bool, running);
        QFETCH(QStringList, boxes);
        const QString dest = root->file(u"clients %1/Wow"_s.arg(++folders));
        const QString newExe = dest + u"/Wow.exe"_s;
        qputenv("VANTOR_DL_DEST", QFile::encodeName(dest));
        if (installed)
            QVERIFY(placeClient(dest));
        if (stored)
            userSettings().setValue(u"wow_path"_s, oldExe);
        else
            userSettings().remove(u"wow_path"_s);

        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy failed(link, &GameLink::enterFailed);
        MainWindow window(AppConfig::load());
        AnnouncePage* page = nullptr;
        showHome(window, page);
        if (QTest::currentTestFailed())
            return;
        QPushButton* enter = page->findChild<QPushButton*>(u"btnPrimary"_s);
        QLineEdit* field = page->findChild<QLineEdit*>(u"authEdit"_s);
        QCOMPARE(field->text(), stored ? oldExe : QString());
        // Waits for the enter started by a click to launch or fail.
        const auto entered = [&](qsizetype launches, qsizetype failures) {
            if (QTest::qWaitFor([&] { return launched.size() > launches || failed.size() > failures; }, kEnterWaitMs))
                return true;
            qWarning().noquote() << "the enter still reads" << enter->text();
            return false;
        };

        // The buttons are pressed by their own click(): where the page puts
        // them on this test's screen is not what is tried here.
        if (running) {
            enter->click();
            QVERIFY(entered(0, 0));
            QCOMPARE(launched.size(), 1);
            QCOMPARE(link->lastGamePath(), oldExe);
            QTRY_COMPARE(enter->text(), u"再开一个"_s);
        }

        Player player;
        if (way == Way::MoreMenu) {
            QPushButton* more = nullptr;
            for (QPushButton* b : window.findChildren<QPushButton*>(u"assetBtn"_s))
                more = b->text() == u"更多"_s ? b : more;
            QVERIFY(more);
            // The menu and the dialog run inside the click.
            more->click();
        } else {
            enter->click();
            QVERIFY(entered(0, 0));
            QCOMPARE(failed.size(), 1);
            QVERIFY2(failed.first().first().toString().contains(u"未找到 Wow.exe"_s),
                qPrintable(failed.first().first().toString()));
        }
        QVERIFY2(
            QTest::qWaitFor([&] { return player.dialogsClosed == 1 && !QApplication::activeModalWidget(); }, 120000),
            qPrintable(player.boxes.join(u'|')));
        QCOMPARE(player.boxes, boxes);
        QCOMPARE(ClientPath::stored(), newExe);
        QCOMPARE(field->text(), newExe);

        const QList<qint64> before = link->trackedGamePids();
        const qsizetype launches = launched.size();
        const qsizetype failures = failed.size();
        enter->click();
        QVERIFY(entered(launches, failures));
        QVERIFY2(failed.size() == failures, qPrintable(failed.value(failures).value(0).toString()));
        QCOMPARE(link->lastGamePath(), newExe);
        QList<qint64> started = link->trackedGamePids();
        for (qint64 pid : before)
            started.removeOne(pid);
        QCOMPARE(started.size(), 1);
        // The process is the new client, in its own folder, which the enter
        // prepared.
        const QString startLine = u"start pid=%1 "_s.arg(started.first());
        QTRY_VERIFY_WITH_TIMEOUT(logOf(newExe).contains(u"folder_ok"_s), 15000);
        QVERIFY2(logOf(newExe).contains(startLine), qPrintable(logOf(newExe)));
        QVERIFY(!logOf(oldExe).contains(startLine));
        QCOMPARE(player.boxes, boxes);
    }

    // A client launched, then 浏览 to another: 清除游戏缓存 asks about the
    // chosen client's folder and clears its WTF and Cache; the client played
    // before keeps its settings and macros.
    void gameCacheOfTheChosenClient()
    {
        userSettings().setValue(u"wow_path"_s, oldExe);
        const QString chosenExe = root->file(u"浏览 选的/Wow.exe"_s);
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), chosenExe));
        for (const QString& exe : { oldExe, chosenExe }) {
            const QString dir = QFileInfo(exe).absolutePath();
            QVERIFY(testenv::writeFile(dir + u"/WTF/Account/macros-cache.txt"_s, "macro"));
            QVERIFY(testenv::writeFile(dir + u"/Cache/WDB/itemcache.wdb"_s, "cache"));
        }

        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy failed(link, &GameLink::enterFailed);
        MainWindow window(AppConfig::load());
        AnnouncePage* page = nullptr;
        showHome(window, page);
        if (QTest::currentTestFailed())
            return;
        page->findChild<QPushButton*>(u"btnPrimary"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return !launched.isEmpty() || !failed.isEmpty(); }, kEnterWaitMs));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(link->lastGamePath(), oldExe);

        // What 浏览 stores; the home page shows it.
        ClientPath::store(chosenExe);
        QCOMPARE(page->findChild<QLineEdit*>(u"authEdit"_s)->text(), chosenExe);
        QStringList asked;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || (!asked.isEmpty() && asked.last() == box->text()))
                return;
            asked << box->text();
            QAbstractButton* button = box->button(QMessageBox::Yes);
            QMetaObject::invokeMethod(
                button ? button : box->button(QMessageBox::Ok), &QAbstractButton::click, Qt::QueuedConnection);
        });
        answer.start();
        window.clearGameCacheForTest();
        answer.stop();
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked.first().contains(QDir::toNativeSeparators(QFileInfo(chosenExe).absolutePath())),
            qPrintable(asked.first()));
        QCOMPARE(asked.last(), u"已清除: WTF, Cache"_s);
        const QString chosenDir = QFileInfo(chosenExe).absolutePath();
        const QString oldDir = QFileInfo(oldExe).absolutePath();
        QVERIFY(!QFileInfo::exists(chosenDir + u"/WTF"_s));
        QVERIFY(!QFileInfo::exists(chosenDir + u"/Cache"_s));
        QVERIFY(QFileInfo::exists(oldDir + u"/WTF/Account/macros-cache.txt"_s));
        QVERIFY(QFileInfo::exists(oldDir + u"/Cache/WDB/itemcache.wdb"_s));
    }

    // One client for every road. A chosen client whose folder has gone is
    // said so by the home page, skipped by the file check, not replaced by
    // the one on the desktop or beside the launcher when 进入游戏 is
    // clicked, and named by 清除游戏缓存. Without any choice, the client
    // the search finds is the one shown, stored and started.
    void oneClientForEveryRoad_data()
    {
        QTest::addColumn<bool>("chosenGone");
        QTest::newRow("chosen client gone") << true;
        QTest::newRow("none chosen, one on the desktop") << false;
    }

    void oneClientForEveryRoad()
    {
        QFETCH(bool, chosenGone);
        const QString desktopExe
            = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + u"/桌面 客户端/Wow.exe"_s;
        const QString besideExe = AppConfig::appDir() + u"/Games/Wow/Wow.exe"_s;
        const auto tidy = qScopeGuard([&] {
            QDir(QFileInfo(desktopExe).absolutePath()).removeRecursively();
            QDir(AppConfig::appDir() + u"/Games"_s).removeRecursively();
        });
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), desktopExe));
        const QString goneExe = root->file(u"搬走了/Wow.exe"_s);
        if (chosenGone) {
            QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), besideExe));
            userSettings().setValue(u"wow_path"_s, goneExe);
        } else {
            userSettings().remove(u"wow_path"_s);
        }
        for (const QString& exe : { desktopExe, besideExe })
            QVERIFY(
                !QFileInfo::exists(exe) || testenv::writeFile(QFileInfo(exe).absolutePath() + u"/WTF/a.wtf"_s, "a"));

        GameLink* link = GameLink::instance();
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy failed(link, &GameLink::enterFailed);
        MainWindow window(AppConfig::load());
        AnnouncePage* page = nullptr;
        showHome(window, page);
        if (QTest::currentTestFailed())
            return;
        auto* field = page->findChild<QLineEdit*>(u"authEdit"_s);
        const QString goneText
            = u"选择的游戏客户端已不在原处：%1\n请点「浏览」重新选择游戏目录，或下载游戏客户端"_s.arg(
                QDir::toNativeSeparators(goneExe));
        if (chosenGone) {
            QCOMPARE(field->text(), QString());
            QCOMPARE(field->placeholderText(), u"选择的游戏客户端已不在原处，请点「浏览」重新选择"_s);
            QCOMPARE(field->toolTip(), goneText);
            QCOMPARE(FileSyncWork::findGameFolder(ClientPath::stored()), QString());
        }

        // Every box is noted and closed without a choice.
        QStringList boxes;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [&boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || (!boxes.isEmpty() && boxes.last() == box->text()))
                return;
            boxes << box->text();
            QAbstractButton* no = box->button(QMessageBox::No);
            if (no || (no = box->button(QMessageBox::Ok)))
                QMetaObject::invokeMethod(no, &QAbstractButton::click, Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        });
        closer.start();
        page->findChild<QPushButton*>(u"btnPrimary"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return !launched.isEmpty() || !failed.isEmpty(); }, kEnterWaitMs));
        if (chosenGone) {
            QCOMPARE(launched.size(), 0);
            QVERIFY2(failed.value(0).value(0).toString().contains(u"未找到 Wow.exe"_s),
                qPrintable(failed.value(0).value(0).toString()));
            QCOMPARE(ClientPath::stored(), goneExe);
            QCOMPARE(field->text(), QString());
        } else {
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
            QCOMPARE(link->lastGamePath(), desktopExe);
            QCOMPARE(ClientPath::stored(), desktopExe);
            QCOMPARE(field->text(), desktopExe);
            QCOMPARE(FileSyncWork::findGameFolder(ClientPath::stored()), QFileInfo(desktopExe).absolutePath());
        }
        QVERIFY(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 10000));

        boxes.clear();
        window.clearGameCacheForTest();
        closer.stop();
        if (chosenGone) {
            QCOMPARE(boxes, QStringList { goneText });
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().contains(QDir::toNativeSeparators(QFileInfo(desktopExe).absolutePath())),
                qPrintable(boxes.first()));
        }
        // Nothing was started, or cleared, in a client the field does not show.
        QVERIFY(!logOf(besideExe).contains(u"start pid="_s));
        if (chosenGone)
            QVERIFY(!logOf(desktopExe).contains(u"start pid="_s));
        for (const QString& exe : { desktopExe, besideExe })
            QVERIFY(!QFileInfo::exists(exe) || QFileInfo::exists(QFileInfo(exe).absolutePath() + u"/WTF/a.wtf"_s));
        userSettings().remove(u"wow_path"_s);
    }
};

QTEST_MAIN(TestMainWindowClient)
#include "tst_mainwindow_client.moc"
