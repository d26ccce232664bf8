// The GUI thread's longest stall while the add-on center works on large
// files: a local archive of 300 small folders and one big file installed,
// then installed again over itself (the old version leaves), and a file of
// another size that is no archive refused (its temporary copy deleted, as
// after a download cut at the list's size). A 5 ms timer on the GUI thread
// measures each operation from its call until the center has reported and
// its worker threads are idle again. Prints the figures; --results appends
// them to a file.
#include "../filesync-stall/StallMeter.h"

#include "gamefiles/AddonCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

struct Figures {
    double seconds = 0;
    double maxGapMs = 0;
    // Of the longest gap, the time the thread waited for a core (Linux
    // schedstat): on a busy machine a loop that does nothing still stalls.
    double maxGapQueuedMs = 0;
    // The longest gap less its wait for a core: what the thread itself did.
    double maxOwnMs = 0;
    int over50 = 0;
    bool ok = false;
    QString message;
};

bool writeRandom(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(20240611);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < bytes; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    return file.flush();
}

// Runs `begin` and measures the GUI loop until `installFinished` came and
// the thread pool is idle.
Figures measure(AddonCenter& center, const std::function<void()>& begin)
{
    Figures out;
    QElapsedTimer clock;
    clock.start();
    stallbench::StallMeter meter(&clock);
    meter.setRunQueueWait(true);
    QEventLoop loop;
    bool finished = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished && QThreadPool::globalInstance()->activeThreadCount() == 0)
            loop.quit();
    });
    const QMetaObject::Connection done = QObject::connect(
        &center, &AddonCenter::installFinished, [&](const QString&, bool ok, const QString& message) {
            finished = true;
            out.ok = ok;
            out.message = message;
        });
    meter.start();
    poll.start();
    begin();
    loop.exec();
    const stallbench::StallFigures f = meter.stop(50);
    out.seconds = clock.elapsed() / 1000.0;
    out.maxGapMs = f.maxMs;
    out.over50 = f.over50;
    if (!f.worst.isEmpty())
        out.maxGapQueuedMs = std::max<qint64>(0, f.worst.first().queuedNs) / 1e6;
    for (const stallbench::Gap& g : f.worst)
        out.maxOwnMs = std::max(out.maxOwnMs, (g.lengthNs - std::max<qint64>(0, g.queuedNs)) / 1e6);
    QObject::disconnect(done);
    return out;
}

QString line(const char* what, const Figures& f)
{
    return u"%1: %2 s, GUI stall max %3 ms (%4 ms waiting for a core), longest less its wait %5 ms, gaps>50ms %6, ok=%7%8"_s
        .arg(QString::fromLatin1(what))
        .arg(f.seconds, 0, 'f', 3)
        .arg(f.maxGapMs, 0, 'f', 1)
        .arg(f.maxGapQueuedMs, 0, 'f', 1)
        .arg(f.maxOwnMs, 0, 'f', 1)
        .arg(f.over50)
        .arg(f.ok ? 1 : 0)
        .arg(f.message.isEmpty() ? QString() : u" ("_s + f.message + u')');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mb = 300;
    int junkMb = 1024;
    int rounds = 3;
    QString dir = QDir::tempPath();
    QString label = u"run"_s;
    QString results;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args.at(i);
        const QString& value = args.at(i + 1);
        if (key == u"--mb"_s)
            mb = value.toInt();
        else if (key == u"--junk-mb"_s)
            junkMb = value.toInt();
        else if (key == u"--rounds"_s)
            rounds = value.toInt();
        else if (key == u"--dir"_s)
            dir = value;
        else if (key == u"--label"_s)
            label = value;
        else if (key == u"--results"_s)
            results = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(key));
            return 2;
        }
    }
    QTemporaryDir root(dir + u"/addon-stall-XXXXXX"_s);
    const QString in = root.filePath(u"in"_s);
    QStringList tops;
    for (int i = 0; i < 300; ++i) {
        const QString name = u"F%1"_s.arg(i, 3, 10, QChar(u'0'));
        QDir().mkpath(in + u'/' + name);
        QFile toc(in + u'/' + name + u'/' + name + u".toc"_s);
        if (toc.open(QIODevice::WriteOnly))
            toc.write("## Interface: 30300\n");
        tops << name;
    }
    QDir().mkpath(in + u"/Big"_s);
    if (!writeRandom(in + u"/Big/media.bin"_s, qint64(mb) << 20))
        return 1;
    tops << u"Big"_s;
    const QString archive = root.filePath(u"addon.zip"_s);
    if (QProcess::execute(u"bsdtar"_s,
            QStringList {
                u"--format"_s, u"zip"_s, u"--options"_s, u"zip:compression=store"_s, u"-cf"_s, archive, u"-C"_s, in }
                + tops)
        != 0)
        return 1;
    QDir(in).removeRecursively();
    const QString junk = root.filePath(u"junk.zip"_s);
    if (!writeRandom(junk, qint64(junkMb) << 20))
        return 1;

    QString report
        = u"=== addon-stall %1 %2; archive %3 MB (300 folders + one file), junk %4 MB; %5 cores; loadavg %6\n"_s
              .arg(QDateTime::currentDateTime().toString(Qt::ISODate), label)
              .arg(QFileInfo(archive).size() >> 20)
              .arg(junkMb)
              .arg(QThread::idealThreadCount())
              .arg(QString::fromLatin1([] {
                  QFile f(u"/proc/loadavg"_s);
                  return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
              }()));
    double worst[3] = { 0, 0, 0 };
    double worstOwn[3] = { 0, 0, 0 };
    for (int round = 1; round <= rounds; ++round) {
        QTemporaryDir game(root.filePath(u"game-XXXXXX"_s));
        AddonCenter center;
        center.gameDir = game.path();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        const Figures first = measure(center, [&] { center.installLocalFile(archive, u"bench"_s); });
        const Figures again = measure(center, [&] { center.installLocalFile(archive, u"bench"_s); });
        const Figures refused = measure(center, [&] { center.installLocalFile(junk, u"bench"_s); });
        worst[0] = std::max(worst[0], first.maxGapMs);
        worst[1] = std::max(worst[1], again.maxGapMs);
        worst[2] = std::max(worst[2], refused.maxGapMs);
        worstOwn[0] = std::max(worstOwn[0], first.maxOwnMs);
        worstOwn[1] = std::max(worstOwn[1], again.maxOwnMs);
        worstOwn[2] = std::max(worstOwn[2], refused.maxOwnMs);
        report += u"round %1: %2 | %3 | %4\n"_s.arg(round).arg(
            line("install", first), line("install over itself", again), line("junk refused", refused));
    }
    report += u"worst GUI stall of %1 rounds: install %2 ms, install over itself %3 ms, junk refused %4 ms; "
              "less the wait for a core: %5, %6, %7 ms\n"_s.arg(rounds)
                  .arg(worst[0], 0, 'f', 1)
                  .arg(worst[1], 0, 'f', 1)
                  .arg(worst[2], 0, 'f', 1)
                  .arg(worstOwn[0], 0, 'f', 1)
                  .arg(worstOwn[1], 0, 'f', 1)
                  .arg(worstOwn[2], 0, 'f', 1);
    std::fputs(qPrintable(report), stdout);
    if (!results.isEmpty()) {
        QFile out(results);
        if (out.open(QIODevice::Append | QIODevice::Text))
            out.write((report + u'\n').toUtf8());
    }
    return 0;
}
