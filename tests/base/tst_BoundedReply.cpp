// Replies taken in with bounds: the cap counted as the bytes arrive whatever
// the framing (announced, chunked, one large chunk, no length at all), the
// deadline on a trickle, what a cut-off reply reads as; and web pictures
// decoded at the size they are shown, with a limit on what they may take,
// on threads of their own, and with a budget for what they do together.
#include "base/BoundedReply.h"
#include "base/WebPicture.h"
#include "gamefiles/MiniHttpServer.h"
#include "support/TestEnv.h"
#include "support/TestPictures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kCap = 1024 * 1024;
constexpr int kWaitMs = 20000;

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray picture(int width, int height, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xc0));
    return encoded(image, format);
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
quint32 pngCrc(const uchar* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of a few dozen bytes whose header names 30000 by 30000 pixels:
// decoded, it would take 3.6 GB before its first row is read.
QByteArray hugeHeaderPng()
{
    QByteArray png = picture(1, 1);
    // The IHDR chunk follows the 8-byte signature: length, type, width,
    // height, five more bytes, then its CRC over type and data.
    uchar* ihdr = reinterpret_cast<uchar*>(png.data()) + 8;
    qToBigEndian<quint32>(30000, ihdr + 8);
    qToBigEndian<quint32>(30000, ihdr + 12);
    qToBigEndian<quint32>(pngCrc(ihdr + 4, 17), ihdr + 21);
    return png;
}

} // namespace

Q_DECLARE_METATYPE(webpicture::Shown)

class tst_BoundedReply : public QObject {
    Q_OBJECT

    MiniHttpServer m_server;
    QNetworkAccessManager m_network;
    MiniHttpServer::Reply m_answer;

    // Sends a GET watched with `limits` and waits for its end.
    QNetworkReply* fetch(const boundedreply::Limits& limits)
    {
        QNetworkRequest request(QUrl(m_server.origin() + u"/x"_s));
        request.setTransferTimeout(kWaitMs);
        QNetworkReply* reply = boundedreply::watch(m_network.get(request), limits);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(kWaitMs))
            qWarning("no end of the reply");
        return reply;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        m_server.setHandler([this](const MiniHttpServer::Request&) { return m_answer; });
    }

    void init() { boundedreply::resetPeakForTest(); }

    // Refused as soon as the body announces or brings more than the cap,
    // before more of it is taken in; a body of exactly the cap is whole.
    void cap_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("cut");
        QTest::newRow("at the cap") << 200 << kCap << false << false << qint64(-1) << false;
        QTest::newRow("chunked, at the cap") << 200 << kCap << true << false << qint64(-1) << false;
        QTest::newRow("a byte past the cap") << 200 << kCap + 1 << false << false << qint64(-1) << true;
        QTest::newRow("chunked, a byte past the cap") << 200 << kCap + 1 << true << false << qint64(-1) << true;
        QTest::newRow("announces 1.5 GB") << 200 << qint64(0) << false << false << qint64(1536) * kCap << true;
        QTest::newRow("chunked, without end") << 200 << qint64(0) << true << true << qint64(-1) << true;
        // Sent in one write: Qt may hand it over in a few large reads.
        QTest::newRow("one chunk of eight caps") << 200 << 8 * kCap << true << false << qint64(-1) << true;
        QTest::newRow("no length, without end") << 200 << qint64(0) << false << true << qint64(-1) << true;
        QTest::newRow("error page without end") << 500 << qint64(0) << true << true << qint64(-1) << true;
    }

    void cap()
    {
        QFETCH(int, status);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, chunked);
        QFETCH(bool, endless);
        QFETCH(qint64, announced);
        QFETCH(bool, cut);
        m_answer = {};
        m_answer.status = status;
        m_answer.body = QByteArray(bodyBytes, 'b');
        m_answer.chunked = chunked;
        m_answer.endless = endless;
        m_answer.announcedBytes = announced;
        if (cut)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[test\\] 回复超过上限，已中止: /x \\d+$"_s));

        QNetworkReply* reply = fetch({ u"[test]"_s, kCap, 0 });
        std::unique_ptr<QNetworkReply> owned(reply);
        QVERIFY(reply->isFinished());
        QCOMPARE(boundedreply::wasCut(reply), cut);
        const QByteArray body = boundedreply::bodyOf(reply);
        QCOMPARE(body.size(), cut ? 0 : bodyBytes);
        // Never more taken in than the cap, whatever arrived at once.
        QVERIFY2(
            boundedreply::peakTakenForTest() <= kCap, qPrintable(QString::number(boundedreply::peakTakenForTest())));
        if (announced > 0)
            QCOMPARE(boundedreply::peakTakenForTest(), 0);
    }

    // A trickle never falls silent, so only the deadline ends it; the first
    // bounds given to a reply are the ones it keeps.
    void deadlineAndFirstBounds()
    {
        m_answer = {};
        m_answer.body = QByteArray(1000, 't');
        m_answer.trickleMs = 50;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[test\\] 回复超时，已中止: /x \\d+$"_s));
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> trickle(fetch({ u"[test]"_s, kCap, 700 }));
        QVERIFY(trickle->isFinished());
        QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < kWaitMs / 2, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(boundedreply::wasCut(trickle.get()));
        QVERIFY(boundedreply::bodyOf(trickle.get()).isEmpty());

        m_answer = {};
        m_answer.body = QByteArray(2 * kCap, 'b');
        QNetworkRequest request(QUrl(m_server.origin() + u"/x"_s));
        request.setTransferTimeout(kWaitMs);
        QNetworkReply* reply = m_network.get(request);
        std::unique_ptr<QNetworkReply> owned(reply);
        boundedreply::watch(reply, { u"[test]"_s, kCap, 0 });
        boundedreply::watch(reply, { u"[other]"_s, 4 * kCap, 0 });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[test\\] 回复超过上限"_s));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
        QVERIFY(boundedreply::wasCut(reply));
    }

    // A reply that sends nothing for its stall limit is cut off, before its
    // headers or in its body, also when it was watched before without one;
    // one that keeps sending is not, however slowly it ends.
    void stall_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<bool>("watchedBefore");
        QTest::addColumn<bool>("cut");
        QTest::newRow("stops short of its end") << 0 << qint64(500) << 0 << false << true;
        QTest::newRow("silent before its headers") << 8000 << qint64(-1) << 0 << false << true;
        QTest::newRow("watched before without a limit") << 0 << qint64(500) << 0 << true << true;
        QTest::newRow("keeps sending, slowly") << 0 << qint64(-1) << 100 << false << false;
    }

    void stall()
    {
        QFETCH(int, delayMs);
        QFETCH(qint64, stallAfter);
        QFETCH(int, trickleMs);
        QFETCH(bool, watchedBefore);
        QFETCH(bool, cut);
        m_answer = {};
        m_answer.body = QByteArray(1000, 's');
        m_answer.delayMs = delayMs;
        m_answer.stallAfter = stallAfter;
        m_answer.trickleMs = trickleMs;
        m_answer.trickleBytes = 100;
        if (cut)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[test\\] 回复停顿，已中止: /x \\d+$"_s));
        QElapsedTimer clock;
        clock.start();
        QNetworkRequest request(QUrl(m_server.origin() + u"/x"_s));
        request.setTransferTimeout(kWaitMs);
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        if (watchedBefore)
            boundedreply::watch(reply.get(), { u"[test]"_s, kCap, 0 });
        boundedreply::watch(reply.get(), { u"[test]"_s, kCap, 0, 1500 });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(boundedreply::wasCut(reply.get()), cut);
        QCOMPARE(boundedreply::bodyOf(reply.get()).size(), cut ? 0 : 1000);
        if (cut)
            QVERIFY2(clock.elapsed() >= 1350 && clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    }

    void decode_data()
    {
        using webpicture::asAvatar;
        using webpicture::onPage;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<webpicture::Shown>("shown");
        QTest::addColumn<QSize>("size"); // invalid: no picture
        QTest::addColumn<QColor>("colour"); // invalid: not checked (JPEG)
        const webpicture::Shown whole;
        const QColor fill(0x40, 0x80, 0xc0);
        const QColor made(0x40, 0x60, 0x80);
        QTest::newRow("png") << picture(20, 10) << whole << QSize(20, 10) << fill;
        QTest::newRow("jpeg by its content") << picture(30, 20, "JPEG") << whole << QSize(30, 20) << QColor();
        QTest::newRow("wide, scaled down") << picture(1280, 400) << onPage(640) << QSize(640, 200) << fill;
        QTest::newRow("narrow, as it is") << picture(300, 100) << onPage(640) << QSize(300, 100) << fill;
        QTest::newRow("long, keeps its width") << picture(600, 4000) << onPage(640) << QSize(600, 4000) << fill;
        QTest::newRow("a strip, narrowed") << picture(64, 1000) << onPage(64) << QSize(33, 512) << fill;
        QTest::newRow("near the limit, on a page")
            << testpictures::png(5792, 5792) << onPage(640) << QSize(640, 640) << made;
        QTest::newRow("near the limit, as an avatar")
            << testpictures::png(5792, 5792) << asAvatar(72) << QSize(72, 72) << made;
        QTest::newRow("avatar, each side on its own") << picture(300, 100) << asAvatar(72) << QSize(72, 72) << fill;
        QTest::newRow("small avatar, as it is") << picture(24, 24) << asAvatar(72) << QSize(24, 24) << fill;
        QTest::newRow("with alpha") << testpictures::png(2000, 1000, 0x80406080u, true) << onPage(640)
                                    << QSize(640, 320) << QColor(0x40, 0x60, 0x80, 0x80);
        QTest::newRow("interlaced") << testpictures::png(1200, 800, 0xff406080u, false, true) << onPage(600)
                                    << QSize(600, 400) << made;
        QTest::newRow("palette") << testpictures::png(1200, 800, 0xff406080u, false, false, true) << onPage(600)
                                 << QSize(600, 400) << made;
        QTest::newRow("jpeg photo") << picture(2000, 1500, "JPEG") << onPage(640) << QSize(640, 480) << QColor();
        QTest::newRow("not a picture") << QByteArray("<html>oops</html>") << whole << QSize() << QColor();
        QTest::newRow("empty") << QByteArray() << whole << QSize() << QColor();
        QTest::newRow("30000 by 30000") << hugeHeaderPng() << onPage(640) << QSize() << QColor();
    }

    // At the shown size, in one of the two formats drawn without a
    // conversion, its colour kept.
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(webpicture::Shown, shown);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        const QImage decoded = webpicture::decodeNow(bytes, shown);
        QCOMPARE(decoded.isNull(), !size.isValid());
        if (!size.isValid())
            return;
        QCOMPARE(decoded.size(), size);
        QCOMPARE(decoded.format(),
            colour.isValid() && colour.alpha() < 255 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (!colour.isValid())
            return;
        const QColor middle = decoded.pixelColor(size.width() / 2, size.height() / 2);
        for (const auto& [got, want] : { std::pair { middle.red(), colour.red() }, { middle.green(), colour.green() },
                 { middle.blue(), colour.blue() }, { middle.alpha(), colour.alpha() } })
            QVERIFY2(qAbs(got - want) <= 2, qPrintable(middle.name(QColor::HexArgb)));
    }

    // The answer comes on the asker's thread, and not at all once the asker
    // is gone.
    void decodeOffThread()
    {
        QObject asker;
        QImage got;
        Qt::HANDLE thread = nullptr;
        webpicture::decode(picture(1280, 400), &asker, webpicture::onPage(640), [&](const QImage& image) {
            got = image;
            thread = QThread::currentThreadId();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!got.isNull(), kWaitMs);
        QCOMPARE(got.size(), QSize(640, 200));
        QCOMPARE(thread, QThread::currentThreadId());

        int late = 0;
        auto gone = std::make_unique<QObject>();
        webpicture::decode(picture(1280, 400), gone.get(), webpicture::onPage(640), [&](const QImage&) { ++late; });
        gone.reset();
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
        QCOMPARE(late, 0);
    }

    // Qt's smooth scaling and conversions on the GUI thread wait for its
    // global pool: no picture work may ever sit there. With that pool held
    // up, every kind of picture still arrives, downloaded, decoded or read
    // from a file.
    void nothingOnQtsGlobalPool()
    {
        QThreadPool* global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        QSemaphore held;
        QSemaphore release;
        global->setMaxThreadCount(1);
        global->start([&] {
            held.release();
            release.acquire();
        });
        held.acquire();
        auto unblock = qScopeGuard([&] {
            release.release();
            global->waitForDone();
            global->setMaxThreadCount(threads);
        });

        const QList<QByteArray> pictures { testpictures::png(5792, 5792), picture(2000, 1500, "JPEG"),
            testpictures::png(1200, 800, 0x80406080u, true, true),
            testpictures::png(1500, 1500, 0xff406080u, false, false, true),
            testpictures::png(1000, 1000, 0x80406080u, true) };
        QObject asker;
        QList<QSize> got;
        for (const QByteArray& bytes : pictures)
            webpicture::decode(
                bytes, &asker, webpicture::onPage(640), [&](const QImage& image) { got << image.size(); });
        testenv::TempFolder folder;
        const QString path = folder.file(u"avatar.png"_s);
        webpicture::store(webpicture::decodeNow(pictures.first(), webpicture::onPage(200)), path);
        webpicture::load(path, webpicture::kMaxBytes, &asker, webpicture::asAvatar(72),
            [&](const QImage& image) { got << image.size(); });
        m_answer = {};
        m_answer.body = pictures.first();
        webpicture::fetch(&asker, &m_network, QNetworkRequest(QUrl(m_server.origin() + u"/p.png"_s)),
            webpicture::kMaxBytes, webpicture::asAvatar(48), [&](const QImage& image) { got << image.size(); });
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), pictures.size() + 2, 30000);
        QVERIFY2(!got.contains(QSize()), qPrintable(QString::number(got.indexOf(QSize()))));
        QVERIFY(got.contains(QSize(72, 72)));
        QVERIFY(got.contains(QSize(48, 48)));
    }

    // Decodes run a few at a time, within their memory: pictures that are
    // read whole and need more than the budget beside another run alone.
    void decodesWithinTheirBudget()
    {
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
        const QByteArray readWhole = testpictures::png(2400, 2400, 0xff406080u, false, true);
        QVERIFY(webpicture::decodingBytes(readWhole, webpicture::onPage(640)) > webpicture::kMaxDecodingBytes / 2);
        QObject asker;
        int answers = 0;
        webpicture::resetPeaksForTest();
        for (int i = 0; i < 3; ++i)
            webpicture::decode(readWhole, &asker, webpicture::onPage(640), [&](const QImage&) { ++answers; });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 3, 60000);
        QCOMPARE(webpicture::peaksForTest().decodes, 1);

        const QByteArray scaledWhileRead = testpictures::png(5792, 5792);
        webpicture::resetPeaksForTest();
        for (int i = 0; i < 6; ++i)
            webpicture::decode(scaledWhileRead, &asker, webpicture::onPage(640), [&](const QImage&) { ++answers; });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 9, 60000);
        const webpicture::Peaks peaks = webpicture::peaksForTest();
        QVERIFY(peaks.decodes >= 1 && peaks.decodes <= webpicture::kMaxDecodes);
        QVERIFY(peaks.decodingBytes <= webpicture::kMaxDecodingBytes);
    }

    // Downloads over any number of hosts: a few at once, within the bytes
    // they may hold; large pictures leave room for avatars. Replies that
    // stall near their cap hold their places until their stall limit ends
    // them (here longer than the test) or their manager goes.
    void downloadsWithinTheirBudget()
    {
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
        QVERIFY(boundedreply::setStallLimitForTest(120000));
        auto restore = qScopeGuard([] { boundedreply::setStallLimitForTest(0); });
        std::vector<std::unique_ptr<MiniHttpServer>> hosts;
        const qint64 nearCap = webpicture::kMaxBytes - 4096;
        const QByteArray filler(nearCap + 1, 'x');
        int asked = 0;
        for (int i = 0; i < 10; ++i) {
            hosts.push_back(std::make_unique<MiniHttpServer>());
            hosts.back()->setHandler([&](const MiniHttpServer::Request& r) {
                ++asked;
                MiniHttpServer::Reply reply;
                reply.body = r.target.startsWith("/avatar") ? picture(24, 24) : filler;
                if (!r.target.startsWith("/avatar"))
                    reply.stallAfter = nearCap;
                return reply;
            });
            QVERIFY(hosts.back()->listen(QHostAddress::LocalHost));
        }
        auto network = std::make_unique<QNetworkAccessManager>();
        QObject asker;
        int pictures = 0;
        webpicture::resetPeaksForTest();
        for (int i = 0; i < 60; ++i)
            webpicture::fetch(&asker, network.get(), QNetworkRequest(QUrl(hosts[i % 10]->origin() + u"/big.png"_s)),
                webpicture::kMaxBytes, webpicture::onPage(640), [&](const QImage&) { ++pictures; });
        QList<QSize> avatars;
        for (int i = 0; i < 4; ++i)
            webpicture::fetch(&asker, network.get(), QNetworkRequest(QUrl(hosts[i]->origin() + u"/avatar.png"_s)),
                webpicture::kMaxAvatarBytes, webpicture::asAvatar(72),
                [&](const QImage& image) { avatars << image.size(); });
        QTRY_COMPARE_WITH_TIMEOUT(avatars.size(), 4, kWaitMs);
        QCOMPARE(avatars, QList<QSize>(4, QSize(24, 24)));
        const webpicture::Peaks peaks = webpicture::peaksForTest();
        // Three large ones at once (all their share), avatars beside them.
        QCOMPARE(peaks.downloads, webpicture::kMaxDownloads);
        QVERIFY(peaks.heldBytes <= webpicture::kMaxHeldBytes);
        QTRY_COMPARE_WITH_TIMEOUT(asked, int(webpicture::kMaxLargeHeldBytes / webpicture::kMaxBytes) + 4, kWaitMs);
        QCOMPARE(pictures, 0);
        network.reset();
        QTRY_VERIFY_WITH_TIMEOUT(webpicture::isIdleForTest(), kWaitMs);
        QCOMPARE(pictures, 0);
    }
};

QTEST_MAIN(tst_BoundedReply)
#include "tst_BoundedReply.moc"
