// How soon the launcher has ended after its window is closed, at any moment
// of a long announcement's read. Each child shows one announcement (text in
// one cell, plain text made into markup on the lists' thread, lines of
// divs, each of 4 Mi characters) in the announcement viewer, closes the
// viewer's window after a delay from 0 to 1.5 s, prints the moment of the
// close and ends as the launcher's main does (launcherruntime::finish). The
// parent notes the moment the child has ended (waited for, not polled) and
// reports, for each shape, the slowest end over all delays and runs, and
// whether every child ended with its own status.
#include "../../tests/base/HostileMarkup.h"

#include "base/LauncherRuntime.h"
#include "community/AnnouncePage.h"
#include "community/NetImgTextBrowser.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

constexpr int kChars = 4 * 1024 * 1024;
constexpr int kStatus = 5;

qint64 nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString plainLines(int chars)
{
    QString out;
    for (int i = 0; out.size() < chars; ++i)
        out += u"第%1行：服务器将于本周四维护，详见 https://127.0.0.1:9/news/%1\n"_s.arg(i);
    return out;
}

int child(int argc, char** argv)
{
    launcherruntime::prepare();
    QApplication app(argc, argv);
    const QString shape = app.arguments().at(2);
    const int delay = app.arguments().at(3).toInt();
    auto* view = new NetImgTextBrowser;
    view->resize(700, 500);
    view->show();
    if (shape == u"plain"_s) {
        view->setCurrentContent(plainLines(kChars), &AnnouncePage::announcementHtml);
    } else {
        for (const hostile::Markup& m : hostile::heavyInOnePlace(kChars)) {
            if (QString::fromLatin1(m.name) == shape)
                view->setCurrentHtml(m.html);
        }
    }
    QTimer::singleShot(delay, &app, [&app, view] {
        // The window closes and the event loop ends, as the launcher's does.
        std::printf("close %lld\n", nowNs());
        std::fflush(stdout);
        delete view;
        app.quit();
    });
    app.exec();
    return launcherruntime::finish(kStatus);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString results;
    if (const qsizetype at = args.indexOf(u"--results"_s); at > 0 && at + 1 < args.size()) {
        results = args.at(at + 1);
        args.remove(at, 2);
    }
    const int runs = args.size() > 1 ? args.at(1).toInt() : 2;
    QFile load(u"/proc/loadavg"_s);
    (void)load.open(QIODevice::ReadOnly);
    QString report = u"=== closing %1; loadavg %2\n"_s.arg(
        QDateTime::currentDateTime().toString(Qt::ISODate), QString::fromLatin1(load.readAll().trimmed()));
    const QStringList shapes { u"text in one cell"_s, u"plain"_s, u"lines of divs"_s };
    for (const QString& shape : shapes) {
        double slowest = 0;
        int slowestAt = 0;
        int bad = 0;
        int total = 0;
        int cut = 0; // ended without Qt's teardown, a job still under way
        for (int run = 0; run < runs; ++run) {
            for (int delay = 0; delay <= 1500; delay += 100) {
                QProcess p;
                p.setProcessChannelMode(QProcess::SeparateChannels);
                p.start(app.applicationFilePath(), { u"--child"_s, shape, QString::number(delay) });
                p.waitForFinished(60000);
                const qint64 ended = nowNs();
                const QByteArray out = p.readAllStandardOutput();
                cut += p.readAllStandardError().contains("不做清理") ? 1 : 0;
                const qsizetype at = out.indexOf("close ");
                ++total;
                if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != kStatus || at < 0) {
                    ++bad;
                    continue;
                }
                const double ms = double(ended - out.mid(at + 6).trimmed().toLongLong()) / 1e6;
                if (ms > slowest) {
                    slowest = ms;
                    slowestAt = delay;
                }
            }
        }
        report += u"%1: %2 closes at 0-1500 ms into the read; slowest end %3 ms after the close (closed at %4 ms); "
                  "%5 not ended with their status, %6 ended without Qt's teardown\n"_s.arg(shape,
                      QString::number(total), QString::number(slowest, 'f', 1), QString::number(slowestAt),
                      QString::number(bad), QString::number(cut));
        std::printf("%s", qPrintable(report.section(u'\n', -2)));
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!results.isEmpty()) {
        QFile out(results);
        if (out.open(QIODevice::Append))
            out.write((u"\n"_s + report).toUtf8());
    }
    return 0;
}
