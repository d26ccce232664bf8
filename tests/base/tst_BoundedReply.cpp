// Replies taken in with bounds: the cap counted as the bytes arrive whatever
// the framing (announced, chunked, one large chunk, no length at all), the
// deadline on a trickle, what a cut-off reply reads as; and web pictures
// decoded with a limit on what they may take.
#include "base/BoundedReply.h"
#include "base/WebPicture.h"
#include "gamefiles/MiniHttpServer.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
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

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<QSize>("size"); // invalid: no picture
        QTest::newRow("png") << picture(20, 10) << 0 << QSize(20, 10);
        QTest::newRow("jpeg by its content") << picture(30, 20, "JPEG") << 0 << QSize(30, 20);
        QTest::newRow("wide, scaled down") << picture(1280, 400) << 640 << QSize(640, 200);
        QTest::newRow("narrow, as it is") << picture(300, 100) << 640 << QSize(300, 100);
        QTest::newRow("not a picture") << QByteArray("<html>oops</html>") << 0 << QSize();
        QTest::newRow("empty") << QByteArray() << 0 << QSize();
        QTest::newRow("30000 by 30000") << hugeHeaderPng() << 640 << QSize();
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxWidth);
        QFETCH(QSize, size);
        const QImage decoded = webpicture::decodeNow(bytes, maxWidth);
        QCOMPARE(decoded.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(decoded.size(), size);
    }

    // The answer comes on the asker's thread, and not at all once the asker
    // is gone.
    void decodeOffThread()
    {
        QObject asker;
        QImage got;
        Qt::HANDLE thread = nullptr;
        webpicture::decode(picture(1280, 400), &asker, 640, [&](const QImage& image) {
            got = image;
            thread = QThread::currentThreadId();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!got.isNull(), kWaitMs);
        QCOMPARE(got.size(), QSize(640, 200));
        QCOMPARE(thread, QThread::currentThreadId());

        int late = 0;
        auto gone = std::make_unique<QObject>();
        webpicture::decode(picture(1280, 400), gone.get(), 640, [&](const QImage&) { ++late; });
        gone.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(late, 0);
    }
};

QTEST_MAIN(tst_BoundedReply)
#include "tst_BoundedReply.moc"
