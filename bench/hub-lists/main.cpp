// How a main window copes with hub lists of 10,000 entries: the longest
// stall of the GUI thread while each window fills its list the first time
// and while it refreshes afterwards, and the window's resident memory before,
// at the peak and after the hub's lists are short again.
//
// The window signs in to the dev hub as the demo account, opens the lobby
// and hosts a session from it (its room window opens; the stand-in mesh
// carries it). Then, one list after another, the dev hub's list knob makes a
// list 10,000 entries long and the windows that show it fill it: the lobby's
// sessions, the room window's members, the friends (the hidden friends panel
// and the friend manager), a conversation with alice (older messages), and
// the mall's goods and the backpack (both held hidden by the main window);
// the conversation's view keeps its newest messages only.
// Each list is then refreshed twice more as its window does by itself or as
// the player would (a poll, a reload); the windows opened before keep
// refreshing theirs meanwhile, as they do for a player. Last, every list is set back to the
// hub's own, every window refreshes, and the friend manager is closed.
//
// A 10 ms timer on the GUI thread measures the stalls: a stall is the time
// between two of its ticks less the 10 ms. Memory is VmRSS of
// /proc/self/status. The lines also count the threads and the network
// managers alive.
//
// Run: bench_hub_lists [--length N] [--out FILE] [--hide-lobby] [--gaps MS] [--lists L,...]   (default 10000)
// --hide-lobby hides the lobby after its own list: it refreshes its list every
// half second while shown, and its stalls then stay out of the others'.
// --gaps prints each gap over MS to stderr with the phase it fell in and the
// time it ended on the system's monotonic clock, to be matched against a
// profiler's samples (perf record -k CLOCK_MONOTONIC).
// --lists makes only the lists named long (sessions, members, friends, dm,
// shop, inventory), to tell what each of them leaves behind.
// The process runs with the launcher's own settings (event loop, heap
// limits), set by the call its start-up makes.
// It hosts through the stand-in mesh, whose nodes take addresses on the
// loopback device, so it runs itself in its own namespaces through
// tests/support/isolate. Measure a release build (see CMakeLists.txt).
#include "../../tests/hub/HubWorld.h"
#include "../../tests/lan/MeshWorld.h"
#include "base/AppConfig.h"
#include "base/LauncherRuntime.h"
#include "economy/BackpackPage.h"
#include "economy/MallPage.h"
#include "lan/GameSession.h"
#include "mainwindow/MainWindow.h"
#include "social/ChatView.h"
#include "social/ClubRoomWindow.h"
#include "social/DmDialog.h"
#include "social/FriendWindow.h"
#include "social/SocialPage.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/HiddenWindowBuffers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 120000;
constexpr int kTickMs = 10;

class Report {
public:
    explicit Report(const QString& path)
        : m_file(path)
    {
        if (!path.isEmpty() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            qWarning("cannot append to %s", qUtf8Printable(path));
    }
    void line(const QString& text)
    {
        QTextStream(stdout) << text << Qt::endl;
        if (m_file.isOpen()) {
            m_file.write(text.toUtf8() + '\n');
            m_file.flush();
        }
    }

private:
    QFile m_file;
};

// The longest gap between two ticks of a timer on the GUI thread since the
// last reset, less the timer's own interval.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            if (m_logOverNs > 0 && now - m_last > m_logOverNs) {
                // On the system's monotonic clock, which a profiler's
                // samples can be matched against.
                const double end
                    = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                QTextStream(stderr) << m_label << " gap " << QString::number((now - m_last) / 1e6, 'f', 1)
                                    << " ms ending at " << QString::number(end, 'f', 4) << " s\n";
            }
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    // Prints every gap longer than `ms` with the time it ended.
    void logGapsOver(int ms) { m_logOverNs = qint64(ms) * 1000000; }
    // Names what the gaps logged from now on belong to.
    void setLabel(const QString& label) { m_label = label; }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_worst = 0;
    }
    // Counts the gap still open, so a stall that has not ended is seen.
    double worstMs() const
    {
        const qint64 open = m_clock.nsecsElapsed() - m_last;
        return std::max<double>(0, std::max(m_worst, open) / 1e6 - kTickMs);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_logOverNs = 0;
    QString m_label;
};

qint64 rssKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resident memory by kind, from /proc/self/smaps: the main heap, other
// anonymous memory (the worker threads' heaps, stacks, large blocks mapped on
// their own) and pages of files (libraries, fonts). Of the other anonymous
// memory, the threads' heaps are told apart as glibc lays them out: each
// starts on a multiple of 64 MiB, which it reserves whole.
QString residentByKind()
{
    QFile file(u"/proc/self/smaps"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    constexpr quint64 kThreadHeapAlign = 64ull * 1024 * 1024;
    qint64 heap = 0, anon = 0, files = 0, threadHeap = 0;
    int threadHeaps = 0;
    enum { Heap, Anon, ThreadHeap, File } kind = Anon;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // A mapping's line: "start-end perms offset device inode [name]".
        if (words.size() >= 5 && words.first().indexOf('-') > 0 && words.at(1).size() == 4) {
            const QByteArray name = words.size() > 5 ? words.at(5) : QByteArray();
            const quint64 start = words.first().left(words.first().indexOf('-')).toULongLong(nullptr, 16);
            kind = name == "[heap]" ? Heap : (name.startsWith('/') ? File : Anon);
            if (kind == Anon && name.isEmpty() && words.at(1) == "rw-p" && start % kThreadHeapAlign == 0) {
                kind = ThreadHeap;
                ++threadHeaps;
            }
        } else if (line.startsWith("Rss:")) {
            const qint64 kb = words.value(1).toLongLong();
            (kind == Heap ? heap : kind == File ? files : anon) += kb;
            if (kind == ThreadHeap)
                threadHeap += kb;
        }
    }
    return u"heap_kb=%1 other_anon_kb=%2 file_kb=%3 (thread_heaps=%4 thread_heap_kb=%5)"_s.arg(heap)
        .arg(anon)
        .arg(files)
        .arg(threadHeaps)
        .arg(threadHeap);
}

// Threads alive, those of them that carry a network manager's transfers (Qt
// names them "QNetworkAccessManager thread", which the system cuts to 15
// bytes), and the network managers the main window and its windows hold.
QString threadCounts(const QObject* window)
{
    const QDir tasks(u"/proc/self/task"_s);
    int all = 0, network = 0;
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ++all;
        QFile comm(tasks.filePath(id + u"/comm"_s));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess"))
            ++network;
    }
    // Sockets open: the hub's connections kept alive, each with its TLS state.
    int sockets = 0;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget().contains(u"socket:["_s))
            ++sockets;
    }
    return u"threads=%1 network_threads=%2 window_managers=%3 sockets=%4"_s.arg(all)
        .arg(network)
        .arg(window->findChildren<QNetworkAccessManager*>().size())
        .arg(sockets);
}

QString allowedCpus()
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Cpus_allowed_list:"))
            return QString::fromLatin1(line.mid(18).trimmed());
    }
    return u"?"_s;
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : u"?"_s;
}

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The rows a page shows: those of its list view, or its row widgets where it
// builds one per entry.
int rowsOf(QWidget* page, const QString& viewName = QString(), const QString& rowName = QString())
{
    if (!page)
        return -1;
    if (!rowName.isEmpty()) {
        const QList<QFrame*> rows = page->findChildren<QFrame*>(rowName);
        if (!rows.isEmpty())
            return int(rows.size());
    }
    const QList<QAbstractItemView*> views = viewName.isEmpty() ? page->findChildren<QAbstractItemView*>()
                                                               : page->findChildren<QAbstractItemView*>(viewName);
    int most = 0;
    for (QAbstractItemView* view : views) {
        if (view->model())
            most = std::max(most, view->model()->rowCount());
    }
    return most;
}

} // namespace

int main(int argc, char** argv)
{
    QString outPath;
    int length = 10000;
    bool hideLobby = false;
    int gapsOverMs = 0;
    QStringList onlyLists;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--out"_s && i + 1 < argc) {
            // Absolute, as the isolated run starts elsewhere.
            outPath = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        } else if (a == u"--length"_s && i + 1 < argc) {
            length = QString::fromLocal8Bit(argv[++i]).toInt();
        } else if (a == u"--hide-lobby"_s) {
            hideLobby = true;
        } else if (a == u"--gaps"_s && i + 1 < argc) {
            gapsOverMs = QString::fromLocal8Bit(argv[++i]).toInt();
        } else if (a == u"--lists"_s && i + 1 < argc) {
            onlyLists = QString::fromLocal8Bit(argv[++i]).split(u',', Qt::SkipEmptyParts);
        } else {
            QTextStream(stderr)
                << "usage: bench_hub_lists [--length N] [--out FILE] [--hide-lobby] [--gaps MS] [--lists L,...]\n";
            return 2;
        }
    }
    if (length < 10) {
        QTextStream(stderr) << "bench_hub_lists: a length of at least 10\n";
        return 2;
    }

    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED")) {
        QCoreApplication app(argc, argv);
        QStringList forwarded { u"--length"_s, QString::number(length) };
        if (hideLobby)
            forwarded << u"--hide-lobby"_s;
        if (gapsOverMs > 0)
            forwarded << u"--gaps"_s << QString::number(gapsOverMs);
        if (!onlyLists.isEmpty())
            forwarded << u"--lists"_s << onlyLists.join(u',');
        if (!outPath.isEmpty())
            forwarded << u"--out"_s << outPath;
        QProcess isolated;
        isolated.setProcessChannelMode(QProcess::ForwardedChannels);
        isolated.start(
            QStringLiteral(KESTAL_ISOLATE_SCRIPT), QStringList { QCoreApplication::applicationFilePath() } + forwarded);
        isolated.waitForFinished(-1);
        return isolated.exitCode();
    }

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
    app.installEventFilter(new HiddenWindowBuffers(&app));
    Report out(outPath);
    const auto fail = [&](const QString& why) {
        out.line(u"# failed: "_s + why);
        return 1;
    };

    testenv::isolateUserFolders();
    testenv::TempFolder appDir;
    AppConfig::setAppDirForTest(appDir.path());
    HubWorld hub;
    if (!hub.isReady())
        return fail(u"dev hub: "_s + hub.error());
    MeshWorld mesh;
    if (!mesh.isReady())
        return fail(u"stand-in mesh did not start"_s);

    AppConfig config;
    config.hubBaseUrl = hub.base();
    config.easyTierPath = MeshWorld::corePath();
    config.easyTierCliPath = MeshWorld::cliPath();
    config.relayUrl = mesh.relayUrl();
    config.defaultRpcBasePort = MeshWorld::freePort();

    const QString demoToken = hub.signIn(u"demo"_s, u"demo123"_s);
    if (demoToken.isEmpty())
        return fail(u"sign-in to the dev hub"_s);
    // The room's three-second poll may not run into the hub's rate limit.
    hub.service().setState(u"hub"_s,
        QJsonObject { { u"limits"_s,
            QJsonObject { { u"state"_s, QJsonObject { { u"count"_s, 100000 }, { u"window_ms"_s, 60000 } } } } } });

    auto window = std::make_unique<MainWindow>(config);
    window->enterMainPage();
    window->onAuthSucceeded(demoToken, u"demo"_s, u"演示玩家"_s, 1, 0, 0, false);
    window->show();

    AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
    window->openSessionLobby();
    if (!QTest::qWaitFor([&] { return window->currentGameId() == u"custom"_s; }, kWaitMs))
        return fail(u"the lobby's catalogue: game %1, %2 choices"_s.arg(window->currentGameId())
                        .arg(window->gameFilterForTest() ? window->gameFilterForTest()->count() : -1));
    testui::onNextModal(window.get(), [](QWidget* dialog) {
        dialog->findChildren<QLineEdit*>(u"noteEdit"_s).first()->setText(u"长列表"_s);
        buttonNamed(dialog, u"确定"_s)->click();
    });
    window->hostGame();
    if (!QTest::qWaitFor([&] { return window->gameSessionForTest()->state() == GameSession::Connected; }, kWaitMs))
        return fail(u"hosting through the stand-in mesh"_s);
    ClubRoomWindow* room = window->roomWindowForTest();
    if (!room)
        return fail(u"no room window"_s);
    if (!QTest::qWaitFor([&] { return room->memberList()->count() >= 1; }, kWaitMs))
        return fail(u"the room's first members"_s);

    // alice is demo's friend in the seeded hub.
    int aliceId = 0;
    for (const QJsonValue& v :
        hub.service().state(u"hub"_s).value(u"accounts"_s).toObject().value(u"users"_s).toArray()) {
        if (v.toObject().value(u"username"_s).toString() == u"alice"_s)
            aliceId = v.toObject().value(u"id"_s).toInt();
    }

    auto* social = window->findChild<SocialPage*>();
    auto* mall = window->findChild<MallPage*>();
    auto* backpack = window->findChild<BackpackPage*>();
    if (!social || !mall || !backpack)
        return fail(u"the main window's hidden pages"_s);

    StallProbe probe;
    probe.logGapsOver(gapsOverMs);
    QTest::qWait(1000);
    const qint64 rssStart = rssKb();
    out.line(u"# bench_hub_lists length=%1, %2"_s.arg(length).arg(QDateTime::currentDateTime().toString(Qt::ISODate)));
    out.line(u"# loadavg at start: %1; cpus this run may use: %2"_s.arg(loadAverage(), allowedCpus()));
    if (!onlyLists.isEmpty())
        out.line(u"# --lists: only %1 long"_s.arg(onlyLists.join(u", "_s)));
    if (hideLobby)
        out.line(u"# --hide-lobby: the lobby is hidden after its own list (it stops refreshing) and shown again "
                 u"for the short lists"_s);
    out.line(u"# stalls: longest gap between 10 ms GUI-thread timer ticks, less 10 ms; rss: VmRSS"_s);
    out.line(u"# friends_panel, mall, backpack: pages the main window holds hidden (no player sees them); their "
             u"rows are made but never laid out or drawn, so their stalls and memory leave out layout and painting"_s);
    out.line(u"start rss_kb=%1 %2 %3"_s.arg(rssStart).arg(residentByKind(), threadCounts(window.get())));

    const auto setLists = [&](const QJsonObject& lengths) {
        const QJsonObject answer = hub.service().setState(u"hub"_s, QJsonObject { { u"lists"_s, lengths } });
        return !answer.isEmpty();
    };

    // One list: make it long, let the windows fill it (first), then refresh
    // it twice more (later).
    struct Window {
        QString name;
        std::function<void()> trigger; // what makes it ask again; empty: its own poll
        std::function<int()> rows;
        // When the list counts as filled; by default when it has all rows.
        std::function<bool()> filled = nullptr;
    };
    qint64 rssPeak = rssStart;
    const auto phase = [&](const QString& list, const QList<Window>& windows) -> bool {
        if (!onlyLists.isEmpty() && !onlyLists.contains(list))
            return true;
        if (!setLists(QJsonObject { { list, length } }))
            return false;
        for (const Window& w : windows) {
            probe.reset();
            probe.setLabel(w.name + u" first"_s);
            QElapsedTimer took;
            took.start();
            if (w.trigger)
                w.trigger();
            const auto filled = [&] { return w.filled ? w.filled() : w.rows() >= length; };
            if (!QTest::qWaitFor(filled, kWaitMs)) {
                out.line(u"# %1: %2 rows after %3 ms"_s.arg(w.name).arg(w.rows()).arg(took.elapsed()));
                return false;
            }
            // What the filled list costs to show once.
            QTest::qWait(300);
            const double first = probe.worstMs();
            const qint64 firstMs = took.elapsed();
            probe.reset();
            probe.setLabel(w.name + u" later"_s);
            for (int round = 0; round < 2; ++round) {
                if (w.trigger)
                    w.trigger();
                QTest::qWait(w.trigger ? 1500 : 3300);
            }
            const double later = probe.worstMs();
            const qint64 rss = rssKb();
            rssPeak = std::max(rssPeak, rss);
            out.line(u"%1 list=%2 rows=%3 first_fill_ms=%4 first_stall_ms=%5 later_stall_ms=%6 rss_kb=%7 %8"_s
                         .arg(w.name, list)
                         .arg(w.rows())
                         .arg(firstMs)
                         .arg(first, 0, 'f', 1)
                         .arg(later, 0, 'f', 1)
                         .arg(rss)
                         .arg(threadCounts(window.get())));
        }
        return true;
    };

    // The first opening hands the mall and the backpack their token, which
    // loads them.
    bool economyOpened = false;
    const auto openEconomy = [&] {
        window->openBackpackPage();
        economyOpened = true;
    };
    FriendWindow* friends = nullptr;
    DmDialog* dm = nullptr;
    const bool lobbyRan
        = phase(u"sessions"_s, { { u"lobby"_s, nullptr, [&] { return window->sessionListForTest()->count(); } } });
    // Hidden, the lobby asks for its list no more: the other windows are
    // then measured without its refresh every half second.
    if (hideLobby)
        window->lobbyWindowForTest()->hide();
    const bool ran = lobbyRan
        && phase(u"members"_s, { { u"room"_s, nullptr, [&] { return room->memberList()->count(); } } })
        && phase(u"friends"_s,
            { { u"friends_panel"_s, [&] { social->refresh(); }, [&] { return rowsOf(social, {}, u"friendRow"_s); },
                  // Filled when its count line names them all: the panel
                  // may build the rows below its view later.
                  [&] {
                      const QString count = u"%1 位好友"_s.arg(length);
                      const QList<QLabel*> labels = social->findChildren<QLabel*>(u"socialCount"_s);
                      return std::any_of(labels.cbegin(), labels.cend(),
                          [&](const QLabel* label) { return label->text().startsWith(count); });
                  } },
                { u"friend_window"_s,
                    [&] {
                        if (!friends) {
                            window->openFriendWindow();
                            friends = window->findChild<FriendWindow*>();
                        } else {
                            friends->refresh();
                        }
                    },
                    [&] { return friends ? rowsOf(friends) : 0; } } })
        && phase(u"dm"_s,
            { { u"dm"_s,
                [&] {
                    if (!dm) {
                        window->openDmDialog(QString::number(aliceId), u"alice"_s);
                        dm = window->findChild<DmDialog*>();
                    }
                },
                [&] { return dm ? rowsOf(dm) : 0; },
                // The conversation shows its newest messages: filled when the
                // last one arrived.
                [&] { return dm && dm->findChild<ChatView*>()->lastSeq() >= length; } } })
        && phase(u"shop"_s,
            { { u"mall"_s,
                [&] {
                    if (economyOpened)
                        mall->refresh();
                    else
                        openEconomy();
                },
                [&] { return rowsOf(mall, u"mallGrid"_s); } } })
        && phase(u"inventory"_s,
            { { u"backpack"_s,
                [&] {
                    if (economyOpened)
                        backpack->refresh();
                    else
                        openEconomy();
                },
                [&] { return rowsOf(backpack, u"bagList"_s); } } });
    if (!ran)
        return fail(u"a list did not fill"_s);
    out.line(u"peak rss_kb=%1"_s.arg(rssPeak));

    // The hub's own lists again: every window refreshes.
    setLists(QJsonObject { { u"sessions"_s, 0 }, { u"members"_s, 0 }, { u"friends"_s, 0 }, { u"dm"_s, 0 },
        { u"shop"_s, 0 }, { u"inventory"_s, 0 } });
    probe.reset();
    probe.setLabel(u"short"_s);
    if (hideLobby)
        window->lobbyWindowForTest()->show();
    window->openFriendWindow();
    if (friends)
        friends->refresh();
    else // made now, it asks for its lists itself
        friends = window->findChild<FriendWindow*>();
    social->refresh();
    mall->refresh();
    backpack->refresh();
    const bool shrunk = QTest::qWaitFor(
        [&] {
            return window->sessionListForTest()->count() < 10 && room->memberList()->count() < 10
                && rowsOf(friends) < 10 && rowsOf(social, {}, u"friendRow"_s) < 10 && rowsOf(mall, u"mallGrid"_s) < 10
                && rowsOf(backpack, u"bagList"_s) < 10;
        },
        kWaitMs);
    if (!shrunk)
        return fail(u"the lists did not come back short"_s);
    QTest::qWait(7000);
    const qint64 rssShort = rssKb();
    out.line(u"short lists again: worst_stall_ms=%1 rss_kb=%2 (start %3, peak %4; the conversation keeps what it "
             u"showed) %5 %6"_s.arg(probe.worstMs(), 0, 'f', 1)
                 .arg(rssShort)
                 .arg(rssStart)
                 .arg(rssPeak)
                 .arg(residentByKind(), threadCounts(window.get())));
    out.line(u"# after the short lists: %1 MB over start (goal: at most +20 MB); peak %2 MB over start"_s
                 .arg((rssShort - rssStart) / 1024.0, 0, 'f', 1)
                 .arg((rssPeak - rssStart) / 1024.0, 0, 'f', 1));

    probe.reset();
    friends->close();
    QTest::qWait(500);
    out.line(u"friend window closed: stall_ms=%1 rss_kb=%2"_s.arg(probe.worstMs(), 0, 'f', 1).arg(rssKb()));
    out.line(u"# loadavg at end: %1"_s.arg(loadAverage()));
    out.line(QString());

    window->leaveMainSession();
    if (!QTest::qWaitFor([&] { return window->gameSessionForTest()->state() == GameSession::Idle; }, kWaitMs))
        qWarning("the hosted session did not end");
    window.reset();
    AppConfig::setAppDirForTest(QString());
    return 0;
}
