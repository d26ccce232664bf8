// The enter sequence in process, against stand-in gateways: its signals in
// order, its refusals, the choice of the executable, the launch and the
// process watch. This program doubles as the launched game: copied as
// Wow.exe, it only waits to be ended.
#include "StandIns.h"
#include "support/TestEnv.h"

#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "platform/Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString kDiscovery = u"127.0.0.2"_s;
const QString kGwA = u"127.0.0.3"_s;
const QString kNotFound = u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s;

QStringList texts(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.value(0).toString();
    return out;
}

} // namespace

class TestGameLinkEnter : public QObject {
    Q_OBJECT

    GameLink* link = nullptr;
    std::unique_ptr<StandIns> world;
    testenv::TempFolder root;

    // A client folder holding a copy of this program under the given name.
    QString installGame(const QString& folder, const QString& name = u"Wow.exe"_s)
    {
        QDir().mkpath(root.file(folder));
        const QString exe = root.file(folder + u'/' + name);
        QFile::remove(exe);
        if (!QFile::copy(QCoreApplication::applicationFilePath(), exe))
            return {};
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return exe;
    }

    // Runs one sequence and waits for its end (launch or failure).
    void enter(const QString& path, QSignalSpy& status, QSignalSpy& failed, QSignalSpy& launched)
    {
        link->enterGame(path);
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() + launched.size() > 0, 20000);
        QTRY_VERIFY(!link->isEntering());
        Q_UNUSED(status);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        Deployment d = Deployment::current();
        d.discoveryHost = kDiscovery;
        d.gatewayCandidates = { kGwA, u"127.0.0.4"_s };
        d.privateGateway = u"127.0.0.5"_s;
        d.fileServerUrl = u"https://127.0.0.11"_s; // nothing listens: the archive check is skipped
        QVERIFY(Deployment::overrideForTest(d));
        QVERIFY(AppConfig::setAppDirForTest(root.file(u"app"_s)));
        QDir().mkpath(root.file(u"app"_s));

        world = std::make_unique<StandIns>();
        QJsonArray gateways { QJsonObject { { u"host"_s, kGwA } } };
        QVERIFY(world->http(kDiscovery, 3724,
            { 200, QJsonDocument(QJsonObject { { u"gateways"_s, gateways } }).toJson(QJsonDocument::Compact) }));
        QVERIFY(world->http(kGwA, 3005, { 200, "{}" }));
        QVERIFY(world->line(kGwA, 3732, { { { 0, "IP=127.0.0.9\n" } }, true }));
        link = GameLink::instance();
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<bool>("directOff");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("why");
        QTest::newRow("file sync running") << true << false << QStringList {} << u"游戏文件更新中，请稍候..."_s;
        QTest::newRow("direct play off") << false << true << QStringList { QString() }
                                         << u"游戏线路维护中，请稍后再试"_s;
    }
    void refusals()
    {
        QFETCH(bool, syncing);
        QFETCH(bool, directOff);
        QFETCH(QStringList, statuses);
        QFETCH(QString, why);
        QSignalSpy status(link, &GameLink::statusChanged);
        QSignalSpy failed(link, &GameLink::enterFailed);
        FileSync::instance()->running.store(syncing);
        QFile config(root.file(u"app/kestal.json"_s));
        if (directOff) {
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write(R"({"directEnable": false})");
            config.close();
        }
        link->enterGame(QString());
        if (syncing) {
            QCOMPARE(failed.size(), 1); // at once, before any status
        }
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().value(0).toString(), why);
        QCOMPARE(texts(status), statuses);
        QVERIFY(!link->isEntering());
        FileSync::instance()->running.store(false);
        QFile::remove(config.fileName());
    }

    // No executable anywhere: gateway, relay and heartbeat steps run first; a
    // second click while the first sequence runs starts nothing.
    void notFoundAfterTheRelayIsUp()
    {
        QSignalSpy status(link, &GameLink::statusChanged);
        QSignalSpy failed(link, &GameLink::enterFailed);
        QSignalSpy launched(link, &GameLink::gameLaunched);
        const QString empty = root.file(u"empty/Client"_s);
        QDir().mkpath(empty);
        link->enterGame(empty);
        link->enterGame(empty);
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() > 0, 20000);
        QTest::qWait(200);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().value(0).toString(), kNotFound);
        QCOMPARE(texts(status), (QStringList { u"正在发现网关..."_s, u"正在注册白名单..."_s, QString() }));
        QCOMPARE(launched.size(), 0);
        QCOMPARE(link->currentUpstream(), kGwA);
        QTcpSocket relay;
        relay.connectToHost(QHostAddress::LocalHost, 3724);
        QVERIFY(relay.waitForConnected(2000));
        // The folder was not taken for the program: nothing was written.
        QVERIFY(!QFileInfo::exists(root.file(u"empty/WTF"_s)));
        QVERIFY(!QFileInfo::exists(root.file(u"empty/realmlist.wtf"_s)));
    }

    void folderPathLaunchesItsWowAndIsWatched()
    {
        const QString exe = installGame(u"Games/Client"_s);
        QVERIFY(!exe.isEmpty());
        QSignalSpy status(link, &GameLink::statusChanged);
        QSignalSpy failed(link, &GameLink::enterFailed);
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy closed(link, &GameLink::allGamesClosed);
        enter(root.file(u"Games/Client"_s), status, failed, launched);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(launched.size(), 1);
        QCOMPARE(texts(status),
            (QStringList { u"正在发现网关..."_s, u"正在注册白名单..."_s, u"正在写入连接配置..."_s, u"正在启动游戏..."_s,
                u"游戏已启动，请在游戏内输入账号密码登录"_s }));
        QCOMPARE(link->lastGamePath(), exe);
        QVERIFY(QFileInfo::exists(root.file(u"Games/Client/realmlist.wtf"_s)));
        QVERIFY(QFileInfo::exists(root.file(u"Games/Client/WTF/Config.wtf"_s)));
        QVERIFY(!QFileInfo::exists(root.file(u"Games/realmlist.wtf"_s)));
        QVERIFY(!QFileInfo::exists(root.file(u"Games/WTF"_s)));

        // A second launch adds a second watched process.
        enter(exe, status, failed, launched);
        QCOMPARE(launched.size(), 2);
        const QList<qint64> pids = link->trackedGamePids();
        QCOMPARE(pids.size(), 2);
        for (qint64 pid : pids)
            QVERIFY(kestal::platform::isProcessRunning(std::uint32_t(pid)));

        // One gone: still watching, the path stays.
        kestal::platform::terminateProcess(std::uint32_t(pids.first()), false);
        QTRY_COMPARE_WITH_TIMEOUT(link->trackedGamePids().size(), 1, 5000);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(link->lastGamePath(), exe);

        link->killGames();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QVERIFY(link->lastGamePath().isEmpty());
    }

    void quitDuringEnterDoesNotHang()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), { u"--quit-during-enter"_s });
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // 500 ms of sequence, then a bounded wait: far less than discovery's 6 s.
        QVERIFY2(timer.elapsed() < 5500, qPrintable(QString::number(timer.elapsed())));
    }

    // An id whose image is not Wow.exe (here "mywow.exe") is dropped at the
    // next check although the process still runs.
    void foreignImageIsDropped()
    {
        const QString exe = installGame(u"Other"_s, u"mywow.exe"_s);
        QSignalSpy status(link, &GameLink::statusChanged);
        QSignalSpy failed(link, &GameLink::enterFailed);
        QSignalSpy launched(link, &GameLink::gameLaunched);
        QSignalSpy closed(link, &GameLink::allGamesClosed);
        enter(exe, status, failed, launched);
        QCOMPARE(launched.size(), 1);
        const qint64 pid = link->trackedGamePids().value(0);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QVERIFY(kestal::platform::isProcessRunning(std::uint32_t(pid)));
        // killGames would not end it either; the test does.
        kestal::platform::terminateProcess(std::uint32_t(pid), false);
    }
};

// Quits while an enter sequence waits on a discovery server that never
// answers; the exit must not wait for the sequence's network limits.
int quitDuringEnter(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testenv::isolateUserFolders();
    Deployment d = Deployment::current();
    d.discoveryHost = u"127.0.0.6"_s;
    d.gatewayCandidates = { u"127.0.0.7"_s };
    d.privateGateway = u"127.0.0.8"_s;
    Deployment::overrideForTest(d);
    StandIns world;
    if (!world.http(u"127.0.0.6"_s, 3724, { 200, "{}", true }))
        return 3;
    GameLink* link = GameLink::instance();
    link->enterGame(QString());
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    app.exec();
    return link->isEntering() ? 0 : 4; // still under way when the loop ended
}

int main(int argc, char** argv)
{
    // Started by the launch under the game's name: be a game until ended.
    if (QByteArray(argv[0]).toLower().endsWith("wow.exe")) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (argc > 1 && QByteArray(argv[1]) == "--quit-during-enter")
        return quitDuringEnter(argc, argv);
    QCoreApplication app(argc, argv);
    TestGameLinkEnter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_GameLinkEnter.moc"
