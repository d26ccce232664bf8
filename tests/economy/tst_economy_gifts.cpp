// The gift panel, the gift wall, the intimacy page and the task page against
// the dev hub: one request per action, the hub's balance after every answer,
// refusals with their texts, late replies after sign-out dropped.
#include "EconomyTest.h"

#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/IntimacyPage.h"
#include "economy/TaskPage.h"
#include "hub/StatsUploader.h"
#include "hub/WalletClient.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace Qt::StringLiterals;
using namespace economytest;

class TestEconomyGifts : public QObject {
    Q_OBJECT

    std::unique_ptr<HubWorld> m_hub;

    int countOf(const QString& path) { return int(m_hub->requests(path).size()); }

    // A friend's hub user id as the demo account's friend list gives it.
    int friendId(const QString& token, const QString& name)
    {
        StatsUploader uploader(m_hub->base());
        int id = 0;
        bool done = false;
        uploader.getJson(u"/api/friends"_s, token, [&](bool, int, const QJsonDocument& doc) {
            for (const QJsonValue& f : doc.object().value(u"friends"_s).toArray()) {
                if (f.toObject().value(u"name"_s).toString() == name)
                    id = f.toObject().value(u"user_id"_s).toInt();
            }
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, kHubWaitMs) ? id : 0;
    }

    // A panel opened on a target with the catalog and balance loaded.
    struct Panel {
        WalletClient wallet;
        GiftPanel panel;
        Panel(const QString& base, const QString& token)
            : wallet(base)
            , panel(base)
        {
            wallet.token = token;
            panel.setWallet(&wallet);
            panel.setBearerToken(token);
        }
        bool pick(const QString& name, int count)
        {
            panel.tabWidget()->setCurrentIndex(1);
            for (int i = 0; i < panel.diamondGrid()->count(); ++i) {
                if (panel.diamondGrid()->item(i)->text().startsWith(name + u'\n')) {
                    panel.diamondGrid()->setCurrentRow(i);
                    panel.countGroup()->button(count)->setChecked(true);
                    return true;
                }
            }
            return false;
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(testui::applyLook());
        m_hub = std::make_unique<HubWorld>();
        QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    }

    void init() { m_hub->reset(); }

    // A diamond gift: the cost on the button, one request however often the
    // button is pressed, the hub's spend and intimacy reported, the balance
    // reloaded; the receiver's wall and both intimacy lists show it.
    void giftSendsOnceAndEveryPageShowsIt()
    {
        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        const int alice = friendId(demo, u"阿丽丝"_s);
        QVERIFY(alice > 0);
        Panel p(m_hub->base(), demo);
        QSignalSpy sent(&p.panel, &GiftPanel::giftSent);
        p.panel.open(alice, u"阿丽丝"_s, true, 0);
        QCOMPARE(p.panel.targetLabel()->text(), u"送给：阿丽丝（房主）"_s);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.diamondGrid()->count(), 4, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.storedGems(), 500, kHubWaitMs);
        QCOMPARE(rows(p.panel.freeGrid()), QStringList { u"小心心\n免费"_s });

        QVERIFY(p.pick(u"咖啡"_s, 66));
        QCOMPARE(p.panel.sendButton()->text(), u"钻石不够"_s);
        QVERIFY(p.panel.sendButton()->isEnabled());
        p.panel.countGroup()->button(7)->setChecked(true);
        QCOMPARE(p.panel.sendButton()->text(), u"赠送（70 钻）"_s);

        QString question;
        answerBox(this, QMessageBox::Yes, &question);
        p.panel.sendButton()->click();
        p.panel.sendButton()->click();
        QCOMPARE(question, u"送给阿丽丝（房主） 礼物 ×7（共 70 钻）？"_s);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.hintLabel()->text(), u"已送出（70 钻，亲密度 +70）"_s, kHubWaitMs);
        QTest::qWait(300);
        QCOMPARE(countOf(u"/api/gifts/send"_s), 1);
        QCOMPARE(lastBody(*m_hub, u"/api/gifts/send"_s).value(u"count"_s).toInt(), 7);
        QCOMPARE(sent.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.storedGems(), 430, kHubWaitMs);
        QVERIFY(p.panel.balanceLabel()->text().endsWith(u" 430"_s));

        const QString aliceToken = m_hub->signIn(u"alice"_s, u"alice123"_s);
        GiftWallPage wall(m_hub->base());
        wall.setBearerToken(aliceToken);
        wall.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(rows(wall.giftsList()).contains(u"咖啡 ×7"_s), kHubWaitMs);
        QVERIFY(rows(wall.recordsList()).first().startsWith(u"咖啡 ×7 · 来自 "_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rows(wall.fansList()).isEmpty(), kHubWaitMs);

        IntimacyPage intimacy(m_hub->base());
        intimacy.open(demo);
        QTRY_VERIFY_WITH_TIMEOUT(rows(intimacy.list()).join(u'|').contains(u"阿丽丝 · 亲密度 "_s), kHubWaitMs);
    }

    // The hub refuses (too few diamonds there): the hint shows its text, the
    // button is offered again and the balance stays the hub's.
    void giftRefusedKeepsTheBalance()
    {
        const QString bob = m_hub->signIn(u"bob"_s, u"bob123"_s);
        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        const int alice = friendId(demo, u"阿丽丝"_s);
        Panel p(m_hub->base(), bob);
        p.panel.open(alice, u"阿丽丝"_s, false, 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.diamondGrid()->count(), 4, kHubWaitMs);
        // The balance is not known yet: the cost is shown, nothing is refused here.
        QVERIFY(p.pick(u"跑车"_s, 1));
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.storedGems(), 100, kHubWaitMs);
        p.panel.syncSendState();
        QCOMPARE(p.panel.sendButton()->text(), u"钻石不够"_s);
        answerBox(this, QMessageBox::Yes);
        p.panel.sendGift();
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.hintLabel()->text(), u"钻石不够了"_s, kHubWaitMs);
        QVERIFY(p.panel.sendButton()->isEnabled());
        QCOMPARE(p.panel.storedGems(), 100);
        QVERIFY(p.panel.balanceLabel()->text().endsWith(u" 100"_s));
    }

    // The hub's refusal text reaches the hint as the hub wrote it, markup
    // included, and is never drawn as rich text.
    void giftRefusalTextShownPlain()
    {
        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        Panel p(m_hub->base(), demo);
        p.panel.open(friendId(demo, u"阿丽丝"_s), u"阿丽丝"_s, false, 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.diamondGrid()->count(), 4, kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(p.panel.storedGems() > 0, kHubWaitMs);
        QVERIFY(p.pick(u"玫瑰"_s, 1));
        const QString detail = u"<b>慢点</b><img src=\"x.png\">"_s;
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/gifts/send"_s }, { u"status"_s, 400 },
            { u"body"_s, QString::fromUtf8(QJsonDocument(QJsonObject { { u"detail"_s, detail } }).toJson()) } }));
        answerBox(this, QMessageBox::Yes);
        p.panel.sendGift();
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.hintLabel()->text(), detail, kHubWaitMs);
        QCOMPARE(p.panel.hintLabel()->textFormat(), Qt::PlainText);
    }

    // The question is open while the panel is re-opened: for the same target
    // the confirmed count goes out; for another one nothing is sent.
    void giftQuestionOverTaken()
    {
        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        const int alice = friendId(demo, u"阿丽丝"_s);
        Panel p(m_hub->base(), demo);
        p.panel.open(alice, u"阿丽丝"_s, false, 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.diamondGrid()->count(), 4, kHubWaitMs);

        QVERIFY(p.pick(u"玫瑰"_s, 17));
        testui::onNextModal(this, [&](QWidget* w) {
            p.panel.open(alice, u"阿丽丝"_s, false, 0);
            static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
        });
        p.panel.sendGift();
        QTRY_COMPARE_WITH_TIMEOUT(countOf(u"/api/gifts/send"_s), 1, kHubWaitMs);
        QCOMPARE(lastBody(*m_hub, u"/api/gifts/send"_s).value(u"count"_s).toInt(), 17);
        QTRY_VERIFY_WITH_TIMEOUT(!p.panel.isBusy(), kHubWaitMs);

        QVERIFY(p.pick(u"玫瑰"_s, 99));
        testui::onNextModal(this, [&](QWidget* w) {
            p.panel.open(alice + 1000, u"别人"_s, false, 0);
            static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
        });
        p.panel.sendGift();
        QCOMPARE(p.panel.hintLabel()->text(), u"目标已变化，请重试"_s);
        QCOMPARE(p.panel.countGroup()->checkedId(), 1);
        QTest::qWait(300);
        QCOMPARE(countOf(u"/api/gifts/send"_s), 1);
    }

    // Targets and tiles without a hub: a signed-out target, the free gift,
    // the tier colours' fallback, escaped tooltips.
    void giftTargetsAndTiles()
    {
        GiftPanel panel(HubWorld::deadBase());
        panel.open(0, QString(), true, 0);
        QCOMPARE(panel.targetLabel()->text(), u"送给：玩家（房主）"_s);
        QCOMPARE(panel.hintLabel()->text(), u"先登录才能送礼"_s);
        panel.applyCatalog({ GiftDef { 1, u"<i>心"_s, u"Grand"_s, 0, 2 }, GiftDef { 2, u"𠀀字"_s, u"big"_s, 5, 5 } });
        QCOMPARE(panel.freeGrid()->item(0)->toolTip(), u"&lt;i>心 · 亲密度 +2"_s);
        QCOMPARE(panel.freeGrid()->item(0)->text(), u"<i>心\n免费"_s);
        QCOMPARE(panel.diamondGrid()->item(0)->text(), u"𠀀字\n5钻"_s);
        panel.freeGrid()->setCurrentRow(0);
        QVERIFY(!panel.sendButton()->isEnabled());
        QCOMPARE(panel.sendButton()->text(), u"赠送"_s);
        panel.sendGift();
        QVERIFY(!panel.isBusy());
    }

    // A panel opened in a room for a member who then leaves it: no gift
    // goes to them, and the send button looks as dead as it is, until the
    // room lists them again.
    void giftToAMemberWhoLeft()
    {
        GiftPanel panel(HubWorld::deadBase());
        panel.open(58, u"阿乙"_s, true, 100001);
        panel.applyCatalog({ GiftDef { 2, u"玫瑰"_s, u"small"_s, 5, 5 } });
        panel.tabWidget()->setCurrentIndex(1);
        panel.diamondGrid()->setCurrentRow(0);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QPushButton* send = panel.sendButton();
        QVERIFY(send->isEnabled());
        const QColor alive = testui::textColour(send, u"赠送"_s);
        QVERIFY(alive.isValid());

        panel.setTargetInRoom(false, false);
        QCOMPARE(panel.hintLabel()->text(), u"对方已离开房间"_s);
        QVERIFY(!send->isEnabled());
        const QColor dead = testui::textColour(send, u"赠送"_s);
        QVERIFY2(dead.isValid() && dead != alive, qPrintable(dead.name()));
        panel.sendGift();
        QVERIFY(!panel.isBusy());

        panel.setTargetInRoom(true, false);
        QVERIFY(send->isEnabled());
        QCOMPARE(panel.hintLabel()->text(), QString());
    }

    void outsideNamesShownAsWritten_data() { addOutsideNames(); }

    // A name or gift text from the hub fills only its own place: the numbers
    // after it land where the text puts them, and no markup is drawn. The
    // question shows the spend that is sent.
    void outsideNamesShownAsWritten()
    {
        QFETCH(QString, name);
        GiftPanel panel(HubWorld::deadBase());
        panel.open(5, name, false, 0);
        panel.applyCatalog({ GiftDef { 1, name, u"small"_s, 10, 3 } });
        panel.tabWidget()->setCurrentIndex(1);
        panel.diamondGrid()->setCurrentRow(0);
        panel.countGroup()->button(7)->setChecked(true);
        QString question;
        Qt::TextFormat format = Qt::AutoText;
        answerBox(this, QMessageBox::No, &question, &format);
        panel.sendGift();
        QCOMPARE(question, u"送给"_s + name + u" 礼物 ×7（共 70 钻）？"_s);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(panel.diamondGrid()->item(0)->toolTip(), QString(name).replace(u'<', u"&lt;"_s) + u" · 亲密度 +3"_s);

        GiftWallPage wall(HubWorld::deadBase());
        wall.applyWall(0, { { name, 4 } }, { WallRecord { name, 2, name, QString() } });
        QCOMPARE(rows(wall.giftsList()), QStringList { u"礼物"_s + name + u" ×4"_s });
        QCOMPARE(rows(wall.recordsList()), QStringList { name + u" ×2 · 来自 "_s + name });
        wall.applyRank({ FanRow { 4, name, 9 } });
        QCOMPARE(rows(wall.fansList()), QStringList { u"1. "_s + name + u"（9 钻）"_s });

        TaskPage tasks(HubWorld::deadBase());
        TaskSnapshot s;
        s.daily = { DailyTaskRow { u"a"_s, name, 3, 1, 0, 5, false, false } };
        tasks.applySnapshot(s);
        QLabel* row = nullptr;
        for (QLabel* l : tasks.findChildren<QLabel*>()) {
            if (l->text().startsWith(name))
                row = l;
        }
        QVERIFY(row);
        QCOMPARE(row->text(), name + u"（1/3）"_s);
        QCOMPARE(row->textFormat(), Qt::PlainText);
    }

    // The wall's order, names and dates; sign-out drops a refresh under way.
    void giftWall()
    {
        GiftWallPage page(HubWorld::deadBase());
        page.applyWall(12, { { u"3"_s, 5 }, { u"9"_s, 12 }, { u"42"_s, 1 }, { u"x"_s, 2 } },
            { WallRecord { u"咖啡"_s, 2, QString(), u"2026-03-05T10:00:00Z"_s },
                WallRecord { u"玫瑰"_s, 1, u"小波"_s, QString() },
                WallRecord { u"城堡"_s, 1, u"阿丽丝"_s, u"2026-03-05T23:30:00-05:00"_s } });
        QCOMPARE(page.charmLabel()->text(), u"累计收礼魅力值 12 钻"_s);
        QCOMPARE(
            rows(page.giftsList()), (QStringList { u"礼物9 ×12"_s, u"礼物3 ×5"_s, u"礼物x ×2"_s, u"礼物42 ×1"_s }));
        QCOMPARE(rows(page.recordsList()),
            (QStringList {
                u"咖啡 ×2 · 来自 玩家 · 3月5日"_s, u"玫瑰 ×1 · 来自 小波"_s, u"城堡 ×1 · 来自 阿丽丝 · 3月5日"_s }));
        page.applyRank({});
        QCOMPARE(rows(page.fansList()), QStringList { u"近7日还没人送礼"_s });
        page.applyRank({ FanRow { 4, QString(), 9 } });
        QCOMPARE(rows(page.fansList()), QStringList { u"1. 玩家（9 钻）"_s });

        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        GiftWallPage live(m_hub->base());
        live.setBearerToken(demo);
        QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/gifts/wall"_s }, { u"ms"_s, 500 } }));
        live.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(countOf(u"/api/gifts/wall"_s), 1, kHubWaitMs);
        live.setBearerToken(QString());
        QTest::qWait(900);
        QCOMPARE(live.giftsList()->count(), 0);
        QVERIFY(live.charmLabel()->text().isEmpty());
        live.refresh();
        QCOMPARE(live.hintLabel()->text(), u"先登录"_s);
    }

    void intimacyAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("hint");
        const QStringList before { u"before"_s };
        QTest::newRow("levels")
            << 200
            << u"{\"rows\":[{\"name\":\"甲\",\"score\":250},{\"score\":0},{\"name\":\"\",\"score\":100},"
               "{\"name\":\"丁\",\"score\":-150},{\"name\":\"戊\",\"score\":\"9\"}]}"_s
            << QStringList { u"甲 · 亲密度 250（3 级交情）"_s, u"玩家 · 亲密度 0（1 级交情）"_s,
                   u"玩家 · 亲密度 100（2 级交情）"_s, u"丁 · 亲密度 -150（0 级交情）"_s,
                   u"戊 · 亲密度 0（1 级交情）"_s }
            << QString();
        QTest::newRow("names with placeholders")
            << 200 << u"{\"rows\":[{\"name\":\"a%1b\",\"score\":250},{\"name\":\"%3%2\",\"score\":0}]}"_s
            << QStringList { u"a%1b · 亲密度 250（3 级交情）"_s, u"%3%2 · 亲密度 0（1 级交情）"_s } << QString();
        QTest::newRow("empty") << 200 << u"{\"rows\":[]}"_s << QStringList { u"还没有交情，送个礼物试试"_s }
                               << QString();
        QTest::newRow("401") << 401 << u"{\"detail\":\"x\"}"_s << before << u"没取到亲密度（401）"_s;
        QTest::newRow("array") << 200 << u"[]"_s << before << u"没取到亲密度（200）"_s;
    }

    void intimacyAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, list);
        QFETCH(QString, hint);
        IntimacyPage page(m_hub->base());
        page.list()->addItem(u"before"_s);
        page.open(QString());
        QCOMPARE(page.hintLabel()->text(), u"先登录看亲密度"_s);
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/gifts/intimacy"_s },
            { u"status"_s, status }, { u"body"_s, body } }));
        page.open(u"any-token"_s);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(u"/api/gifts/intimacy"_s), 1, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page.hintLabel()->text(), hint.isEmpty() ? QString() : hint, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rows(page.list()), list, kHubWaitMs);
    }

    // Tasks: one claim per press, the texts of a claim and of a claim-all
    // that finds nothing, the hub's coins; sign-out drops a late snapshot.
    void tasksClaimOnce()
    {
        QString user;
        const QString token = m_hub->signUp(&user);
        QVERIFY(!token.isEmpty());
        TaskPage page(m_hub->base());
        QSignalSpy changed(&page, &TaskPage::walletChanged);
        page.open();
        QCOMPARE(page.statusLabel()->text(), u"先登录，做完任务领水晶"_s);
        page.setBearerToken(token);
        const auto loginButton = [&page]() -> QPushButton* {
            for (QLabel* label : page.findChildren<QLabel*>()) {
                if (label->text() == u"每日登录（1/1）"_s)
                    return label->parentWidget()->findChild<QPushButton*>();
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(loginButton(), kHubWaitMs);
        QPushButton* login = loginButton();
        QCOMPARE(login->text(), u"领取"_s);
        QCOMPARE(login->objectName(), u"btnPrimary"_s);
        QVERIFY(login->isEnabled());
        login->click();
        login->click();
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), u"领到 20 水晶、火苗 +10，已进本周火苗池"_s, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page.flamesLabel()->text(), u"本周已攒火苗：10"_s, kHubWaitMs);
        QCOMPARE(countOf(u"/api/tasks/claim"_s), 1);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!page.findChildren<QPushButton*>().isEmpty());
        bool claimedShown = false;
        for (QPushButton* b : page.findChildren<QPushButton*>())
            claimedShown |= b->text() == u"已领取"_s && !b->isEnabled();
        QVERIFY(claimedShown);

        page.claimAllButton()->click();
        page.claimAllButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), u"现在没有可领的奖励，先去做做任务"_s, kHubWaitMs);
        QCOMPARE(countOf(u"/api/tasks/claim_all"_s), 1);
        QCOMPARE(changed.count(), 1);

        page.claim(u"daily_login"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), u"奖励已经领过了"_s, kHubWaitMs);

        WalletClient wallet(m_hub->base());
        wallet.token = token;
        int coins = -1;
        wallet.my([&](bool ok, const WalletInfo& info, const QString&) { coins = ok ? info.coins : -2; });
        QTRY_COMPARE_WITH_TIMEOUT(coins, 20, kHubWaitMs);

        QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/tasks"_s }, { u"ms"_s, 500 } }));
        page.refresh();
        page.setBearerToken(QString());
        QTest::qWait(900);
        QVERIFY(page.flamesLabel()->text().isEmpty());
        QVERIFY(page.findChildren<QLabel*>(u"taskReward"_s).size() <= 5);
    }

    // The rows of a snapshot, without a hub.
    void taskRows()
    {
        TaskPage page(HubWorld::deadBase());
        TaskSnapshot s;
        s.week_sparks = 40;
        s.daily = { DailyTaskRow { u"a"_s, u"甲"_s, 3, 1, 0, 5, false, false } };
        s.track = { TrackTierRow { u"c1"_s, 30, 50, false, true }, TrackTierRow { u"c2"_s, 80, 120, true, true },
            TrackTierRow { u"c3"_s, 150, 300, false, false } };
        page.applySnapshot(s);
        QStringList chest;
        for (QPushButton* b : page.findChildren<QPushButton*>()) {
            if (b->text().contains(u"火苗"_s))
                chest << b->text() + (b->isEnabled() ? u"+"_s : u"-"_s);
        }
        QCOMPARE(chest,
            (QStringList { u"可开 30 火苗\n50 水晶+"_s, u"已开 80 火苗\n120 水晶-"_s, u"150 火苗\n300 水晶-"_s }));
        bool crystalOnly = false;
        for (QLabel* l : page.findChildren<QLabel*>(u"taskReward"_s))
            crystalOnly |= l->text() == u"%1 +5"_s.arg(u"<img src=\":/assets/tex/crystal.png\" width=18 height=18/>"_s);
        QVERIFY(crystalOnly);
        page.setBearerToken(QString());
        QVERIFY(page.flamesLabel()->text().isEmpty());
        for (QPushButton* b : page.findChildren<QPushButton*>())
            QCOMPARE(b, page.claimAllButton());
    }

    // The status line shows the hub's refusal as written and the page's own
    // crystal text with its icon, whichever came before.
    void taskStatusLineFormats()
    {
        TaskPage page(m_hub->base());
        // Signed in: a success reloads the page, which leaves the line alone.
        page.setBearerToken(m_hub->signIn(u"demo"_s, u"demo123"_s));
        const QString detail = u"<b>慢点</b><img src=\"x.png\">"_s;
        const QJsonObject refusal { { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/tasks/claim"_s },
            { u"status"_s, 400 },
            { u"body"_s, QString::fromUtf8(QJsonDocument(QJsonObject { { u"detail"_s, detail } }).toJson()) } };
        QVERIFY(m_hub->knob(refusal));
        page.claim(u"daily_login"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), detail, kHubWaitMs);
        QCOMPARE(page.statusLabel()->textFormat(), Qt::PlainText);

        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/tasks/claim"_s }, { u"status"_s, 200 },
            { u"body"_s, u"{\"coins\":5,\"sparks_added\":0}"_s } }));
        page.claim(u"track_1"_s);
        const QString opened = u"宝箱开出 5 <img src=\":/assets/tex/crystal.png\" width=18 height=18/>！"_s;
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), opened, kHubWaitMs);
        QCOMPARE(page.statusLabel()->textFormat(), Qt::RichText);

        QVERIFY(m_hub->knob(refusal));
        page.claim(u"daily_login"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page.statusLabel()->text(), detail, kHubWaitMs);
        QCOMPARE(page.statusLabel()->textFormat(), Qt::PlainText);
    }

    // Screenshots of the gift panel, the gift wall, the intimacy page and
    // the task page after the hub answered.
    void screenshots()
    {
        const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
        const int alice = friendId(demo, u"阿丽丝"_s);
        Panel p(m_hub->base(), demo);
        p.panel.open(alice, u"阿丽丝"_s, false, 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.diamondGrid()->count(), 4, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(p.panel.storedGems(), 500, kHubWaitMs);
        QVERIFY(p.pick(u"咖啡"_s, 17));
        QVERIFY(shoot(&p.panel, u"economy-giftpanel.png"_s));

        GiftWallPage wall(m_hub->base());
        wall.setBearerToken(demo);
        wall.open();
        QTRY_VERIFY_WITH_TIMEOUT(wall.recordsList()->count() > 0, kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(wall.fansList()->count() > 0, kHubWaitMs);
        QVERIFY(shoot(&wall, u"economy-giftwall.png"_s));
        wall.tabWidget()->setCurrentIndex(2);
        QVERIFY(shoot(&wall, u"economy-giftwall-records.png"_s));

        IntimacyPage intimacy(m_hub->base());
        intimacy.open(demo);
        QTRY_VERIFY_WITH_TIMEOUT(intimacy.list()->count() > 0, kHubWaitMs);
        QVERIFY(shoot(&intimacy, u"economy-intimacy.png"_s));

        TaskPage tasks(m_hub->base());
        tasks.setBearerToken(demo);
        tasks.show();
        QTRY_VERIFY_WITH_TIMEOUT(
            !tasks.findChildren<QPushButton*>().isEmpty() && tasks.findChildren<QPushButton*>().size() > 1, kHubWaitMs);
        QVERIFY(shoot(&tasks, u"economy-tasks.png"_s));
        tasks.tabWidget()->setCurrentIndex(1);
        QVERIFY(shoot(&tasks, u"economy-tasks-gifts.png"_s));
    }
};

QTEST_MAIN(TestEconomyGifts)
#include "tst_economy_gifts.moc"
