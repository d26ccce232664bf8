// Start-up time to the first frame of the login dialog, and resident memory
// once the main window shows: the launcher beside bench_floor, a minimal Qt
// Widgets program with a window of the same size.
//
// Each run gets a fresh HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR, so
// the single-instance guard and the settings never see an earlier run. The
// launcher and the floor alternate run by run, so load from other work on
// the machine falls on both alike.
//
// "Shown" is observed from outside, on stderr:
//  - frame: Qt's own qt.widgets.painting log names the first flush of the
//    window's backing store, i.e. the moment its first frame is handed to
//    the platform. Needs no cooperation from the program, so it times both
//    sides the same way; the logging itself costs a little, which the floor's
//    mark with and without logging shows.
//  - mark: a "startup mark:" line the program prints itself when
//    KESTAL_STARTUP_MARK is set. The floor always does; the launcher only if
//    it honours the variable.
//
// The launcher is meant to be a release-optimised build. Its deployment may
// be the dev one (a release deployment cannot run here): the dev certificate
// authority is then switched off through the dev override file, so TLS goes
// the way of release builds (Qt's own trust store, read on demand) rather
// than reading the whole system store for the dev world. --dev-ca keeps it.
//
// With --against OTHER a second launcher build (the one before a change)
// takes its turn beside the first in every round, so both are measured under
// the same load. When a mark comes, the CPU time the program has used so far
// is read from /proc (its main thread's to the nanosecond, and all its
// threads' together, ended ones included, to the clock tick): unlike the wall
// clock it does not grow with the load of other work on the machine.
// Memory is read 3 s after start in the automation face (the main window)
// and, for the launcher, also in the login face; the two faces and the floor
// take turns as the timings do. With the dev service up, the launcher is also
// read signed in, and beside the floor runs bench_floor_needs: the floor with
// what the signed-in main window cannot do without (its size, its picture,
// the built-in fonts, one HTTPS request), the least that face's ratio can be.
//
// Run: bench_startup KESTAL [runs] [--out FILE] [--dev-ca] [--against OTHER]
// The report goes to standard output, and is appended to FILE when given.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeoutMs = 20000;
// Once the first frame is out, how long a program may take to print its mark.
constexpr int kMarkGraceMs = 1500;
constexpr int kRssAtMs = 3000;
constexpr int kLateReadyMs = 1000;
// Pause before each run, so that the previous process is fully gone and its
// dirty pages are not written back during the next measurement.
constexpr int kSettleMs = 1000;

constexpr char kUsage[] = "usage: bench_startup KESTAL [runs] [--out FILE] [--dev-ca] [--against OTHER]\n"
                          "  runs       launcher and floor runs of each kind (default 10)\n"
                          "  --out      also append the report to FILE\n"
                          "  --dev-ca   keep the dev certificate authority (default: the trust of release builds)\n"
                          "  --against  a second launcher build measured in turn with the first (as \"before\")\n";

const QByteArray kMark = "startup mark:";
const QByteArray kFlush = "qt.widgets.painting: Flushing QRegion(";
const QByteArray kEntered = "entered the main window";
// The launcher's mark once the main window is on screen after a sign-in.
const QByteArray kMainWindowMark = "startup mark: main window shown";
// The needs floor's line once its request has been answered.
const QByteArray kNeedsReply = "needs: reply";
// The main window's size on the offscreen screen (800 x 600): its least size.
constexpr char kMainWindowSize[] = "768x720";

struct Target {
    QString name;
    QString program;
    QStringList timingArgs;
    QStringList memoryArgs;
    QByteArray memoryReady;
};

struct Timing {
    double frameMs = -1;
    QString frameOf;
    double markMs = -1;
    // CPU time used when the mark came: the main thread's and all threads'.
    double cpuMainMs = -1;
    double cpuAllMs = -1;
    QString failure;
};

struct Memory {
    double readyMs = -1;
    qint64 rssAtReadyKb = -1;
    qint64 rssKb = -1;
    qint64 hwmKb = -1;
    qint64 anonKb = -1;
    qint64 fileKb = -1;
    qint64 threads = -1;
    int children = 0;
    qint64 childrenRssKb = 0;
    // Read after the 3 s, a second after its ready line.
    bool late = false;
    QString failure;
};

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
        QTextStream(stdout) << text << '\n';
        if (m_file.isOpen())
            m_file.write(text.toUtf8() + '\n');
    }

private:
    QFile m_file;
};

QMap<QByteArray, qint64> readStatus(qint64 pid)
{
    QMap<QByteArray, qint64> values;
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& l : lines) {
        const qsizetype colon = l.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> words = l.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = words.value(0).toLongLong(&ok);
        if (ok)
            values.insert(l.left(colon), value);
    }
    return values;
}

// Only the processes of our own pid namespace are visible under /proc here.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 candidate = entry.toLongLong(&ok);
        if (ok && readStatus(candidate).value("PPid", -1) == pid)
            found << candidate;
    }
    return found;
}

// CPU time of a thread from its schedstat (nanoseconds on the CPU), in ms.
double threadCpuMs(qint64 pid, const QString& tid)
{
    QFile file(u"/proc/%1/task/%2/schedstat"_s.arg(pid).arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toLongLong() / 1e6;
}

// The main thread's CPU time and that of all threads together, ended ones
// included (the process's user and system time, in clock ticks), in ms.
std::pair<double, double> cpuMs(qint64 pid)
{
    double all = -1;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command name, which may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // /proc counts in USER_HZ, which Linux fixes at 100 for user space.
        const long ticks = 100;
        if (fields.size() > 12)
            all = (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 / double(ticks);
    }
    return { threadCpuMs(pid, QString::number(pid)), all };
}

// The dev override file that switches the dev certificate authority off;
// empty: keep the build's own trust.
QString g_trustOverride;

// The launcher's saved login for the signed-in face: the dev service's demo
// account with "自动登录" ticked (the password in the older unprotected form
// the launcher still reads and then protects).
bool saveDemoLogin(const QString& configHome)
{
    QDir().mkpath(configHome + u"/Kestal"_s);
    QFile file(configHome + u"/Kestal/Launcher.conf"_s);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(
               "[General]\ngate_account=demo\ngate_pass=b1:" + QByteArray("demo123").toBase64() + "\nauto_login=true\n")
        > 0;
}

QProcessEnvironment runEnvironment(const QString& root, bool paintLog, bool devTrust = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys { u"HOME"_s, u"XDG_CONFIG_HOME"_s, u"XDG_RUNTIME_DIR"_s, u"TMPDIR"_s };
    for (const QString& key : keys) {
        const QString dir = root + u'/' + key.toLower();
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(key, dir);
    }
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Without a controlling terminal Qt would log to the journal instead.
    env.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    env.insert(u"KESTAL_STARTUP_MARK"_s, u"1"_s);
    env.remove(u"QT_MESSAGE_PATTERN"_s);
    env.remove(u"KESTAL_TIME_SCALE"_s);
    env.remove(u"VANTOR_AUTOGAME"_s);
    if (g_trustOverride.isEmpty() || devTrust)
        env.remove(u"KESTAL_DEPLOYMENT_OVERRIDE"_s);
    else
        env.insert(u"KESTAL_DEPLOYMENT_OVERRIDE"_s, g_trustOverride);
    if (paintLog)
        env.insert(u"QT_LOGGING_RULES"_s, u"qt.widgets.painting=true"_s);
    else
        env.remove(u"QT_LOGGING_RULES"_s);
    return env;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Feeds complete stderr lines, stamped with their arrival, to onLine until it
// returns false, the process ends, or untilMs passes (onLine may move it).
template <typename OnLine>
void readLines(QProcess& p, const QElapsedTimer& started, const double& untilMs, OnLine onLine)
{
    QByteArray pending;
    while (p.state() != QProcess::NotRunning) {
        const double left = untilMs - msSince(started);
        if (left <= 0)
            return;
        if (!p.waitForReadyRead(int(left) + 1))
            continue;
        const double at = msSince(started);
        pending += p.readAllStandardError();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray text = pending.left(nl);
            pending.remove(0, nl + 1);
            if (!onLine(text, at))
                return;
        }
    }
}

void stop(QProcess& p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
}

Timing runTiming(const Target& target, const QProcessEnvironment& env, bool paintLog, int markGraceMs)
{
    QThread::msleep(kSettleMs);
    Timing r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer started;
    started.start();
    p.start(target.program, target.timingArgs);
    if (!p.waitForStarted(kTimeoutMs)) {
        r.failure = u"did not start"_s;
        return r;
    }
    static const QRegularExpression ofWidget(u" of ([A-Za-z_:]+)\\("_s);
    double until = kTimeoutMs;
    readLines(p, started, until, [&](const QByteArray& text, double at) {
        if (r.frameMs < 0 && text.startsWith(kFlush)) {
            r.frameMs = at;
            r.frameOf = ofWidget.match(QString::fromUtf8(text)).captured(1);
        }
        if (r.markMs < 0 && text.startsWith(kMark)) {
            r.markMs = at;
            std::tie(r.cpuMainMs, r.cpuAllMs) = cpuMs(p.processId());
        }
        if (r.markMs >= 0 && (!paintLog || r.frameMs >= 0))
            return false;
        if (r.frameMs >= 0 && r.markMs < 0)
            until = std::min(until, r.frameMs + markGraceMs);
        return msSince(started) < until;
    });
    if (paintLog && r.frameMs < 0)
        r.failure = u"no frame logged"_s;
    else if (!paintLog && r.markMs < 0)
        r.failure = u"no mark"_s;
    stop(p);
    return r;
}

Memory runMemory(const Target& target, const QProcessEnvironment& env)
{
    QThread::msleep(kSettleMs);
    Memory r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer started;
    started.start();
    p.start(target.program, target.memoryArgs);
    if (!p.waitForStarted(kTimeoutMs)) {
        r.failure = u"did not start"_s;
        return r;
    }
    const qint64 pid = p.processId();
    double until = kRssAtMs;
    readLines(p, started, until, [&](const QByteArray& text, double at) {
        if (r.readyMs < 0 && text.contains(target.memoryReady)) {
            r.readyMs = at;
            r.rssAtReadyKb = readStatus(pid).value("VmRSS", -1);
        }
        return true;
    });
    // A face that comes later (the sign-in goes over the network first) is
    // read a second after it came, and says so.
    if (r.readyMs < 0 && p.state() != QProcess::NotRunning) {
        until = kTimeoutMs;
        readLines(p, started, until, [&](const QByteArray& text, double at) {
            if (!text.contains(target.memoryReady))
                return true;
            r.readyMs = at;
            r.rssAtReadyKb = readStatus(pid).value("VmRSS", -1);
            until = at + kLateReadyMs;
            return true;
        });
        r.late = r.readyMs >= 0;
    }
    if (p.state() == QProcess::NotRunning) {
        r.failure = u"exited early, code %1"_s.arg(p.exitCode());
        return r;
    }
    const QMap<QByteArray, qint64> status = readStatus(pid);
    r.rssKb = status.value("VmRSS", -1);
    r.hwmKb = status.value("VmHWM", -1);
    r.anonKb = status.value("RssAnon", -1);
    r.fileKb = status.value("RssFile", -1);
    r.threads = status.value("Threads", -1);
    const QList<qint64> children = childrenOf(pid);
    r.children = int(children.size());
    for (qint64 child : children)
        r.childrenRssKb += readStatus(child).value("VmRSS", 0);
    if (r.readyMs < 0)
        r.failure = u"ready line not seen"_s;
    stop(p);
    return r;
}

struct Stats {
    double median = 0;
    double min = 0;
    double max = 0;
    int n = 0;
};

std::optional<Stats> statsOf(QList<double> v)
{
    v.removeIf([](double x) { return x < 0; });
    if (v.isEmpty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Stats { median, v.front(), v.back(), int(n) };
}

QString num(double x, int decimals = 1)
{
    return x < 0 ? u"-"_s : QString::number(x, 'f', decimals);
}

QString describe(const std::optional<Stats>& s, const QString& unit)
{
    if (!s)
        return u"n/a"_s;
    return u"median %1 %4  (min %2, max %3, n=%5)"_s.arg(num(s->median), num(s->min), num(s->max), unit).arg(s->n);
}

QString ratio(const std::optional<Stats>& a, const std::optional<Stats>& b)
{
    if (!a || !b || b->median <= 0)
        return u"n/a"_s;
    return QString::number(a->median / b->median, 'f', 2) + u'x';
}

QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromUtf8(file.readLine()).trimmed();
}

// The CPUs this process may run on, as the kernel lists them.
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

// The launcher writes beside itself (kestal.secfg): give it a folder of its own.
QString privateAppCopy(const QString& program, const QString& appDir)
{
    const QFileInfo source(program);
    QDir().mkpath(appDir);
    const QString copy = appDir + u'/' + source.fileName();
    QFile::copy(source.absoluteFilePath(), copy);
    const QString resources = source.absolutePath() + u"/resources"_s;
    QDirIterator it(resources, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = appDir + u"/resources/"_s + QDir(resources).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
    return copy;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList all = QCoreApplication::arguments().mid(1);
    // A mistyped option must not measure something else quietly.
    QStringList positional;
    bool keepDevCa = false;
    QString outPath;
    QString againstPath;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString& a = all.at(i);
        if (a == u"--dev-ca"_s) {
            keepDevCa = true;
        } else if (a == u"--against"_s && i + 1 < all.size()) {
            againstPath = QFileInfo(all.at(++i)).absoluteFilePath();
        } else if (a == u"--out"_s && i + 1 < all.size()) {
            // Absolute, as the isolated run may start elsewhere.
            outPath = QFileInfo(all.at(++i)).absoluteFilePath();
        } else if (a.startsWith(u"-"_s) || positional.size() >= 2) {
            QTextStream(stderr) << "bench_startup: unknown argument: " << a << "\n" << kUsage;
            return 2;
        } else {
            positional << a;
        }
    }
    bool runsOk = true;
    const int runs = positional.size() > 1 ? positional.at(1).toInt(&runsOk) : 10;
    if (positional.isEmpty() || !runsOk || runs < 1) {
        QTextStream(stderr) << kUsage;
        return 2;
    }

    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED")) {
        // The launcher reaches for the dev world's loopback ports and may leave
        // detached children: keep both inside namespaces of our own.
        QStringList forwarded { QFileInfo(positional.at(0)).absoluteFilePath() };
        forwarded << positional.mid(1);
        if (keepDevCa)
            forwarded << u"--dev-ca"_s;
        if (!outPath.isEmpty())
            forwarded << u"--out"_s << outPath;
        if (!againstPath.isEmpty())
            forwarded << u"--against"_s << againstPath;
        QProcess isolated;
        isolated.setProcessChannelMode(QProcess::ForwardedChannels);
        isolated.start(
            QStringLiteral(KESTAL_ISOLATE_SCRIPT), QStringList { QCoreApplication::applicationFilePath() } + forwarded);
        isolated.waitForFinished(-1);
        return isolated.exitCode();
    }
    const QStringList args = positional;

    QTemporaryDir root;
    if (!keepDevCa) {
        g_trustOverride = root.filePath(u"trust-override.json"_s);
        QFile override(g_trustOverride);
        if (!override.open(QIODevice::WriteOnly) || override.write(R"({"devCaPemPath": ""})") <= 0) {
            QTextStream(stderr) << "cannot write " << g_trustOverride << "\n";
            return 2;
        }
    }
    const QString floor = QCoreApplication::applicationDirPath() + u"/bench_floor"_s;
    QList<Target> launchers { { u"kestal"_s, privateAppCopy(args.at(0), root.filePath(u"app"_s)), {},
        { u"--kestal-auto"_s }, kEntered } };
    if (!againstPath.isEmpty())
        launchers << Target { u"before"_s, privateAppCopy(againstPath, root.filePath(u"before"_s)), {},
            { u"--kestal-auto"_s }, kEntered };
    const Target floorTarget { u"floor"_s, floor, { u"--quit"_s }, {}, kMark };
    // The floor with the signed-in main window's fixed needs, trusting the
    // dev CA alone and, as the launcher's dev builds do, beside the system's
    // roots. Memory only, and only with the dev service to ask.
    QList<Target> needsTargets;
#ifdef KESTAL_BENCH_DEVSERVICE
    {
        const QString assets = QStringLiteral(KESTAL_BENCH_ASSETS_DIR);
        const QStringList needsArgs { u"--size"_s, QString::fromLatin1(kMainWindowSize), u"--picture"_s,
            assets + u"/bg.jpg"_s, u"--fonts"_s, assets + u"/fonts"_s, u"--get"_s,
            QStringLiteral(KESTAL_BENCH_FILE_SERVER_URL) + u"/"_s, u"--ca"_s,
            QStringLiteral(KESTAL_BENCH_DEV_KEY_DIR) + u"/ca.pem"_s };
        const QString needs = QCoreApplication::applicationDirPath() + u"/bench_floor_needs"_s;
        needsTargets << Target { u"needs"_s, needs, {}, needsArgs, kNeedsReply }
                     << Target { u"needs-dev"_s, needs, {}, needsArgs + QStringList { u"--system-roots"_s },
                            kNeedsReply };
    }
#endif

    Report out(outPath);
    out.line(u"# bench_startup %1 runs, %2"_s.arg(runs).arg(QDateTime::currentDateTime().toString(Qt::ISODate)));
    out.line(u"# loadavg at start: %1; cpus online: %2; cpus this run may use: %3"_s.arg(firstLine(u"/proc/loadavg"_s))
                 .arg(QDir(u"/sys/devices/system/cpu"_s).entryList({ u"cpu[0-9]*"_s }, QDir::Dirs).size())
                 .arg(allowedCpus()));
    out.line(u"# kestal: %1 (copied to a private app folder)"_s.arg(QFileInfo(args.at(0)).absoluteFilePath()));
    if (!againstPath.isEmpty())
        out.line(u"# before: %1 (copied to a private app folder), in turn with kestal"_s.arg(againstPath));
    out.line(u"# floor:  %1"_s.arg(floor));
    out.line(keepDevCa ? u"# trust: the build's own (dev builds: system roots read whole, plus the dev CA)"_s
                       : u"# trust: dev CA off through the dev override, as release builds (Qt's store, on demand)"_s);

    // Each run's folders sit in a short folder of its own under /tmp, not
    // under the caller's TMPDIR: the launcher's single-instance socket lives
    // in its TMPDIR, and a deep one would change what is measured. The one
    // before is gone by the time the next is made.
    std::unique_ptr<QTemporaryDir> runRoot;
    const auto freshEnv = [&](bool paintLog) {
        runRoot.reset();
        runRoot = std::make_unique<QTemporaryDir>(u"/tmp/ksb-XXXXXX"_s);
        if (!runRoot->isValid())
            qFatal("cannot make a folder for a run under /tmp");
        return runEnvironment(runRoot->path(), paintLog);
    };
    const auto timingLine = [&](const QString& phase, const Target& t, int i, const Timing& r) {
        out.line(u"timing %1 %2 run=%3 frame_ms=%4 frame_of=%5 mark_ms=%6 cpu_main_ms=%7 cpu_all_ms=%8%9"_s
                     .arg(phase, t.name)
                     .arg(i)
                     .arg(num(r.frameMs), r.frameOf.isEmpty() ? u"-"_s : r.frameOf, num(r.markMs), num(r.cpuMainMs),
                         num(r.cpuAllMs),
                         r.failure.isEmpty() ? QString() : u" failure="_s + QString(r.failure).replace(u' ', u'_')));
    };

    // Per launcher, in the order of `launchers`.
    struct Figures {
        QList<double> frame, markLog, markOnly, cpuMain, cpuAll, rss, rssReady, rssLogin, rssSignedIn;
        int signedInLate = 0;
        bool marks = true;
        int grace = kMarkGraceMs;
    };
    QList<Figures> k(launchers.size());
    Figures f;
    QList<QList<double>> needsRss(needsTargets.size());

    // Page cache and font cache warm-up for all, not counted.
    for (qsizetype l = 0; l < launchers.size(); ++l) {
        const Timing w = runTiming(launchers[l], freshEnv(true), true, k[l].grace);
        timingLine(u"warmup"_s, launchers[l], 0, w);
        if (w.markMs < 0) {
            k[l].grace = 0;
            k[l].marks = false;
        }
    }
    timingLine(u"warmup"_s, floorTarget, 0, runTiming(floorTarget, freshEnv(true), true, kMarkGraceMs));

    // The dev service for the signed-in face, for the whole run; it ends when
    // its standard input closes with this process.
    QProcess service;
#ifdef KESTAL_BENCH_DEVSERVICE
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KESTAL_DEV_KEY_DIR"_s, QStringLiteral(KESTAL_BENCH_DEV_KEY_DIR));
        service.setProcessEnvironment(env);
        service.setStandardErrorFile(QProcess::nullDevice());
        service.start(QStringLiteral(KESTAL_BENCH_DEVSERVICE), { u"--exit-on-stdin-eof"_s });
        QElapsedTimer waited;
        waited.start();
        while (service.waitForStarted(kTimeoutMs) && !service.canReadLine() && waited.elapsed() < 60000
            && service.state() == QProcess::Running)
            service.waitForReadyRead(100);
        if (!service.readLine().contains("\"ready\":true")) {
            out.line(u"# dev service not ready: no signed-in face in this run"_s);
            service.kill();
            service.waitForFinished(5000);
        }
    }
#endif
    const bool signedIn = service.state() == QProcess::Running;
    if (signedIn)
        out.line(u"# signed-in face: the demo account signs in at the dev service (trust: the dev CA)"_s);

    int floorMarkAfterFrame = 0;
    for (int i = 1; i <= runs; ++i) {
        for (qsizetype l = 0; l < launchers.size(); ++l) {
            const Timing t = runTiming(launchers[l], freshEnv(true), true, k[l].grace);
            timingLine(u"paintlog"_s, launchers[l], i, t);
            k[l].frame << t.frameMs;
            k[l].markLog << t.markMs;
        }
        const Timing t = runTiming(floorTarget, freshEnv(true), true, kMarkGraceMs);
        timingLine(u"paintlog"_s, floorTarget, i, t);
        f.frame << t.frameMs;
        f.markLog << t.markMs;
        if (t.frameMs >= 0 && t.markMs >= t.frameMs)
            ++floorMarkAfterFrame;
    }
    for (int i = 1; i <= runs; ++i) {
        for (qsizetype l = 0; l < launchers.size(); ++l) {
            if (!k[l].marks)
                continue;
            const Timing t = runTiming(launchers[l], freshEnv(false), false, 0);
            timingLine(u"marks"_s, launchers[l], i, t);
            k[l].markOnly << t.markMs;
            k[l].cpuMain << t.cpuMainMs;
            k[l].cpuAll << t.cpuAllMs;
        }
        const Timing t = runTiming(floorTarget, freshEnv(false), false, 0);
        timingLine(u"marks"_s, floorTarget, i, t);
        f.markOnly << t.markMs;
        f.cpuMain << t.cpuMainMs;
        f.cpuAll << t.cpuAllMs;
    }

    const auto memoryLine = [&](const QString& kind, const Target& t, int i, const Memory& m) {
        out.line(
            u"%1 %2 run=%3 ready_ms=%4 rss_at_ready_kb=%5 rss_3s_kb=%6 hwm_3s_kb=%7 anon_kb=%8 "
            u"file_kb=%9 threads=%10 children=%11 children_rss_kb=%12%13"_s.arg(kind, t.name)
                .arg(i)
                .arg(num(m.readyMs))
                .arg(m.rssAtReadyKb)
                .arg(m.rssKb)
                .arg(m.hwmKb)
                .arg(m.anonKb)
                .arg(m.fileKb)
                .arg(m.threads)
                .arg(m.children)
                .arg(m.childrenRssKb)
                .arg((m.late ? u" late"_s : QString())
                    + (m.failure.isEmpty() ? QString() : u" failure="_s + QString(m.failure).replace(u' ', u'_'))));
    };
    const auto mib = [](qint64 kb) { return kb < 0 ? -1.0 : kb / 1024.0; };
    for (int i = 1; i <= runs; ++i) {
        for (qsizetype l = 0; l < launchers.size(); ++l) {
            const Memory m = runMemory(launchers[l], freshEnv(false));
            memoryLine(u"memory"_s, launchers[l], i, m);
            k[l].rss << mib(m.rssKb);
            k[l].rssReady << mib(m.rssAtReadyKb);
            // The login face: the dialog's mark is the ready line.
            if (!k[l].marks)
                continue;
            Target login = launchers[l];
            login.memoryArgs = {};
            login.memoryReady = kMark;
            const Memory ml = runMemory(login, freshEnv(false));
            memoryLine(u"memory-login"_s, launchers[l], i, ml);
            k[l].rssLogin << mib(ml.rssKb);
            if (!signedIn)
                continue;
            // The main window after a real sign-in, its lists and pictures
            // from the dev service.
            Target signedInFace = launchers[l];
            signedInFace.memoryArgs = {};
            signedInFace.memoryReady = kMainWindowMark;
            QTemporaryDir runFolder(u"/tmp/ksb-XXXXXX"_s);
            const QProcessEnvironment env = runEnvironment(runFolder.path(), false, true);
            saveDemoLogin(env.value(u"XDG_CONFIG_HOME"_s));
            const Memory ms = runMemory(signedInFace, env);
            memoryLine(u"memory-signed-in"_s, launchers[l], i, ms);
            k[l].rssSignedIn << mib(ms.rssKb);
            k[l].signedInLate += ms.late ? 1 : 0;
        }
        const Memory m = runMemory(floorTarget, freshEnv(false));
        memoryLine(u"memory"_s, floorTarget, i, m);
        f.rss << mib(m.rssKb);
        f.rssReady << mib(m.rssAtReadyKb);
        for (qsizetype n = 0; signedIn && n < needsTargets.size(); ++n) {
            const Memory mn = runMemory(needsTargets[n], freshEnv(false));
            memoryLine(u"memory"_s, needsTargets[n], i, mn);
            // A run whose request got no answer held less than the needs:
            // its line says so, and the figure leaves it out.
            needsRss[n] << (mn.failure.isEmpty() ? mib(mn.rssKb) : -1.0);
        }
    }

    const auto sf = statsOf(f.frame), sfml = statsOf(f.markLog), sfm = statsOf(f.markOnly);
    const auto sfc = statsOf(f.cpuMain), sfca = statsOf(f.cpuAll), rf = statsOf(f.rss), rfr = statsOf(f.rssReady);
    out.line(u"# summary (ms from process start; MiB)"_s);
    out.line(u"# floor:  first frame, painting log on: %1"_s.arg(describe(sf, u"ms"_s)));
    out.line(u"#         mark, painting log on:        %1 (after its first frame in %2/%3 runs)"_s
                 .arg(describe(sfml, u"ms"_s))
                 .arg(floorMarkAfterFrame)
                 .arg(runs));
    out.line(u"#         mark, no logging:             %1 (logging overhead on the floor %2)"_s.arg(
        describe(sfm, u"ms"_s), sfm && sfml ? num(sfml->median - sfm->median) + u" ms"_s : u"n/a"_s));
    out.line(u"#         CPU at the mark, main thread: %1"_s.arg(describe(sfc, u"ms"_s)));
    out.line(u"#         CPU at the mark, all threads: %1"_s.arg(describe(sfca, u"ms"_s)));
    out.line(u"#         VmRSS 3 s after start:        %1"_s.arg(describe(rf, u"MiB"_s)));
    if (signedIn && !needsTargets.isEmpty()) {
        // What the main window needs before any page of its own: the least
        // its ratio can be.
        const auto rn = statsOf(needsRss.at(0)), rnd = statsOf(needsRss.at(1));
        out.line(u"# floor with the main window's fixed needs (%1, its picture, the built-in fonts, one HTTPS request; "
                 u"none of the launcher's own code):"_s.arg(QString::fromLatin1(kMainWindowSize)));
        out.line(u"#         VmRSS 3 s, the dev CA alone (as a release build before its store is read): %1"_s.arg(
            describe(rn, u"MiB"_s)));
        out.line(u"#   ratio needs/floor: %1"_s.arg(ratio(rn, rf)));
        out.line(u"#         VmRSS 3 s, the dev CA beside the system's roots (as dev builds trust):      %1"_s.arg(
            describe(rnd, u"MiB"_s)));
        out.line(u"#   ratio needs-dev/floor: %1"_s.arg(ratio(rnd, rf)));
    }
    for (qsizetype l = 0; l < launchers.size(); ++l) {
        const Figures& x = k[l];
        const QString n = launchers[l].name;
        const auto sk = statsOf(x.frame), skm = statsOf(x.markOnly), skc = statsOf(x.cpuMain), skca = statsOf(x.cpuAll),
                   rk = statsOf(x.rss), rkr = statsOf(x.rssReady), rkl = statsOf(x.rssLogin),
                   rks = statsOf(x.rssSignedIn);
        out.line(u"# %1: first frame, painting log on: %2"_s.arg(n.leftJustified(6), describe(sk, u"ms"_s)));
        out.line(u"#   ratio %1/floor: %2"_s.arg(n, ratio(sk, sf)));
        if (x.marks) {
            out.line(u"#         mark, no logging:             %1"_s.arg(describe(skm, u"ms"_s)));
            out.line(u"#   ratio %1/floor (marks): %2"_s.arg(n, ratio(skm, sfm)));
            out.line(u"#         CPU at the mark, main thread: %1"_s.arg(describe(skc, u"ms"_s)));
            out.line(u"#   ratio %1/floor (main thread CPU): %2"_s.arg(n, ratio(skc, sfc)));
            out.line(u"#         CPU at the mark, all threads: %1"_s.arg(describe(skca, u"ms"_s)));
            out.line(u"#   ratio %1/floor (all threads CPU): %2"_s.arg(n, ratio(skca, sfca)));
        } else {
            out.line(u"#         mark: not printed (the launcher does not honour KESTAL_STARTUP_MARK)"_s);
        }
        out.line(u"#         VmRSS 3 s after start, main window (--kestal-auto): %1"_s.arg(describe(rk, u"MiB"_s)));
        if (x.marks)
            out.line(
                u"#         VmRSS 3 s after start, login dialog:                %1"_s.arg(describe(rkl, u"MiB"_s)));
        out.line(u"#   ratio %1/floor (VmRSS 3 s): main window %2, login dialog %3"_s.arg(
            n, ratio(rk, rf), x.marks ? ratio(rkl, rf) : u"n/a"_s));
        if (signedIn) {
            out.line(u"#         VmRSS 3 s after start, main window signed in:       %1 (read late in %2)"_s
                         .arg(describe(rks, u"MiB"_s))
                         .arg(x.signedInLate));
            out.line(u"#   ratio %1/floor (VmRSS 3 s, signed in): %2"_s.arg(n, ratio(rks, rf)));
        }
        out.line(u"#         VmRSS at the ready line:      %1 (floor %2)"_s.arg(
            describe(rkr, u"MiB"_s), describe(rfr, u"MiB"_s)));
    }
    out.line(u"# loadavg at end: %1"_s.arg(firstLine(u"/proc/loadavg"_s)));
    out.line(QString());
    if (service.state() != QProcess::NotRunning) {
        service.closeWriteChannel();
        if (!service.waitForFinished(5000)) {
            service.kill();
            service.waitForFinished(5000);
        }
    }
    return 0;
}
