// Hosted matches end to end: the stand-in game server gets the collector's
// log address on its command line and sends a log in the form a Counter-
// Strike server writes it (match.log and logs/: maps changed before their
// end, warm-ups and restarts, deaths by the world, plugin lines and chat that
// quotes event lines), and each match is parsed, reported once to the dev hub
// with the figures of the game's scoreboard and shown in the statistics
// window; a game that ends before its map does is reported as not finished;
// with the hub away, the report waits in the outbox and the next run sends it.
#include "FakeGameServerProcess.h"
#include "StatsWorld.h"

#include "stats/MatchLogCollector.h"
#include "stats/MatchLogParser.h"
#include "stats/MatchReporter.h"
#include "stats/MatchStatsController.h"
#include "stats/StatsWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace statsworld;

namespace {

const QString kLogs = testenv::sourceDir() + u"/tests/stats/"_s;
const QString kScript = kLogs + u"match.log"_s;
// The game ends in the last round of match.log's de_dust2, when the host has
// just died: its first 87 lines.
constexpr int kLinesBeforeTheEnd = 87;

// How many of the lines the collector passes on, to know when all arrived.
int eventsIn(const QList<QByteArray>& lines)
{
    return int(std::count_if(lines.begin(), lines.end(),
        [](const QByteArray& l) { return MatchLogParser::parse(QString::fromUtf8(l)).type != MatchEvent::Unparsed; }));
}

int eventsIn(const QString& script)
{
    return eventsIn(testenv::readFile(script).split('\n'));
}

QJsonArray readOutbox(const QString& path)
{
    return QJsonDocument::fromJson(testenv::readFile(path)).array();
}

} // namespace

class TestMatchStatsE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void hostedMatchIsReportedAndShown_data();
    void hostedMatchIsReportedAndShown();
    void gameEndingBeforeTheMapIsNotFinished();
    void reportWaitsWhileTheHubIsDown();

private:
    QString outboxPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/stats_outbox.json"_s;
    }
    // Starts the stand-in server as a hosted launch would: the host arguments
    // with the controller's log address appended.
    bool launch(FakeGameServerProcess& server, MatchStatsController& controller, const QString& form,
        const QString& script = kScript);

    std::unique_ptr<HubWorld> m_hub;
    QString m_token;
};

void TestMatchStatsE2E::initTestCase()
{
    testenv::isolateUserFolders();
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(testui::applyLook());
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void TestMatchStatsE2E::init()
{
    m_hub->reset();
    // A reset forgets every sign-in.
    m_token = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!m_token.isEmpty());
    QVERIFY(seedSession(*m_hub));
    QFile::remove(outboxPath());
}

bool TestMatchStatsE2E::launch(
    FakeGameServerProcess& server, MatchStatsController& controller, const QString& form, const QString& script)
{
    controller.onMatchStarting();
    QStringList args { u"-game"_s, u"cstrike"_s, u"+maxplayers"_s, u"8"_s, u"+map"_s, u"de_dust2"_s };
    controller.injectLogAddress(&args);
    if (!args.contains(u"+logaddress"_s))
        return false;
    args << u"--log-form"_s << form << u"--log-script"_s << script;
    return server.start(args);
}

void TestMatchStatsE2E::hostedMatchIsReportedAndShown_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("map"); // of the session's match on the hub
    QTest::addColumn<QString>("score"); // CT:T
    QTest::addColumn<bool>("won"); // by the host's team
    // name|vip|team|kills|deaths|tk|bot, in the report's order: the game's
    // scoreboard at the end of the map (kills of enemies apart from team kills).
    QTest::addColumn<QStringList>("players");

    // cs_italy changed before its end; on de_dust2 a restart once everyone is
    // in, a world death, chat that quotes a kill, a visitor without a team.
    const QStringList dust2 { u"Kal|loopback|ct|1|1|0|0"_s, u"小明|10.126.0.2|t|1|2|0|0"_s,
        u"<<Lao>> 'Q'|10.126.0.3|ct|2|1|0|0"_s, u"Vladimir||t|1|3|0|1"_s, u"路人|10.126.0.5|ct|0|0|0|0"_s };
    QTest::newRow("HL header") << kScript << u"hl"_s << u"de_dust2"_s << u"2:1"_s << true << dust2;
    QTest::newRow("out-of-band log") << kScript << u"log"_s << u"de_dust2"_s << u"2:1"_s << true << dust2;
    QTest::newRow("out-of-band log with zero byte")
        << kScript << u"log0"_s << u"de_dust2"_s << u"2:1"_s << true << dust2;
    // A warm-up after the game commenced, live on three restarts, the time
    // limit in the middle of a round; metamod, rcon, mp_logdetail and stats
    // plugin lines; deaths by the world; team chat that quotes a kill.
    QTest::newRow("live after a warm-up, time limit")
        << kLogs + u"logs/live-after-warmup.log"_s << u"log0"_s << u"de_dust2"_s << u"2:1"_s << true
        << QStringList { u"Kal|loopback|ct|1|2|0|0"_s, u"[CN]狙神|10.126.0.4|t|2|2|0|0"_s, u"Vladimir||t|2|2|0|1"_s,
               u"Quincy||ct|2|2|0|1"_s };
    // de_dust2 changed by rcon in its second round; de_vertigo won at the win
    // limit, with falls into trigger_hurt, a team kill and chat that quotes a
    // death by the world.
    QTest::newRow("changed map, then win limit")
        << kLogs + u"logs/changelevel-then-winlimit.log"_s << u"log0"_s << u"de_vertigo"_s << u"1:2"_s << false
        << QStringList { u"Kal|loopback|ct|2|2|1|0"_s, u"Mr.白|10.126.0.6|t|2|1|0|0"_s, u"Quincy||ct|0|2|0|1"_s,
               u"Pavel||t|0|2|0|1"_s };
}

void TestMatchStatsE2E::hostedMatchIsReportedAndShown()
{
    QFETCH(QString, script);
    QFETCH(QString, form);
    QFETCH(QString, map);
    QFETCH(QString, score);
    QFETCH(bool, won);
    QFETCH(QStringList, players);
    QVERIFY(seedSession(*m_hub, kEpoch, map));
    auto session = makeSession();
    MatchStatsController controller(session.get(), m_hub->base());
    QSignalSpy reported(&controller, &MatchStatsController::matchReported);
    QSignalSpy events(controller.collector(), &MatchLogCollector::eventReceived);

    FakeGameServerProcess server;
    QVERIFY2(launch(server, controller, form, script), qPrintable(server.errorText()));
    QVERIFY(reported.wait(kHubWaitMs));
    QCOMPARE(reported.first(), (QList<QVariant> { true, true }));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), eventsIn(script), kHubWaitMs);

    // Once, when the scores closed the map that was played out (not at a
    // restart's scores, not at either map change), with only that map's play
    // after its last restart.
    const QJsonArray sent = reportsReceived(*m_hub);
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = sent.at(0).toObject();
    QCOMPARE(body[u"status"_s].toString(), u"complete"_s);
    QCOMPARE(body[u"epoch"_s].toInteger(), kEpoch);
    QCOMPARE(u"%1:%2"_s.arg(body[u"score_ct"_s].toInt()).arg(body[u"score_t"_s].toInt()), score);
    QCOMPARE(body[u"has_bot"_s].toBool(), true);
    QStringList seen;
    for (const QJsonValue& p : body[u"players"_s].toArray()) {
        seen << QStringList { p[u"name"_s].toString(), p[u"vip"_s].toString(), p[u"team"_s].toString(),
            QString::number(p[u"kills"_s].toInt()), QString::number(p[u"deaths"_s].toInt()),
            QString::number(p[u"tk"_s].toInt()), QString::number(p[u"bot"_s].toBool()) }
                    .join(u'|');
    }
    QCOMPARE(seen, players);

    // The game ends: the collector stops, and nothing is reported twice.
    controller.onMatchAborted();
    controller.onLeavingSession();
    QTest::qWait(300);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reportsReceived(*m_hub).size(), 1);
    QVERIFY(!QFile::exists(outboxPath()));
    server.stop();

    // The hub counts it for the host, and the window shows it.
    const QStringList host = players.first().split(u'|');
    StatsWindow window(m_hub->base(), m_token, u"演示玩家"_s);
    window.resize(560, 620);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, kHubWaitMs);
    const QString row
        = u"[%1·练习] %2 %3  杀%4 亡%5   "_s.arg(won ? u"赢"_s : u"输"_s, map, score, host.at(3), host.at(4));
    QVERIFY2(list->item(0)->text().startsWith(row), qPrintable(list->item(0)->text()));
    auto* stack = window.findChild<QStackedWidget*>();
    QList<QLabel*> labels = stack->widget(0)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    labels += qobject_cast<QScrollArea*>(stack->widget(1))->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    const QString summary = won ? u"打了 3 局 · 赢 2 · 输 1"_s : u"打了 3 局 · 赢 1 · 输 2"_s;
    QVERIFY2(labels.at(0)->text().startsWith(summary), qPrintable(labels.at(0)->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!labels.at(2)->isHidden(), kHubWaitMs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString shots = qEnvironmentVariable("KESTAL_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(shots);
    QVERIFY(window.grab().save(shots + u"/stats-window-list.png"_s));

    emit list->itemClicked(list->item(0));
    QTRY_VERIFY_WITH_TIMEOUT(labels.at(3)->text().startsWith(u"[练习局] %1  %2   "_s.arg(map, score)), kHubWaitMs);
    QString detail;
    for (int i = 0; i < players.size(); ++i) {
        const QStringList p = players.at(i).split(u'|');
        detail += u"%1. %2（%3队）  杀%4 亡%5 误伤%6%7\n"_s.arg(QString::number(i + 1), p.at(0),
            p.at(2) == u"t"_s ? u"T"_s : u"CT"_s, p.at(3), p.at(4), p.at(5), i == 0 ? u" · 房主"_s : QString());
    }
    QCOMPARE(labels.at(4)->text(), detail);
    QVERIFY(window.grab().save(shots + u"/stats-window-detail.png"_s));
}

void TestMatchStatsE2E::gameEndingBeforeTheMapIsNotFinished()
{
    // The game ends in the last round: after the restart's scores, before
    // the scores that would end the map.
    QTemporaryDir dir;
    const QString cut = dir.filePath(u"cut.log"_s);
    const QList<QByteArray> lines = testenv::readFile(kScript).split('\n').mid(0, kLinesBeforeTheEnd);
    QVERIFY(testenv::writeFile(cut, lines.join('\n') + '\n'));

    auto session = makeSession();
    MatchStatsController controller(session.get(), m_hub->base());
    QSignalSpy reported(&controller, &MatchStatsController::matchReported);
    QSignalSpy events(controller.collector(), &MatchLogCollector::eventReceived);
    FakeGameServerProcess server;
    QVERIFY2(launch(server, controller, u"log0"_s, cut), qPrintable(server.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), eventsIn(lines), kHubWaitMs);
    // A report would have been made as its event arrived.
    QVERIFY(!controller.reporter()->isReported());

    server.stop();
    controller.onMatchAborted();
    QVERIFY(reported.wait(kHubWaitMs));
    const QJsonArray sent = reportsReceived(*m_hub);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0)[u"status"_s].toString(), u"aborted"_s);

    // Neither a win nor a loss.
    StatsWindow window(m_hub->base(), m_token, u"演示玩家"_s);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, kHubWaitMs);
    QVERIFY2(
        list->item(0)->text().startsWith(u"[没打完·练习] de_dust2  杀1 亡1   "_s), qPrintable(list->item(0)->text()));
    auto* summary
        = window.findChild<QStackedWidget*>()->widget(0)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).at(0);
    QVERIFY2(summary->text().startsWith(u"打了 3 局 · 赢 1 · 输 1"_s), qPrintable(summary->text()));
}

void TestMatchStatsE2E::reportWaitsWhileTheHubIsDown()
{
    {
        // The hub refuses through the whole match; the game then ends.
        QVERIFY(m_hub->knob(
            { { u"action"_s, u"fail"_s }, { u"path"_s, kReportPath }, { u"status"_s, 503 }, { u"count"_s, -1 } }));
        auto session = makeSession();
        MatchStatsController controller(session.get(), m_hub->base());
        QSignalSpy reported(&controller, &MatchStatsController::matchReported);
        FakeGameServerProcess server;
        QVERIFY2(launch(server, controller, u"log0"_s), qPrintable(server.errorText()));
        QVERIFY(reported.wait(kHubWaitMs));
        QCOMPARE(reported.first(), (QList<QVariant> { false, true }));
        controller.onMatchAborted();
        server.stop();
    }
    // Kept once, however often the refusing hub was asked (the run's own
    // drain may have tried it too).
    QCOMPARE(readOutbox(outboxPath()).size(), 1);
    QVERIFY(reportsReceived(*m_hub).size() >= 1);

    // Next run, hub back: the drain (30 s after start, scaled for the test)
    // sends it once and empties the outbox.
    m_hub->reset();
    QVERIFY(seedSession(*m_hub));
    auto session = makeSession();
    session->creds = SessionCredentials(); // a launcher just started, in no session
    MatchStatsController controller(session.get(), m_hub->base());
    QSignalSpy reported(&controller, &MatchStatsController::matchReported);
    QTRY_COMPARE_WITH_TIMEOUT(readOutbox(outboxPath()).size(), 0, kHubWaitMs);
    const QJsonArray sent = reportsReceived(*m_hub);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0)[u"member_token"_s].toString(), kMemberToken);
    QCOMPARE(sent.at(0)[u"score_ct"_s].toInt(), 2);
    QCOMPARE(reported.size(), 0); // re-sends say nothing
}

QTEST_MAIN(TestMatchStatsE2E)
#include "tst_MatchStatsE2E.moc"
