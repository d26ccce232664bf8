// The match reporter: aggregation, one report per match, and the outbox that
// keeps what the hub did not take, across restarts and kills.
#include "StatsWorld.h"

#include "base/Clock.h"
#include "hub/StatsUploader.h"
#include "stats/MatchLogParser.h"
#include "stats/MatchReporter.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace statsworld;

namespace {

QJsonArray readOutbox(const QString& path)
{
    return QJsonDocument::fromJson(testenv::readFile(path)).array();
}

void feed(MatchReporter& r, const QStringList& bodies)
{
    for (const QString& b : bodies)
        r.ingestEvent(MatchLogParser::parse(line(b)));
}

// A short match: two humans, a bot, a team kill and a suicide.
const QStringList kMatch {
    u"\"Kal<3><STEAM_0:1:1><>\" connected, address \"10.126.0.2:27005\""_s,
    u"\"Kal<3><STEAM_0:1:1><>\" joined team \"CT\""_s,
    u"\"小明 \"Q\"<5><STEAM_0:0:5><>\" joined team \"CT\""_s,
    u"\"BOT Ace<4><BOT><>\" joined team \"TERRORIST\""_s,
    u"\"Kal<3><STEAM_0:1:1><CT>\" killed \"BOT Ace<4><BOT><TERRORIST>\" with \"ak47\""_s,
    u"\"Kal<3><STEAM_0:1:1><CT>\" killed \"小明 \"Q\"<5><STEAM_0:0:5><CT>\" with \"ak47\""_s,
    u"\"BOT Ace<4><BOT><TERRORIST>\" killed \"Kal<3><STEAM_0:1:1><CT>\" with \"knife\""_s,
    u"\"小明 \"Q\"<5><STEAM_0:0:5><CT>\" committed suicide with \"world\""_s,
    // Killed only, never seen by name otherwise: left out of the report.
    u"\"Ghost<9><STEAM_0:0:9><>\" killed \"BOT Ace<4><BOT><TERRORIST>\" with \"usp\""_s,
    u"Team \"CT\" scored \"3\" with \"2\" players"_s,
    u"Team \"CT\" scored \"5\" with \"2\" players"_s,
    u"Team \"TERRORIST\" scored \"4\" with \"1\" players"_s,
    u"Team \"SPECTATOR\" scored \"9\" with \"0\" players"_s,
};

} // namespace

class TestMatchReporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aggregatesThePlayers();
    void botSeenOnlyAsKillerSetsNothing();
    void restartsAndMapChangesStartAfresh_data();
    void restartsAndMapChangesStartAfresh();
    void reportsOncePerMatch();
    void reportNeedsCredentialsAndEpoch();
    void queuesWhatTheHubDidNotTake_data();
    void queuesWhatTheHubDidNotTake();
    void drainSendsOnceAfterRestart();
    void drainKeepsOrRemoves_data();
    void drainKeepsOrRemoves();
    void outboxKeepsTheNewest20();
    void corruptOutboxReadsEmpty();
    void killDuringWritesLosesAndDoublesNothing();

private:
    QString outboxPath() const;
    // Runs one report and waits for its reply.
    bool reportOnce(MatchReporter& r, bool complete, bool* ok = nullptr);

    std::unique_ptr<HubWorld> m_hub;
};

void TestMatchReporter::initTestCase()
{
    testenv::isolateUserFolders();
    QStandardPaths::setTestModeEnabled(true);
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void TestMatchReporter::init()
{
    m_hub->reset();
    QVERIFY(seedSession(*m_hub));
    QFile::remove(outboxPath());
}

void TestMatchReporter::cleanup()
{
    Clock::resetForTest();
}

QString TestMatchReporter::outboxPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/stats_outbox.json"_s;
}

bool TestMatchReporter::reportOnce(MatchReporter& r, bool complete, bool* ok)
{
    QSignalSpy spy(&r, &MatchReporter::reported);
    r.report(complete);
    if (!spy.wait(kHubWaitMs))
        return false;
    if (ok)
        *ok = spy.first().at(0).toBool();
    return spy.first().at(1).toBool();
}

void TestMatchReporter::aggregatesThePlayers()
{
    auto session = makeSession();
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    QVERIFY(Clock::setNowForTest(kEpoch));
    r.beginMatch();
    feed(r, kMatch);
    QVERIFY(Clock::setNowForTest(kEpoch + 2900));

    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "member_token": "mt-demo-777", "has_bot": true, "epoch": 1765700000000, "status": "complete",
        "score_ct": 5, "score_t": 4, "duration_s": 2,
        "players": [
            {"name": "Kal", "vip": "10.126.0.2", "team": "ct", "kills": 1, "deaths": 1, "assists": 0, "tk": 1,
             "bot": false},
            {"name": "BOT Ace", "vip": "", "team": "t", "kills": 1, "deaths": 2, "assists": 0, "tk": 0,
             "bot": true},
            {"name": "小明 \"Q\"", "vip": "", "team": "ct", "kills": 0, "deaths": 2, "assists": 0, "tk": 0,
             "bot": false}
        ]})")
                                     .object();
    QCOMPARE(r.buildReport(true), expected);
    QCOMPARE(r.buildReport(false).value(u"status"_s).toString(), u"aborted"_s);

    // A new match starts from nothing.
    r.beginMatch();
    QCOMPARE(r.buildReport(true).value(u"players"_s).toArray().size(), 0);
    QCOMPARE(r.buildReport(true).value(u"score_ct"_s).toInt(), 0);
}

void TestMatchReporter::botSeenOnlyAsKillerSetsNothing()
{
    auto session = makeSession(0);
    session->matchStartEpoch = 42; // used when the match epoch is 0
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    r.beginMatch();
    feed(r,
        { u"\"BOT Ace<4><BOT><TERRORIST>\" killed \"Kal<3><STEAM_0:1:1><>\" with \"knife\""_s,
            u"\"Kal<3><STEAM_0:1:1><>\" killed \"Ned<6><STEAM_0:1:6><>\" with \"knife\""_s });
    const QJsonObject body = r.buildReport(true);
    QCOMPARE(body.value(u"has_bot"_s).toBool(), false);
    QCOMPARE(body.value(u"epoch"_s).toInteger(), 42);
    const QJsonArray players = body.value(u"players"_s).toArray();
    QCOMPARE(players.size(), 2);
    // No team on either side: always a kill, never a team kill; an empty team goes out as "ct".
    QCOMPARE(players.at(0)[u"name"_s].toString(), u"Kal"_s);
    QCOMPARE(players.at(0)[u"kills"_s].toInt(), 1);
    QCOMPARE(players.at(0)[u"tk"_s].toInt(), 0);
    QCOMPARE(players.at(0)[u"team"_s].toString(), u"ct"_s);
    QCOMPARE(players.at(1)[u"name"_s].toString(), u"Ned"_s);
}

void TestMatchReporter::restartsAndMapChangesStartAfresh_data()
{
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<QString>("report"); // name|team|kills|deaths|tk per player, then the scores

    const QString joinA = u"\"A<1><STEAM_0:1:1><>\" joined team \"CT\""_s;
    const QString joinB = u"\"B<2><STEAM_0:1:2><>\" joined team \"TERRORIST\""_s;
    const QString aKillsB = u"\"A<1><STEAM_0:1:1><CT>\" killed \"B<2><STEAM_0:1:2><TERRORIST>\" with \"usp\""_s;
    const QString bKillsA = u"\"B<2><STEAM_0:1:2><TERRORIST>\" killed \"A<1><STEAM_0:1:1><CT>\" with \"ak47\""_s;
    const QString roundStart = u"World triggered \"Round_Start\""_s;
    const QStringList restart { u"World triggered \"Restart_Round_(1_second)\""_s,
        u"Team \"CT\" scored \"1\" with \"1\" players"_s, u"Team \"TERRORIST\" scored \"0\" with \"1\" players"_s };

    // The server clears the scoreboard when the restarted round begins: what
    // happened in the countdown goes too.
    QTest::newRow("restart") << QStringList { joinA, joinB, aKillsB } + restart
            + QStringList { bKillsA, roundStart, aKillsB }
                             << u"A|ct|1|0|0 B|t|0|1|0 0:0"_s;
    QTest::newRow("restart still counting down")
        << QStringList { joinA, joinB, aKillsB } + restart + QStringList { bKillsA } << u"A|ct|0|1|0 B|t|1|0|0 1:0"_s;
    QTest::newRow("game commencing") << QStringList { joinA, aKillsB, joinB, u"World triggered \"Game_Commencing\""_s,
        bKillsA, roundStart, bKillsA }
                                     << u"A|ct|0|1|0 B|t|1|0|0 0:0"_s;
    QTest::newRow("rounds alone") << QStringList { joinA, joinB, aKillsB, u"World triggered \"Round_End\""_s,
        roundStart, aKillsB } << u"A|ct|2|0|0 B|t|0|2|0 0:0"_s;
    // The next map's log names every player anew; one who left with the old
    // map is not in the match.
    QTest::newRow("map changed before its end") << QStringList { joinA,
        u"\"C<3><STEAM_0:1:3><>\" connected, address \"10.126.0.3:27005\""_s,
        u"\"C<3><STEAM_0:1:3><>\" joined team \"TERRORIST\""_s,
        u"\"A<1><STEAM_0:1:1><CT>\" killed \"C<3><STEAM_0:1:3><TERRORIST>\" with \"usp\""_s,
        u"Team \"CT\" scored \"1\" with \"1\" players"_s, u"Log file closed"_s,
        u"Log file started (file \"logs/L1214001.log\") (game \"cstrike\") (version \"48/1.1.2.7/Stdio/8684\")"_s,
        u"Loading map \"de_dust2\""_s, joinA, joinB, roundStart, bKillsA }
                                                << u"A|ct|0|1|0 B|t|1|0|0 0:0"_s;
}

void TestMatchReporter::restartsAndMapChangesStartAfresh()
{
    QFETCH(QStringList, bodies);
    QFETCH(QString, report);
    auto session = makeSession();
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    r.beginMatch();
    feed(r, bodies);
    const QJsonObject body = r.buildReport(false);
    QStringList seen;
    for (const QJsonValue& p : body.value(u"players"_s).toArray()) {
        seen << u"%1|%2|%3|%4|%5"_s.arg(p[u"name"_s].toString(), p[u"team"_s].toString(),
            QString::number(p[u"kills"_s].toInt()), QString::number(p[u"deaths"_s].toInt()),
            QString::number(p[u"tk"_s].toInt()));
    }
    seen << u"%1:%2"_s.arg(body.value(u"score_ct"_s).toInt()).arg(body.value(u"score_t"_s).toInt());
    QCOMPARE(seen.join(u' '), report);
}

void TestMatchReporter::reportsOncePerMatch()
{
    auto session = makeSession();
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    QSignalSpy spy(&r, &MatchReporter::reported);

    r.report(true); // before any match
    r.beginMatch();
    feed(r, kMatch);
    bool ok = false;
    QVERIFY(reportOnce(r, true, &ok));
    QVERIFY(ok);
    r.report(false);
    r.onIntermissionSeen();
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(reportsReceived(*m_hub).size(), 1);
    QCOMPARE(reportsReceived(*m_hub).at(0)[u"status"_s].toString(), u"complete"_s);
    QVERIFY(!QFile::exists(outboxPath()));

    // The hub recorded it for the player whose session name is "Kal".
    QCOMPARE(m_hub->service()
                 .state(u"hub"_s)[u"stats"_s][u"matches"_s]
                 .toArray()
                 .last()[u"players"_s][0][u"user"_s]
                 .toString(),
        u"demo"_s);
}

void TestMatchReporter::reportNeedsCredentialsAndEpoch()
{
    auto session = makeSession();
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    QSignalSpy spy(&r, &MatchReporter::reported);

    session->creds.memberToken.clear();
    r.beginMatch();
    r.report(false);
    // Leaving the session later finds the match reported already.
    session->creds.memberToken = kMemberToken;
    QVERIFY(r.isReported());
    r.report(false);

    r.beginMatch();
    session->matchEpoch = 0;
    session->matchStartEpoch = 0;
    r.report(true);

    QTest::qWait(300);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(reportsReceived(*m_hub).size(), 0);
    QVERIFY(!QFile::exists(outboxPath()));
}

void TestMatchReporter::queuesWhatTheHubDidNotTake_data()
{
    QTest::addColumn<int>("status"); // 0: the hub is down
    QTest::addColumn<bool>("queued");
    QTest::newRow("hub down") << 0 << true;
    QTest::newRow("503") << 503 << true;
    QTest::newRow("500") << 500 << true;
    QTest::newRow("429") << 429 << true;
    QTest::newRow("403") << 403 << false;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("422") << 422 << false;
}

void TestMatchReporter::queuesWhatTheHubDidNotTake()
{
    QFETCH(int, status);
    QFETCH(bool, queued);
    auto session = makeSession();
    StatsUploader uploader(status == 0 ? HubWorld::deadBase() : m_hub->base());
    if (status) {
        QVERIFY(m_hub->knob(
            { { u"action"_s, u"fail"_s }, { u"path"_s, kReportPath }, { u"status"_s, status }, { u"count"_s, -1 } }));
    }
    MatchReporter r(session.get(), &uploader);
    QVERIFY(Clock::setNowForTest(kEpoch));
    r.beginMatch();
    feed(r, kMatch);
    bool ok = true;
    QVERIFY(reportOnce(r, true, &ok));
    QVERIFY(!ok);

    const QJsonArray box = readOutbox(outboxPath());
    QCOMPARE(box.size(), queued ? 1 : 0);
    if (!queued)
        return;
    const QJsonObject entry = box.at(0).toObject();
    QCOMPARE(entry[u"sid"_s].toString(), u"777"_s);
    QJsonObject body = entry[u"body"_s].toObject();
    // Never the member token in clear on disk.
    const QString stored = body.value(u"member_token"_s).toString();
    QVERIFY2(stored.startsWith(u"dp1:"_s), qPrintable(stored));
    QVERIFY(!testenv::readFile(outboxPath()).contains(kMemberToken.toUtf8()));
    QCOMPARE(AppConfig::unprotectStored(stored), kMemberToken);
    body.insert(u"member_token"_s, kMemberToken);
    QCOMPARE(body, r.buildReport(true));
}

void TestMatchReporter::drainSendsOnceAfterRestart()
{
    // A report made while the hub refuses ...
    {
        auto session = makeSession();
        StatsUploader uploader(m_hub->base());
        QVERIFY(m_hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, kReportPath }, { u"status"_s, 503 } }));
        MatchReporter r(session.get(), &uploader);
        r.beginMatch();
        feed(r, kMatch);
        QVERIFY(reportOnce(r, true));
    }
    QCOMPARE(readOutbox(outboxPath()).size(), 1);
    QCOMPARE(reportsReceived(*m_hub).size(), 1); // the refused attempt

    // ... is sent once by the next run, with the token in clear on the wire.
    auto session = makeSession();
    StatsUploader uploader(m_hub->base());
    MatchReporter r(session.get(), &uploader);
    r.drainOutbox();
    QTRY_COMPARE_WITH_TIMEOUT(readOutbox(outboxPath()).size(), 0, kHubWaitMs);
    const QJsonArray sent = reportsReceived(*m_hub);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1)[u"member_token"_s].toString(), kMemberToken);
    QCOMPARE(sent.at(1)[u"players"_s].toArray().size(), 3);
    const QJsonArray matches = m_hub->service().state(u"hub"_s)[u"stats"_s][u"matches"_s].toArray();
    QCOMPARE(std::count_if(matches.begin(), matches.end(),
                 [](const QJsonValue& m) { return m[u"epoch"_s].toInteger() == kEpoch; }),
        1);

    // Nothing left to send.
    r.drainOutbox();
    QTest::qWait(300);
    QCOMPARE(reportsReceived(*m_hub).size(), 2);
}

void TestMatchReporter::drainKeepsOrRemoves_data()
{
    QTest::addColumn<int>("status"); // 0: the hub is down
    QTest::addColumn<bool>("kept");
    QTest::newRow("hub down") << 0 << true;
    QTest::newRow("503") << 503 << true;
    QTest::newRow("422") << 422 << false;
    QTest::newRow("404") << 404 << false;
}

void TestMatchReporter::drainKeepsOrRemoves()
{
    QFETCH(int, status);
    QFETCH(bool, kept);
    // Two queued reports of other sessions around the one that is answered.
    const auto entry = [](const QString& sid, qint64 epoch) {
        return QJsonObject { { u"sid"_s, sid },
            { u"body"_s,
                QJsonObject { { u"member_token"_s, *AppConfig::protectToDp1(kMemberToken, u"t"_s) },
                    { u"epoch"_s, epoch }, { u"status"_s, u"aborted"_s }, { u"players"_s, QJsonArray() } } } };
    };
    QVERIFY(testenv::writeFile(outboxPath(),
        QJsonDocument(QJsonArray { entry(u"777"_s, kEpoch), entry(u"777"_s, kEpoch + 1) })
            .toJson(QJsonDocument::Compact)));
    QVERIFY(m_hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, kReportPath },
        { u"status"_s, status ? status : 503 }, { u"count"_s, 2 } }));

    auto session = makeSession();
    StatsUploader uploader(status ? m_hub->base() : HubWorld::deadBase());
    MatchReporter r(session.get(), &uploader);
    r.drainOutbox();
    if (kept) {
        if (status)
            QTRY_COMPARE_WITH_TIMEOUT(reportsReceived(*m_hub).size(), 2, kHubWaitMs);
        QTest::qWait(500);
        QCOMPARE(readOutbox(outboxPath()).size(), 2);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(readOutbox(outboxPath()).size(), 0, kHubWaitMs);
    }
}

void TestMatchReporter::outboxKeepsTheNewest20()
{
    QJsonArray old;
    for (int i = 0; i < MatchReporter::kOutboxLimit; ++i)
        old.append(QJsonObject { { u"sid"_s, u"old-%1"_s.arg(i) }, { u"body"_s, QJsonObject { { u"epoch"_s, i } } } });
    QVERIFY(testenv::writeFile(outboxPath(), QJsonDocument(old).toJson(QJsonDocument::Compact)));

    auto session = makeSession();
    StatsUploader uploader(HubWorld::deadBase());
    MatchReporter r(session.get(), &uploader);
    r.beginMatch();
    QVERIFY(reportOnce(r, false));
    const QJsonArray box = readOutbox(outboxPath());
    QCOMPARE(box.size(), 20);
    QCOMPARE(box.first()[u"sid"_s].toString(), u"old-1"_s);
    QCOMPARE(box.last()[u"sid"_s].toString(), u"777"_s);
}

void TestMatchReporter::corruptOutboxReadsEmpty()
{
    QVERIFY(testenv::writeFile(outboxPath(), "[{\"sid\":\"777\",\"bo"));
    auto session = makeSession();
    StatsUploader uploader(HubWorld::deadBase());
    MatchReporter r(session.get(), &uploader);
    r.drainOutbox(); // nothing to send, nothing breaks
    r.beginMatch();
    QVERIFY(reportOnce(r, false));
    QCOMPARE(readOutbox(outboxPath()).size(), 1);
}

// The child side of the kill test: queues one report per match against a
// hub that is down, printing the number queued after each, until killed.
static int outboxWriter()
{
    QStandardPaths::setTestModeEnabled(true);
    auto session = makeSession();
    StatsUploader uploader(HubWorld::deadBase());
    MatchReporter r(session.get(), &uploader);
    for (int i = 1; i <= 100000; ++i) {
        session->matchEpoch = i;
        QSignalSpy spy(&r, &MatchReporter::reported);
        r.beginMatch();
        r.report(false);
        if (!spy.wait(kHubWaitMs))
            return 1;
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
    return 0;
}

void TestMatchReporter::killDuringWritesLosesAndDoublesNothing()
{
    // Kill the writer at varied points of its rewrites; the file must always
    // hold a whole array of the last queued reports, each once, in order.
    for (int round = 0; round < 5; ++round) {
        QFile::remove(outboxPath());
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ u"--outbox-writer"_s });
        child.start();
        QVERIFY(child.waitForStarted());
        int acknowledged = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
                for (const QByteArray& l : lines) {
                    if (!l.trimmed().isEmpty())
                        acknowledged = l.trimmed().toInt();
                }
                return acknowledged >= 25 + round * 7;
            },
            kHubWaitMs));
        QTest::qWait(round * 3);
        child.kill();
        QVERIFY(child.waitForFinished());
        for (const QByteArray& l : child.readAllStandardOutput().split('\n')) {
            if (!l.trimmed().isEmpty())
                acknowledged = l.trimmed().toInt();
        }

        const QByteArray raw = testenv::readFile(outboxPath());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isArray(), raw.left(200).constData());
        const QJsonArray box = doc.array();
        QCOMPARE(box.size(), 20);
        const qint64 newest = box.last()[u"body"_s][u"epoch"_s].toInteger();
        // The last acknowledged report is there; at most one more got in.
        QVERIFY2(
            newest == acknowledged || newest == acknowledged + 1, qPrintable(u"%1 %2"_s.arg(newest).arg(acknowledged)));
        for (int i = 0; i < box.size(); ++i)
            QCOMPARE(box.at(i)[u"body"_s][u"epoch"_s].toInteger(), newest - 19 + i);
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--outbox-writer") == 0)
        return outboxWriter();
    TestMatchReporter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MatchReporter.moc"
