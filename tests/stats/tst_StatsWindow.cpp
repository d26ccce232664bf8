// The statistics window: its texts from the three replies, and its requests
// against the dev hub.
#include "../hub/HubWorld.h"

#include "stats/StatsWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

struct Parts {
    QLabel* summary;
    QLabel* milestone;
    QLabel* board;
    QListWidget* list;
    QLabel* header;
    QLabel* body;
    QStackedWidget* stack;
};

Parts parts(StatsWindow& w)
{
    auto* stack = w.findChild<QStackedWidget*>();
    const auto list = stack->widget(0)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    const auto detail
        = qobject_cast<QScrollArea*>(stack->widget(1))->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return { list.at(0), list.at(1), list.at(2), w.findChild<QListWidget*>(), detail.at(0), detail.at(1), stack };
}

QStringList items(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class TestStatsWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void summaryAndRecent_data();
    void summaryAndRecent();
    void milestones_data();
    void milestones();
    void leaderboard();
    void detail();

    void loadsFromTheHub();
    void detailClicks();
    void failures_data();
    void failures();

private:
    std::unique_ptr<HubWorld> m_hub;
    QString m_token;
};

void TestStatsWindow::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(testui::applyLook());
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void TestStatsWindow::init()
{
    m_hub->reset();
    // A reset forgets every sign-in.
    m_token = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!m_token.isEmpty());
}

void TestStatsWindow::summaryAndRecent_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("draws do not count") << QByteArray(
        R"({"matches":6,"wins":3,"losses":1,"kills":40,"deaths":30,"recent":[]})")
                                        << u"打了 6 局 · 赢 3 · 输 1（赢的比例 75%） · 杀敌 40 · 阵亡 30"_s
                                        << QStringList { u"最近没有对局记录"_s };
    QTest::newRow("a third") << QByteArray(R"({"matches":3,"wins":1,"losses":2,"kills":1,"deaths":2})")
                             << u"打了 3 局 · 赢 1 · 输 2（赢的比例 33%） · 杀敌 1 · 阵亡 2"_s
                             << QStringList { u"最近没有对局记录"_s };
    QTest::newRow("none decided, 0 matches but recent rows")
        << QByteArray(R"({"matches":0,"recent":[
            {"id":5,"status":"running","team":"ct","winner":"ct","map":"de_nuke","score_ct":3,"score_t":1,
             "kills":2,"deaths":1,"created_at":"2026-12-14T09:05:00"},
            {"id":6,"status":"complete","is_practice":1,"team":"t","winner":"t","map":"","score_ct":9,"score_t":16,
             "kills":20,"deaths":4,"created_at":"yesterday"},
            {"id":7,"status":"complete","team":"t","winner":"draw","map":"%1 %2","score_ct":8,"score_t":8,
             "kills":1,"deaths":1},
            {"id":8,"status":"complete","team":"t","winner":"ct","map":"de_dust2","score_ct":16,"score_t":2,
             "kills":"x","deaths":1.5}]})")
        << u"打了 0 局 · 赢 0 · 输 0 · 杀敌 0 · 阵亡 0"_s
        << QStringList { u"[没打完] de_nuke  杀2 亡1   12月14日 09:05"_s, u"[赢·练习] 对局 9:16  杀20 亡4   "_s,
               u"[平] %1 %2 8:8  杀1 亡1   "_s, u"[输] de_dust2 16:2  杀0 亡0   "_s };
    QTest::newRow("never played") << QByteArray(R"({"matches":0,"recent":[]})") << u"还没打过一局，开一局试试"_s
                                  << QStringList();
}

void TestStatsWindow::summaryAndRecent()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, summary);
    QFETCH(QStringList, rows);
    StatsWindow w(HubWorld::deadBase(), QString(), u"Kal"_s);
    const Parts p = parts(w);
    w.renderMe(QJsonDocument::fromJson(reply).object());
    QCOMPARE(p.summary->text(), summary);
    QCOMPARE(items(p.list), rows);
    // The placeholder row carries no match: a click on it opens nothing.
    if (rows == QStringList { u"最近没有对局记录"_s }) {
        emit p.list->itemClicked(p.list->item(0));
        QCOMPARE(p.stack->currentIndex(), 0);
        QCOMPARE(p.header->text(), QString());
    }
}

void TestStatsWindow::milestones_data()
{
    QTest::addColumn<int>("played");
    QTest::addColumn<int>("kills");
    QTest::addColumn<QByteArray>("rank");
    QTest::addColumn<QString>("text");
    QTest::newRow("first steps") << 7 << 0 << QByteArray("{}")
                                 << u"距「常来玩」还差 3 局  ·  距「百杀开胃菜」还差 100 杀"_s;
    QTest::newRow("500 exactly") << 500 << 4999 << QByteArray("{}")
                                 << u"「五百场传奇」已达成 ✓  ·  距「五千杀神话」还差 1 杀"_s;
    QTest::newRow("all done") << 600 << 5000 << QByteArray("{}")
                              << u"「五百场传奇」已达成 ✓  ·  「五千杀神话」已达成 ✓"_s;
    QTest::newRow("rank") << 12 << 0 << QByteArray(R"({"name":"下士","next":"中士","next_at":30})")
                          << u"军衔：下士 · 距「中士」还差 18 局"_s;
    QTest::newRow("rank passed") << 40 << 0 << QByteArray(R"({"name":"下士","next":"中士","next_at":30})")
                                 << u"军衔：下士 · 距「中士」还差 0 局"_s;
    QTest::newRow("top rank") << 900 << 0 << QByteArray(R"({"name":"上尉","next":""})")
                              << u"军衔：上尉（已是最高档）"_s;
}

void TestStatsWindow::milestones()
{
    QFETCH(int, played);
    QFETCH(int, kills);
    QFETCH(QByteArray, rank);
    QFETCH(QString, text);
    StatsWindow w(HubWorld::deadBase(), QString(), u"Kal"_s);
    w.renderMilestone(played, kills, QJsonDocument::fromJson(rank).object());
    QCOMPARE(parts(w).milestone->text(), text);
}

void TestStatsWindow::leaderboard()
{
    StatsWindow w(HubWorld::deadBase(), QString(), u"Kal"_s);
    const Parts p = parts(w);
    w.renderLeaderboard({});
    QVERIFY(p.board->isHidden());
    w.renderLeaderboard(QJsonDocument::fromJson(R"([{"rank_name":"列兵","name":"<b>bob</b>","played":4,"wins":3,
        "kills":50},{"rank_name":"新兵","name":"小明","played":1,"wins":0,"kills":2}])")
                            .array());
    QVERIFY(!p.board->isHidden());
    QCOMPARE(p.board->textFormat(), Qt::PlainText);
    QCOMPARE(
        p.board->text(), u"好友榜 · 谁在前面\n1. [列兵] <b>bob</b> · 4场3胜 · 50杀\n2. [新兵] 小明 · 1场0胜 · 2杀"_s);
}

void TestStatsWindow::detail()
{
    StatsWindow w(HubWorld::deadBase(), QString(), u"Kal"_s);
    const Parts p = parts(w);
    w.renderDetail(json(R"({"status":"complete","is_practice":1,"map":"de_dust2","score_ct":16,"score_t":12,
        "created_at":"2026-12-14T20:30:00","players":[
        {"raw_name":"Kal","team":"ct","kills":21,"deaths":14,"tk":1,"is_host":1},
        {"raw_name":"BOT Ace","team":"t","kills":19,"deaths":8,"tk":0,"is_host":0}]})"));
    QCOMPARE(p.header->text(), u"[练习局] de_dust2  16:12   12月14日 20:30"_s);
    QCOMPARE(p.body->text(), u"1. Kal（CT队）  杀21 亡14 误伤1 · 房主\n2. BOT Ace（T队）  杀19 亡8 误伤0\n"_s);
    QCOMPARE(p.body->textFormat(), Qt::PlainText);

    w.renderDetail(json(R"({"status":"aborted","map":"","players":[]})"));
    QCOMPARE(p.header->text(), u"对局  没打完   "_s);
    QCOMPARE(p.body->text(), u"这局没有玩家数据"_s);
}

void TestStatsWindow::loadsFromTheHub()
{
    StatsWindow w(m_hub->base(), m_token, u"演示玩家"_s);
    const Parts p = parts(w);
    QCOMPARE(w.objectName(), u"statsWindow"_s);
    QCOMPARE(w.windowTitle(), u"演示玩家 的战绩"_s);
    QCOMPARE(p.summary->text(), u"正在拿战绩…"_s);
    // The seeded record of demo: two matches, one of them practice.
    QTRY_COMPARE_WITH_TIMEOUT(p.list->count(), 2, kHubWaitMs);
    QVERIFY(p.summary->text().startsWith(u"打了 2 局 · 赢 1 · 输 1（赢的比例 50%）"_s));
    QVERIFY(p.milestone->text().startsWith(u"军衔："_s));
    QTRY_VERIFY_WITH_TIMEOUT(!p.board->isHidden(), kHubWaitMs);
    QVERIFY(p.board->text().startsWith(u"好友榜 · 谁在前面\n1. "_s));
    const QJsonObject request = m_hub->last(u"/api/stats/me"_s);
    QCOMPARE(request[u"headers"_s][u"authorization"_s].toString(), u"Bearer "_s + m_token);
}

void TestStatsWindow::detailClicks()
{
    StatsWindow w(m_hub->base(), m_token, u"演示玩家"_s);
    const Parts p = parts(w);
    QTRY_COMPARE_WITH_TIMEOUT(p.list->count(), 2, kHubWaitMs);
    const int first = p.list->item(0)->data(Qt::UserRole).toInt();
    const int second = p.list->item(1)->data(Qt::UserRole).toInt();
    QVERIFY(first > 0 && second > 0);

    // A slow answer: a second click meanwhile changes nothing.
    QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/stats/matches/*"_s }, { u"ms"_s, 800 } }));
    emit p.list->itemClicked(p.list->item(0));
    QCOMPARE(p.stack->currentIndex(), 1);
    QCOMPARE(p.header->text(), u"正在拿这局的详情…"_s);
    emit p.list->itemClicked(p.list->item(1));
    QTRY_VERIFY_WITH_TIMEOUT(p.header->text() != u"正在拿这局的详情…"_s, kHubWaitMs);
    QCOMPARE(m_hub->requests(u"/api/stats/matches/%1"_s.arg(second)).size(), 0);
    QVERIFY(p.header->text().startsWith(u"[练习局] de_inferno  9:16   "_s));
    QVERIFY(p.body->text().contains(u"BOT Kane（T队）"_s));

    // Back to the list; then the other match loads.
    w.findChild<QPushButton*>()->click();
    QCOMPARE(p.stack->currentIndex(), 0);
    emit p.list->itemActivated(p.list->item(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(u"/api/stats/matches/%1"_s.arg(second)).size(), 1, kHubWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(p.header->text().startsWith(u"de_dust2  16:12   "_s), kHubWaitMs);
    QVERIFY(p.body->text().endsWith(u"（T队）  杀12 亡20 误伤0\n"_s));
}

void TestStatsWindow::failures_data()
{
    QTest::addColumn<int>("status"); // 0: no hub
    QTest::addColumn<QString>("summary");
    QTest::newRow("no hub") << 0 << u"暂时拿不到战绩，稍后再试"_s;
    QTest::newRow("401") << 401 << u"登录已过期，重新登录后再看"_s;
    QTest::newRow("500") << 500 << u"暂时拿不到战绩，稍后再试"_s;
    QTest::newRow("200, not an object") << 200 << u"暂时拿不到战绩，稍后再试"_s;
}

void TestStatsWindow::failures()
{
    QFETCH(int, status);
    QFETCH(QString, summary);
    if (status) {
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/stats/me"_s }, { u"status"_s, status },
            { u"body"_s, u"[1,2]"_s } }));
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/stats/leaderboard"_s },
            { u"status"_s, status }, { u"body"_s, u"[1,2]"_s } }));
    }
    StatsWindow w(status ? m_hub->base() : HubWorld::deadBase(), m_token, u"Kal"_s);
    const Parts p = parts(w);
    QTRY_COMPARE_WITH_TIMEOUT(p.summary->text(), summary, kHubWaitMs);
    QCOMPARE(p.list->count(), 0);
    QVERIFY(p.board->isHidden());

    // A detail that fails says so on the detail page.
    auto* item = new QListWidgetItem(u"x"_s, p.list);
    item->setData(Qt::UserRole, 999999);
    emit p.list->itemClicked(item);
    QTRY_COMPARE_WITH_TIMEOUT(p.header->text(), u"暂时拿不到详情，稍后再试"_s, kHubWaitMs);
}

QTEST_MAIN(TestStatsWindow)
#include "tst_StatsWindow.moc"
