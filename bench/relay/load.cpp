// The relay's round trips while the main window works hard: 64-byte packets
// (as a game sends them) through the launcher's relay and, in turn, through
// socat to the same echoing gateway, p50/p99/max for each, first with the
// window idle and then while it
//   - shows 10,000-entry hub lists (the lobby's sessions, which it reloads
//     every half second, the friends panel and friend window, the mall and
//     the backpack, each refreshed again and again),
//   - runs a managed-file sync (files from a file server of its own), and
//   - installs an add-on from a large local archive, again and again.
// A 5 ms timer on the GUI thread shows how hard the window works: its longest
// gap is printed beside each phase. The relay runs on its own threads, so a
// busy GUI thread should leave its round trips where they are when idle.
//
// Run: bench_relay_load [--phase-s S]   (S seconds per timed phase, default 15)
// It binds the relay's fixed ports, so it runs itself in its own namespaces
// through tests/support/isolate. bench/relay/run.sh runs it beside bench_relay.
#include "RelayBench.h"

#include "../../tests/hub/HubWorld.h"
#include "../filesync-stall/DataGen.h"
#include "../filesync-stall/StallMeter.h"
#include "../filesync-stall/StoreServer.h"
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "base/LauncherRuntime.h"
#include "economy/BackpackPage.h"
#include "economy/MallPage.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "mainwindow/MainWindow.h"
#include "social/FriendWindow.h"
#include "social/SocialPage.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace relaybench;

namespace {

constexpr quint16 kSocatEcho = 5085;
constexpr int kPacket = 64;
// Between two pairs of round trips: a game's packets come in bursts, far
// apart against a loopback round trip.
constexpr int kPaceUs = 1000;
constexpr int kWaitMs = 120000;
constexpr int kListLength = 10000;

enum Side { Relay, Socat };

struct Sample {
    int phase;
    Side side;
    double us;
};

// Paced round trips, one through the relay and one through socat in turn,
// on a thread of its own until stopped. Each sample is booked to the phase
// that was set when it was taken; phase -1 books nothing.
class Prober {
public:
    bool start()
    {
        thread = std::thread([this] { run(); });
        while (!ready.load() && !failed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !failed.load();
    }
    void setPhase(int p) { phase.store(p); }
    std::vector<Sample> stop()
    {
        stopping.store(true);
        thread.join();
        return samples;
    }
    bool broken() const { return failed.load(); }

private:
    void run()
    {
        QTcpSocket sockets[2];
        const quint16 ports[2] = { 8085, kSocatEcho };
        for (int side = 0; side < 2; ++side) {
            sockets[side].connectToHost(QHostAddress::LocalHost, ports[side]);
            if (!sockets[side].waitForConnected(5000)) {
                failed.store(true);
                return;
            }
            sockets[side].setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        const QByteArray packet(kPacket, 'g');
        ready.store(true);
        while (!stopping.load()) {
            for (int side = 0; side < 2; ++side) {
                const int booked = phase.load();
                const double us = roundTripUs(sockets[side], packet);
                if (us < 0) {
                    failed.store(true);
                    return;
                }
                if (booked >= 0 && booked == phase.load())
                    samples.push_back({ booked, Side(side), us });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(kPaceUs));
        }
    }

    std::thread thread;
    std::atomic_bool ready { false };
    std::atomic_bool failed { false };
    std::atomic_bool stopping { false };
    std::atomic_int phase { -1 };
    std::vector<Sample> samples;
};

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves the event loop until done() or the limit; false on the limit.
bool waitFor(const std::function<bool()>& done, int limitMs)
{
    return QTest::qWaitFor(done, limitMs);
}

// The sync and the window log every step; those lines would bury the figures.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The offscreen platform's notes on what it cannot do say nothing here.
    if (type == QtDebugMsg || type == QtInfoMsg || message.startsWith(u"This plugin does not support"_s))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void line(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// An add-on archive of `files` files; its path, or empty on failure.
QString makeAddonZip(const QString& folder, int files)
{
    // Many small files and a few larger ones, as a real add-on pack has.
    const QString in = folder + u"/in"_s;
    for (int i = 0; i < files; ++i) {
        const QString path = in + u"/BenchPack/Module%1/File%2.lua"_s.arg(i / 100).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(QByteArray(i % 50 == 0 ? 256 * 1024 : 2048, char('a' + i % 26)));
    }
    const QString zip = folder + u"/pack.zip"_s;
    QProcess::execute(u"bsdtar"_s, { u"-a"_s, u"-c"_s, u"-f"_s, zip, u"-C"_s, in, u"BenchPack"_s });
    return QFile::exists(zip) ? zip : QString();
}

} // namespace

int main(int argc, char** argv)
{
    int phaseSeconds = 15;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--phase-s" && i + 1 < argc) {
            phaseSeconds = std::max(3, QByteArray(argv[++i]).toInt());
        } else {
            std::fprintf(stderr, "usage: bench_relay_load [--phase-s S]\n");
            return 2;
        }
    }
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        return runIsolated(argc, argv, QStringLiteral(KESTAL_ISOLATE_SCRIPT));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::pair<const char*, const char*> testEnvironment[] = { { "KESTAL_DEVSERVICE", KESTAL_BENCH_DEVSERVICE },
        { "KESTAL_SOURCE_DIR", KESTAL_BENCH_SOURCE_DIR }, { "KESTAL_DEV_KEY_DIR", KESTAL_BENCH_DEV_KEY_DIR } };
    for (const auto& [name, value] : testEnvironment) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
    // The event loop and the heap's limits of the launcher.
    launcherruntime::prepare();
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);
    const auto fail = [](const QString& why) {
        line(u"# failed: "_s + why);
        return 1;
    };
    testenv::isolateUserFolders();
    testenv::TempFolder root;
    AppConfig::setAppDirForTest(root.file(u"app"_s));
    QDir().mkpath(root.file(u"app"_s));

    // The relay and socat to one echoing gateway.
    GatewayThread gateway;
    if (!gateway.start())
        return fail(u"the stand-in gateway did not listen"_s);
    GameLink* link = GameLink::instance();
    link->setUpstreams({ kGateway }, kGateway);
    if (!link->startProxies())
        return fail(u"the relay did not listen"_s);
    std::unique_ptr<QProcess> socat(startSocat(kSocatEcho, 8086));

    // The file server and the client folder of the sync; the add-on archive.
    stallbench::DataPlan plan;
    plan.files = 2000;
    plan.totalBytes = qint64(256) * 1024 * 1024;
    plan.bigFiles = 10;
    const stallbench::DataSet set = stallbench::generate(root.file(u"world"_s), plan);
    if (set.storeDir.isEmpty())
        return fail(u"the sync's data"_s);
    auto* store = new stallbench::StoreServer(set.storeDir, set.manifest, true);
    const QString origin = store->start(QHostAddress(u"127.0.0.1"_s));
    Deployment deployment = Deployment::current();
    deployment.fileServerUrl = origin;
    if (origin.isEmpty() || !Deployment::overrideForTest(deployment))
        return fail(u"the file server (a build of the dev deployment is needed)"_s);
    AppConfig::userSettings().setValue(u"wow_path"_s, QString(set.gameDir + u"/Wow.exe"_s));
    const QString zip = makeAddonZip(root.file(u"addon"_s), 3000);
    if (zip.isEmpty())
        return fail(u"the add-on archive (bsdtar)"_s);

    // The window, signed in to the dev hub.
    HubWorld hub;
    if (!hub.isReady())
        return fail(u"dev hub: "_s + hub.error());
    const QString token = hub.signIn(u"demo"_s, u"demo123"_s);
    if (token.isEmpty())
        return fail(u"sign-in to the dev hub"_s);
    hub.service().setState(u"hub"_s,
        QJsonObject { { u"limits"_s,
            QJsonObject { { u"state"_s, QJsonObject { { u"count"_s, 100000 }, { u"window_ms"_s, 60000 } } } } } });
    AppConfig config = AppConfig::load();
    config.hubBaseUrl = hub.base();
    auto window = std::make_unique<MainWindow>(config);
    window->enterMainPage();
    window->onAuthSucceeded(token, u"demo"_s, u"演示玩家"_s, 1, 0, 0, false);
    window->show();
    AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
    window->openSessionLobby();
    if (!waitFor([&] { return window->currentGameId() == u"custom"_s; }, kWaitMs))
        return fail(u"the lobby's catalogue"_s);
    window->openFriendWindow();
    window->openBackpackPage();
    auto* social = window->findChild<SocialPage*>();
    auto* friends = window->findChild<FriendWindow*>();
    auto* mall = window->findChild<MallPage*>();
    auto* backpack = window->findChild<BackpackPage*>();
    if (!social || !friends || !mall || !backpack)
        return fail(u"the window's list pages"_s);
    waitMs(2000);

    QElapsedTimer clock;
    clock.start();
    stallbench::StallMeter meter(&clock);
    Prober prober;
    if (!prober.start())
        return fail(u"round trips through the relay or socat"_s);

    line(u"# bench_relay_load: %1-byte round trips, relay and socat in turn every %2 us; phases of %3 s"_s.arg(kPacket)
             .arg(kPaceUs)
             .arg(phaseSeconds));
    line(u"# load_at_start=%1"_s.arg(loadAverage()));

    const QStringList names { u"idle"_s, u"hub_lists"_s, u"file_sync"_s, u"addon_install"_s };
    std::vector<double> guiStallMs(names.size(), 0);
    std::vector<double> tookSeconds(names.size(), 0);
    const auto runPhase = [&](int index, const std::function<void()>& work) {
        meter.start();
        QElapsedTimer took;
        took.start();
        prober.setPhase(index);
        work();
        prober.setPhase(-1);
        guiStallMs[size_t(index)] = meter.stop().maxMs;
        tookSeconds[size_t(index)] = took.elapsed() / 1000.0;
    };

    runPhase(0, [&] { waitMs(phaseSeconds * 1000); });

    const QJsonObject longLists { { u"sessions"_s, kListLength }, { u"friends"_s, kListLength },
        { u"shop"_s, kListLength }, { u"inventory"_s, kListLength } };
    hub.service().setState(u"hub"_s, QJsonObject { { u"lists"_s, longLists } });
    runPhase(1, [&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < phaseSeconds * 1000) {
            social->refresh();
            friends->refresh();
            mall->refresh();
            backpack->refresh();
            waitMs(1500);
        }
    });
    hub.service().setState(u"hub"_s,
        QJsonObject { { u"lists"_s,
            QJsonObject { { u"sessions"_s, 0 }, { u"friends"_s, 0 }, { u"shop"_s, 0 }, { u"inventory"_s, 0 } } } });
    window->lobbyWindowForTest()->hide();
    waitMs(3000);

    bool synced = false;
    runPhase(2, [&] {
        FileSync::instance()->startAsync([](const QString&) {}, [&](bool, bool, bool, bool) { synced = true; });
        waitFor([&] { return synced; }, kWaitMs);
    });
    if (!synced)
        return fail(u"the file sync did not end"_s);

    AddonCenter center;
    // The owner names the game folder, as the add-on page does.
    center.gameDir = set.gameDir;
    int installs = 0;
    int installed = 0;
    QString firstRefusal;
    QObject::connect(&center, &AddonCenter::installFinished, &center, [&](const QString&, bool ok, const QString& message) {
        ++installs;
        installed += ok;
        if (!ok && firstRefusal.isEmpty())
            firstRefusal = message;
    });
    runPhase(3, [&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < phaseSeconds * 1000 || installs == 0) {
            const int before = installs;
            center.installLocalFile(zip, u"benchpack"_s);
            if (!waitFor([&] { return installs > before; }, kWaitMs))
                break;
        }
    });

    const std::vector<Sample> samples = prober.stop();
    if (prober.broken())
        return fail(u"a round trip got no answer within 5 s"_s);

    double idleP99[2] = { 0, 0 };
    double worstLoadedP99[2] = { 0, 0 };
    for (int p = 0; p < int(names.size()); ++p) {
        std::vector<double> us[2];
        for (const Sample& s : samples) {
            if (s.phase == p)
                us[s.side].push_back(s.us);
        }
        QString text = u"phase=%1 seconds=%2 gui_longest_gap_ms=%3"_s.arg(names[p])
                           .arg(tookSeconds[size_t(p)], 0, 'f', 1)
                           .arg(guiStallMs[size_t(p)], 0, 'f', 1);
        for (int side = 0; side < 2; ++side) {
            const double p99 = percentile(us[side], 0.99);
            text += u" %1_samples=%2 %1_p50_us=%3 %1_p99_us=%4 %1_max_us=%5"_s
                        .arg(side == Relay ? u"relay"_s : u"socat"_s)
                        .arg(us[side].size())
                        .arg(percentile(us[side], 0.50), 0, 'f', 1)
                        .arg(p99, 0, 'f', 1)
                        .arg(percentile(us[side], 1.0), 0, 'f', 1);
            if (p == 0)
                idleP99[side] = p99;
            else
                worstLoadedP99[side] = std::max(worstLoadedP99[side], p99);
        }
        line(text);
    }
    line(u"relay_p99_worst_loaded_minus_idle_us=%1 (goal: at most 1000) socat_p99_worst_loaded_minus_idle_us=%2"_s
             .arg(worstLoadedP99[Relay] - idleP99[Relay], 0, 'f', 1)
             .arg(worstLoadedP99[Socat] - idleP99[Socat], 0, 'f', 1));
    if (!firstRefusal.isEmpty())
        line(u"# first add-on install refused: "_s + firstRefusal);
    line(u"addon_installs=%1 ok=%2 file_sync_served_MB=%3"_s.arg(installs).arg(installed).arg(
        store->bytesSent() / 1048576.0, 0, 'f', 1));
    line(u"# load_at_end=%1"_s.arg(loadAverage()));

    window.reset();
    delete store;
    socat->kill();
    socat->waitForFinished(2000);
    AppConfig::setAppDirForTest(QString());
    return 0;
}
