// Pictures bounded by what decoding them really costs, and what they may do
// together: hostile pictures (interlaced and 16-bit PNGs, a GIF's screen,
// progressive and multi-scan JPEGs, bitmaps) admitted or refused by the
// memory their decoders really take, measured; what a decoder would do that
// no header says (text chunks, empty scans, formats no use takes) dropped or
// refused, each picture within a second of work; cheap decodes never waiting
// behind costly ones, nor the application's end behind any; and downloads that count what their replies may still
// bring until they end, give a stalled reply's place up soon and never let
// one host hold every place.
#include "base/BoundedReply.h"
#include "base/WebPicture.h"
#include "gamefiles/MiniHttpServer.h"
#include "platform/HeapTrim.h"
#include "support/ProcessMemory.h"
#include "support/TestEnv.h"
#include "support/TestPictures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <ctime>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
constexpr qint64 kMiB = 1024 * 1024;

constexpr bool kOwnAllocator = processmemory::kSanitizerAllocator;

using processmemory::statusKib;

// How far the resident set rose at its peak since start(): what a piece of
// work really took, whatever its headers said. Linux only, with the GNU
// allocator.
class PeakMeter {
public:
    bool start()
    {
        if (kOwnAllocator)
            return false;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        m_base = statusKib("VmRSS:");
        QFile clear(u"/proc/self/clear_refs"_s);
        return m_base > 0 && clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    }
    qint64 rise() const
    {
        return (statusKib("VmHWM:") - m_base) * 1024;
    }

private:
    qint64 m_base = 0;
};

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / kMiB, 'f', 1) + u" MiB"_s;
}

// The CPU time the calling thread has taken, in ms; -1 where it is not told.
qint64 threadCpuMs()
{
#if defined(Q_OS_LINUX)
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    return -1;
}

// `count` chunks of compressed text, each inflating to 7.8 MB, as zTXt and
// iTXt in turn: libpng inflates every one before the first row.
QByteArray compressedTextChunks(int count)
{
    const QByteArray text = qCompress(QByteArray(7800 * 1000, ' '), 9).mid(4);
    QList<QByteArray> chunks;
    for (int i = 0; i < count; ++i) {
        chunks << (i % 2 ? testpictures::pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22) + text)
                         : testpictures::pngChunk("zTXt", QByteArray("Comment\0\0", 9) + text));
    }
    return testpictures::withChunks(testpictures::png(64, 64), chunks);
}

// A picture costly enough to be decoded alone, in the large lane.
QByteArray costly()
{
    return testpictures::png(2700, 2700, 0xff406080u, false, true);
}

constexpr const char* kEndWhileDecoding = "--end-while-decoding";

// A program that ends while a large decode is under way, one that would
// never end by itself: held as on a machine whose decoders are slow.
int endWhileDecoding(int argc, char** argv)
{
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    webpicture::holdLargeDecodesForTest(true);
    QObject asker;
    webpicture::decode(costly(), &asker, webpicture::onPage(640), [](const QImage&) { std::puts("answered"); });
    if (!QTest::qWaitFor([] { return webpicture::peaksForTest().decodes == 1; }, kWaitMs))
        return 2;
    std::puts("decoding");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    app.reset();
    qInfo("the application's end took %lld ms", clock.elapsed());
    return 0;
}

// A PNG of noise as Qt writes it at `quality` (100 keeps its rows stored, 0
// compresses them most), in one row of data chunks after another.
QByteArray noisePng(int width, int height, int quality)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Runs of colour among the noise, so that copies come too.
            image.setPixel(x, y, (x / 7 + y) % 3 ? seed >> 8 : 0xff406080u);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", quality);
    return bytes;
}

// An XPM of 64 x 64 pixels whose colour table has `colours` entries.
QByteArray xpm(int colours)
{
    QByteArray out = "/* XPM */\nstatic char* p[] = {\n\"64 64 " + QByteArray::number(colours) + " 4\",\n";
    for (int i = 0; i < colours; ++i)
        out += '"' + QByteArray::number(i + 100000, 36).right(4) + " c #"
            + QByteArray::number(i % 0xffffff, 16).rightJustified(6, '0') + "\",\n";
    for (int y = 0; y < 64; ++y)
        out += '"' + QByteArray(64 * 4, 'a') + "\",\n";
    return out + "};\n";
}

} // namespace

Q_DECLARE_METATYPE(webpicture::Shown)

class tst_PictureBudget : public QObject {
    Q_OBJECT

    // Decodes `bytes` through the pipeline and waits for its answer.
    QImage decoded(const QByteArray& bytes, const webpicture::Shown& shown)
    {
        QObject asker;
        std::optional<QImage> got;
        webpicture::decode(bytes, &asker, shown, [&](const QImage& image) { got = image; });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 60000))
            qWarning("no answer");
        return got.value_or(QImage());
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        // The launcher's own heap settings: a block of megabytes goes back
        // when freed, so the resident set follows what decoders hold.
        kestal::platform::returnFreedBlocksPromptly();
        // The decoders' libraries and the pipeline's threads, once.
        for (const QByteArray& bytes : { testpictures::png(8, 8), testpictures::jpeg(16, 16, true),
                 testpictures::gifScreen(8, 8), testpictures::bmp(8, 8) })
            QVERIFY(!decoded(bytes, webpicture::onPage(640)).isNull());
    }

    void init() { QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs); }

    // Each kind of picture whose decoder makes more than the shown size,
    // just within its use's limit and past it: what is admitted takes no
    // more than its cost says, and what costs too much is refused before
    // its decoder allocates anything. Pictures that are read at their shown
    // size cost little however large they are, up to the pixels any picture
    // may have.
    void realCost_data()
    {
        using namespace testpictures;
        const webpicture::Shown page = webpicture::onPage(640);
        const webpicture::Shown avatar = webpicture::asAvatar(72);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<webpicture::Shown>("shown");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("interlaced PNG, within") << png(2700, 2700, 0xff406080u, false, true) << page << true;
        QTest::newRow("interlaced PNG, past") << png(2900, 2900, 0xff406080u, false, true) << page << false;
        QTest::newRow("interlaced PNG, 5792") << png(5792, 5792, 0xff406080u, false, true) << page << false;
        QTest::newRow("16-bit PNG, within") << png(1900, 1900, 0xff406080u, false, false, false, 16) << page << true;
        QTest::newRow("16-bit PNG, 4090") << png(4090, 4090, 0xff406080u, false, false, false, 16) << page << false;
        QTest::newRow("GIF screen, within") << gifScreen(2700, 2700) << page << true;
        QTest::newRow("GIF screen, 5792") << gifScreen(5792, 5792) << page << false;
        QTest::newRow("16-bit grey PNG, within")
            << png(3800, 3800, 0xff406080u, false, false, false, 16, true) << page << true;
        QTest::newRow("16-bit grey PNG, past")
            << png(4090, 4090, 0xff406080u, false, false, false, 16, true) << page << false;
        QTest::newRow("BMP, within") << bmp(2700, 2700) << page << true;
        QTest::newRow("BMP, past") << bmp(2900, 2900) << page << false;
        // No use takes icons, whatever they hold.
        QTest::newRow("icon holding a PNG, within") << icon(png(2700, 2700)) << page << false;
        QTest::newRow("icon holding a PNG, 5792") << icon(png(5792, 5792)) << page << false;
        QTest::newRow("cursor holding a PNG, 5792") << icon(png(5792, 5792), 256, true) << page << false;
        QTest::newRow("progressive JPEG 4:4:4, within") << jpeg(2100, 2100, true) << page << true;
        QTest::newRow("progressive JPEG 4:4:4, 5792") << jpeg(5792, 5792, true) << page << false;
        QTest::newRow("progressive JPEG 4:2:0, within") << jpeg(2900, 2900, true, 2) << page << true;
        QTest::newRow("progressive JPEG 4:2:0, past") << jpeg(3400, 3400, true, 2) << page << false;
        QTest::newRow("a scan for each colour, 5792") << jpeg(5792, 5792, false, 1, true) << page << false;
        QTest::newRow("sequential JPEG, 5792") << jpeg(5792, 5792, false, 2) << page << true;
        QTest::newRow("8-bit PNG, 5792") << png(5792, 5792) << page << true;
        QTest::newRow("8-bit PNG of too many pixels") << png(6000, 6000) << page << false;
        QTest::newRow("avatar, interlaced, within") << png(900, 900, 0xff406080u, false, true) << avatar << true;
        QTest::newRow("avatar, interlaced, past") << png(1100, 1100, 0xff406080u, false, true) << avatar << false;
        QTest::newRow("avatar, icon holding a PNG") << icon(png(5792, 5792)) << avatar << false;
        QTest::newRow("avatar, GIF screen") << gifScreen(5792, 5792) << avatar << false;
        QTest::newRow("avatar, progressive JPEG") << jpeg(1200, 1200, true) << avatar << false;
        QTest::newRow("avatar, 8-bit PNG, 5792") << png(5792, 5792) << avatar << true;
    }

    void realCost()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(webpicture::Shown, shown);
        QFETCH(bool, admitted);
        const qint64 cost = webpicture::decodingBytes(bytes, shown);
        QCOMPARE(cost > 0, admitted);
        QVERIFY(cost <= shown.maxDecodingBytes);
        PeakMeter meter;
        const bool measured = meter.start();
        const QImage picture = decoded(bytes, shown);
        QCOMPARE(!picture.isNull(), admitted);
        if (admitted)
            QCOMPARE(picture.size(), webpicture::shownSize(picture.size(), shown));
        if (!measured)
            return;
        // The picture kept, the allocator's and the threads' own: a little
        // beside what the cost counts.
        const qint64 rise = meter.rise();
        const qint64 allowed = (admitted ? cost : 0) + 2 * kMiB;
        QVERIFY2(rise <= allowed, qPrintable(mib(rise) + u" over "_s + mib(allowed)));
        if (!shown.keepAspect)
            QVERIFY2(rise < 8 * kMiB, qPrintable(mib(rise)));
    }

    // Eight pictures near the limit, one of each kind and more, or eight of
    // one kind, asked for at once as an announcement does: together within
    // their budget, and the process's peak well within 64 MiB.
    void eightAtOnce_data()
    {
        using namespace testpictures;
        QTest::addColumn<QList<QByteArray>>("pictures");
        QTest::addColumn<bool>("costly");
        QTest::newRow("one of each kind") << QList<QByteArray> { png(2700, 2700, 0xff406080u, false, true),
            png(1900, 1900, 0xff406080u, false, false, false, 16), gifScreen(2700, 2700), bmp(2700, 2700),
            jpeg(2100, 2100, true), jpeg(2900, 2900, true, 2), jpeg(2100, 2100, false, 1, true),
            png(2600, 2600, 0x80406080u, true, true) }
                                          << true;
        QTest::newRow("16-bit grey PNGs")
            << QList<QByteArray>(8, png(3800, 3800, 0xff406080u, false, false, false, 16, true)) << true;
        QTest::newRow("JPEGs of 64 scans") << QList<QByteArray>(8, withEmptyScans(jpeg(2100, 2100, true), 63)) << true;
        QTest::newRow("PNGs of 900 text chunks") << QList<QByteArray>(8, compressedTextChunks(900)) << false;
    }

    void eightAtOnce()
    {
        QFETCH(QList<QByteArray>, pictures);
        QFETCH(bool, costly);
        const webpicture::Shown page = webpicture::onPage(640);
        for (const QByteArray& bytes : pictures)
            QCOMPARE(webpicture::decodingBytes(bytes, page) > webpicture::kMaxDecodingBytes / 2, costly);
        PeakMeter meter;
        const bool measured = meter.start();
        webpicture::resetPeaksForTest();
        QObject asker;
        QList<QImage> got;
        for (const QByteArray& bytes : pictures)
            webpicture::decode(bytes, &asker, page, [&](const QImage& image) { got << image; });
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), pictures.size(), 120000);
        for (const QImage& image : std::as_const(got))
            QVERIFY(!image.isNull());
        const webpicture::Peaks peaks = webpicture::peaksForTest();
        if (costly)
            QCOMPARE(peaks.decodes, 1);
        QVERIFY(peaks.decodes <= webpicture::kMaxDecodes);
        QVERIFY(peaks.decodingBytes <= webpicture::kMaxDecodingBytes);
        if (!measured)
            return;
        qInfo("%s: +%s at the peak", QTest::currentDataTag(), qPrintable(mib(meter.rise())));
        QVERIFY2(meter.rise() < 64 * kMiB, qPrintable(mib(meter.rise())));
    }

    // What a decoder does that no header says, and the largest pictures each
    // use admits: text chunks that libpng inflates before the first row,
    // empty scans that libjpeg takes each as a pass over the picture,
    // comment and EXIF segments that Qt keeps, and formats that no use takes
    // (an XPM's colour table, the portable maps, icons), told by their bytes.
    // Each is refused by its first bytes or headers, within milliseconds, or
    // decoded within a second of work on a quiet core (bounds here are kept
    // for a debug build under sanitizers).
    void refusedOrQuick_data()
    {
        using namespace testpictures;
        const webpicture::Shown page = webpicture::onPage(640);
        const webpicture::Shown avatar = webpicture::asAvatar(72);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<webpicture::Shown>("shown");
        QTest::addColumn<bool>("shows");
        QTest::newRow("PNG of 900 compressed text chunks") << compressedTextChunks(900) << page << true;
        QList<QByteArray> small;
        for (int i = 0; i < 50000; ++i)
            small << pngChunk("tEXt", "Comment\0x") << pngChunk("prVt", "x");
        QTest::newRow("PNG of 100,000 text and private chunks") << withChunks(png(64, 64), small) << avatar << true;
        QTest::newRow("PNG with a chunk no decoder knows")
            << withChunks(png(64, 64), { pngChunk("ABCD", "x") }) << page << false;
        QByteArray cut = withChunks(png(64, 64), { pngChunk("tEXt", "Comment\0x") });
        cut[33] = char(0x7f);
        QTest::newRow("PNG with a chunk longer than the file") << cut << page << false;
        QTest::newRow("PNG running 256 MB past its rows") << pngRunningOn(64, 64, 256 * 1000 * 1000) << avatar << false;
        // Rows of 64 x 64 pixels take 12,352 bytes; 1,217 more are let be.
        QTest::newRow("PNG running a little past its rows") << pngRunningOn(64, 64, 1217) << avatar << true;
        QTest::newRow("PNG running a byte further") << pngRunningOn(64, 64, 1218) << avatar << false;
        QTest::newRow("PNG of one pixel") << pngRunningOn(1, 1, 0) << avatar << true;
        for (const int quality : { 100, 90, 50, 0 })
            QTest::addRow("PNG of noise, quality %d", quality) << noisePng(640, 480, quality) << page << true;
        QTest::newRow("PNG of noise, 2000 x 1500") << noisePng(2000, 1500, 50) << page << true;
        QTest::newRow("16-bit grey PNG, 2000")
            << png(2000, 2000, 0xff406080u, false, false, false, 16, true) << page << true;
        QTest::newRow("JPEG avatar of 206,398 scans")
            << withEmptyScans(jpeg(192, 192, true), 206397) << avatar << false;
        QTest::newRow("JPEG of 817,784 scans") << withEmptyScans(jpeg(3100, 3100, true, 2), 817783) << page << false;
        QTest::newRow("JPEG of 65 scans") << withEmptyScans(jpeg(64, 64, true), 64) << avatar << false;
        QTest::newRow("JPEG of 64 scans, 2100") << withEmptyScans(jpeg(2100, 2100, true), 63) << page << true;
        QTest::newRow("JPEG of 100,000 comment and EXIF segments")
            << withSegments(withSegments(jpeg(192, 192, true), 0xfe, 50000, "x"), 0xe1, 50000, "Exif") << avatar
            << true;
        QTest::newRow("XPM of 350,000 colours") << xpm(350000) << page << false;
        QTest::newRow("PGM") << QByteArray("P5\n64 64\n255\n") + QByteArray(64 * 64, 'x') << page << false;
        QTest::newRow("PBM") << QByteArray("P1\n64 64\n") + QByteArray(64 * 64, '1') << page << false;
        QTest::newRow("PPM") << QByteArray("P6\n64 64\n255\n") + QByteArray(64 * 64 * 3, 'x') << page << false;
        QTest::newRow("XBM") << QByteArray("#define p_width 8\n#define p_height 8\nstatic char p_bits[] = {"
                                           "0,0,0,0,0,0,0,0};\n")
                             << page << false;
        QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>")
                             << page << false;
        QTest::newRow("icon holding a PNG") << icon(png(64, 64)) << page << false;
        QTest::newRow("cursor holding a PNG") << icon(png(64, 64), 64, true) << avatar << false;
        QTest::newRow("BMP as an avatar") << bmp(64, 64) << avatar << false;
        QTest::newRow("BMP, 2700") << bmp(2700, 2700) << page << true;
        QTest::newRow("8-bit PNG, 5792") << png(5792, 5792) << page << true;
        QTest::newRow("avatar, 8-bit PNG, 5792") << png(5792, 5792) << avatar << true;
        QTest::newRow("sequential JPEG, 5792") << jpeg(5792, 5792, false, 2) << page << true;
        QTest::newRow("interlaced PNG, 2700") << png(2700, 2700, 0xff406080u, false, true) << page << true;
    }

    void refusedOrQuick()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(bytes.size() <= webpicture::kMaxBytes);
        QFETCH(webpicture::Shown, shown);
        QFETCH(bool, shows);
        const qint64 before = threadCpuMs();
        const QImage picture = webpicture::decodeNow(bytes, shown);
        const qint64 cpuMs = before < 0 ? -1 : threadCpuMs() - before;
        QCOMPARE(!picture.isNull(), shows);
        qInfo("%s, %s: %lld ms of CPU", QTest::currentDataTag(), shows ? "shown" : "refused", cpuMs);
        if (cpuMs >= 0)
            QVERIFY2(cpuMs < (shows ? 5000 : 500), qPrintable(QString::number(cpuMs)));
    }

    // Small decodes take a lane of their own: avatars asked for after two
    // costly pictures (a page's, read whole, or avatars that name a huge
    // picture and take seconds to read at their shown size) all come while
    // those have not even started, as on a machine whose large decodes are
    // slow.
    void cheapOnesNeverWait_data()
    {
        QTest::addColumn<QByteArray>("slow");
        QTest::addColumn<webpicture::Shown>("slowShown");
        QTest::newRow("pictures read whole")
            << testpictures::png(2700, 2700, 0xff406080u, false, true) << webpicture::onPage(640);
        QTest::newRow("avatars of many pixels") << testpictures::png(5792, 5792) << webpicture::asAvatar(72);
        QTest::newRow("avatar files far larger than their pixels") << testpictures::withChunks(
            testpictures::png(64, 64), { testpictures::pngChunk("prVt", QByteArray(kMiB, 'x')) })
                                                                   << webpicture::asAvatar(72);
    }

    void cheapOnesNeverWait()
    {
        QFETCH(QByteArray, slow);
        QFETCH(webpicture::Shown, slowShown);
        QVERIFY(webpicture::decodingCost(slow, slowShown).pixels() > webpicture::kMaxSmallPixels
            || slow.size() > webpicture::kMaxSmallFileBytes);
        QObject asker;
        QStringList order;
        webpicture::holdLargeDecodesForTest(true);
        auto release = qScopeGuard([] { webpicture::holdLargeDecodesForTest(false); });
        for (int i = 0; i < 2; ++i)
            webpicture::decode(slow, &asker, slowShown, [&](const QImage& image) {
                QVERIFY(!image.isNull());
                order << u"slow"_s;
            });
        for (int i = 0; i < 10; ++i)
            webpicture::decode(testpictures::png(192, 192, 0xff406080u, false, i % 2), &asker, webpicture::asAvatar(72),
                [&](const QImage& image) {
                    QCOMPARE(image.size(), QSize(72, 72));
                    order << u"avatar"_s;
                });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 10, 60000);
        QCOMPARE(order.count(u"avatar"_s), 10);
        release.dismiss();
        webpicture::holdLargeDecodesForTest(false);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 12, 60000);
        QCOMPARE(order.indexOf(u"slow"_s), 10);
    }

    // An asker that goes while its picture decodes is never answered; one
    // that stays gets its picture.
    void aGoneAskerGetsNothing()
    {
        webpicture::holdLargeDecodesForTest(true);
        auto release = qScopeGuard([] { webpicture::holdLargeDecodesForTest(false); });
        webpicture::resetPeaksForTest();
        auto gone = std::make_unique<QObject>();
        QObject stays;
        bool goneAnswered = false;
        int shown = 0;
        webpicture::decode(costly(), gone.get(), webpicture::onPage(640), [&](const QImage&) { goneAnswered = true; });
        webpicture::decode(
            costly(), &stays, webpicture::onPage(640), [&](const QImage& image) { shown += !image.isNull(); });
        QTRY_COMPARE_WITH_TIMEOUT(webpicture::peaksForTest().decodes, 1, kWaitMs);
        gone.reset();
        release.dismiss();
        webpicture::holdLargeDecodesForTest(false);
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
        QVERIFY(!goneAnswered);
    }

    // The application's end closes the pipeline's lanes and leaves a decode
    // under way to the process's end, unanswered.
    void applicationEndNeverWaitsForADecode()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kEndWhileDecoding) });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("decoding\n"));
    }

    // Downloads count what their replies may still bring: once a reply
    // announces its length, the rest of its cap goes back, and more pictures
    // than the caps would allow come at once, up to the places they may
    // take; a reply without a length keeps its cap.
    void countedByWhatTheyBring_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("largeAtOnce");
        QTest::newRow("with a length") << false << webpicture::kMaxLargeDownloads;
        QTest::newRow("chunked") << true << int(webpicture::kMaxLargeHeldBytes / webpicture::kMaxBytes);
    }

    void countedByWhatTheyBring()
    {
        QFETCH(bool, chunked);
        QFETCH(int, largeAtOnce);
        std::vector<std::unique_ptr<MiniHttpServer>> hosts;
        const QByteArray picture = testpictures::png(300, 200);
        for (int i = 0; i < 4; ++i) {
            hosts.push_back(std::make_unique<MiniHttpServer>());
            hosts.back()->setHandler([&](const MiniHttpServer::Request&) {
                MiniHttpServer::Reply reply;
                reply.body = picture;
                reply.chunked = chunked;
                // The body a while after the headers, so downloads overlap.
                reply.trickleMs = 200;
                reply.trickleBytes = picture.size() / 2 + 1;
                return reply;
            });
            QVERIFY(hosts.back()->listen(QHostAddress::LocalHost));
        }
        QNetworkAccessManager network;
        QObject asker;
        int shown = 0;
        webpicture::resetPeaksForTest();
        for (int i = 0; i < 12; ++i)
            webpicture::fetch(&asker, &network, QNetworkRequest(QUrl(hosts[i % 4]->origin() + u"/p.png"_s)),
                webpicture::kMaxBytes, webpicture::onPage(640), [&](const QImage& image) { shown += !image.isNull(); });
        QTRY_COMPARE_WITH_TIMEOUT(shown, 12, kWaitMs);
        const webpicture::Peaks peaks = webpicture::peaksForTest();
        QCOMPARE(peaks.largeDownloads, largeAtOnce);
        QVERIFY(peaks.heldBytes <= webpicture::kMaxHeldBytes);
    }

    // A download gives its part of the budget back as it ends: pictures of
    // 8 MiB waiting for slow decodes hold no place of the downloads, and
    // others that may each bring 8 MiB come as many at once as they would
    // with nothing waiting.
    void bodiesWaitingHoldNoDownload()
    {
        MiniHttpServer large;
        // Two hosts, so that no host's own share is what bounds them.
        MiniHttpServer others[2];
        const QByteArray big = testpictures::withChunks(
            testpictures::png(64, 64), { testpictures::pngChunk("prVt", QByteArray(8 * kMiB - 4096, 'x')) });
        const QByteArray picture = testpictures::png(300, 200);
        large.setHandler([&](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply reply;
            reply.body = big;
            return reply;
        });
        for (MiniHttpServer& other : others) {
            other.setHandler([&](const MiniHttpServer::Request&) {
                MiniHttpServer::Reply reply;
                reply.body = picture;
                reply.chunked = true;
                reply.trickleMs = 200;
                reply.trickleBytes = picture.size() / 2 + 1;
                return reply;
            });
            QVERIFY(other.listen(QHostAddress::LocalHost));
        }
        QVERIFY(large.listen(QHostAddress::LocalHost));
        webpicture::holdLargeDecodesForTest(true);
        auto release = qScopeGuard([] { webpicture::holdLargeDecodesForTest(false); });
        QNetworkAccessManager network;
        QObject asker;
        int bigShown = 0;
        for (int i = 0; i < 2; ++i)
            webpicture::fetch(&asker, &network, QNetworkRequest(QUrl(large.origin() + u"/b%1.png"_s.arg(i))),
                webpicture::kMaxBytes, webpicture::onPage(640),
                [&](const QImage& image) { bigShown += !image.isNull(); });
        // Both downloaded, their decodes held: nothing is downloading.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                webpicture::resetPeaksForTest();
                return webpicture::peaksForTest().heldBytes == 0;
            }(),
            kWaitMs);
        QCOMPARE(large.requests().size(), 2);
        int shown = 0;
        for (int i = 0; i < 6; ++i)
            webpicture::fetch(&asker, &network, QNetworkRequest(QUrl(others[i % 2].origin() + u"/p%1.png"_s.arg(i))),
                webpicture::kMaxBytes, webpicture::onPage(640), [&](const QImage& image) { shown += !image.isNull(); });
        QTRY_COMPARE_WITH_TIMEOUT(shown, 6, kWaitMs);
        QCOMPARE(bigShown, 0);
        QCOMPARE(
            webpicture::peaksForTest().largeDownloads, int(webpicture::kMaxLargeHeldBytes / webpicture::kMaxBytes));
        release.dismiss();
        webpicture::holdLargeDecodesForTest(false);
        QTRY_COMPARE_WITH_TIMEOUT(bigShown, 2, kWaitMs);
    }

    // A host that holds its replies open near their end takes at most its
    // share of the places: pictures from another host still come at once.
    void aSlowHostHoldsNoOneElse()
    {
        QVERIFY(boundedreply::setStallLimitForTest(60000));
        auto restore = qScopeGuard([] { boundedreply::setStallLimitForTest(0); });
        MiniHttpServer slow;
        MiniHttpServer quick;
        const QByteArray filler(2 * kMiB, 'x');
        int slowAsked = 0;
        slow.setHandler([&](const MiniHttpServer::Request&) {
            ++slowAsked;
            MiniHttpServer::Reply reply;
            reply.body = filler;
            reply.stallAfter = filler.size() - 1;
            return reply;
        });
        quick.setHandler([](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply reply;
            reply.body = testpictures::png(300, 200);
            return reply;
        });
        QVERIFY(slow.listen(QHostAddress::LocalHost) && quick.listen(QHostAddress::LocalHost));
        auto network = std::make_unique<QNetworkAccessManager>();
        QObject asker;
        int slowAnswers = 0;
        int quickShown = 0;
        webpicture::resetPeaksForTest();
        for (int i = 0; i < 20; ++i)
            webpicture::fetch(&asker, network.get(), QNetworkRequest(QUrl(slow.origin() + u"/s%1.png"_s.arg(i))),
                webpicture::kMaxBytes, webpicture::onPage(640), [&](const QImage&) { ++slowAnswers; });
        for (int i = 0; i < 6; ++i)
            webpicture::fetch(&asker, network.get(), QNetworkRequest(QUrl(quick.origin() + u"/q%1.png"_s.arg(i))),
                webpicture::kMaxBytes, webpicture::onPage(640),
                [&](const QImage& image) { quickShown += !image.isNull(); });
        QTRY_COMPARE_WITH_TIMEOUT(quickShown, 6, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(slowAsked, webpicture::kMaxDownloadsPerHost, kWaitMs);
        QCOMPARE(slowAnswers, 0);
        QCOMPARE(webpicture::peaksForTest().hostDownloads, webpicture::kMaxDownloadsPerHost);
        network.reset();
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
    }

    // A reply that stops sending gives its place up after the stall limit,
    // not the whole deadline: every picture of a host that sends all but the
    // last bytes of each is asked for soon, and each fails.
    void aStalledReplyGivesItsPlaceUp()
    {
        QVERIFY(boundedreply::setStallLimitForTest(300));
        auto restore = qScopeGuard([] { boundedreply::setStallLimitForTest(0); });
        MiniHttpServer host;
        const QByteArray filler(256 * 1024, 'x');
        host.setHandler([&](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply reply;
            reply.body = filler;
            reply.stallAfter = filler.size() - 1;
            return reply;
        });
        QVERIFY(host.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        QObject asker;
        int failed = 0;
        const int count = 4 * webpicture::kMaxDownloadsPerHost;
        for (int i = 0; i < count; ++i)
            webpicture::fetch(&asker, &network, QNetworkRequest(QUrl(host.origin() + u"/s%1.png"_s.arg(i))),
                webpicture::kMaxBytes, webpicture::onPage(640), [&](const QImage& image) { failed += image.isNull(); });
        // Four turns of the stall limit, far within one deadline.
        QTRY_COMPARE_WITH_TIMEOUT(failed, count, kWaitMs);
        QCOMPARE(host.requests().size(), count);
    }
};

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], kEndWhileDecoding) == 0)
        return endWhileDecoding(argc, argv);
    QTEST_MAIN_SETUP()
    tst_PictureBudget tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_PictureBudget.moc"
