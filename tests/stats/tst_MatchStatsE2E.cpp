// A hosted match end to end: the stand-in game server gets the collector's
// log address on its command line, sends its log (match.log: a Counter-
// Strike server's log of a map changed before its end, an admin's restart
// and a map played to its end), and the match is parsed, reported once to the
// dev hub and shown in the statistics window; a game that ends before its map
// does is reported as not finished; with the hub away, the report waits in
// the outbox and the next run sends it.
#include "FakeGameServerProcess.h"
#include "StatsWorld.h"

#include "stats/MatchLogCollector.h"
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

using namespace Qt::StringLiterals;
using namespace statsworld;

namespace {

const QString kScript = testenv::sourceDir() + u"/tests/stats/match.log"_s;
constexpr int kScriptEvents = 57; // the lines of match.log that parse
// The game ends in the last round of de_dust2: its first 83 lines, 50 events.
constexpr int kLinesBeforeTheEnd = 83;
constexpr int kEventsBeforeTheEnd = 50;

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
    QTest::addColumn<QString>("form");
    QTest::newRow("HL header") << u"hl"_s;
    QTest::newRow("out-of-band log") << u"log"_s;
    QTest::newRow("out-of-band log with zero byte") << u"log0"_s;
}

void TestMatchStatsE2E::hostedMatchIsReportedAndShown()
{
    QFETCH(QString, form);
    auto session = makeSession();
    MatchStatsController controller(session.get(), m_hub->base());
    QSignalSpy reported(&controller, &MatchStatsController::matchReported);
    QSignalSpy events(controller.collector(), &MatchLogCollector::eventReceived);

    FakeGameServerProcess server;
    QVERIFY2(launch(server, controller, form), qPrintable(server.errorText()));
    QVERIFY(reported.wait(kHubWaitMs));
    QCOMPARE(reported.first(), (QList<QVariant> { true, true }));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), kScriptEvents, kHubWaitMs);

    // Once, when the scores closed de_dust2 (not at the restart's scores,
    // not at either map change), with what happened before it on both maps.
    const QJsonArray sent = reportsReceived(*m_hub);
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = sent.at(0).toObject();
    QCOMPARE(body[u"status"_s].toString(), u"complete"_s);
    QCOMPARE(body[u"epoch"_s].toInteger(), kEpoch);
    QCOMPARE(body[u"score_ct"_s].toInt(), 2);
    QCOMPARE(body[u"score_t"_s].toInt(), 1);
    QCOMPARE(body[u"has_bot"_s].toBool(), true);
    const QJsonArray players = body[u"players"_s].toArray();
    const auto describe = [](const QJsonValue& p) {
        return u"%1|%2|%3|%4|%5|%6"_s.arg(p[u"name"_s].toString(), p[u"vip"_s].toString(), p[u"team"_s].toString(),
            QString::number(p[u"kills"_s].toInt()), QString::number(p[u"deaths"_s].toInt()),
            QString::number(p[u"bot"_s].toBool()));
    };
    QStringList seen;
    for (const QJsonValue& p : players)
        seen << describe(p);
    // The visitor who never picked a team is reported as the system reports
    // a player without a team.
    QCOMPARE(seen,
        (QStringList { u"Kal|loopback|ct|2|2|0"_s, u"小明|10.126.0.2|t|1|3|0"_s, u"路人|10.126.0.5|ct|0|0|0"_s,
            u"<<Lao>> \"Q\"|10.126.0.3|ct|2|1|0"_s, u"Vladimir||t|1|3|1"_s }));

    // The game ends: the collector stops, and nothing is reported twice.
    controller.onMatchAborted();
    controller.onLeavingSession();
    QTest::qWait(300);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reportsReceived(*m_hub).size(), 1);
    QVERIFY(!QFile::exists(outboxPath()));
    server.stop();

    // The hub counts it for the host as a win, and the window shows it.
    StatsWindow window(m_hub->base(), m_token, u"演示玩家"_s);
    window.resize(560, 620);
    auto* list = window.findChild<QListWidget*>();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, kHubWaitMs);
    QVERIFY2(
        list->item(0)->text().startsWith(u"[赢·练习] de_dust2 2:1  杀2 亡2   "_s), qPrintable(list->item(0)->text()));
    auto* stack = window.findChild<QStackedWidget*>();
    QList<QLabel*> labels = stack->widget(0)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    labels += qobject_cast<QScrollArea*>(stack->widget(1))->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QVERIFY2(labels.at(0)->text().startsWith(u"打了 3 局 · 赢 2 · 输 1"_s), qPrintable(labels.at(0)->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!labels.at(2)->isHidden(), kHubWaitMs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString shots = qEnvironmentVariable("KESTAL_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(shots);
    QVERIFY(window.grab().save(shots + u"/stats-window-list.png"_s));

    emit list->itemClicked(list->item(0));
    QTRY_VERIFY_WITH_TIMEOUT(labels.at(3)->text().startsWith(u"[练习局] de_dust2  2:1   "_s), kHubWaitMs);
    QCOMPARE(labels.at(4)->text(),
        u"1. Kal（CT队）  杀2 亡2 误伤0 · 房主\n2. 小明（T队）  杀1 亡3 误伤0\n3. 路人（CT队）  杀0 亡0 误伤0\n"
        u"4. <<Lao>> \"Q\"（CT队）  杀2 亡1 误伤0\n5. Vladimir（T队）  杀1 亡3 误伤0\n"_s);
    QVERIFY(window.grab().save(shots + u"/stats-window-detail.png"_s));
}

void TestMatchStatsE2E::gameEndingBeforeTheMapIsNotFinished()
{
    // The game ends in the last round: after the restart's scores, before
    // the scores that would end the map.
    QTemporaryDir dir;
    const QString cut = dir.filePath(u"cut.log"_s);
    const QList<QByteArray> lines = testenv::readFile(kScript).split('\n');
    QVERIFY(testenv::writeFile(cut, lines.mid(0, kLinesBeforeTheEnd).join('\n') + '\n'));

    auto session = makeSession();
    MatchStatsController controller(session.get(), m_hub->base());
    QSignalSpy reported(&controller, &MatchStatsController::matchReported);
    QSignalSpy events(controller.collector(), &MatchLogCollector::eventReceived);
    FakeGameServerProcess server;
    QVERIFY2(launch(server, controller, u"log0"_s, cut), qPrintable(server.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), kEventsBeforeTheEnd, kHubWaitMs);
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
        list->item(0)->text().startsWith(u"[没打完·练习] de_dust2  杀2 亡2   "_s), qPrintable(list->item(0)->text()));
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
