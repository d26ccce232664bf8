// Makes a package (random payload, so nothing compresses), tars and splits it,
// serves it from the dev file server, then, in each of several rounds, times
// three anchors and the real dialog installing the same package: curl and
// bsdtar alone (nothing verified), curl + md5sum + bsdtar (the dialog's own
// work: every volume's MD5 checked) and its piped form (each volume hashed as
// it arrives, as the dialog does), while a 5 ms
// timer on the GUI thread records how long its event loop goes unserved.
// Prints the raw figures of every round and the medians, and appends them to
// the file that --results names.
//
// Run isolated (it binds 127.0.0.11:443), pinned so that both sides get the
// same cores:
//   tests/support/isolate taskset -c 0,1 build/<dir>/bench/client-download/bench_client_download
//       [--mb 1024] [--vol-mb 128] [--rounds 5] [--label TEXT] [--results FILE]
// with KESTAL_DEVSERVICE naming the tree's dev service and KESTAL_DEV_KEY_DIR
// its dev keys (build/<dir>/devkeys), which the anchors' curl trusts.
#include "../filesync-stall/StallMeter.h"
#include "base/LauncherRuntime.h"
#include "gamefiles/ClientDownloadDialog.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sched.h>

using namespace Qt::StringLiterals;
using namespace stallbench;

namespace {

QElapsedTimer g_clock;

struct SlowEvent {
    qint64 startNs = 0;
    qint64 lengthNs = 0;
    QString receiver;
    int type = 0;
};
QList<SlowEvent> g_slow;

// Times every event the GUI thread delivers and keeps the slow ones, so a
// stall can be put down to what held the loop.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const qint64 t0 = g_clock.nsecsElapsed();
        const QString name = QString::fromLatin1(receiver->metaObject()->className());
        const int type = int(event->type());
        const bool result = QApplication::notify(receiver, event);
        const qint64 length = g_clock.nsecsElapsed() - t0;
        if (length > 15000000)
            g_slow.append(SlowEvent { t0, length, name, type });
        return result;
    }
};

QString g_report;
void out(const QString& line)
{
    g_report += line + u'\n';
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void writeRandom(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - done);
        f.write(block.constData(), n);
        done += n;
    }
}

QString loadAverage()
{
    QFile f(u"/proc/loadavg"_s);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : u"n/a"_s;
}

QString cpuList()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return u"n/a"_s;
    QStringList cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set))
            cpus << QString::number(i);
    }
    return cpus.join(u',');
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

bool run(
    const QString& program, const QStringList& args, const QString& stdoutFile = {}, const QStringList& moreArgs = {})
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile, QIODevice::Append);
    p.start(program, args + moreArgs);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// CPU seconds (user and system) so far: of each thread of this process by
// its name, of the dev service, and of the children already reaped (the
// extractor, once it has ended).
QMap<QString, double> cpuSeconds()
{
    // /proc counts in USER_HZ, which Linux fixes at 100 for user space.
    const double tick = 100.0;
    auto fromStat = [tick](const QString& path, QString* name) {
        const QByteArray line = testenv::readFile(path);
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            return 0.0;
        *name = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        const QList<QByteArray> f = line.mid(close + 2).split(' ');
        return f.size() > 12 ? (f.at(11).toDouble() + f.at(12).toDouble()) / tick : 0.0;
    };
    QMap<QString, double> cpu;
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const double s = fromStat(u"/proc/self/task/%1/stat"_s.arg(task), &name);
        cpu[u"thread "_s + name] += s;
    }
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const QByteArray line = testenv::readFile(u"/proc/%1/stat"_s.arg(entry));
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1 && f.at(1).toLongLong() == QCoreApplication::applicationPid()
            && line.contains("(kestal-devservi"))
            cpu[u"devservice"_s] += fromStat(u"/proc/%1/stat"_s.arg(entry), &name);
    }
    // cutime and cstime: the children this process has waited for.
    const QByteArray self = testenv::readFile(u"/proc/self/stat"_s);
    const QList<QByteArray> f = self.mid(self.lastIndexOf(')') + 2).split(' ');
    cpu[u"reaped children"_s] = f.size() > 14 ? (f.at(13).toDouble() + f.at(14).toDouble()) / tick : 0.0;
    return cpu;
}

QString cpuLine(const QMap<QString, double>& before, const QMap<QString, double>& after)
{
    QStringList parts;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const double used = it.value() - before.value(it.key());
        if (used >= 0.05)
            parts << u"%1 %2"_s.arg(it.key()).arg(used, 0, 'f', 2);
    }
    return parts.join(u", "_s);
}

// One anchor's run: fetching (with the hashing where the anchor does it
// while fetching), hashing on its own, unpacking.
struct AnchorRun {
    double fetchS = 0;
    double hashS = 0;
    double untarS = 0;
    // Every tool ended well and the payload came out whole: an anchor that
    // failed early (no certificate, say) would otherwise time nothing.
    bool ok = true;
    QString cpu;
    double total() const { return fetchS + hashS + untarS; }
};

struct Round {
    // curl + bsdtar verifies nothing; the dialog checks the MD5 of every
    // volume, so only the other two do the dialog's work.
    AnchorRun plain;
    AnchorRun md5;
    AnchorRun piped;
    double dialogVolumesS = 0;
    double dialogS = 0;
    int state = -1;
    qint64 startNs = 0;
    StallFigures stall;
    QString cpu;
};

QStringList volumeUrls(const QStringList& names)
{
    QStringList urls;
    for (const QString& name : names)
        urls << u"https://127.0.0.11/api/files/client/pkg/"_s + name;
    return urls;
}

// curl fetches the volumes one after another, as the dialog does, into one
// file; bsdtar then unpacks that file, reading it itself. Nothing checked.
AnchorRun plainAnchor(const QString& work, const QStringList& names)
{
    AnchorRun a;
    const QString file = work + u"/pkg.tar"_s;
    const QString dest = work + u"/tarout"_s;
    QDir().mkpath(dest);
    const QMap<QString, double> cpuBefore = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (const QString& url : volumeUrls(names))
        a.ok &= run(u"curl"_s, { u"-sf"_s, u"--cacert"_s, testenv::devKeyDir() + u"/ca.pem"_s, url }, file);
    a.fetchS = t.nsecsElapsed() / 1e9;
    t.restart();
    a.ok &= run(u"bsdtar"_s, { u"-x"_s, u"-f"_s, file, u"-C"_s, dest });
    a.untarS = t.nsecsElapsed() / 1e9;
    a.cpu = cpuLine(cpuBefore, cpuSeconds());
    return a;
}

// The dialog's work done by the tools one after another: every volume to a
// file of its own, md5sum over the volumes, then bsdtar unpacking them read
// in a row.
AnchorRun md5Anchor(const QString& work, const QStringList& names)
{
    AnchorRun a;
    const QString vols = work + u"/vols"_s;
    const QString dest = work + u"/tarout"_s;
    QDir().mkpath(vols);
    QDir().mkpath(dest);
    const QMap<QString, double> cpuBefore = cpuSeconds();
    QElapsedTimer t;
    t.start();
    QStringList files;
    for (qsizetype i = 0; i < names.size(); ++i) {
        files << vols + u'/' + names.at(i);
        a.ok &= run(u"curl"_s,
            { u"-sf"_s, u"--cacert"_s, testenv::devKeyDir() + u"/ca.pem"_s, u"-o"_s, files.last(),
                volumeUrls(names).at(i) });
    }
    a.fetchS = t.nsecsElapsed() / 1e9;
    t.restart();
    a.ok &= run(u"md5sum"_s, files, work + u"/sums"_s);
    a.hashS = t.nsecsElapsed() / 1e9;
    t.restart();
    a.ok &= run(u"sh"_s, { u"-c"_s, u"cat \"$@\" | bsdtar -x -f - -C \"$0\""_s, dest }, {}, files);
    a.untarS = t.nsecsElapsed() / 1e9;
    a.cpu = cpuLine(cpuBefore, cpuSeconds());
    return a;
}

// The same work with each volume hashed as it arrives, as the dialog hashes
// it: curl | tee | md5sum per volume, then bsdtar unpacking the whole.
AnchorRun pipedAnchor(const QString& work, const QStringList& names)
{
    AnchorRun a;
    const QString file = work + u"/pkg.tar"_s;
    const QString dest = work + u"/tarout"_s;
    QDir().mkpath(dest);
    const QMap<QString, double> cpuBefore = cpuSeconds();
    QElapsedTimer t;
    t.start();
    // Without pipefail (dash has none) a failed curl shows as the file's
    // size, checked with the payload below.
    a.ok &= run(u"sh"_s,
        { u"-c"_s,
            u"ca=$0; out=$1; shift; for u; do curl -sf --cacert \"$ca\" \"$u\" | tee -a \"$out\" | md5sum || exit 1; done"_s,
            testenv::devKeyDir() + u"/ca.pem"_s, file },
        work + u"/sums"_s, volumeUrls(names));
    a.fetchS = t.nsecsElapsed() / 1e9;
    t.restart();
    a.ok &= run(u"bsdtar"_s, { u"-x"_s, u"-f"_s, file, u"-C"_s, dest });
    a.untarS = t.nsecsElapsed() / 1e9;
    a.cpu = cpuLine(cpuBefore, cpuSeconds());
    return a;
}

void dialogInstall(const QString& work, const QStringList& names, Round* r)
{
    const QString dest = work + u"/dlg/Wow"_s;
    qputenv("VANTOR_DL_DEST", dest.toLocal8Bit());
    ClientDownloadDialog dialog;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dialog.volumes().isEmpty())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    poll.stop();

    StallMeter meter(&g_clock);
    meter.setRunQueueWait(true);
    QMap<QString, double> cpuBefore;
    // The box that reports the end runs a loop of its own; it is answered
    // once the figures are taken.
    QElapsedTimer t;
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (r->dialogVolumesS == 0 && QFileInfo::exists(dest + u"/_qzvdl/"_s + names.last())
            && !QFileInfo::exists(dest + u"/_qzvdl/"_s + names.last() + u".part"_s))
            r->dialogVolumesS = t.nsecsElapsed() / 1e9;
        const int state = dialog.currentState();
        if (state == ClientDownloadDialog::Running || state == ClientDownloadDialog::Idle)
            return;
        if (r->state < 0) {
            r->dialogS = t.nsecsElapsed() / 1e9;
            r->state = state;
            r->stall = meter.stop();
            r->cpu = cpuLine(cpuBefore, cpuSeconds());
        }
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            return;
        }
        loop.quit();
    });
    g_slow.clear();
    cpuBefore = cpuSeconds();
    r->startNs = g_clock.nsecsElapsed();
    meter.start();
    t.start();
    dialog.beginOrResumeForTest();
    poll.start(5);
    loop.exec();
}

// The worst gaps of the round and the slow events (over 30 ms) inside them,
// each at its time since the install began.
QString worstGaps(const Round& r)
{
    QStringList lines;
    for (const Gap& gap : r.stall.worst.mid(0, 3)) {
        QStringList inside;
        for (const SlowEvent& e : std::as_const(g_slow)) {
            if (e.lengthNs > 30000000 && e.startNs < gap.startNs + gap.lengthNs && e.startNs + e.lengthNs > gap.startNs)
                inside << u"%1 ms %2/%3"_s.arg(e.lengthNs / 1e6, 0, 'f', 1).arg(e.receiver).arg(e.type);
        }
        lines << u"%1 ms at +%2 s (%3; %4 ms waiting for a core)"_s.arg(gap.lengthNs / 1e6, 0, 'f', 1)
                     .arg((gap.startNs - r.startNs) / 1e9, 0, 'f', 3)
                     .arg(inside.isEmpty() ? u"no slow event"_s : inside.join(u", "_s))
                     .arg(gap.queuedNs / 1e6, 0, 'f', 1);
    }
    return lines.join(u"; "_s);
}

} // namespace

int main(int argc, char** argv)
{
    g_clock.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The launcher's own settings (event loop, heap limits, idle pool
    // threads let go), set by the call its start-up makes.
    launcherruntime::prepare();
    TimedApplication app(argc, argv);
    qint64 totalMb = 1024;
    qint64 volMb = 128;
    int rounds = 5;
    QString label;
    QString results;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args.at(i);
        const QString& value = args.at(i + 1);
        if (key == u"--mb"_s)
            totalMb = value.toLongLong();
        else if (key == u"--vol-mb"_s)
            volMb = value.toLongLong();
        else if (key == u"--rounds"_s)
            rounds = value.toInt();
        else if (key == u"--label"_s)
            label = value;
        else if (key == u"--results"_s)
            results = value;
    }
    if (totalMb < 1 || volMb < 1 || rounds < 1) {
        std::fprintf(stderr,
            "usage: bench_client_download [--mb M] [--vol-mb V] [--rounds N] [--label TEXT] "
            "[--results FILE]\n");
        return 2;
    }
    testenv::isolateUserFolders();
    // The dialog takes the path of a player with room to spare, whatever this
    // machine's disk holds: below the reserves it would ask first (a box this
    // bench never answers) and delete each volume once unpacked.
    ClientDownloadDialog::setDiskReservesForTest(0, 0);

    QTemporaryDir root;
    const QString src = root.filePath(u"src"_s);
    writeRandom(src + u"/Data/enUS/payload.bin"_s, totalMb << 20);
    writeRandom(src + u"/Data/patch.MPQ"_s, 1 << 20);
    writeRandom(src + u"/Wow.exe"_s, 1 << 20);
    QFile mpq(src + u"/Data/common.MPQ"_s);
    mpq.open(QIODevice::WriteOnly);
    mpq.resize(3221225472LL + 4096);
    mpq.close();
    run(u"bsdtar"_s, { u"-c"_s, u"-f"_s, root.filePath(u"pkg.tar"_s), u"--read-sparse"_s, u"-C"_s, src, u"."_s });
    QDir(src).removeRecursively();
    QFile tar(root.filePath(u"pkg.tar"_s));
    tar.open(QIODevice::ReadOnly);
    const qint64 packageBytes = tar.size();
    QDir().mkpath(root.filePath(u"vols"_s));
    QStringList names;
    for (int i = 1; !tar.atEnd(); ++i) {
        const QString name = u"qzvc.%1"_s.arg(i, 3, 10, QChar(u'0'));
        QFile out(root.filePath(u"vols/"_s + name));
        out.open(QIODevice::WriteOnly);
        for (qint64 left = volMb << 20; left > 0 && !tar.atEnd();) {
            const QByteArray chunk = tar.read(qMin<qint64>(left, 8 << 20));
            out.write(chunk);
            left -= chunk.size();
        }
        names << name;
    }
    tar.close();
    QFile::remove(root.filePath(u"pkg.tar"_s));

    // The dev service stands in for a remote file server: it keeps Qt's
    // default loop, whatever the launcher's side runs.
    const QByteArray eventLoop = qgetenv("QT_NO_GLIB");
    const bool eventLoopSet = qEnvironmentVariableIsSet("QT_NO_GLIB");
    qunsetenv("QT_NO_GLIB");
    DevService svc({ u"--areas"_s, u"files"_s }, 30000);
    if (eventLoopSet)
        qputenv("QT_NO_GLIB", eventLoop);
    if (!svc.isReady()) {
        std::fprintf(stderr, "devservice: %s\n", qPrintable(svc.error()));
        return 1;
    }
    svc.setState(u"files"_s, { { u"client_pkg"_s, QJsonObject { { u"dir"_s, root.filePath(u"vols"_s) } } } });

    out(u"=== client-download %1%2"_s.arg(
        QDateTime::currentDateTime().toString(Qt::ISODate), label.isEmpty() ? QString() : u" "_s + label));
    out(u"package=%1 bytes in %2 volumes of %3 MB; pinned to cpus %4 of %5; loadavg_before=%6"_s.arg(packageBytes)
            .arg(names.size())
            .arg(volMb)
            .arg(cpuList())
            .arg(QThread::idealThreadCount())
            .arg(loadAverage()));
    {
        // What the machine alone does to the loop: the same meter on an idle
        // loop, so that a stall in a round can be told from the load.
        StallMeter idle(&g_clock);
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        idle.start();
        loop.exec();
        const StallFigures f = idle.stop();
        out(u"idle GUI loop, 3 s: max gap %1 ms, gaps>50ms %2, p99 %3 ms"_s.arg(f.maxMs, 0, 'f', 1)
                .arg(f.over50)
                .arg(f.p99Ms, 0, 'f', 1));
    }
    QList<Round> all;
    for (int i = 1; i <= rounds; ++i) {
        Round r;
        const QString work = root.filePath(u"round"_s);
        QDir().mkpath(work);
        // Each anchor on a fresh folder, flushed, so none writes over another's leftovers.
        const auto fresh = [&] {
            QDir(work).removeRecursively();
            QDir().mkpath(work);
            run(u"sync"_s, {});
        };
        // The payload each anchor unpacked, against what was packed.
        const QString payload = u"/tarout/Data/enUS/payload.bin"_s;
        const auto whole = [&](AnchorRun* a, const char* name) {
            a->ok &= QFileInfo(work + payload).size() == (totalMb << 20);
            if (!a->ok)
                std::fprintf(stderr, "the %s anchor failed (KESTAL_DEV_KEY_DIR names the dev keys' folder)\n", name);
            return a->ok;
        };
        fresh();
        r.plain = plainAnchor(work, names);
        if (!whole(&r.plain, "curl+bsdtar"))
            return 1;
        fresh();
        r.md5 = md5Anchor(work, names);
        if (!whole(&r.md5, "curl+md5sum+bsdtar"))
            return 1;
        fresh();
        r.piped = pipedAnchor(work, names);
        if (!whole(&r.piped, "piped"))
            return 1;
        fresh();
        run(u"sync"_s, {});
        dialogInstall(work, names, &r);
        QDir(work).removeRecursively();
        const auto anchorText = [](const AnchorRun& a) {
            return u"%1 s (fetch %2, md5sum %3, bsdtar -x %4)"_s.arg(a.total(), 0, 'f', 3)
                .arg(a.fetchS, 0, 'f', 3)
                .arg(a.hashS, 0, 'f', 3)
                .arg(a.untarS, 0, 'f', 3);
        };
        out(u"round %1: curl+bsdtar %2 | curl+md5sum+bsdtar %3 | curl|tee|md5sum+bsdtar %4 | dialog volumes %5 s, "
            "install %6 s state=%7 (%8 of curl+md5sum+bsdtar, %9 of the piped form, %10 of curl+bsdtar) | GUI stall "
            "max %11 ms, gaps>50ms %12, p99 %13 ms; worst gaps: %14 | install CPU s: %15 | anchor CPU s: plain %16; "
            "md5 %17; piped %18; loadavg %19"_s.arg(i)
                .arg(anchorText(r.plain), anchorText(r.md5), anchorText(r.piped))
                .arg(r.dialogVolumesS, 0, 'f', 3)
                .arg(r.dialogS, 0, 'f', 3)
                .arg(r.state)
                .arg(r.dialogS / r.md5.total(), 0, 'f', 2)
                .arg(r.dialogS / r.piped.total(), 0, 'f', 2)
                .arg(r.dialogS / r.plain.total(), 0, 'f', 2)
                .arg(r.stall.maxMs, 0, 'f', 1)
                .arg(r.stall.over50)
                .arg(r.stall.p99Ms, 0, 'f', 1)
                .arg(worstGaps(r), r.cpu, r.plain.cpu, r.md5.cpu, r.piped.cpu, loadAverage()));
        all << r;
    }
    QList<double> plainS, md5S, pipedS, dialogS, volumesS, stallMs;
    bool allDone = true;
    for (const Round& r : std::as_const(all)) {
        plainS << r.plain.total();
        md5S << r.md5.total();
        pipedS << r.piped.total();
        dialogS << r.dialogS;
        volumesS << r.dialogVolumesS;
        stallMs << r.stall.maxMs;
        allDone = allDone && r.state == ClientDownloadDialog::Done;
    }
    const double mb = double(packageBytes) / 1048576.0;
    out(u"medians of %1: dialog install %2 s, its volumes %3 s (%4 MB/s) | curl+md5sum+bsdtar %5 s (dialog %6 of "
        "it) | curl|tee|md5sum+bsdtar %7 s (dialog %8 of it) | curl+bsdtar, nothing checked, %9 s (dialog %10 of it) "
        "| GUI stall max: median %11 ms, worst %12 ms | all installed: %13; loadavg_after=%14"_s.arg(rounds)
            .arg(median(dialogS), 0, 'f', 3)
            .arg(median(volumesS), 0, 'f', 3)
            .arg(mb / median(volumesS), 0, 'f', 1)
            .arg(median(md5S), 0, 'f', 3)
            .arg(median(dialogS) / median(md5S), 0, 'f', 2)
            .arg(median(pipedS), 0, 'f', 3)
            .arg(median(dialogS) / median(pipedS), 0, 'f', 2)
            .arg(median(plainS), 0, 'f', 3)
            .arg(median(dialogS) / median(plainS), 0, 'f', 2)
            .arg(median(stallMs), 0, 'f', 1)
            .arg(*std::max_element(stallMs.begin(), stallMs.end()), 0, 'f', 1)
            .arg(allDone ? u"yes"_s : u"no"_s, loadAverage()));
    if (!results.isEmpty()) {
        QFile f(results);
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write((g_report + u'\n').toUtf8());
    }
    return allDone ? 0 : 2;
}
