// The GUI thread's longest gap and the memory that web pictures and avatars
// take, as the launcher's own viewers and caches receive them from local
// servers in a child process (so the servers' buffers are not counted):
//
//   small       one announcement with eight <img> of small pictures
//   near-limit  the same with eight 130 KB PNGs of 5792x5792 (just under the
//               decode limit), eight distinct addresses
//   photos      the same with eight 4000x3000 JPEG photos
//   sixty       sixty pictures over ten hosts, each reply 8 MiB less 4 KiB
//               and then held open (25 s are measured)
//   avatar      a game avatar of 5792x5792 fetched through the shared avatar
//               cache and drawn at 72x72
//   restart     the next start: the same avatar from the disk cache
//   old-disk    a 5792x5792 picture that an earlier version left in the disk
//               cache
//   fetcher     five hub users' avatars of 5792x5792 through one fetcher
//   hostile-interlaced, hostile-16bit, hostile-gif, hostile-icon,
//   hostile-progressive
//               one announcement with eight pictures of ~100-500 KB whose
//               decoders make far more than their headers or containers
//               say: interlaced PNGs of 5792x5792, 16-bit PNGs of 4090x4090,
//               GIFs with a 5792x5792 screen, icons holding a 5792x5792 PNG,
//               progressive 4:4:4 JPEGs of 5792x5792
//   near-cap    one announcement with eight such pictures just within a page
//               picture's decoding cost, one or two of each kind
//   slow-host   one announcement with sixty pictures from one host that sends
//               all but the last byte of 8 MiB each and holds them open, then
//               eight small pictures from another host: when those show
//   avatar-icon a game avatar that is an icon holding a 5792x5792 PNG
//   ten-avatars ten hub users' interlaced avatars of 5792x5792 through one
//               fetcher: when all are answered
//   avatars-behind  ten small hub avatars asked for just after the near-cap
//               announcement: when all are shown
//   largest     the product site's largest announcement (its reply's cap)
//               with thirty small pictures spread through it, from its reply
//               (parsed, listed, opened, read) until every picture is drawn,
//               then closed: "kept" is after closing (LargestAnnouncement.cpp)
//   sixty-tall  one announcement with sixty tall PNGs of 640x5120 (about
//               15 KB each): the most the viewer held of them at once
//   shape-*     4 Mi characters of text where Qt would read and lay it out in
//               one piece, in each shape (tests/base/HostileMarkup.h): cell,
//               four-cells, chinese-cell, cell-paragraphs, br-lines, rows,
//               lists, quote, divs, tiny-paragraphs, marks; and plain text
//               made markup as the announcement page does (plain, plain-
//               addresses): from the read until it is whole in the viewer,
//               with the most CPU one event took on the GUI thread
//
// While each runs, a window the size of the main window is resized once a
// second (not with --no-resize), and its background is made as the main
// window makes it: cut and scaled on a thread of its own, a quick picture at
// once and a smooth one 250 ms later, each turned into a pixmap and painted
// on the GUI thread. "longest background step" is the longest of that GUI
// thread work (the resize, a pixmap, a paint). Each scenario runs in a
// process of its own; memory is the resident set (peak via VmHWM, reset
// before the scenario starts).
//
// Run: QT_QPA_PLATFORM=offscreen build/<dir>/bench/pictures/bench_pictures [--only NAME]... [--no-resize]
//      [--label TEXT] [--results FILE]   (the committed figures are in results.txt)
#include "../../tests/base/HostileMarkup.h"
#include "../../tests/gamefiles/MiniHttpServer.h"
#include "../../tests/support/ProcessMemory.h"
#include "../../tests/support/TurnMeter.h"
#include "../filesync-stall/StallMeter.h"
#include "LargestAnnouncement.h"

#include "../../tests/support/TestPictures.h"

#include "base/Deployment.h"
#include "base/LauncherRuntime.h"
#include "base/OffThread.h"
#include "base/WebPicture.h"
#include "community/AnnouncePage.h"
#include "community/NetImgTextBrowser.h"
#include "hub/AvatarFetcher.h"
#include "voice/GameAvatarCache.h"
#include "widgets/AvatarLabel.h"
#include "widgets/ScaledPicture.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kNearSide = 5792;
constexpr qint64 kNearCap = 8 * 1024 * 1024 - 4096;

// A PNG of side x side in one colour with a few stripes, written row by row so
// the server never holds the decoded picture: about 130 KB.
QByteArray bigPng(int side)
{
    QByteArray bytes;
    // Qt writes a PNG only from a whole picture; 128 MiB for a moment in the
    // server process is fine.
    QImage whole(side, side, QImage::Format_RGB32);
    whole.fill(QColor(0x30, 0x60, 0x90));
    for (int y = 0; y < side; y += 97) {
        auto* line = reinterpret_cast<QRgb*>(whole.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, 0x80);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    whole.save(&buffer, "PNG", 0);
    return bytes;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QByteArray photoJpeg()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (y * 3 + (x >> 3)) & 0xff, (x ^ y) & 0xff);
    }
    return encoded(image, "JPEG", 85);
}

// --- the servers (a child process) -------------------------------------

int serve(const QString& keyDir)
{
    const QByteArray near = bigPng(kNearSide);
    QImage smallImage(64, 64, QImage::Format_RGB32);
    smallImage.fill(QColor(0x90, 0x60, 0x30));
    const QByteArray small = encoded(smallImage, "PNG");
    const QByteArray photo = photoJpeg();
    QImage tallImage(640, 5120, QImage::Format_RGB32);
    tallImage.fill(QColor(0x30, 0x60, 0x90));
    const QByteArray tall = encoded(tallImage, "PNG");
    // The announcements' replies name pictures of the site, whose address
    // is known once it listens.
    auto siteOrigin = std::make_shared<QString>();
    auto replies = std::make_shared<QHash<QByteArray, QByteArray>>();
    QByteArray filler(kNearCap + 1, 'x');
    std::fprintf(stderr, "near-limit PNG %lld bytes, photo %lld bytes\n", qint64(near.size()), qint64(photo.size()));

    using namespace testpictures;
    const QHash<QByteArray, QByteArray> hostile { { "interlaced", png(5792, 5792, 0xff406080u, false, true) },
        { "16bit", png(4090, 4090, 0xff406080u, false, false, false, 16) }, { "gif", gifScreen(5792, 5792) },
        { "icon", icon(png(5792, 5792)) }, { "progressive", jpeg(5792, 5792, true) } };
    const QList<QByteArray> nearCap { png(2700, 2700, 0xff406080u, false, true),
        png(1900, 1900, 0xff406080u, false, false, false, 16), gifScreen(2700, 2700), icon(png(2700, 2700)),
        jpeg(2100, 2100, true), jpeg(2900, 2900, true, 2), jpeg(2100, 2100, false, 1, true),
        png(2600, 2600, 0x80406080u, true, true) };
    auto answer = [=](const MiniHttpServer::Request& r) {
        MiniHttpServer::Reply reply;
        const QByteArray path = r.target;
        const QList<QByteArray> parts = path.split('/');
        if (path.startsWith("/hostile/") && hostile.contains(parts.value(2))) {
            reply.body = hostile.value(parts.value(2));
            return reply;
        }
        if (path.endsWith("/api/game-announcements")) {
            if (!replies->contains(path))
                replies->insert(path,
                    path.startsWith(picturesbench::kWarmSite) ? picturesbench::warmReply(*siteOrigin)
                                                              : picturesbench::largestReply(*siteOrigin));
            reply.body = replies->value(path);
            return reply;
        }
        if (path.startsWith("/tall/")) {
            reply.body = tall;
            return reply;
        }
        if (path.startsWith("/nearcap/")) {
            reply.body = nearCap.value(parts.value(2).toInt() % nearCap.size());
            return reply;
        }
        if (path.startsWith("/slow/")) {
            reply.body = filler;
            reply.stallAfter = kNearCap;
            return reply;
        }
        if (path.endsWith("account=icon")) {
            reply.body = hostile.value("icon");
            return reply;
        }
        if (path.startsWith("/api/users/20")) {
            reply.body = hostile.value("interlaced");
            return reply;
        }
        if (path.startsWith("/api/users/30")) {
            reply.body = small;
            return reply;
        }
        if (path.startsWith("/small/") || path == "/api/users/100/avatar" || path.endsWith("account=small"))
            reply.body = small;
        else if (path.startsWith("/near/") || path.startsWith("/api/users/") || path.startsWith("/api/game-avatar"))
            reply.body = near;
        else if (path.startsWith("/small/"))
            reply.body = small;
        else if (path.startsWith("/photo/"))
            reply.body = photo;
        else if (path.startsWith("/cap/")) {
            reply.body = filler;
            reply.stallAfter = kNearCap;
        } else
            reply.status = 404;
        return reply;
    };
    MiniHttpServer site;
    site.setHandler(answer);
    MiniHttpServer tls;
    tls.setHandler(answer);
    if (!site.listen(QHostAddress::LocalHost) || !tls.listenTls(QHostAddress::LocalHost, keyDir))
        return 1;
    *siteOrigin = site.origin();
    // Made before any is asked for: the reply's making is no part of its
    // arrival.
    replies->insert("/api/game-announcements", picturesbench::largestReply(*siteOrigin));
    replies->insert(
        QByteArray(picturesbench::kWarmSite) + "/api/game-announcements", picturesbench::warmReply(*siteOrigin));
    QJsonArray hosts;
    std::vector<std::unique_ptr<MiniHttpServer>> others;
    for (int i = 0; i < 10; ++i) {
        others.push_back(std::make_unique<MiniHttpServer>());
        others.back()->setHandler(answer);
        if (!others.back()->listen(QHostAddress::LocalHost))
            return 1;
        hosts.append(others.back()->origin());
    }
    const QJsonObject ready { { "site", site.origin() }, { "tls", int(tls.port()) }, { "hosts", hosts } };
    std::printf("%s\n", QJsonDocument(ready).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    // Until the bench closes our input.
    QFile stdinFile;
    stdinFile.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char c;
        if (stdinFile.read(&c, 1) <= 0)
            qApp->quit();
    });
    return qApp->exec();
}

// --- one scenario (a child process) ------------------------------------

using processmemory::statusKib;

void resetPeak()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

using picturesbench::spinUntil;

// The main window's background as the window makes it (MainWindow::bgAsk):
// one picture made at a time on a thread of its own, the newest size asked
// next; a quick one for a new size, the smooth one once the size has held
// for 250 ms. The GUI thread's part of it is recorded as spans on `clock`.
class Backdrop : public QWidget {
public:
    Backdrop(const QElapsedTimer& clock, QList<std::pair<qint64, qint64>>& spans)
        : clock(clock)
        , spans(spans)
    {
        pool.setMaxThreadCount(1);
        smoothTimer.setSingleShot(true);
        smoothTimer.setInterval(250);
        QObject::connect(&smoothTimer, &QTimer::timeout, this, [this] { ask(size(), true); });
    }
    ~Backdrop() override { pool.waitForDone(); }

    // Runs `step` on the GUI thread as one recorded span.
    template <typename Step> void timed(Step step)
    {
        const qint64 from = clock.nsecsElapsed();
        step();
        const qint64 to = clock.nsecsElapsed();
        spans.append({ from, to });
        longestMs = std::max(longestMs, (to - from) / 1e6);
    }

    int made = 0;
    double longestMs = 0;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        ask(size(), false);
        smoothTimer.start();
    }

    void paintEvent(QPaintEvent*) override
    {
        timed([this] {
            QPainter painter(this);
            if (picture.isNull())
                painter.fillRect(rect(), QColor(0x18, 0x1b, 0x24));
            else
                painter.drawPixmap(0, 0, picture);
        });
    }

private:
    void ask(const QSize& size, bool smooth)
    {
        askedSize = size;
        askedSmooth = smooth;
        if (making) {
            askedWhileMaking = true;
            return;
        }
        making = true;
        askedWhileMaking = false;
        runOffThread<QImage>(
            pool, this, [size, smooth] { return ScaledPicture::decodeCentred(Theme::kBackgroundPath, size, smooth); },
            [this, size, smooth](QImage made) {
                making = false;
                if (size == askedSize && !made.isNull()) {
                    timed([&] { picture = QPixmap::fromImage(std::move(made)); });
                    ++this->made;
                    shownSize = size;
                    shownSmooth = smooth;
                    update();
                }
                if (askedWhileMaking && !(askedSize == shownSize && askedSmooth == shownSmooth))
                    ask(askedSize, askedSmooth);
            });
    }

    const QElapsedTimer& clock;
    QList<std::pair<qint64, qint64>>& spans;
    QThreadPool pool;
    QTimer smoothTimer;
    QPixmap picture;
    QSize askedSize;
    bool askedSmooth = false;
    QSize shownSize;
    bool shownSmooth = false;
    bool making = false;
    bool askedWhileMaking = false;
};

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

int runScenario(const QString& name, const QJsonObject& ready)
{
    const QString site = ready.value("site").toString();
    Deployment d = Deployment::current();
    d.serviceDomain = u"127.0.0.1:%1"_s.arg(ready.value("tls").toInt());
    d.devCaPemPath = qEnvironmentVariable("KESTAL_DEV_KEY_DIR") + u"/ca.pem"_s;
    Deployment::overrideForTest(d);

    QElapsedTimer clock;
    clock.start();
    stallbench::StallMeter meter(&clock);
    meter.setRunQueueWait(true);
    // The main window resized once a second, its background made as the
    // window makes it.
    QTimer resize;
    resize.setInterval(1000);
    int resizes = 0;
    QList<std::pair<qint64, qint64>> resizeSpans; // the GUI thread's part, on the clock, ns
    Backdrop backdrop(clock, resizeSpans);
    const double& longestResizeMs = backdrop.longestMs;
    auto resizeWindow = [&] {
        const QSize size = (++resizes % 2) ? QSize(1280, 800) : QSize(1296, 810);
        backdrop.timed([&] { backdrop.resize(size); });
    };
    QObject::connect(&resize, &QTimer::timeout, resizeWindow);
    // Once what came first has settled (the background made once, the
    // event loop quiet for a while): the resident set to measure from, with
    // the peak reset and the meter and the resizes started.
    auto startMeasuring = [&](int quietMs) {
        resizeWindow();
        backdrop.show();
        spinUntil([&] { return backdrop.made >= 2; }, 30000);
        resizeSpans.clear();
        backdrop.longestMs = 0;
        spinFor(quietMs);
        const qint64 base = statusKib("VmRSS:");
        resetPeak();
        meter.start();
        if (!qEnvironmentVariableIsSet("BENCH_PICTURES_NO_RESIZE"))
            resize.start();
        return base;
    };

    auto report = [&](bool ok, double seconds, const QString& note, qint64 baseKib) {
        const stallbench::StallFigures f = meter.stop(100000);
        resize.stop();
        // The longest gap that no GUI-thread step of the background falls in: what
        // the pictures themselves cost the GUI thread.
        double ownMs = 0;
        for (const stallbench::Gap& g : f.worst) {
            const bool overlaps = std::any_of(resizeSpans.cbegin(), resizeSpans.cend(),
                [&](const auto& span) { return span.first < g.startNs + g.lengthNs && g.startNs < span.second; });
            if (!overlaps)
                ownMs = std::max(ownMs, g.lengthNs / 1e6);
        }
        const double queuedMs = f.worst.isEmpty() || f.worst.first().queuedNs < 0 ? 0 : f.worst.first().queuedNs / 1e6;
        std::printf("%-10s ok=%d %.2f s | GUI gap max %.1f ms (%.1f ms waiting for a core), gaps>50ms %d, >100ms %d, "
                    "longest background step %.1f ms, longest gap without one %.1f ms | peak +%.1f MiB, kept +%.1f "
                    "MiB over %.1f MiB | %s\n",
            qPrintable(name), int(ok), seconds, f.maxMs, queuedMs, f.over50, f.over100, longestResizeMs, ownMs,
            (statusKib("VmHWM:") - baseKib) / 1024.0, (statusKib("VmRSS:") - baseKib) / 1024.0, baseKib / 1024.0,
            qPrintable(note));
        std::fflush(stdout);
        return ok ? 0 : 1;
    };

    const QString hostileKind = name.startsWith(u"hostile-"_s) ? name.mid(8) : QString();
    if (name == u"small"_s || name == u"near-limit"_s || name == u"photos"_s || name == u"sixty"_s
        || !hostileKind.isEmpty() || name == u"near-cap"_s || name == u"slow-host"_s || name == u"avatars-behind"_s
        || name == u"sixty-tall"_s) {
        NetImgTextBrowser view;
        view.resize(900, 700);
        view.show();
        QString html;
        QStringList urls;
        // The pictures whose showing is timed, when not all of them.
        QStringList timed;
        if (name == u"sixty"_s) {
            const QJsonArray hosts = ready.value("hosts").toArray();
            for (int i = 0; i < 60; ++i)
                urls << hosts.at(i % hosts.size()).toString() + u"/cap/%1.png"_s.arg(i);
        } else if (name == u"sixty-tall"_s) {
            for (int i = 0; i < 60; ++i)
                urls << site + u"/tall/%1.png"_s.arg(i);
        } else if (!hostileKind.isEmpty()) {
            for (int i = 0; i < 8; ++i)
                urls << site + u"/hostile/%1/%2"_s.arg(hostileKind).arg(i);
        } else if (name == u"near-cap"_s || name == u"avatars-behind"_s) {
            for (int i = 0; i < 8; ++i)
                urls << site + u"/nearcap/%1/p"_s.arg(i);
        } else if (name == u"slow-host"_s) {
            for (int i = 0; i < 60; ++i)
                urls << site + u"/slow/%1.png"_s.arg(i);
            const QString other = ready.value("hosts").toArray().at(0).toString();
            for (int i = 0; i < 8; ++i)
                timed << other + u"/small/%1.png"_s.arg(i);
            urls << timed;
        } else {
            const QString dir = name == u"small"_s ? u"small"_s : name == u"photos"_s ? u"photo"_s : u"near"_s;
            const QString ext = name == u"photos"_s ? u"jpg"_s : u"png"_s;
            for (int i = 0; i < 8; ++i)
                urls << site + u"/%1/%2.%3"_s.arg(dir).arg(i).arg(ext);
        }
        for (const QString& url : std::as_const(urls))
            html += u"<p>图 <img src=\"%1\"></p>"_s.arg(url);
        // The first picture loads the fonts, the network's set-up and the
        // trusted certificates; that is no picture's cost.
        const QString warmUrl = site + u"/small/warm.png"_s;
        view.setCurrentHtml(u"<p>图 <img src=\"%1\"></p>"_s.arg(warmUrl));
        spinUntil(
            [&] {
                return !view.document()->resource(QTextDocument::ImageResource, QUrl(warmUrl)).value<QImage>().isNull();
            },
            30000);
        const qint64 base = startMeasuring(500);
        QElapsedTimer t;
        t.start();
        view.setCurrentHtml(html);
        auto shown = [&] {
            int n = 0;
            for (const QString& url : std::as_const(urls))
                n += !view.document()->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>().isNull();
            return n;
        };
        if (name == u"sixty-tall"_s) {
            // Done once every picture came once and nothing is left to do.
            qint64 most = 0;
            const bool ok = spinUntil(
                [&] {
                    most = std::max(most, view.heldPictureBytes());
                    return t.elapsed() > 1000 && webpicture::isIdleForTest();
                },
                180000);
            const double seconds = t.elapsed() / 1000.0;
            spinFor(1000);
            return report(ok && most <= NetImgTextBrowser::kHeldBytes, seconds,
                u"held at most %1 MiB of pictures (budget %2 MiB), %3 MiB now, %4 of 60 shown now"_s
                    .arg(most / 1048576.0, 0, 'f', 1)
                    .arg(NetImgTextBrowser::kHeldBytes / 1048576)
                    .arg(view.heldPictureBytes() / 1048576.0, 0, 'f', 1)
                    .arg(shown()),
                base);
        }
        if (name == u"sixty"_s) {
            spinFor(25000);
            return report(true, t.elapsed() / 1000.0, u"%1 of 60 shown (none can be)"_s.arg(shown()), base);
        }
        if (!hostileKind.isEmpty()) {
            // Refused pictures never show: done once nothing is left to do.
            const bool ok = spinUntil(
                [&] { return shown() == urls.size() || (t.elapsed() > 1000 && webpicture::isIdleForTest()); }, 180000);
            const double seconds = t.elapsed() / 1000.0;
            spinFor(1000);
            return report(ok, seconds, u"%1 of %2 shown"_s.arg(shown()).arg(urls.size()), base);
        }
        if (name == u"slow-host"_s) {
            auto timedShown = [&] {
                int n = 0;
                for (const QString& url : std::as_const(timed))
                    n += !view.document()->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>().isNull();
                return n;
            };
            const bool ok = spinUntil([&] { return timedShown() == timed.size(); }, 60000);
            const double seconds = t.elapsed() / 1000.0;
            return report(ok, seconds,
                u"%1 of %2 from the other host shown (sixty held open before them)"_s.arg(timedShown())
                    .arg(timed.size()),
                base);
        }
        if (name == u"avatars-behind"_s) {
            AvatarFetcher fetcher(site);
            spinFor(100);
            QElapsedTimer a;
            a.start();
            int answers = 0;
            int pictures = 0;
            double lastMs = 0;
            for (int id = 300; id < 310; ++id)
                fetcher.fetch(id, [&](int, const QPixmap& picture) {
                    ++answers;
                    pictures += !picture.isNull();
                    lastMs = a.elapsed();
                });
            const bool ok = spinUntil([&] { return answers == 10; }, 180000);
            spinUntil([&] { return shown() == urls.size(); }, 180000);
            const double seconds = t.elapsed() / 1000.0;
            spinFor(1000);
            return report(ok, seconds,
                u"%1 of 10 avatars %2 ms after they were asked for, %3 of 8 pictures shown"_s.arg(pictures)
                    .arg(lastMs, 0, 'f', 0)
                    .arg(shown()),
                base);
        }
        const bool ok = spinUntil([&] { return shown() == urls.size(); }, 180000);
        const double seconds = t.elapsed() / 1000.0;
        spinFor(1000);
        return report(ok, seconds, u"%1 of %2 shown"_s.arg(shown()).arg(urls.size()), base);
    }

    if (name == u"avatar"_s || name == u"restart"_s || name == u"old-disk"_s || name == u"avatar-icon"_s) {
        const QString account = name == u"avatar-icon"_s ? u"icon"_s : u"hostile"_s;
        if (name == u"old-disk"_s) {
            QFile::remove(GameAvatarCache::diskPath(account));
            QFile file(GameAvatarCache::diskPath(account));
            if (!file.open(QIODevice::WriteOnly) || file.write(bigPng(kNearSide)) <= 0)
                return report(false, 0, u"cannot write the disk copy"_s, statusKib("VmRSS:"));
        } else if (name == u"avatar"_s) {
            QFile::remove(GameAvatarCache::diskPath(account));
        }
        AvatarLabel label(72);
        label.show();
        // What any avatar costs first (the TLS set-up, the network's and the
        // pictures' threads, the background's first scaling) is left out:
        // a small avatar comes first, from the network (its disk copy would
        // answer a next start without a request).
        QFile::remove(GameAvatarCache::diskPath(u"small"_s));
        int warm = 0;
        voiceAvatars()->fetch(u"small"_s, [&](const QPixmap&) { ++warm; });
        spinUntil([&] { return warm >= 1; }, 30000);
        const qint64 base = startMeasuring(1000);
        QElapsedTimer t;
        t.start();
        int answers = 0;
        QSize kept;
        voiceAvatars()->fetch(account, [&](const QPixmap& picture) {
            ++answers;
            kept = picture.size();
            label.setCustomPixmap(picture);
        });
        // The first answer: from the network (avatar) or the disk (the others);
        // none for a picture that is refused.
        const bool ok = name == u"avatar-icon"_s
            ? spinUntil([&] { return t.elapsed() > 1000 && !voiceAvatars()->inFlight.contains(account); }, 120000)
            : spinUntil([&] { return answers >= 1; }, 120000);
        const double seconds = t.elapsed() / 1000.0;
        // A network refresh may follow a disk answer; its picture is the same.
        spinUntil([&] { return answers >= 2; }, 3000);
        spinFor(2000);
        return report(
            ok, seconds, u"%1 answers, picture kept %2x%3"_s.arg(answers).arg(kept.width()).arg(kept.height()), base);
    }

    if (name == u"ten-avatars"_s) {
        AvatarFetcher fetcher(site);
        int warm = 0;
        fetcher.fetch(100, [&](int, const QPixmap&) { ++warm; });
        spinUntil([&] { return warm >= 1; }, 30000);
        const qint64 base = startMeasuring(1000);
        QElapsedTimer t;
        t.start();
        int answers = 0;
        int pictures = 0;
        for (int id = 200; id < 210; ++id)
            fetcher.fetch(id, [&](int, const QPixmap& picture) {
                ++answers;
                pictures += !picture.isNull();
            });
        const bool ok = spinUntil([&] { return answers == 10; }, 300000);
        const double seconds = t.elapsed() / 1000.0;
        spinFor(1000);
        return report(ok, seconds, u"10 answered, %1 with a picture"_s.arg(pictures), base);
    }

    if (name.startsWith(u"shape-"_s)) {
        static const QStringList families { u"cell"_s, u"four-cells"_s, u"chinese-cell"_s, u"cell-paragraphs"_s,
            u"br-lines"_s, u"rows"_s, u"lists"_s, u"quote"_s, u"divs"_s, u"tiny-paragraphs"_s, u"marks"_s };
        constexpr int kChars = 4 * 1024 * 1024;
        const QString family = name.mid(6);
        const bool plain = family.startsWith(u"plain"_s);
        QString content;
        if (plain) {
            for (int i = 0; content.size() < kChars; ++i) {
                content += u"第%1行：服务器将于本周四维护，期间无法登录。"_s.arg(i);
                if (family == u"plain-addresses"_s)
                    content += u" https://127.0.0.1:9/news/%1"_s.arg(i);
                content += u'\n';
            }
        } else if (families.contains(family)) {
            content = hostile::heavyInOnePlace(kChars).value(families.indexOf(family)).html;
        } else {
            std::fprintf(stderr, "unknown shape %s\n", qPrintable(family));
            return 2;
        }
        NetImgTextBrowser view;
        view.resize(900, 700);
        view.show();
        bool complete = false;
        QObject::connect(&view, &NetImgTextBrowser::contentComplete, [&] { complete = true; });
        const qint64 base = startMeasuring(500);
        auto& turns = static_cast<threadcpu::TurnMeter&>(*QCoreApplication::instance());
        turns.reset();
        QElapsedTimer t;
        t.start();
        if (plain)
            view.setCurrentContent(content, &AnnouncePage::announcementHtml);
        else
            view.setCurrentHtml(content);
        const bool ok = spinUntil([&] { return complete; }, 300000);
        const double seconds = t.elapsed() / 1000.0;
        const double longest = turns.longestTurn();
        const int blocks = view.document()->blockCount();
        const qint64 wholeKib = statusKib("VmRSS:");
        // Closed: "kept" is some seconds later, as for the largest
        // announcement, once the heap gave back what the viewer let go.
        view.clearContent();
        spinFor(1000);
        const qint64 soonKib = statusKib("VmRSS:");
        spinFor(4000);
        return report(ok, seconds,
            u"%1 characters, %2 blocks; the most CPU one GUI event took %3 ms; +%4 MiB whole, kept 1 s after "
            u"closing +%5 MiB"_s.arg(content.size())
                .arg(blocks)
                .arg(longest, 0, 'f', 1)
                .arg((wholeKib - base) / 1024.0, 0, 'f', 1)
                .arg((soonKib - base) / 1024.0, 0, 'f', 1),
            base);
    }

    if (name == u"largest"_s)
        return picturesbench::runLargestAnnouncement(
            site, [&] { return startMeasuring(500); }, report);

    if (name == u"fetcher"_s) {
        AvatarFetcher fetcher(site);
        int warm = 0;
        fetcher.fetch(100, [&](int, const QPixmap&) { ++warm; });
        spinUntil([&] { return warm >= 1; }, 30000);
        const qint64 base = startMeasuring(1000);
        QElapsedTimer t;
        t.start();
        int answers = 0;
        QList<QPixmap> held;
        for (int id = 1; id <= 5; ++id)
            fetcher.fetch(id, [&](int, const QPixmap& picture) {
                ++answers;
                held << picture;
            });
        const bool ok = spinUntil([&] { return answers == 5; }, 180000);
        const double seconds = t.elapsed() / 1000.0;
        spinFor(2000);
        return report(ok, seconds,
            u"5 avatars held, the first %1x%2"_s.arg(held.value(0).width()).arg(held.value(0).height()), base);
    }
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The event loop and the heap's limits of the launcher (the servers'
    // child too: it takes the event loop from the environment anyway).
    launcherruntime::prepare();
    threadcpu::TurnMeter app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--serve"_s)
        return serve(args.value(2));
    if (args.value(1) == u"--scenario"_s)
        return runScenario(args.value(2), QJsonDocument::fromJson(args.value(3).toUtf8()).object());

    QStringList only;
    QString label = u"run"_s;
    QString results;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--only"_s && i + 1 < args.size())
            only << args[++i];
        else if (args[i] == u"--label"_s && i + 1 < args.size())
            label = args[++i];
        else if (args[i] == u"--results"_s && i + 1 < args.size())
            results = args[++i];
        else if (args[i] == u"--no-resize"_s)
            qputenv("BENCH_PICTURES_NO_RESIZE", "1");
        else {
            std::fprintf(
                stderr, "usage: bench_pictures [--only NAME]... [--no-resize] [--label TEXT] [--results FILE]\n");
            return 2;
        }
    }
    const QStringList all { u"small"_s, u"near-limit"_s, u"photos"_s, u"sixty"_s, u"avatar"_s, u"restart"_s,
        u"old-disk"_s, u"fetcher"_s, u"hostile-interlaced"_s, u"hostile-16bit"_s, u"hostile-gif"_s, u"hostile-icon"_s,
        u"hostile-progressive"_s, u"near-cap"_s, u"slow-host"_s, u"avatar-icon"_s, u"ten-avatars"_s,
        u"avatars-behind"_s, u"largest"_s, u"sixty-tall"_s, u"shape-cell"_s, u"shape-four-cells"_s,
        u"shape-chinese-cell"_s, u"shape-cell-paragraphs"_s, u"shape-br-lines"_s, u"shape-rows"_s, u"shape-lists"_s,
        u"shape-quote"_s, u"shape-divs"_s, u"shape-tiny-paragraphs"_s, u"shape-marks"_s, u"shape-plain"_s,
        u"shape-plain-addresses"_s };
    if (only.isEmpty())
        only = all;

    // The user folders of the scenarios: one for the whole run, so the next
    // start finds the disk cache the avatar scenario left.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    if (!env.contains(u"KESTAL_DEV_KEY_DIR"_s))
        env.insert(u"KESTAL_DEV_KEY_DIR"_s, QString::fromUtf8(KESTAL_BENCH_DEV_KEY_DIR));

    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(app.applicationFilePath(), { u"--serve"_s, env.value(u"KESTAL_DEV_KEY_DIR"_s) });
    if (!server.waitForReadyRead(120000)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    const QString ready = QString::fromUtf8(server.readLine().trimmed());

    QFile loadavg(u"/proc/loadavg"_s);
    loadavg.open(QIODevice::ReadOnly);
    QString out
        = u"=== pictures %1 %2; %3 cores; loadavg %4\n"_s.arg(QDateTime::currentDateTime().toString(Qt::ISODate), label,
            QString::number(QThread::idealThreadCount()), QString::fromLatin1(loadavg.readAll().trimmed()));
    std::printf("%s", qPrintable(out));
    std::fflush(stdout);
    int failures = 0;
    for (const QString& name : std::as_const(only)) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(app.applicationFilePath(), { u"--scenario"_s, name, ready });
        run.waitForFinished(600000);
        const QString line = QString::fromUtf8(run.readAllStandardOutput());
        failures += run.exitCode() != 0;
        std::printf("%s", qPrintable(line));
        std::fflush(stdout);
        out += line;
    }
    server.closeWriteChannel();
    server.waitForFinished(5000);
    if (!results.isEmpty()) {
        QFile file(results);
        if (file.open(QIODevice::Append))
            file.write((out + u"\n"_s).toUtf8());
    }
    return failures == 0 ? 0 : 1;
}
