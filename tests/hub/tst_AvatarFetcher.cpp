// The user-avatar fetcher against the dev hub: one request however many
// wait, answers from its cache before fetch returns, failures kept until
// clear, and a clear while a request is on its way.
#include "HubWorld.h"

#include "hub/AuthClient.h"
#include "hub/AvatarFetcher.h"
#include "hub/StatsUploader.h"
#include "support/TestEnv.h"
#include "support/TestPictures.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

QByteArray png(QColor colour)
{
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QJsonObject avatarAnswer(int userId, int status, const QByteArray& body)
{
    return { { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/users/%1/avatar"_s.arg(userId) },
        { u"status"_s, status }, { u"bodyBase64"_s, QString::fromLatin1(body.toBase64()) },
        { u"contentType"_s, u"image/png"_s } };
}

struct Delivery {
    int userId = 0;
    QPixmap pixmap;
    int order = 0;
};

} // namespace

class tst_AvatarFetcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void oneRequestForEveryWaiter();
    void failureKeptUntilClear_data();
    void failureKeptUntilClear();
    void idsBelowOneAreIgnored();
    void clearWhileOnTheWay();
    void picturesFromTheHub();
    void keptAtTheDrawnSize();
    void keptWithinTheBudget();

private:
    int requestsFor(int userId) { return m_hub->requests(u"/api/users/%1/avatar"_s.arg(userId)).size(); }
    std::unique_ptr<HubWorld> m_hub;
};

void tst_AvatarFetcher::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_AvatarFetcher::cleanup()
{
    m_hub->reset();
}

void tst_AvatarFetcher::oneRequestForEveryWaiter()
{
    QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/users/7/avatar"_s }, { u"ms"_s, 300 } }));
    QVERIFY(m_hub->knob(avatarAnswer(7, 200, png(Qt::red))));
    AvatarFetcher fetcher(m_hub->base());
    QList<Delivery> got;
    for (int i = 0; i < 3; ++i)
        fetcher.fetch(7, [&got, i](int userId, const QPixmap& pixmap) { got.append({ userId, pixmap, i }); });
    QVERIFY(got.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 3, kWaitMs);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(got[i].order, i);
        QCOMPARE(got[i].userId, 7);
        QCOMPARE(got[i].pixmap.size(), QSize(24, 24));
        QCOMPARE(got[i].pixmap.toImage().pixelColor(3, 3), QColor(Qt::red));
    }
    QCOMPARE(requestsFor(7), 1);
    const QJsonObject headers = m_hub->last(u"/api/users/7/avatar"_s).value(u"headers"_s).toObject();
    QVERIFY(!headers.contains(u"authorization"_s));
    QVERIFY(!headers.contains(u"content-type"_s));

    // From the cache, before fetch returns, with no request.
    bool answered = false;
    fetcher.fetch(7, [&](int, const QPixmap& pixmap) {
        QCOMPARE(pixmap.cacheKey(), got[0].pixmap.cacheKey());
        answered = true;
    });
    QVERIFY(answered);
    QTest::qWait(200);
    QCOMPARE(requestsFor(7), 1);
}

void tst_AvatarFetcher::failureKeptUntilClear_data()
{
    QTest::addColumn<QJsonObject>("knob");
    QTest::newRow("404") << avatarAnswer(9, 404, "no avatar");
    QTest::newRow("200 not an image") << avatarAnswer(9, 200, "<html>this is not a picture</html>");
    QTest::newRow("200 cut short") << QJsonObject { { u"action"_s, u"drop"_s }, { u"path"_s, u"/api/users/9/avatar"_s },
        { u"bytes"_s, 10 } };
    QTest::newRow("500 with a picture") << avatarAnswer(9, 500, png(Qt::blue));
}

void tst_AvatarFetcher::failureKeptUntilClear()
{
    QFETCH(QJsonObject, knob);
    if (knob.value(u"action"_s).toString() == u"drop"_s)
        QVERIFY(m_hub->knob(avatarAnswer(9, 200, png(Qt::green))));
    QVERIFY(m_hub->knob(knob));
    AvatarFetcher fetcher(m_hub->base());
    int calls = 0;
    bool gotNull = false;
    fetcher.fetch(9, [&](int, const QPixmap& pixmap) {
        ++calls;
        gotNull = pixmap.isNull();
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kWaitMs);
    QVERIFY(gotNull);

    // Known as missing: a null picture at once, and no new request.
    bool atOnce = false;
    fetcher.fetch(9, [&](int userId, const QPixmap& pixmap) {
        QCOMPARE(userId, 9);
        QVERIFY(pixmap.isNull());
        atOnce = true;
    });
    QVERIFY(atOnce);
    QCOMPARE(requestsFor(9), 1);

    // Until clear: then the user is asked for again.
    fetcher.clear();
    QVERIFY(m_hub->knob(avatarAnswer(9, 200, png(Qt::green))));
    QPixmap later;
    fetcher.fetch(9, [&](int, const QPixmap& pixmap) { later = pixmap; });
    QTRY_VERIFY_WITH_TIMEOUT(!later.isNull(), kWaitMs);
    QCOMPARE(requestsFor(9), 2);
}

void tst_AvatarFetcher::idsBelowOneAreIgnored()
{
    AvatarFetcher fetcher(m_hub->base());
    int calls = 0;
    fetcher.fetch(0, [&](int, const QPixmap&) { ++calls; });
    fetcher.fetch(-5, [&](int, const QPixmap&) { ++calls; });
    fetcher.fetch(3, {});
    QTest::qWait(300);
    QCOMPARE(calls, 0);
    QCOMPARE(m_hub->service().received(u"hub"_s).size(), 0);
}

void tst_AvatarFetcher::clearWhileOnTheWay()
{
    QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/users/5/avatar"_s }, { u"ms"_s, 400 } }));
    QVERIFY(m_hub->knob(avatarAnswer(5, 200, png(Qt::red))));
    QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/users/5/avatar"_s }, { u"ms"_s, 1200 } }));
    QVERIFY(m_hub->knob(avatarAnswer(5, 200, png(Qt::blue))));
    AvatarFetcher fetcher(m_hub->base());
    int dropped = 0;
    fetcher.fetch(5, [&](int, const QPixmap&) { ++dropped; });
    fetcher.clear();
    QList<QColor> delivered;
    fetcher.fetch(5, [&](int, const QPixmap& pixmap) { delivered << pixmap.toImage().pixelColor(1, 1); });
    // The first reply stores its picture and serves the callback queued after clear.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, kWaitMs);
    QCOMPARE(delivered[0], QColor(Qt::red));
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(5), 2, kWaitMs);
    // The second reply stores its picture again and calls nobody.
    auto cachedColour = [&] {
        QColor colour;
        fetcher.fetch(5, [&](int, const QPixmap& pixmap) { colour = pixmap.toImage().pixelColor(1, 1); });
        return colour;
    };
    QCOMPARE(cachedColour(), QColor(Qt::red));
    QTRY_COMPARE_WITH_TIMEOUT(cachedColour(), QColor(Qt::blue), kWaitMs);
    QCOMPARE(delivered.size(), 1);
    QCOMPARE(dropped, 0);
}

void tst_AvatarFetcher::picturesFromTheHub()
{
    // Demo uploads a picture; alice's friend list names demo's user id.
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const QString alice = m_hub->signIn(u"alice"_s, u"alice123"_s);
    QVERIFY(!demo.isEmpty() && !alice.isEmpty());
    AuthClient auth(m_hub->base());
    bool uploaded = false;
    auth.uploadAvatar(demo, png(Qt::magenta), "image/png", [&](bool ok, int, const QString&) { uploaded = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(uploaded, kWaitMs);
    QHash<QString, int> ids;
    StatsUploader uploader(m_hub->base());
    uploader.getJson(u"/api/friends"_s, alice, [&](bool, int, const QJsonDocument& doc) {
        for (const QJsonValue& f : doc.object().value(u"friends"_s).toArray())
            ids.insert(f.toObject().value(u"name"_s).toString(), f.toObject().value(u"user_id"_s).toInt());
    });
    QTRY_VERIFY_WITH_TIMEOUT(!ids.isEmpty(), kWaitMs);
    const int demoId = ids.value(u"演示玩家"_s);
    QVERIFY(demoId > 0);

    AvatarFetcher fetcher(m_hub->base());
    QPixmap picture;
    fetcher.fetch(demoId, [&](int, const QPixmap& pixmap) { picture = pixmap; });
    QTRY_VERIFY_WITH_TIMEOUT(!picture.isNull(), kWaitMs);
    QCOMPARE(picture.toImage().pixelColor(2, 2), QColor(Qt::magenta));
    // A user who never uploaded one has none.
    bool answered = false;
    fetcher.fetch(demoId + 1000, [&](int, const QPixmap& pixmap) {
        QVERIFY(pixmap.isNull());
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, kWaitMs);
}

// A hostile user's avatar of 5792 by 5792 that can be read at the side its
// owner draws it is kept at that side, not whole; one whose decoding would
// cost more than an avatar may (an icon holding such a PNG) is none.
void tst_AvatarFetcher::keptAtTheDrawnSize()
{
    const QByteArray huge = testpictures::png(5792, 5792);
    QVERIFY(m_hub->knob(avatarAnswer(11, 200, huge)));
    QVERIFY(m_hub->knob(avatarAnswer(12, 200, huge)));
    QVERIFY(m_hub->knob(avatarAnswer(13, 200, testpictures::icon(huge))));
    AvatarFetcher rows(m_hub->base(), nullptr, 40);
    AvatarFetcher card(m_hub->base());
    QPixmap row;
    QPixmap big;
    std::optional<QPixmap> hostile;
    rows.fetch(11, [&](int, const QPixmap& pixmap) { row = pixmap; });
    card.fetch(12, [&](int, const QPixmap& pixmap) { big = pixmap; });
    card.fetch(13, [&](int, const QPixmap& pixmap) { hostile = pixmap; });
    QTRY_VERIFY_WITH_TIMEOUT(!row.isNull() && !big.isNull() && hostile, kWaitMs);
    QCOMPARE(row.size(), QSize(40, 40));
    QCOMPARE(big.size(), QSize(AvatarFetcher::kDefaultSide, AvatarFetcher::kDefaultSide));
    QVERIFY(hostile->isNull());
}

// The kept pictures stay within the byte budget: the one asked for least
// recently goes first and is asked of the hub again, the others come from
// the cache.
void tst_AvatarFetcher::keptWithinTheBudget()
{
    for (int id : { 21, 22, 23, 22 })
        QVERIFY(m_hub->knob(avatarAnswer(id, 200, png(Qt::red))));
    AvatarFetcher fetcher(m_hub->base());
    // Two of the 24 by 24 pictures.
    fetcher.setBudgetBytesForTest(2 * 24 * 24 * 4);
    auto fetched = [&](int id) {
        QPixmap got;
        fetcher.fetch(id, [&](int, const QPixmap& pixmap) { got = pixmap; });
        QTRY_VERIFY_WITH_TIMEOUT(!got.isNull(), kWaitMs);
        QCOMPARE(got.size(), QSize(24, 24));
    };
    fetched(21);
    fetched(22);
    fetched(21); // now the most recent
    fetched(23);
    fetched(21);
    fetched(23);
    QCOMPARE(requestsFor(21), 1);
    QCOMPARE(requestsFor(23), 1);
    QCOMPARE(requestsFor(22), 1);
    fetched(22);
    QCOMPARE(requestsFor(22), 2);
}

QTEST_MAIN(tst_AvatarFetcher)
#include "tst_AvatarFetcher.moc"
