// The leaderboard and achievement windows: each board and tab from the dev
// hub's own state, the replies' layout rules, hub failures and bad values,
// and late replies.
#include "ProfileTest.h"

#include "economy/AchievementPage.h"
#include "economy/RankPage.h"
#include "hub/HubRequest.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QJsonObject row(const QString& name, int v)
{
    return { { "name", name }, { "v", v }, { "played", v }, { "members", v % 7 }, { "wins", v }, { "kills", 2 * v },
        { "rank_name", u"黄金"_s } };
}

QJsonObject rows(int n, const QJsonObject& me = {})
{
    QJsonArray list;
    for (int i = 0; i < n; ++i)
        list.append(row(u"玩家%1"_s.arg(i + 1), 100 - i));
    QJsonObject reply { { "rows", list } };
    if (!me.isEmpty())
        reply.insert("me", me);
    return reply;
}

QStringList podium(QWidget* page)
{
    return { labelText(page, u"rankCard1"_s), labelText(page, u"rankCard2"_s), labelText(page, u"rankCard3"_s) };
}

QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

AchvItem achv(const QString& name, const QString& cat, bool done, const QString& type = {}, const QString& title = {})
{
    AchvItem item;
    item.name = name;
    item.desc = u"说明"_s;
    item.cat = cat;
    item.type = type;
    item.xp = 10;
    item.target = 5;
    item.value = 2;
    item.cycles = 3;
    item.title = title;
    item.done = done;
    return item;
}

} // namespace

class tst_RankPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void boardsFromHub();
    void boardLayout_data();
    void boardLayout();
    void boardSwitching();
    void rankFailures_data();
    void rankFailures();
    void lateBoardReplyDropped();
    void achievementsFromHub();
    void achievementLines();
    void achievementLevelLine();
    void achievementFailures();
    void screenshots();

private:
    std::unique_ptr<HubWorld> m_hub;
};

void tst_RankPages::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(testui::applyLook());
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_RankPages::cleanup()
{
    m_hub->reset();
}

// Every board reaches its own path with the Bearer token and fills the page
// from what the hub answers; a fresh account is on no board yet.
void tst_RankPages::boardsFromHub()
{
    const QString token = m_hub->signUp();
    QVERIFY(!token.isEmpty());
    RankPage page(m_hub->base());
    page.open(token);
    const struct {
        const char* path;
        const char* unranked;
    } boards[] = {
        { "/api/stats/leaderboard", "还没上榜，打完一局就进榜" },
        { "/api/gifts/leaderboard", "还没上榜，送出礼物就进榜" },
        { "/api/gifts/leaderboard", "还没上榜，收到礼物就进榜" },
        { "/api/clubs/leaderboard", "还没进战队，加入战队就能上榜" },
    };
    for (int b = 0; b < 4; ++b) {
        page.setBoard(b);
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(&page, u"mallBalance"_s), QString::fromUtf8(boards[b].unranked), kHubWaitMs);
        const QJsonObject sent = m_hub->last(QString::fromLatin1(boards[b].path));
        QCOMPARE(sent.value("headers").toObject().value("authorization").toString(), u"Bearer "_s + token);
        if (b == 1 || b == 2)
            QCOMPARE(sent.value("query").toString(), b == 1 ? u"kind=power"_s : u"kind=charm"_s);
        QVERIFY(!podium(&page).at(0).isEmpty());
    }
}

void tst_RankPages::boardLayout_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QStringList>("podium");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("own");

    QTest::newRow("two rows, no me") << 0 << rows(2)
                                     << QStringList { u"玩家1\n黄金\n胜100 · 杀200 · 100场"_s,
                                            u"玩家2\n黄金\n胜99 · 杀198 · 99场"_s, u"虚位以待"_s }
                                     << QStringList {} << u"登录后可看自己的排名"_s;
    QTest::newRow("five rows, ranked")
        << 0 << rows(5, { { "rank", 4 }, { "rank_name", u"白银"_s }, { "wins", 1 }, { "kills", 2 }, { "played", 3 } })
        << QStringList {}
        << QStringList { u"4. 玩家4（黄金）胜97 · 杀194 · 97场"_s, u"5. 玩家5（黄金）胜96 · 杀192 · 96场"_s }
        << u"我的排名：第4名 · 白银（胜1 杀2 3场）"_s;
    QTest::newRow("empty record board") << 0 << rows(0, { { "rank", 0 } })
                                        << QStringList { u"虚位以待"_s, u"虚位以待"_s, u"虚位以待"_s }
                                        << QStringList { u"还没有人上过榜，开一局就是第一名"_s }
                                        << u"还没上榜，打完一局就进榜"_s;
    QTest::newRow("wealth board") << 1 << rows(4, { { "rank", 2 }, { "v", 55 } })
                                  << QStringList { u"玩家1\n累计送出 100 钻"_s, u"玩家2\n累计送出 99 钻"_s,
                                         u"玩家3\n累计送出 98 钻"_s }
                                  << QStringList { u"4. 玩家4 · 累计送出 97 钻"_s }
                                  << u"我的排名：第2名 · 累计送出 55 钻"_s;
    QTest::newRow("charm board, empty") << 2 << rows(0, { { "rank", 3 }, { "v", 120 } })
                                        << QStringList { u"虚位以待"_s, u"虚位以待"_s, u"虚位以待"_s }
                                        << QStringList { u"还没人送过礼，送一份就是第一名"_s }
                                        << u"我的排名：第3名 · 累计收到 120 钻"_s;
    QJsonObject clubs = rows(3, { { "rank", 1 }, { "name", u"<b>夜猫</b>"_s }, { "played", 8 }, { "members", 4 } });
    QJsonArray clubRows = clubs.value("rows").toArray();
    clubRows.append(QJsonObject { { "name", u"老友队"_s }, { "played", 12 }, { "members", 5 } });
    clubs.insert("rows", clubRows);
    QTest::newRow("club board") << 3 << clubs << QStringList {} << QStringList { u"4. 老友队（12 场 · 5 人）"_s }
                                << u"我的战队：第1名 · <b>夜猫</b>（8 场 4 人）"_s;
    // Wrong types and values beyond int read as 0, never as a wrong number.
    QTest::newRow("bad values") << 1
                                << QJsonObject { { "rows",
                                                     QJsonArray { QJsonObject { { "name", 7 }, { "v", u"999"_s } },
                                                         QJsonObject { { "name", u"甲"_s }, { "v", 1e30 } },
                                                         QJsonObject { { "name", u"乙"_s }, { "v", 2.5 } }, u"x"_s } },
                                       { "me", QJsonObject { { "rank", u"1"_s }, { "v", 3 } } } }
                                << QStringList { u"\n累计送出 0 钻"_s, u"甲\n累计送出 0 钻"_s, u"乙\n累计送出 0 钻"_s }
                                << QStringList { u"4.  · 累计送出 0 钻"_s } << u"还没上榜，送出礼物就进榜"_s;
    QTest::newRow("rows not an array") << 0 << QJsonObject { { "rows", u"many"_s }, { "me", 5 } }
                                       << QStringList { u"虚位以待"_s, u"虚位以待"_s, u"虚位以待"_s }
                                       << QStringList { u"还没有人上过榜，开一局就是第一名"_s }
                                       << u"登录后可看自己的排名"_s;
}

void tst_RankPages::boardLayout()
{
    QFETCH(int, board);
    QFETCH(QJsonObject, reply);
    QFETCH(QStringList, podium);
    QFETCH(QStringList, list);
    QFETCH(QString, own);
    // A dead hub: the board switch's own request fails and only sets the hint.
    RankPage page(HubWorld::deadBase());
    page.setBoard(board);
    page.applyBoard(reply);
    if (!podium.isEmpty())
        QCOMPARE(::podium(&page), podium);
    QCOMPARE(listTexts(&page), list);
    QCOMPARE(labelText(&page, u"mallBalance"_s), own);
    // Names from other players stay text.
    for (const char* name : { "rankCard1", "rankCard2", "rankCard3", "mallBalance" })
        QCOMPARE(page.findChild<QLabel*>(QLatin1String(name))->textFormat(), Qt::PlainText);
}

// Only a real change of board asks the hub; the stats button lives on board 0.
void tst_RankPages::boardSwitching()
{
    RankPage page(m_hub->base());
    QSignalSpy stats(&page, &RankPage::statsRequested);
    page.open(QString());
    QVERIFY(waitRequests(*m_hub, u"/api/stats/leaderboard"_s, 1));
    QPushButton* mine = button(&page, u"我的战绩"_s);
    for (int ignored : { 4, -1, 0 })
        page.setBoard(ignored);
    QTest::qWait(300);
    QCOMPARE(m_hub->requests(u"/api/stats/leaderboard"_s).size(), 1);
    // Without a token the request goes out without the Bearer header.
    QVERIFY(!m_hub->last(u"/api/stats/leaderboard"_s).value("headers").toObject().contains("authorization"));

    mine->click();
    QCOMPARE(stats.size(), 1);
    QTest::mouseClick(button(&page, u"俱乐部"_s), Qt::LeftButton);
    QVERIFY(mine->isHidden());
    QCOMPARE(labelText(&page, u"memberCardName"_s), u"俱乐部活跃榜"_s);
    QCOMPARE(button(&page, u"俱乐部"_s)->objectName(), u"btnPrimary"_s);
    QCOMPARE(button(&page, u"战绩"_s)->objectName(), u"btnSecondary"_s);
    QTest::mouseClick(button(&page, u"战绩"_s), Qt::LeftButton);
    QVERIFY(!mine->isHidden());
    QVERIFY(waitRequests(*m_hub, u"/api/stats/leaderboard"_s, 2));
}

void tst_RankPages::rankFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("hint");
    QTest::newRow("server error") << 500 << QByteArray(R"({"detail":"x"})") << u"没取到榜单（500）"_s;
    QTest::newRow("not json") << 200 << QByteArray("<html>") << u"没取到榜单（200）"_s;
    QTest::newRow("json array") << 200 << QByteArray("[1,2]") << u"没取到榜单（200）"_s;
    QTest::newRow("no answer") << 0 << QByteArray() << u"暂时连不上服务器，稍后再试"_s;
    QTest::newRow("past the size cap") << 200 << QByteArray(R"({"rows":[]})") + QByteArray(hubreq::kMaxReplyBytes, ' ')
                                       << u"服务器返回的数据过大，无法加载"_s;
}

// A failed reply only sets the hint; what the last good reply showed stays.
void tst_RankPages::rankFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, hint);
    RankPage page(m_hub->base());
    page.open(m_hub->signUp());
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(&page, u"mallBalance"_s).isEmpty(), kHubWaitMs);
    const QStringList before = listTexts(&page) + podium(&page) << labelText(&page, u"mallBalance"_s);
    if (status == 0)
        // Held until the client's own 10 s limit gives up: no HTTP answer at all.
        QVERIFY(m_hub->knob({ { "path", "/api/stats/leaderboard" }, { "action", "hang" } }));
    else
        QVERIFY(m_hub->knob({ { "path", "/api/stats/leaderboard" }, { "action", "answer" }, { "status", status },
            { "body", QString::fromUtf8(body) }, { "contentType", "application/json" } }));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&page, u"giftHint"_s), hint, kHubWaitMs);
    QCOMPARE(listTexts(&page) + podium(&page) << labelText(&page, u"mallBalance"_s), before);
}

// Switching boards twice before the first answer applies only the second.
void tst_RankPages::lateBoardReplyDropped()
{
    RankPage page(m_hub->base());
    page.open(m_hub->signUp());
    QVERIFY(waitRequests(*m_hub, u"/api/stats/leaderboard"_s, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(&page, u"mallBalance"_s).isEmpty(), kHubWaitMs);
    QVERIFY(m_hub->knob({ { "path", "/api/gifts/leaderboard" }, { "action", "answer" }, { "status", 200 },
        { "body", QString::fromUtf8(QJsonDocument(rows(1, { { "rank", 1 }, { "v", 9 } })).toJson()) } }));
    QVERIFY(m_hub->knob({ { "path", "/api/gifts/leaderboard" }, { "action", "delay" }, { "ms", 800 } }));
    page.setBoard(1);
    page.setBoard(2);
    QVERIFY(waitRequests(*m_hub, u"/api/gifts/leaderboard"_s, 2));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&page, u"mallBalance"_s), u"还没上榜，收到礼物就进榜"_s, kHubWaitMs);
    QCOMPARE(labelText(&page, u"memberCardName"_s), u"魅力榜"_s);
    QTest::qWait(1500);
    QCOMPARE(labelText(&page, u"mallBalance"_s), u"还没上榜，收到礼物就进榜"_s);
}

// The hub's own catalogue: every tab filters it by category, in the hub's order.
void tst_RankPages::achievementsFromHub()
{
    const QString token = m_hub->signUp();
    QVERIFY(!token.isEmpty());
    AchievementPage page(m_hub->base());
    page.open(token);
    QTRY_VERIFY_WITH_TIMEOUT(labelText(&page, u"mallBalance"_s).startsWith(u"成就等级 1 · XP 0（再得 "_s), kHubWaitMs);
    QCOMPARE(m_hub->last(u"/api/achievements"_s).value("headers").toObject().value("authorization").toString(),
        u"Bearer "_s + token);
    const QStringList all = listTexts(&page);
    QVERIFY(all.size() > 3);
    QCOMPARE(all.last(), u"—— 已达成 0/%1 ——"_s.arg(all.size() - 1));
    auto* tabs = page.findChild<QTabWidget*>();
    int perTab = 0;
    for (int tab = 1; tab < 4; ++tab) {
        tabs->setCurrentIndex(tab);
        perTab += int(listTexts(&page).size()) - 1;
    }
    QCOMPARE(perTab, all.size() - 1);
    QCOMPARE(m_hub->requests(u"/api/achievements"_s).size(), 1);
}

void tst_RankPages::achievementLines()
{
    AchievementPage page(HubWorld::deadBase());
    page.applyAll(2, 40, 80,
        { achv(u"连胜"_s, u"game"_s, true, u"cycle"_s, u"常胜"_s), achv(u"初礼"_s, u"gift"_s, true),
            achv(u"老兵"_s, u"game"_s, false, QString(), u"隐藏"_s), achv(u"怪类"_s, u"Game"_s, false) });
    QCOMPARE(listTexts(&page),
        (QStringList { u"✓ 连胜 说明 · 已完成 3 次 · 称号「常胜」（+10 XP）"_s, u"✓ 初礼 说明 · 已达成（+10 XP）"_s,
            u"老兵 说明 · 2/5（+10 XP）"_s, u"怪类 说明 · 2/5（+10 XP）"_s, u"—— 已达成 2/4 ——"_s }));
    auto* tabs = page.findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);
    QCOMPARE(listTexts(&page).size(), 3);
    QCOMPARE(listTexts(&page).last(), u"—— 已达成 1/2 ——"_s);
    tabs->setCurrentIndex(3);
    QCOMPARE(listTexts(&page), QStringList { u"这一类还没有成就，敬请期待"_s });
    page.applyAll(1, 0, 100, {});
    for (int tab = 0; tab < 4; ++tab) {
        tabs->setCurrentIndex(tab);
        QCOMPARE(listTexts(&page), QStringList { u"这一类还没有成就，敬请期待"_s });
    }
}

void tst_RankPages::achievementLevelLine()
{
    AchievementPage page(HubWorld::deadBase());
    page.applyAll(0, 50, 50, {});
    QCOMPARE(labelText(&page, u"mallBalance"_s), u"成就等级 1 · XP 50（再得 1 XP 升到 2 级）"_s);
    page.applyAll(3, 2147483647, 5, {});
    QCOMPARE(labelText(&page, u"mallBalance"_s), u"成就等级 3 · XP 2147483647（再得 0 XP 升到 4 级）"_s);
}

void tst_RankPages::achievementFailures()
{
    AchievementPage page(m_hub->base());
    page.open(QString());
    QCOMPARE(labelText(&page, u"giftHint"_s), u"先登录看成就"_s);
    const QString token = m_hub->signUp();
    page.open(token);
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(&page, u"mallBalance"_s).isEmpty(), kHubWaitMs);
    const QStringList shown = listTexts(&page);
    QCOMPARE(m_hub->requests(u"/api/achievements"_s).size(), 1);

    QVERIFY(m_hub->knob({ { "path", "/api/achievements" }, { "action", "answer" }, { "status", 200 },
        { "body", "\"items\"" }, { "contentType", "application/json" } }));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&page, u"giftHint"_s), u"没取到成就（200）"_s, kHubWaitMs);
    QVERIFY(m_hub->knob({ { "path", "/api/achievements" }, { "action", "fail" }, { "status", 502 } }));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&page, u"giftHint"_s), u"没取到成就（502）"_s, kHubWaitMs);
    QVERIFY(m_hub->knob({ { "path", "/api/achievements" }, { "action", "hang" } }));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&page, u"giftHint"_s), u"暂时连不上服务器，稍后再试"_s, kHubWaitMs);
    QCOMPARE(listTexts(&page), shown);

    // Wrong types from the hub read as defaults, not as numbers it never sent.
    QVERIFY(m_hub->knob({ { "path", "/api/achievements" }, { "action", "answer" }, { "status", 200 },
        { "body",
            R"({"level":"9","xp":1e40,"next_level_xp":null,"items":[{"name":5,"cat":"game","xp":"7","done":"yes"},3]})" },
        { "contentType", "application/json" } }));
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(
        labelText(&page, u"mallBalance"_s), u"成就等级 1 · XP 0（再得 1 XP 升到 2 级）"_s, kHubWaitMs);
    QCOMPARE(listTexts(&page), (QStringList { u"  · 0/0（+0 XP）"_s, u"  · 0/0（+0 XP）"_s, u"—— 已达成 0/2 ——"_s }));
}

void tst_RankPages::screenshots()
{
    const QString token = m_hub->signUp();
    RankPage rank(m_hub->base());
    rank.open(token);
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(&rank, u"mallBalance"_s).isEmpty(), kHubWaitMs);
    rank.applyBoard(
        rows(6, { { "rank", 5 }, { "rank_name", u"白银"_s }, { "wins", 3 }, { "kills", 9 }, { "played", 7 } }));
    AchievementPage achievements(m_hub->base());
    achievements.open(token);
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(&achievements, u"mallBalance"_s).isEmpty(), kHubWaitMs);
    const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
    if (dir.isEmpty())
        QSKIP("KESTAL_SHOT_DIR names where screenshots go");
    QVERIFY(rank.grab().save(dir + u"/rankpage.png"_s));
    QVERIFY(achievements.grab().save(dir + u"/achievementpage.png"_s));
}

QTEST_MAIN(tst_RankPages)
#include "tst_rankpages.moc"
