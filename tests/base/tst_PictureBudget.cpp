// Pictures bounded by what decoding them really costs, and what they may do
// together: hostile pictures (interlaced and 16-bit PNGs, a GIF's screen, an
// icon holding a large PNG, progressive and multi-scan JPEGs) admitted or
// refused by the memory their decoders really take, measured; cheap decodes
// never waiting behind costly ones; and downloads that count what their
// replies may still bring, give a stalled reply's place up soon and never
// let one host hold every place.
#include "base/BoundedReply.h"
#include "base/WebPicture.h"
#include "gamefiles/MiniHttpServer.h"
#include "platform/HeapTrim.h"
#include "support/ProcessMemory.h"
#include "support/TestEnv.h"
#include "support/TestPictures.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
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
                 testpictures::gifScreen(8, 8), testpictures::icon(testpictures::png(8, 8)) })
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
        QTest::newRow("icon holding a PNG, within") << icon(png(2700, 2700)) << page << true;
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

    // Eight pictures near the limit, one of each kind and more, asked for at
    // once as an announcement does: together within their budget, and the
    // process's peak well within 64 MiB.
    void eightAtOnce()
    {
        using namespace testpictures;
        const QList<QByteArray> pictures { png(2700, 2700, 0xff406080u, false, true),
            png(1900, 1900, 0xff406080u, false, false, false, 16), gifScreen(2700, 2700), icon(png(2700, 2700)),
            jpeg(2100, 2100, true), jpeg(2900, 2900, true, 2), jpeg(2100, 2100, false, 1, true),
            png(2600, 2600, 0x80406080u, true, true) };
        const webpicture::Shown page = webpicture::onPage(640);
        for (const QByteArray& bytes : pictures)
            QVERIFY(webpicture::decodingBytes(bytes, page) > webpicture::kMaxDecodingBytes / 2);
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
        QCOMPARE(peaks.decodes, 1);
        QVERIFY(peaks.decodingBytes <= webpicture::kMaxDecodingBytes);
        if (measured)
            QVERIFY2(meter.rise() < 64 * kMiB, qPrintable(mib(meter.rise())));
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
    }

    void cheapOnesNeverWait()
    {
        QFETCH(QByteArray, slow);
        QFETCH(webpicture::Shown, slowShown);
        QVERIFY(webpicture::decodingCost(slow, slowShown).pixels() > webpicture::kMaxSmallPixels);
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

QTEST_MAIN(tst_PictureBudget)
#include "tst_PictureBudget.moc"
