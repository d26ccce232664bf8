// How long the GUI thread's event loop stalls during one whole managed-file
// sync run (full check with downloads), then during the run that follows it
// (version-cache hit), beside an idle loop and a plain download of the same
// bytes on the same loop (unbounded and with a capped reply buffer). Prints
// the raw figures, and appends them to the file that --results names.
//
// The server speaks https with the dev service's certificate, which the dev
// build trusts through its dev certificate authority, as the product's file
// server speaks https; --scheme http serves the same plainly, for comparison.
//
// Run: build/<dir>/bench/filesync-stall/bench_filesync_stall [--files N] [--mb M] [--dir D] [--label TEXT]
//      [--results FILE] [--scheme https|http] [--dev-ca keep|drop]  (drop, with http only: no dev certificate
//      authority, the TLS set-up of a release build); anything else is refused.
#include "DataGen.h"
#include "StallMeter.h"
#include "StoreServer.h"

#include "HttpServer.h"
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gameaccess/TlsConfig.h"
#include "gamefiles/FileSync.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace stallbench;

namespace {

QElapsedTimer g_clock;
QThread* g_guiThread = nullptr;

struct LogLine {
    qint64 ns = 0;
    bool gui = false;
    QString text;
};
QMutex g_logMutex;
QList<LogLine> g_log;

// Kept in memory rather than printed: 2,000 debug lines on stderr would add
// terminal I/O that the launcher on Windows does not have.
void captureLog(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const LogLine line { g_clock.nsecsElapsed(), QThread::currentThread() == g_guiThread, message };
    QMutexLocker lock(&g_logMutex);
    g_log.append(line);
    if (type == QtFatalMsg)
        std::abort();
}

// One event that the GUI thread took long to deliver: which object got it,
// of what type, and for a network reply how much data it held when the event
// came in, since the synchroniser reads and writes all of that in one go.
struct SlowEvent {
    qint64 startNs = 0;
    qint64 lengthNs = 0;
    int depth = 0;
    QString receiver;
    int type = 0;
    qint64 replyBuffered = -1;
};
QList<SlowEvent> g_slow;

// Times every event the GUI thread delivers; only the slow ones are kept.
class TimedApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != g_guiThread)
            return QGuiApplication::notify(receiver, event);
        const qint64 t0 = g_clock.nsecsElapsed();
        qint64 buffered = -1;
        if (auto* reply = qobject_cast<QNetworkReply*>(receiver))
            buffered = reply->bytesAvailable();
        const QString name = QString::fromLatin1(receiver->metaObject()->className());
        const int type = int(event->type());
        ++m_depth;
        const bool result = QGuiApplication::notify(receiver, event);
        --m_depth;
        const qint64 length = g_clock.nsecsElapsed() - t0;
        if (length > 15000000)
            g_slow.append(SlowEvent { t0, length, m_depth, name, type, buffered });
        return result;
    }

private:
    int m_depth = 0;
};

QString g_report;
void out(const QString& line)
{
    g_report += line + u'\n';
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Everything the program writes outside the data folder (settings, the
// version cache) goes under `root`, never into the user's folders.
void isolateUserFolders(const QString& root)
{
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString dir = root + u'/' + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QStringLiteral("n/a");
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString figuresLine(const QString& name, const StallFigures& f, double seconds)
{
    return QStringLiteral("%1: wall_s=%2 ticks=%3 max_gap_ms=%4 p99_ms=%5 p99.9_ms=%6 p50_ms=%7 gaps>16ms=%8 "
                          "gaps>50ms=%9 gaps>100ms=%10")
        .arg(name)
        .arg(seconds, 0, 'f', 2)
        .arg(f.ticks)
        .arg(f.maxMs, 0, 'f', 1)
        .arg(f.p99Ms, 0, 'f', 1)
        .arg(f.p999Ms, 0, 'f', 1)
        .arg(f.p50Ms, 0, 'f', 2)
        .arg(f.over16)
        .arg(f.over50)
        .arg(f.over100);
}

// For each of the worst gaps: what the GUI thread last logged before it went
// quiet, and what it logged while the timer could not run.
void explainGaps(const StallFigures& f, qint64 fromNs, int show)
{
    QList<LogLine> log;
    {
        QMutexLocker lock(&g_logMutex);
        log = g_log;
    }
    int shown = 0;
    for (const Gap& gap : f.worst) {
        if (shown++ >= show)
            break;
        const qint64 end = gap.startNs + gap.lengthNs;
        QString before = QStringLiteral("(nothing)");
        QStringList inside;
        int insideCount = 0;
        for (const LogLine& line : std::as_const(log)) {
            if (!line.gui)
                continue;
            if (line.ns <= gap.startNs)
                before = line.text;
            else if (line.ns <= end) {
                if (++insideCount <= 3)
                    inside << line.text;
            }
        }
        out(QStringLiteral("  gap %1 ms at +%2 s; last GUI log before: %3")
                .arg(gap.lengthNs / 1e6, 0, 'f', 1)
                .arg((gap.startNs - fromNs) / 1e9, 0, 'f', 3)
                .arg(before.left(140)));
        for (const SlowEvent& e : std::as_const(g_slow)) {
            if (e.startNs + e.lengthNs < gap.startNs || e.startNs > end)
                continue;
            out(QStringLiteral("      slow event: %1 ms depth=%2 receiver=%3 type=%4%5")
                    .arg(e.lengthNs / 1e6, 0, 'f', 1)
                    .arg(e.depth)
                    .arg(e.receiver)
                    .arg(e.type)
                    .arg(e.replyBuffered >= 0
                            ? QStringLiteral(" reply_buffered_KB=%1").arg(e.replyBuffered / 1024.0, 0, 'f', 0)
                            : QString()));
        }
        if (insideCount > 0)
            out(QStringLiteral("      GUI log lines inside the gap: %1, first: %2")
                    .arg(insideCount)
                    .arg(inside.join(QStringLiteral(" | ")).left(300)));
    }
}

// Slow events of one stretch, outermost only, by receiver class and type.
void summariseSlowEvents(qint64 fromNs, qint64 toNs)
{
    struct Sum {
        int count = 0;
        double totalMs = 0;
        double maxMs = 0;
        qint64 maxBuffered = -1;
    };
    QMap<QString, Sum> sums;
    for (const SlowEvent& e : std::as_const(g_slow)) {
        if (e.depth != 0 || e.startNs < fromNs || e.startNs > toNs)
            continue;
        Sum& s = sums[QStringLiteral("%1/type %2").arg(e.receiver).arg(e.type)];
        ++s.count;
        s.totalMs += e.lengthNs / 1e6;
        s.maxMs = std::max(s.maxMs, e.lengthNs / 1e6);
        s.maxBuffered = std::max(s.maxBuffered, e.replyBuffered);
    }
    if (sums.isEmpty())
        out(QStringLiteral("  events over 15 ms on the GUI thread: none"));
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        out(QStringLiteral("  events over 15 ms: %1 count=%2 total_ms=%3 max_ms=%4%5")
                .arg(it.key())
                .arg(it->count)
                .arg(it->totalMs, 0, 'f', 0)
                .arg(it->maxMs, 0, 'f', 1)
                .arg(it->maxBuffered >= 0
                        ? QStringLiteral(" max_reply_buffered_MB=%1").arg(it->maxBuffered / 1048576.0, 0, 'f', 1)
                        : QString()));
    }
}

struct SyncOutcome {
    bool done = false;
    bool updated = false;
    bool failed = false;
    bool mpq = false;
    bool budget = false;
    int progressTexts = 0;
    QString lastText;
};

struct Measured {
    StallFigures figures;
    double seconds = 0;
    qint64 startNs = 0;
};

Measured measureSync(StallMeter& meter, SyncOutcome* outcome)
{
    Measured m;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(30 * 60 * 1000);
    m.startNs = g_clock.nsecsElapsed();
    meter.start();
    FileSync::instance()->startAsync(
        [outcome](const QString& text) {
            ++outcome->progressTexts;
            outcome->lastText = text;
        },
        [outcome, &loop](bool updated, bool failed, bool mpq, bool budget) {
            *outcome = SyncOutcome { true, updated, failed, mpq, budget, outcome->progressTexts, outcome->lastText };
            // Leave through the loop, so the tail of the run is measured.
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
    loop.exec();
    m.figures = meter.stop();
    m.seconds = (g_clock.nsecsElapsed() - m.startNs) / 1e9;
    return m;
}

// The same bytes fetched through a QNetworkAccessManager on the same loop.
// With `readBuffer` 0 and no `writeDir` it is what any GUI-thread download
// costs the loop before a byte is written; with a bounded read buffer and a
// file per download it shows what a capped reply buffer does to the stall.
Measured measurePlainDownload(
    StallMeter& meter, const QStringList& paths, qint64 readBuffer, const QString& writeDir, qint64* bytes)
{
    Measured m;
    QNetworkAccessManager network;
    // The launcher's TLS set-up, made before the clock starts as its downloads make it.
    const QSslConfiguration tls = TlsConfig::forClients();
    QEventLoop loop;
    qsizetype index = 0;
    *bytes = 0;
    QFile sink;
    std::function<void()> next = [&] {
        if (index >= paths.size()) {
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            return;
        }
        const QUrl url = FileSync::fileServerUrlFor(paths.at(index));
        if (!writeDir.isEmpty()) {
            sink.setFileName(writeDir + QStringLiteral("/download-%1.part").arg(index));
            sink.open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        ++index;
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        QNetworkReply* reply = network.get(request);
        reply->setReadBufferSize(readBuffer);
        const auto drain = [reply, bytes, &sink] {
            const QByteArray data = reply->readAll();
            *bytes += data.size();
            if (sink.isOpen())
                sink.write(data);
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, drain, &next, &sink] {
            drain();
            sink.close();
            sink.remove();
            reply->deleteLater();
            next();
        });
    };
    m.startNs = g_clock.nsecsElapsed();
    meter.start();
    next();
    loop.exec();
    m.figures = meter.stop();
    m.seconds = (g_clock.nsecsElapsed() - m.startNs) / 1e9;
    return m;
}

// After a run every managed file must have the manifest's size and no
// ".part" may be left over; a check of the result, not of the timing.
QString checkGameFolder(const DataSet& set)
{
    const QJsonArray entries
        = QJsonDocument::fromJson(set.manifest).object().value(QStringLiteral("managed_files")).toArray();
    int wrong = 0;
    int parts = 0;
    for (const QJsonValue& v : entries) {
        const QJsonObject o = v.toObject();
        const QString local = set.gameDir + u'/' + o.value(QStringLiteral("path")).toString();
        if (QFileInfo(local).size() != qint64(o.value(QStringLiteral("size")).toDouble()))
            ++wrong;
        if (QFileInfo::exists(local + QStringLiteral(".part")))
            ++parts;
    }
    return QStringLiteral("files_with_wrong_size=%1 part_files_left=%2").arg(wrong).arg(parts);
}

constexpr char kUsage[]
    = "usage: bench_filesync_stall [--files N] [--mb M] [--dir DIR] [--label TEXT]\n"
      "                            [--results FILE] [--scheme https|http] [--dev-ca keep|drop]\n"
      "                            [--server-close always|asked]\n"
      "  --files    managed files in the manifest (default 2000)\n"
      "  --mb       their total size in MiB (default 1024)\n"
      "  --dir      where the generated data goes (default: a temporary folder)\n"
      "  --label    a note for the report's first line\n"
      "  --results  append the report to FILE (default: standard output only)\n"
      "  --scheme   https (default): the server presents the dev service's certificate;\n"
      "             http: the same served plainly\n"
      "  --dev-ca   drop: no dev certificate authority, the TLS set-up of a release build (http only:\n"
      "             the https server's certificate is the dev authority's)\n"
      "  --server-close  always (default): the server closes after every answer;\n"
      "             asked: it keeps the connection when the request asks, as an HTTP/1.1 server does\n";

int usage(const QByteArray& problem, const QByteArray& what)
{
    std::fprintf(stderr, "%s%s\n%s", problem.constData(), what.constData(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    g_clock.start();
    DataPlan plan;
    QString dataRoot;
    QString label;
    bool dropDevCa = false;
    bool keepAlive = false;
    bool tls = true;
    QString resultsPath;
    for (int i = 1; i < argc; i += 2) {
        const QByteArray key = argv[i];
        if (key == "--help" || key == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage("missing value for ", key);
        const QByteArray value = argv[i + 1];
        bool ok = true;
        if (key == "--files") {
            plan.files = value.toInt(&ok);
            ok = ok && plan.files > 0;
        } else if (key == "--mb") {
            plan.totalBytes = value.toLongLong(&ok) * 1024 * 1024;
            ok = ok && plan.totalBytes > 0;
        } else if (key == "--dir") {
            dataRoot = QString::fromLocal8Bit(value);
        } else if (key == "--results") {
            resultsPath = QString::fromLocal8Bit(value);
        } else if (key == "--dev-ca") {
            ok = value == "keep" || value == "drop";
            dropDevCa = value == "drop";
        } else if (key == "--scheme") {
            ok = value == "https" || value == "http";
            tls = value == "https";
        } else if (key == "--server-close") {
            ok = value == "always" || value == "asked";
            keepAlive = value == "asked";
        } else if (key == "--label") {
            label = QString::fromLocal8Bit(value);
        } else {
            return usage("unknown argument: ", key);
        }
        if (!ok)
            return usage("bad value for " + key + ": ", value);
    }
    if (tls && dropDevCa)
        return usage("--dev-ca drop needs --scheme http: ", "the https server's certificate is the dev authority's");
    plan.bigFiles = std::min(plan.bigFiles, plan.files / 4);

    QTemporaryDir temp;
    if (dataRoot.isEmpty())
        dataRoot = temp.path();
    isolateUserFolders(dataRoot + QStringLiteral("/user"));

    TimedApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kestal"));
    g_guiThread = QThread::currentThread();
    qInstallMessageHandler(captureLog);

    out(QStringLiteral("=== filesync-stall %1 %2").arg(QDateTime::currentDateTime().toString(Qt::ISODate), label));
    out(QStringLiteral("host: cpus=%1 loadavg_before=%2 kernel=%3 build=%4 qt=%5 platform=%6")
            .arg(QThread::idealThreadCount())
            .arg(loadAverage(), QSysInfo::kernelVersion())
#ifdef NDEBUG
            .arg(QStringLiteral("release"))
#else
            .arg(QStringLiteral("debug (dev preset)"))
#endif
            .arg(QString::fromLatin1(qVersion()), QGuiApplication::platformName()));

    QElapsedTimer genClock;
    genClock.start();
    const DataSet set = generate(dataRoot + QStringLiteral("/world"), plan);
    if (set.storeDir.isEmpty()) {
        out(QStringLiteral("data generation failed under %1").arg(dataRoot));
        return 1;
    }
    out(QStringLiteral("data: %1 manifest_KB=%2 generated_in_s=%3 (page cache warm: just written)")
            .arg(set.summary())
            .arg(set.manifest.size() / 1024.0, 0, 'f', 1)
            .arg(genClock.elapsed() / 1000.0, 0, 'f', 1));

    QSslConfiguration serverTls;
    if (tls) {
        QString problem;
        if (!HttpServer::loadDevTls(QStringLiteral(KESTAL_BENCH_DEV_KEY_DIR), &serverTls, &problem)) {
            out(QStringLiteral("no certificate for the file server: %1").arg(problem));
            return 1;
        }
    }
    auto* server = new StoreServer(set.storeDir, set.manifest, keepAlive, serverTls);
    const QString origin = server->start(QHostAddress(QStringLiteral("127.0.0.1")));
    if (origin.isEmpty()) {
        out(QStringLiteral("file server did not listen"));
        return 1;
    }
    Deployment deployment = Deployment::builtIn();
    deployment.fileServerUrl = origin;
    // Without the dev authority the TLS set-up of every request is the one a
    // release build does; with it, the one of the dev build.
    const QString devCa = deployment.devCaPemPath;
    if (dropDevCa)
        deployment.devCaPemPath.clear();
    if (!Deployment::overrideForTest(deployment)) {
        out(QStringLiteral("needs a dev build: the file server address cannot be replaced"));
        return 1;
    }
    AppConfig::userSettings().setValue(QStringLiteral("wow_path"), QString(set.gameDir + QStringLiteral("/Wow.exe")));
    QFile::remove(FileSync::versionCachePath());
    out(QStringLiteral("server: %1 (own thread, connection %2); timer: 5 ms PreciseTimer on the GUI thread; gap = "
                       "time between two ticks, so an idle loop shows ~5 ms")
            .arg(origin, keepAlive ? QStringLiteral("kept when asked") : QStringLiteral("closed after every answer")));

    {
        QList<double> ms;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            const QSslConfiguration config = TlsConfig::forClients();
            ms << t.nsecsElapsed() / 1e6;
            Q_UNUSED(config);
        }
        out(QStringLiteral("probe: TlsConfig::forClients() on the GUI thread, 5 calls, ms: %1 (dev CA \"%2\" %3)")
                .arg(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(ms[0], 0, 'f', 1)
                         .arg(ms[1], 0, 'f', 1)
                         .arg(ms[2], 0, 'f', 1)
                         .arg(ms[3], 0, 'f', 1)
                         .arg(ms[4], 0, 'f', 1),
                    devCa,
                    dropDevCa ? QStringLiteral("dropped: release-like") : QStringLiteral("kept: dev build as is")));
    }

    StallMeter meter(&g_clock);

    // Baseline 1: the loop with nothing to do, on this machine at this load.
    waitMs(200);
    {
        meter.start();
        const qint64 t0 = g_clock.nsecsElapsed();
        waitMs(3000);
        const StallFigures idle = meter.stop();
        out(figuresLine(QStringLiteral("baseline idle loop (3 s)"), idle, (g_clock.nsecsElapsed() - t0) / 1e9));
    }

    // Baseline 2: the plain download of the same bytes, discarded.
    {
        qint64 bytes = 0;
        const Measured plain = measurePlainDownload(meter, set.fetchPaths, 0, QString(), &bytes);
        out(figuresLine(QStringLiteral("baseline plain QNAM download, discarded"), plain.figures, plain.seconds)
            + QStringLiteral(" MB=%1").arg(bytes / 1048576.0, 0, 'f', 1));
        summariseSlowEvents(plain.startNs, plain.startNs + qint64(plain.seconds * 1e9));
        explainGaps(plain.figures, plain.startNs, 3);
    }

    // Baseline 3: the same bytes with the reply's buffer capped at 1 MiB and
    // each chunk written to a file on the GUI thread, as the synchroniser
    // writes its ".part" files.
    {
        qint64 bytes = 0;
        const QString sinkDir = dataRoot + QStringLiteral("/sink");
        QDir().mkpath(sinkDir);
        const Measured capped = measurePlainDownload(meter, set.fetchPaths, 1024 * 1024, sinkDir, &bytes);
        out(figuresLine(QStringLiteral("baseline QNAM download, read buffer 1 MiB, written to files"), capped.figures,
                capped.seconds)
            + QStringLiteral(" MB=%1").arg(bytes / 1048576.0, 0, 'f', 1));
        summariseSlowEvents(capped.startNs, capped.startNs + qint64(capped.seconds * 1e9));
        explainGaps(capped.figures, capped.startNs, 3);
    }

    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    const qint64 sentBefore = server->bytesSent();
    SyncOutcome first;
    const Measured run1 = measureSync(meter, &first);
    out(figuresLine(QStringLiteral("run 1 full check + downloads"), run1.figures, run1.seconds)
        + QStringLiteral(" served_MB=%1").arg((server->bytesSent() - sentBefore) / 1048576.0, 0, 'f', 1));
    out(QStringLiteral(
        "  outcome: done=%1 updated=%2 failed=%3 mpqChanged=%4 budgetHit=%5 progress_texts=%6 last=\"%7\"; %8")
            .arg(first.done)
            .arg(first.updated)
            .arg(first.failed)
            .arg(first.mpq)
            .arg(first.budget)
            .arg(first.progressTexts)
            .arg(first.lastText, checkGameFolder(set)));
    summariseSlowEvents(run1.startNs, run1.startNs + qint64(run1.seconds * 1e9));
    out(QStringLiteral("  worst gaps of run 1:"));
    explainGaps(run1.figures, run1.startNs, 8);

    waitMs(200);
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    SyncOutcome second;
    const qint64 sentBefore2 = server->bytesSent();
    const Measured run2 = measureSync(meter, &second);
    out(figuresLine(QStringLiteral("run 2 version-cache hit"), run2.figures, run2.seconds)
        + QStringLiteral(" served_MB=%1").arg((server->bytesSent() - sentBefore2) / 1048576.0, 0, 'f', 1));
    out(QStringLiteral("  outcome: done=%1 updated=%2 failed=%3 progress_texts=%4 last=\"%5\"")
            .arg(second.done)
            .arg(second.updated)
            .arg(second.failed)
            .arg(second.progressTexts)
            .arg(second.lastText));
    summariseSlowEvents(run2.startNs, run2.startNs + qint64(run2.seconds * 1e9));
    out(QStringLiteral("  worst gaps of run 2:"));
    explainGaps(run2.figures, run2.startNs, 5);

    const bool goal = run1.figures.maxMs < 50 && run2.figures.maxMs < 50;
    out(QStringLiteral("goal longest stall < 50 ms: %1 (run 1 %2 ms, run 2 %3 ms); loadavg_after=%4")
            .arg(goal ? QStringLiteral("met") : QStringLiteral("NOT met"))
            .arg(run1.figures.maxMs, 0, 'f', 1)
            .arg(run2.figures.maxMs, 0, 'f', 1)
            .arg(loadAverage()));

    if (!resultsPath.isEmpty()) {
        QFile results(resultsPath);
        if (!results.open(QIODevice::Append | QIODevice::Text) || results.write(g_report.toUtf8() + '\n') < 0) {
            std::fprintf(stderr, "cannot write the results to %s\n", qPrintable(resultsPath));
            return 1;
        }
    }
    delete server;
    return 0;
}
