// The friend-presence and direct-message pollers against the dev hub, with
// the dev clock's time scale (KESTAL_TIME_SCALE=50: a poll every 600 ms).
// Knobs script the hub's answers poll by poll.
#include "HubWorld.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "hub/DmWatcher.h"
#include "hub/FriendPresenceWatcher.h"
#include "platform/Sound.h"
#include "support/TestEnv.h"
#include "widgets/SoundFx.h"

#include <QDir>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

class SoundRecorder : public kestal::platform::SoundSink {
public:
    void play(const std::string& path) override { played.push_back(path); }
    void stop() override { }
    std::vector<std::string> played;
};

QJsonObject friendsBody(const QJsonArray& friends)
{
    return { { u"friends"_s, friends } };
}

QJsonObject onlineFriend(const QString& name, const QJsonValue& online = true)
{
    return { { u"name"_s, name }, { u"online"_s, online } };
}

QJsonObject dmRow(const QString& name, const QJsonValue& unread)
{
    QJsonObject row { { u"name"_s, name } };
    if (!unread.isUndefined())
        row.insert(u"unread"_s, unread);
    return row;
}

QJsonObject dmBody(const QJsonArray& rows)
{
    return { { u"rows"_s, rows } };
}

} // namespace

class tst_HubPollers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void timeScaleShortensThePoll();
    void emptyTokenPollsNothing();
    void friendComingOnlineIsReportedOnce();
    void newTokenFromTheNextTick();
    void unreadTotalsAndTheSound();
    void notFoundStopsTheMessagePoller();
    void stoppedPollerSendsNothing();
    void destroyedPollerIsQuiet();
    void friendsAndMessagesFromTheHub();

private:
    // Answers the next polls of `path` in order, one knob per poll.
    void script(const QString& path, const QList<QJsonObject>& answers);
    int polls(const QString& path) { return m_hub->requests(path, u"GET"_s).size(); }

    std::unique_ptr<HubWorld> m_hub;
    testenv::TempFolder m_app;
    SoundRecorder m_sound;
};

void tst_HubPollers::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    // The message sound must exist to be played.
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
    QVERIFY(QDir(m_app.path()).mkpath(u"resources/sounds"_s));
    QVERIFY(m_app.write(u"resources/sounds/message.wav"_s, "RIFF"));
    kestal::platform::setSoundSinkForTesting(&m_sound);
    SoundFx::resetForTest();
}

void tst_HubPollers::init()
{
    m_sound.played.clear();
}

void tst_HubPollers::cleanup()
{
    m_hub->reset();
}

void tst_HubPollers::script(const QString& path, const QList<QJsonObject>& answers)
{
    for (QJsonObject answer : answers) {
        answer.insert(u"path"_s, path);
        answer.insert(u"method"_s, u"GET"_s);
        if (!answer.contains(u"action"_s))
            answer.insert(u"action"_s, u"answer"_s);
        if (!answer.contains(u"status"_s))
            answer.insert(u"status"_s, 200);
        QVERIFY(m_hub->knob(answer));
    }
}

void tst_HubPollers::timeScaleShortensThePoll()
{
    QCOMPARE(Clock::interval(30000), 600);
}

void tst_HubPollers::emptyTokenPollsNothing()
{
    FriendPresenceWatcher friends(m_hub->base());
    DmWatcher messages(m_hub->base());
    friends.start(QString());
    messages.start(QString());
    QTest::qWait(1000);
    QCOMPARE(polls(u"/api/friends"_s), 0);
    QCOMPARE(polls(u"/api/friends/dm/summary"_s), 0);
}

void tst_HubPollers::friendComingOnlineIsReportedOnce()
{
    const QJsonObject bOnline { { u"body"_s,
        friendsBody({ onlineFriend(u"a"_s), onlineFriend(u"b"_s), onlineFriend(u"c"_s, u"yes"_s) }) } };
    script(u"/api/friends"_s,
        {
            // The first look only records who is online.
            { { u"body"_s, friendsBody({ onlineFriend(u"a"_s), onlineFriend(u"b"_s, false) }) } },
            // Failed looks keep what was known: b, online meanwhile, comes with the next good one.
            { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } },
            { { u"body"_s, u"<html>not json</html>"_s } },
            bOnline,
            bOnline,
            { { u"body"_s, friendsBody({ onlineFriend(u"a"_s), onlineFriend(u"b"_s, false), u"junk"_s }) } },
            bOnline,
        });
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/friends"_s }, { u"status"_s, 200 },
        { u"count"_s, -1 }, { u"body"_s, bOnline.value(u"body"_s) } }));

    FriendPresenceWatcher watcher(m_hub->base());
    QSignalSpy online(&watcher, &FriendPresenceWatcher::friendOnline);
    watcher.start(u"tok"_s);
    QTRY_VERIFY_WITH_TIMEOUT(polls(u"/api/friends"_s) >= 10, kWaitMs);
    QTest::qWait(400);
    QCOMPARE(online.size(), 2);
    QCOMPARE(online.at(0).at(0).toString(), u"b"_s);
    QCOMPARE(online.at(1).at(0).toString(), u"b"_s);
    QCOMPARE(m_hub->last(u"/api/friends"_s).value(u"headers"_s).toObject().value(u"authorization"_s).toString(),
        u"Bearer tok"_s);
}

void tst_HubPollers::newTokenFromTheNextTick()
{
    FriendPresenceWatcher watcher(m_hub->base());
    watcher.start(u"first"_s);
    // A start while the timer runs polls nothing extra: still one look in flight.
    watcher.start(u"second"_s);
    watcher.start(QString()); // ignored: the token stays
    QCOMPARE(watcher.findChildren<QNetworkReply*>().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(polls(u"/api/friends"_s) >= 2, kWaitMs);
    const QJsonArray all = m_hub->requests(u"/api/friends"_s);
    auto bearer = [](const QJsonValue& r) {
        return r.toObject().value(u"headers"_s).toObject().value(u"authorization"_s).toString();
    };
    QCOMPARE(bearer(all.at(0)), u"Bearer first"_s);
    QCOMPARE(bearer(all.at(1)), u"Bearer second"_s);
}

void tst_HubPollers::unreadTotalsAndTheSound()
{
    const QString path = u"/api/friends/dm/summary"_s;
    script(path,
        {
            // 2 + 1; zero, negative, missing and text counts neither count nor stay.
            { { u"body"_s,
                dmBody({ dmRow(u"a"_s, 2), dmRow(u"b"_s, 1), dmRow(u"c"_s, 0), dmRow(u"d"_s, -4),
                    dmRow(u"e"_s, QJsonValue::Undefined), dmRow(u"f"_s, u"9"_s), dmRow(u"g"_s, 1.5) }) } },
            { { u"action"_s, u"fail"_s }, { u"status"_s, 502 } },
            { { u"body"_s, dmBody({ dmRow(u"a"_s, 4), dmRow(u"b"_s, 1) }) } },
            { { u"body"_s, dmBody({ dmRow(u"a"_s, 4) }) } },
            { { u"body"_s, QJsonArray { 1, 2 } } },
            { { u"body"_s, dmBody({ dmRow(u"a"_s, 4), dmRow(u"b"_s, 2) }) } },
        });
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, path }, { u"status"_s, 200 }, { u"count"_s, -1 },
        { u"body"_s, dmBody({ dmRow(u"a"_s, 4), dmRow(u"b"_s, 2) }) } }));

    DmWatcher watcher(m_hub->base());
    QSignalSpy totals(&watcher, &DmWatcher::summaryChanged);
    watcher.start(u"tok"_s);
    QTRY_VERIFY_WITH_TIMEOUT(totals.size() >= 5, kWaitMs);
    watcher.stop();
    QList<int> seen;
    for (const QList<QVariant>& args : totals)
        seen << args.at(0).toInt();
    QCOMPARE(seen.mid(0, 5), (QList<int> { 3, 5, 4, 6, 6 }));
    // The sound only for growth after the first poll: at 5 and at 6.
    QCOMPARE(m_sound.played.size(), size_t(2));
    QCOMPARE(QString::fromStdString(m_sound.played.front()), SoundFx::path(SoundFx::Message));
}

void tst_HubPollers::notFoundStopsTheMessagePoller()
{
    const QString path = u"/api/friends/dm/summary"_s;
    script(path,
        {
            { { u"body"_s, dmBody({ dmRow(u"a"_s, 1) }) } },
            { { u"action"_s, u"fail"_s }, { u"status"_s, 404 } },
            // After the next start: primes again, with no sound for 7.
            { { u"body"_s, dmBody({ dmRow(u"a"_s, 7) }) } },
        });
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, path }, { u"status"_s, 200 }, { u"count"_s, -1 },
        { u"body"_s, dmBody({ dmRow(u"a"_s, 7) }) } }));

    DmWatcher watcher(m_hub->base());
    QSignalSpy totals(&watcher, &DmWatcher::summaryChanged);
    watcher.start(u"tok"_s);
    QTRY_COMPARE_WITH_TIMEOUT(polls(path), 2, kWaitMs);
    QTest::qWait(1800); // three ticks' worth
    QCOMPARE(polls(path), 2);
    QCOMPARE(totals.size(), 1);

    watcher.start(u"tok"_s);
    QTRY_COMPARE_WITH_TIMEOUT(totals.size(), 2, kWaitMs);
    QCOMPARE(totals.at(1).at(0).toInt(), 7);
    QVERIFY(m_sound.played.empty());
    QTRY_VERIFY_WITH_TIMEOUT(polls(path) >= 5, kWaitMs); // and it goes on every tick
    QVERIFY(m_sound.played.empty());
}

void tst_HubPollers::stoppedPollerSendsNothing()
{
    const QString path = u"/api/friends/dm/summary"_s;
    // The first answer is late: it arrives after the stop.
    QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, path }, { u"ms"_s, 600 } }));
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, path }, { u"status"_s, 200 }, { u"count"_s, -1 },
        { u"body"_s, dmBody({ dmRow(u"a"_s, 2) }) } }));
    DmWatcher watcher(m_hub->base());
    QSignalSpy totals(&watcher, &DmWatcher::summaryChanged);
    watcher.start(u"tok"_s);
    QTRY_COMPARE_WITH_TIMEOUT(polls(path), 1, kWaitMs);
    watcher.stop();
    QTest::qWait(1500);
    QCOMPARE(polls(path), 1);
    QCOMPARE(totals.size(), 0);

    // Started again, the first answer primes: no sound, even though the
    // late answer above was never counted.
    watcher.start(u"tok"_s);
    QTRY_VERIFY_WITH_TIMEOUT(totals.size() >= 2, kWaitMs);
    QVERIFY(m_sound.played.empty());
}

void tst_HubPollers::destroyedPollerIsQuiet()
{
    QVERIFY(m_hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/friends*"_s }, { u"count"_s, -1 } }));
    auto friends = std::make_unique<FriendPresenceWatcher>(m_hub->base());
    auto messages = std::make_unique<DmWatcher>(m_hub->base());
    int emitted = 0;
    connect(friends.get(), &FriendPresenceWatcher::friendOnline, this, [&] { ++emitted; });
    connect(messages.get(), &DmWatcher::summaryChanged, this, [&] { ++emitted; });
    friends->start(u"tok"_s);
    messages->start(u"tok"_s);
    QTRY_VERIFY_WITH_TIMEOUT(polls(u"/api/friends"_s) >= 1 && polls(u"/api/friends/dm/summary"_s) >= 1, kWaitMs);
    friends.reset();
    messages.reset();
    m_hub->reset(); // the hanging replies end now
    QTest::qWait(800);
    QCOMPARE(emitted, 0);
}

void tst_HubPollers::friendsAndMessagesFromTheHub()
{
    // The seed: demo's friends are alice (online) and bob (not signed in);
    // alice has sent demo two messages that demo has not read.
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!demo.isEmpty());
    FriendPresenceWatcher friends(m_hub->base());
    DmWatcher messages(m_hub->base());
    QSignalSpy online(&friends, &FriendPresenceWatcher::friendOnline);
    QSignalSpy totals(&messages, &DmWatcher::summaryChanged);
    friends.start(demo);
    messages.start(demo);
    QTRY_VERIFY_WITH_TIMEOUT(totals.size() >= 1 && polls(u"/api/friends"_s) >= 2, kWaitMs);
    QCOMPARE(totals.at(0).at(0).toInt(), 2);
    QCOMPARE(online.size(), 0);

    // Bob signs in: he is reported once, however many looks follow.
    QVERIFY(!m_hub->signIn(u"bob"_s, u"bob123"_s).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(online.size(), 1, kWaitMs);
    const QString bob = online.at(0).at(0).toString();
    QVERIFY2(bob == u"小波"_s || bob == u"bob"_s, qPrintable(bob));
    const int after = polls(u"/api/friends"_s);
    QTRY_VERIFY_WITH_TIMEOUT(polls(u"/api/friends"_s) >= after + 3, kWaitMs);
    QCOMPARE(online.size(), 1);
    QVERIFY(m_sound.played.empty()); // the total never grew
}

QTEST_GUILESS_MAIN(tst_HubPollers)
#include "tst_HubPollers.moc"
