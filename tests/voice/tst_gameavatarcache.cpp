// The game avatar cache against the dev service's game site: the memory,
// disk and network layers with their 300 s rules, one request in flight per
// account, the back-off after a failure, encoded names and any image format,
// and pictures kept at the size they are drawn.
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/WebPicture.h"
#include "gameaccess/SecConfig.h"
#include "support/DevService.h"
#include "support/TestEnv.h"
#include "support/TestPictures.h"
#include "voice/GameAvatarCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QPixmap>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QByteArray picture(QColor colour, const char* format)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QColor colourOf(const QPixmap& p)
{
    return p.toImage().pixelColor(4, 4);
}

} // namespace

class TestGameAvatarCache : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    qint64 now = 0;

    // Each test function gets accounts of its own: the cache is process-wide.
    QString account(const QString& base) { return base + u'-' + QString::fromLatin1(QTest::currentTestFunction()); }

    void serve(const QString& who, const QByteArray& bytes)
    {
        service->setState(u"gamesite"_s,
            { { "voice",
                QJsonObject { { "avatars", QJsonObject { { who, QString::fromLatin1(bytes.toBase64()) } } } } } });
    }

    int requestsFor(const QString& who)
    {
        const QString target = u"/api/game-avatar?account="_s + QString::fromLatin1(QUrl::toPercentEncoding(who));
        int n = 0;
        for (const QJsonValue& r : service->received(u"gamesite"_s))
            n += r.toObject().value("target").toString() == target;
        return n;
    }

    void advance(qint64 secs)
    {
        now += secs * 1000;
        Clock::setNowForTest(now);
    }

    // Dates the file `secs` before the test's now.
    void setFileAge(const QString& path, qint64 secs)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(now - secs * 1000), QFileDevice::FileModificationTime));
    }

    struct Calls {
        QList<QPixmap> pictures;
    };
    std::shared_ptr<Calls> fetch(const QString& who)
    {
        auto calls = std::make_shared<Calls>();
        voiceAvatars()->fetch(who, [calls](const QPixmap& p) { calls->pictures.append(p); });
        return calls;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        QVERIFY(Deployment::overrideForTest(d));
        now = QDateTime::currentMSecsSinceEpoch();
        Clock::setNowForTest(now);
    }

    // Network, then memory for 300 s, then the disk copy (read off the GUI
    // thread) followed by a fresh request whose answer comes as a second
    // call.
    void layers()
    {
        const QString who = account(u"ann"_s);
        serve(who, picture(Qt::red, "PNG"));
        auto first = fetch(who);
        QTRY_COMPARE(first->pictures.size(), 1);
        QCOMPARE(colourOf(first->pictures[0]), QColor(Qt::red));
        QTRY_VERIFY(QFile::exists(GameAvatarCache::diskPath(who)));
        QCOMPARE(requestsFor(who), 1);

        advance(299);
        auto fresh = fetch(who);
        QCOMPARE(fresh->pictures.size(), 1);
        QTest::qWait(100);
        QCOMPARE(requestsFor(who), 1);

        serve(who, picture(Qt::blue, "PNG"));
        advance(1);
        auto stale = fetch(who);
        QVERIFY(stale->pictures.isEmpty());
        QTRY_VERIFY(!stale->pictures.isEmpty());
        QCOMPARE(colourOf(stale->pictures[0]), QColor(Qt::red));
        QTRY_COMPARE(stale->pictures.size(), 2);
        QCOMPARE(colourOf(stale->pictures[1]), QColor(Qt::blue));
        QCOMPARE(requestsFor(who), 2);
        QTRY_COMPARE(QImage(GameAvatarCache::diskPath(who)).pixelColor(4, 4), QColor(Qt::blue));
    }

    // While a request is under way, a second lookup gets the disk copy but
    // not the network answer, and sends nothing.
    void oneRequestInFlight()
    {
        const QString who = account(u"bea"_s);
        QDir().mkpath(QFileInfo(GameAvatarCache::diskPath(who)).path());
        QVERIFY(QImage::fromData(picture(Qt::green, "PNG")).save(GameAvatarCache::diskPath(who), "PNG"));
        // Old enough to be refreshed at the first lookup.
        setFileAge(GameAvatarCache::diskPath(who), 2 * 86400);
        serve(who, picture(Qt::yellow, "PNG"));
        QVERIFY(
            service
                ->knob({ { "area", "gamesite" }, { "path", "/api/game-avatar" }, { "action", "delay" }, { "ms", 500 } })
                .value("ok")
                .toBool());
        auto first = fetch(who);
        auto second = fetch(who);
        QTRY_VERIFY(!first->pictures.isEmpty());
        QCOMPARE(second->pictures.size(), 1);
        QTRY_COMPARE(first->pictures.size(), 2);
        QCOMPARE(colourOf(first->pictures[1]), QColor(Qt::yellow));
        QTest::qWait(100);
        QCOMPARE(second->pictures.size(), 1);
        QCOMPARE(requestsFor(who), 1);
    }

    // A failure: no call, no request for 300 s, then one again.
    void backOffAfterFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404") << 404 << QByteArray();
        QTest::newRow("500") << 500 << QByteArray();
        QTest::newRow("200 without a picture") << 200 << QByteArray("<html>nope</html>");
    }

    void backOffAfterFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QString who = account(u"cyd"_s) + QString::fromLatin1(QTest::currentDataTag());
        if (status != 404) {
            serve(who, picture(Qt::red, "PNG"));
            service->knob({ { "area", "gamesite" }, { "path", "/api/game-avatar" }, { "action", "answer" },
                { "status", status }, { "body", QString::fromLatin1(body) } });
        }
        auto calls = fetch(who);
        QTRY_COMPARE(requestsFor(who), 1);
        QTest::qWait(100);
        QVERIFY(calls->pictures.isEmpty());
        QVERIFY(!QFile::exists(GameAvatarCache::diskPath(who)));
        advance(299);
        fetch(who);
        QTest::qWait(100);
        QCOMPARE(requestsFor(who), 1);
        advance(1);
        auto later = fetch(who);
        QTRY_COMPARE(requestsFor(who), 2);
        if (status != 404)
            QTRY_COMPARE(later->pictures.size(), 1);
    }

    // Spaces and Chinese go out percent-encoded as UTF-8; the file is named
    // by the MD5 of the same bytes; a JPEG answer is kept as PNG.
    void encodedNameAndAnyFormat()
    {
        const QString who = u"老 王+1"_s + QString::fromLatin1(QTest::currentTestFunction());
        serve(who, picture(Qt::cyan, "JPEG"));
        auto calls = fetch(who);
        QTRY_COMPARE(calls->pictures.size(), 1);
        QCOMPARE(requestsFor(who), 1);
        const QString target = service->received(u"gamesite"_s).last().toObject().value("target").toString();
        QVERIFY(target.contains(u"%E8%80%81%20%E7%8E%8B%2B1"_s));
        const QString md5
            = QString::fromLatin1(QCryptographicHash::hash(who.toUtf8(), QCryptographicHash::Md5).toHex());
        QCOMPARE(QFileInfo(GameAvatarCache::diskPath(who)).fileName(), md5 + u".png"_s);
        QCOMPARE(GameAvatarCache::diskPath(who),
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/avatars/"_s + md5 + u".png"_s);
        QTRY_VERIFY(QFile::exists(GameAvatarCache::diskPath(who)));
        QFile file(GameAvatarCache::diskPath(who));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(8).startsWith("\x89PNG"));
    }

    // The next start (a cache whose memory is empty) answers from the disk
    // copy, and asks the game site for nothing while that copy is younger
    // than a day; an older one is answered and then refreshed.
    void diskCopyAtTheNextStart_data()
    {
        QTest::addColumn<qint64>("ageSecs");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("an hour old") << qint64(3600) << false;
        QTest::newRow("a day old") << qint64(86400) << true;
    }

    void diskCopyAtTheNextStart()
    {
        QFETCH(qint64, ageSecs);
        QFETCH(bool, refreshed);
        const QString who = account(u"gus"_s) + QString::fromLatin1(QTest::currentDataTag());
        serve(who, picture(Qt::red, "PNG"));
        {
            GameAvatarCache firstRun;
            QList<QPixmap> got;
            firstRun.fetch(who, [&](const QPixmap& p) { got << p; });
            QTRY_COMPARE(got.size(), 1);
            QTRY_VERIFY(QFile::exists(GameAvatarCache::diskPath(who)));
            QTRY_VERIFY(webpicture::isIdleForTest());
        }
        QCOMPARE(requestsFor(who), 1);
        setFileAge(GameAvatarCache::diskPath(who), ageSecs);
        serve(who, picture(Qt::blue, "PNG"));

        GameAvatarCache nextRun;
        QList<QPixmap> got;
        nextRun.fetch(who, [&](const QPixmap& p) { got << p; });
        QTRY_VERIFY(!got.isEmpty());
        QCOMPARE(colourOf(got[0]), QColor(Qt::red));
        if (refreshed) {
            QTRY_COMPARE(got.size(), 2);
            QCOMPARE(colourOf(got[1]), QColor(Qt::blue));
        } else {
            // The lookup is over with the disk's answer: nothing was sent.
            QVERIFY(!nextRun.inFlight.contains(who));
            QTRY_VERIFY(webpicture::isIdleForTest());
            QCOMPARE(got.size(), 1);
        }
        QCOMPARE(requestsFor(who), refreshed ? 2 : 1);
        // Held in memory, it is refreshed once its 300 s are over.
        advance(300);
        nextRun.fetch(who, [&](const QPixmap& p) { got << p; });
        QTRY_COMPARE(requestsFor(who), refreshed ? 3 : 2);
    }

    // An original whose decoding would cost more than an avatar may, or
    // take its decoder seconds, or that comes in a format no avatar is
    // uploaded in, is refused before it is decoded: no answer, nothing
    // written, the back-off.
    void hostileOriginalRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("icon holding a large PNG") << testpictures::icon(testpictures::png(5792, 5792));
        QTest::newRow("interlaced") << testpictures::png(5792, 5792, 0xff406080u, false, true);
        QTest::newRow("GIF screen") << testpictures::gifScreen(5792, 5792);
        QTest::newRow("progressive JPEG") << testpictures::jpeg(5792, 5792, true);
        QTest::newRow("JPEG of 206,398 scans")
            << testpictures::withEmptyScans(testpictures::jpeg(192, 192, true), 206397);
        QTest::newRow("bitmap") << testpictures::bmp(192, 192);
    }

    void hostileOriginalRefused()
    {
        QFETCH(QByteArray, bytes);
        const QString who = account(u"hal"_s) + QString::fromLatin1(QTest::currentDataTag());
        serve(who, bytes);
        auto calls = fetch(who);
        QTRY_COMPARE(requestsFor(who), 1);
        QTRY_VERIFY(!voiceAvatars()->inFlight.contains(who));
        QVERIFY(calls->pictures.isEmpty());
        QVERIFY(voiceAvatars()->lastTry.contains(who));
        QVERIFY(!QFile::exists(GameAvatarCache::diskPath(who)));
    }

    // peek answers whatever memory holds, however old; fetch does not.
    void peekIgnoresAge()
    {
        const QString who = account(u"dot"_s);
        serve(who, picture(Qt::magenta, "PNG"));
        QVERIFY(voiceAvatars()->peek(who).isNull());
        auto calls = fetch(who);
        QTRY_COMPARE(calls->pictures.size(), 1);
        QTRY_VERIFY(QFile::exists(GameAvatarCache::diskPath(who)));
        QFile::remove(GameAvatarCache::diskPath(who));
        advance(3600);
        QCOMPARE(colourOf(voiceAvatars()->peek(who)), QColor(Qt::magenta));
        auto stale = fetch(who);
        QVERIFY(stale->pictures.isEmpty());
        QTRY_COMPARE(stale->pictures.size(), 1);
        QCOMPARE(requestsFor(who), 2);
    }

    // A picture of 5792 by 5792 that can be read at the size it is drawn is
    // kept and stored at that size; so is one that an earlier version left
    // on disk whole, which is written again at that size.
    void keptAtTheDrawnSize()
    {
        const QSize drawn(GameAvatarCache::kShownSide, GameAvatarCache::kShownSide);
        const QString who = account(u"eve"_s);
        serve(who, testpictures::png(5792, 5792));
        auto calls = fetch(who);
        QTRY_COMPARE_WITH_TIMEOUT(calls->pictures.size(), 1, 30000);
        QCOMPARE(calls->pictures[0].size(), drawn);
        QCOMPARE(voiceAvatars()->peek(who).size(), drawn);
        QTRY_COMPARE(QImageReader(GameAvatarCache::diskPath(who)).size(), drawn);

        const QString old = account(u"fay"_s);
        QFile file(GameAvatarCache::diskPath(old));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(testpictures::png(5792, 5792)) > 0);
        file.close();
        auto fromDisk = fetch(old);
        QTRY_COMPARE_WITH_TIMEOUT(fromDisk->pictures.size(), 1, 30000);
        QCOMPARE(fromDisk->pictures[0].size(), drawn);
        QCOMPARE(voiceAvatars()->peek(old).size(), drawn);
        QTRY_COMPARE(QImageReader(GameAvatarCache::diskPath(old)).size(), drawn);
    }

    // The pictures in memory stay within the budget: those stored longest
    // ago go first, and the disk answers for them again.
    void memoryKeptWithinTheBudget()
    {
        GameAvatarCache cache;
        // Two of the 8 by 8 pictures.
        cache.budgetBytes = 2 * 8 * 8 * 4;
        const QPixmap red = QPixmap::fromImage(QImage::fromData(picture(Qt::red, "PNG")));
        QCOMPARE(red.size(), QSize(8, 8));
        const QStringList who { account(u"a"_s), account(u"b"_s), account(u"c"_s), account(u"d"_s) };
        for (const QString& one : who) {
            cache.store(one, red);
            advance(1);
        }
        QVERIFY(cache.peek(who[0]).isNull());
        QVERIFY(cache.peek(who[1]).isNull());
        QVERIFY(!cache.peek(who[2]).isNull());
        QVERIFY(!cache.peek(who[3]).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(GameAvatarCache::diskPath(who[0])), 10000);
        QPixmap again;
        cache.fetch(who[0], [&again](const QPixmap& p) { again = p; });
        QTRY_VERIFY_WITH_TIMEOUT(!again.isNull(), 10000);
        QCOMPARE(colourOf(again), QColor(Qt::red));
        QVERIFY(cache.peek(who[1]).isNull());
        QVERIFY(cache.peek(who[2]).isNull());
        QVERIFY(!cache.peek(who[0]).isNull());
    }
};

QTEST_MAIN(TestGameAvatarCache)
#include "tst_gameavatarcache.moc"
