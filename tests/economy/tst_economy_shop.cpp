// The mall with its recharge tab, the gift-code dialog and the backpack
// against the dev hub: one request per action, the hub's balance shown after
// every answer, refusals with their texts, and bad amounts never shown.
#include "EconomyTest.h"

#include "base/OffThread.h"
#include "economy/BackpackPage.h"
#include "economy/MallPage.h"
#include "economy/RechargePanel.h"
#include "economy/RedeemDialog.h"
#include "hub/WalletClient.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace Qt::StringLiterals;
using namespace economytest;

namespace {

// The mall with the wallet client of the account it buys for, as the main
// window pairs them; the mall's own token is the test's to set.
struct SignedMall {
    SignedMall(const QString& hubBase, const QString& token)
        : wallet(hubBase)
        , page(hubBase)
    {
        wallet.token = token;
        page.setWallet(&wallet);
    }

    WalletClient wallet;
    MallPage page;
};

} // namespace

class TestEconomyShop : public QObject {
    Q_OBJECT

    std::unique_ptr<HubWorld> m_hub;

    // The hub's own diamond balance of a token's account.
    int hubGems(const QString& token)
    {
        WalletClient wallet(m_hub->base());
        wallet.token = token;
        int gems = -100;
        bool done = false;
        wallet.my([&](bool ok, const WalletInfo& info, const QString&) {
            gems = ok ? info.gems : -100;
            done = true;
        });
        return QTest::qWaitFor([&] { return done; }, kHubWaitMs) ? gems : -100;
    }

    int countOf(const QString& path) { return int(m_hub->requests(path).size()); }

private slots:
    void initTestCase()
    {
        QVERIFY(testui::applyLook());
        m_hub = std::make_unique<HubWorld>();
        QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    }

    void init() { m_hub->reset(); }

    // A purchase: one request however often the tile is clicked, the hub's
    // remainder in the status line, the balance reloaded, the item in the
    // backpack afterwards.
    void mallBuysOnceAndShowsTheHubsBalance()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        QVERIFY(!token.isEmpty());
        SignedMall signedMall(m_hub->base(), token);
        MallPage& mall = signedMall.page;
        QSignalSpy changed(&mall, &MallPage::walletChanged);
        mall.setBearerToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(mall.grid()->count(), 3, kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mall.balanceLabel()->text().endsWith(u" 500"_s), kHubWaitMs);
        QCOMPARE(mall.grid()->item(0)->text(), u"改名卡\n60钻 原价100"_s);
        QCOMPARE(mall.grid()->item(1)->text(), u"金色头像框\n200钻"_s);

        // A second token while one is held loads nothing again.
        const int catalogs = countOf(u"/api/shop"_s);
        mall.setBearerToken(token);
        QTest::qWait(200);
        QCOMPARE(countOf(u"/api/shop"_s), catalogs);

        QString question;
        answerBox(this, QMessageBox::Yes, &question);
        QListWidgetItem* effect = mall.grid()->item(2);
        emit mall.grid()->itemClicked(effect);
        emit mall.grid()->itemClicked(effect);
        QCOMPARE(question, u"花 30 钻买「入场特效」？"_s);
        QTRY_COMPARE_WITH_TIMEOUT(mall.statusLabel()->text(), u"已购买，去背包看看（剩 470 钻）"_s, kHubWaitMs);
        QTest::qWait(300);
        QCOMPARE(countOf(u"/api/shop/buy"_s), 1);
        QCOMPARE(changed.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(mall.balanceLabel()->text().endsWith(u" 470"_s), kHubWaitMs);
        QCOMPARE(hubGems(token), 470);

        BackpackPage backpack(m_hub->base());
        backpack.setBearerToken(token);
        backpack.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(rows(backpack.itemsList()).contains(u"入场特效 ×1"_s), kHubWaitMs);
    }

    // Refusals: too few diamonds known here (no question, no request), and
    // the hub's refusal, after which the balance stays what the hub says.
    void mallRefusals()
    {
        const QString token = m_hub->signIn(u"bob"_s, u"bob123"_s);
        QVERIFY(!token.isEmpty());
        SignedMall signedMall(m_hub->base(), token);
        MallPage& mall = signedMall.page;
        mall.buyItem(ShopItem { .id = 1, .name = u"改名卡"_s, .price_gems = 60 });
        QCOMPARE(mall.statusLabel()->text(), u"先登录，进商城买道具"_s);
        mall.setBearerToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(mall.storedGems(), 100, kHubWaitMs);
        mall.buyItem(ShopItem { .id = 2, .name = u"金色头像框"_s, .price_gems = 200 });
        QCOMPARE(mall.statusLabel()->text(), u"钻石不够啦（需要 200 钻）"_s);

        // The page thinks 100 is enough; the hub knows better.
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/shop/buy"_s }, { u"status"_s, 400 },
            { u"body"_s, u"{\"detail\":\"钻石不够了\"}"_s } }));
        answerBox(this, QMessageBox::Yes);
        mall.buyItem(ShopItem { .id = 3, .name = u"入场特效"_s, .price_gems = 30 });
        QTRY_COMPARE_WITH_TIMEOUT(mall.statusLabel()->text(), u"钻石不够了"_s, kHubWaitMs);
        QCOMPARE(mall.storedGems(), 100);
        QVERIFY(mall.balanceLabel()->text().endsWith(u" 100"_s));
        QCOMPARE(hubGems(token), 100);

        // No at the question sends nothing.
        answerBox(this, QMessageBox::No);
        mall.buyItem(ShopItem { .id = 3, .name = u"入场特效"_s, .price_gems = 30 });
        QTest::qWait(200);
        QCOMPARE(countOf(u"/api/shop/buy"_s), 1);
        QVERIFY(!mall.isBusy());
    }

    // Bad amounts from the hub: a negative balance is not shown, a negative
    // remainder is not reported, a late catalog after sign-out is dropped.
    void mallBadAnswers()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        SignedMall signedMall(m_hub->base(), token);
        MallPage& mall = signedMall.page;
        mall.setBearerToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(mall.storedGems(), 500, kHubWaitMs);
        const QString shown = mall.balanceLabel()->text();

        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/wallet"_s }, { u"status"_s, 200 },
            { u"body"_s, u"{\"balance\":{\"gems\":-5,\"coins\":3}}"_s } }));
        mall.refreshBalance();
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->requests(u"/api/wallet"_s).size() >= 2, kHubWaitMs);
        QTest::qWait(300);
        QCOMPARE(mall.balanceLabel()->text(), shown);
        QCOMPARE(mall.storedGems(), 500);

        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/shop/buy"_s }, { u"status"_s, 200 },
            { u"body"_s, u"{\"spent\":30,\"gems_left\":-1}"_s } }));
        answerBox(this, QMessageBox::Yes);
        mall.buyItem(ShopItem { .id = 3, .name = u"入场特效"_s, .price_gems = 30 });
        QTRY_COMPARE_WITH_TIMEOUT(mall.statusLabel()->text(), u"已购买，去背包看看"_s, kHubWaitMs);
        QCOMPARE(mall.storedGems(), 500);

        QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/shop"_s }, { u"ms"_s, 600 } }));
        mall.refresh();
        mall.setBearerToken(QString());
        QTest::qWait(1200);
        QCOMPARE(mall.grid()->count(), 0);
        QVERIFY(mall.balanceLabel()->text().isEmpty());
    }

    // The purchase question is open when the list it was asked from goes:
    // a catalog answer replaces it, or the sign-in ends. A yes then buys the
    // tile that was clicked while the sign-in lasts, and nothing after it.
    void mallQuestionOutlivesItsList_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("catalog answer") << false;
        QTest::newRow("sign-out") << true;
    }

    void mallQuestionOutlivesItsList()
    {
        QFETCH(bool, signOut);
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        QVERIFY(!token.isEmpty());
        SignedMall signedMall(m_hub->base(), token);
        MallPage& mall = signedMall.page;
        mall.setBearerToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(mall.grid()->count(), 3, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mall.storedGems(), 500, kHubWaitMs);

        bool changed = false;
        testui::onNextModal(this, [&](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            if (!box)
                return;
            if (signOut) {
                mall.setBearerToken(QString());
                changed = true;
            } else {
                // The catalog's answer clears the status line once it is in.
                mall.hint(u"等新目录"_s);
                mall.refresh();
                changed = QTest::qWaitFor([&] { return mall.statusLabel()->text().isEmpty(); }, kHubWaitMs);
            }
            box->button(QMessageBox::Yes)->click();
        });
        emit mall.grid()->itemClicked(mall.grid()->item(2));
        QTRY_VERIFY_WITH_TIMEOUT(changed, kHubWaitMs);
        if (signOut) {
            QTest::qWait(300);
            QVERIFY(m_hub->requests(u"/api/shop/buy"_s).isEmpty());
            QVERIFY(!mall.isBusy());
            QCOMPARE(hubGems(token), 500);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(mall.statusLabel()->text(), u"已购买，去背包看看（剩 470 钻）"_s, kHubWaitMs);
        QCOMPARE(countOf(u"/api/shop/buy"_s), 1);
        QCOMPARE(lastBody(*m_hub, u"/api/shop/buy"_s).value(u"item_id"_s).toInt(), 3);
    }

    // The grid's texts and tooltips, without a hub.
    void catalogTiles()
    {
        MallPage mall(HubWorld::deadBase());
        mall.applyCatalog({ ShopItem { 1, u"😀表情"_s, 5, 5, 0, {}, u"<b>粗</b>"_s },
            ShopItem { 2, QString(), 8, 3, 0, {}, u"普通"_s } });
        QCOMPARE(mall.grid()->item(0)->text(), u"😀表情\n5钻"_s);
        QCOMPARE(mall.grid()->item(0)->toolTip(), u"&lt;b>粗&lt;/b>"_s);
        QCOMPARE(mall.grid()->item(1)->toolTip(), u"普通"_s);
        QCOMPARE(mall.grid()->item(1)->data(Qt::UserRole).toInt(), 2);
        QVERIFY(mall.statusLabel()->text().isEmpty());
        mall.applyCatalog({});
        QCOMPARE(mall.statusLabel()->text(), u"商品上架中，敬请期待"_s);
    }

    // A long catalog or backpack is made away from the window: the call
    // returns before the rows stand, which then show what a short list
    // shows, in order; a reload with one entry changed keeps the rows and the
    // selection; the list asked for last wins over a long one still made.
    void longListsMadeOffTheWindow_data()
    {
        QTest::addColumn<bool>("mall");
        QTest::newRow("mall") << true;
        QTest::newRow("backpack") << false;
    }

    void longListsMadeOffTheWindow()
    {
        QFETCH(bool, mall);
        MallPage mallPage(HubWorld::deadBase());
        BackpackPage bag(HubWorld::deadBase());
        QListWidget* list = mall ? mallPage.grid() : bag.itemsList();
        // `count` entries, the one at `changed` priced or counted 99.
        const auto apply = [&](int count, int changed) {
            QList<ShopItem> goods;
            QList<ShopInvItem> items;
            for (int i = 0; i < count; ++i) {
                const int n = i == changed ? 99 : 1;
                goods.append(ShopItem { i + 1, u"道具%1"_s.arg(i), n, n, 0, {}, {} });
                items.append(ShopInvItem { i + 1, u"道具%1"_s.arg(i), n, {} });
            }
            mall ? mallPage.applyCatalog(goods) : bag.applyItems(items);
        };
        const auto text
            = [&](int i, int n) { return mall ? u"道具%1\n%2钻"_s.arg(i).arg(n) : u"道具%1 ×%2"_s.arg(i).arg(n); };
        constexpr int kLong = 3000;

        apply(kLong, -1);
        QCOMPARE(list->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), kLong, kHubWaitMs);
        for (const int i : { 0, 1, kLong / 2, kLong - 1 })
            QCOMPARE(list->item(i)->text(), text(i, 1));

        list->setCurrentRow(1234);
        const QListWidgetItem* selected = list->item(1234);
        apply(kLong, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(list->item(2000)->text(), text(2000, 99), kHubWaitMs);
        QCOMPARE(list->currentRow(), 1234);
        QCOMPARE(list->item(1234), selected);
        QCOMPARE(list->count(), kLong);

        apply(kLong, 5);
        apply(2, -1);
        QCOMPARE(list->count(), 2);
        // The long one, made by now, is dropped.
        offthread::listsThread().waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), text(1, 1));
    }

    // Packs, one order per press, the payment dialog with the hub's order,
    // the packs reloaded after it; the hub's payment outcome credits once.
    void rechargeOrdersOnce()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        RechargePanel panel(m_hub->base());
        QCOMPARE(panel.gemsLabel(5)->text(), u"10000 钻"_s);
        QCOMPARE(panel.buyButton(0)->text(), u"¥5"_s);
        QVERIFY(!panel.buyButton(0)->isEnabled());
        panel.setBearerToken(token);
        QTRY_COMPARE_WITH_TIMEOUT(panel.headline()->text(), u"首充每档各送一次 10% · 付款请联系管理员"_s, kHubWaitMs);
        QCOMPARE(panel.bonusLabel(1)->text(), u"首充送 20"_s);
        QVERIFY(panel.buyButton(1)->isEnabled());

        QString summary;
        testui::onNextModal(this, [&summary](QWidget* w) {
            auto* dialog = qobject_cast<QDialog*>(w);
            QVERIFY(dialog);
            summary = dialog->findChild<QLabel*>()->text();
            dialog->accept();
        });
        const int packLoads = countOf(u"/api/recharge/packs"_s);
        panel.buyButton(1)->click();
        panel.buyButton(1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!summary.isEmpty(), kHubWaitMs);
        QCOMPARE(summary, u"订单号 20260001\n到账 220 钻（首充送 20）\n金额 ¥20"_s);
        QCOMPARE(countOf(u"/api/recharge/orders"_s), 1);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(u"/api/recharge/packs"_s), packLoads + 1, kHubWaitMs);

        QCOMPARE(hubGems(token), 500);
        QJsonObject recharge { { u"pay"_s, QJsonArray { 20260001 } } };
        QVERIFY(!m_hub->service().setState(u"hub"_s, { { u"recharge"_s, recharge } }).contains(u"error"_s));
        QCOMPARE(hubGems(token), 720);
        panel.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(panel.bonusLabel(1)->text().isEmpty(), kHubWaitMs);
    }

    void rechargeRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        const QString longDetail = u"{\"detail\":{\"reason\":\"%1\"}}"_s.arg(QString(200, u'x'));
        QTest::newRow("detail string") << 403 << u"{\"detail\":\"充值暂未开放\"}"_s << u"下单失败：充值暂未开放"_s;
        QTest::newRow("detail object cut at 160 bytes")
            << 422 << longDetail << u"下单失败：{\"reason\":\"%1"_s.arg(QString(160 - 11, u'x'));
        QTest::newRow("detail array") << 422 << u"{\"detail\":[1]}"_s << u"参数错误，请重新登录后再试"_s;
        QTest::newRow("no order id") << 200 << u"{\"order_id\":0}"_s << u"下单失败（HTTP 200）"_s;
        QTest::newRow("not an object") << 200 << u"[1]"_s << u"参数错误，请重新登录后再试"_s;
        QTest::newRow("html error page") << 502 << u"<html>bad gateway</html>"_s << u"下单失败（HTTP 502）"_s;
    }

    void rechargeRefusals()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, shown);
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        RechargePanel panel(m_hub->base());
        panel.setBearerToken(token);
        QTRY_VERIFY_WITH_TIMEOUT(panel.buyButton(0)->isEnabled(), kHubWaitMs);
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/recharge/orders"_s },
            { u"status"_s, status }, { u"body"_s, body } }));
        panel.buy(0);
        QVERIFY(!panel.buyButton(3)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(panel.statusLabel()->text(), shown, kHubWaitMs);
        QVERIFY(panel.buyButton(3)->isEnabled());
        QVERIFY(!panel.isBusy());
        QCOMPARE(hubGems(token), 500);
    }

    // Signing out while an order is under way: busy clears at once and the
    // late answer opens nothing.
    void rechargeSignOutDropsTheOrder()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        RechargePanel panel(m_hub->base());
        panel.setBearerToken(token);
        QTRY_VERIFY_WITH_TIMEOUT(panel.buyButton(0)->isEnabled(), kHubWaitMs);
        QVERIFY(
            m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/recharge/orders"_s }, { u"ms"_s, 500 } }));
        panel.buy(0);
        panel.setBearerToken(QString());
        QVERIFY(!panel.isBusy());
        QCOMPARE(panel.headline()->text(), u"先登录，再充值"_s);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(u"/api/recharge/orders"_s), 1, kHubWaitMs);
        QTest::qWait(800);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!panel.buyButton(0)->isEnabled());
    }

    void outsideNamesShownAsWritten_data() { addOutsideNames(); }

    // An item name from the hub fills only its own place and is never drawn
    // as markup: in the backpack's rows and in the purchase question.
    void outsideNamesShownAsWritten()
    {
        QFETCH(QString, name);
        BackpackPage page(HubWorld::deadBase());
        page.applyItems({ ShopInvItem { 9, name, 2, u"rename"_s } });
        QCOMPARE(rows(page.itemsList()), QStringList { name + u" ×2"_s });
        page.applyGifts({ GiftDef { .id = 3, .name = name } }, 7, { { u"3"_s, 9 } });
        QCOMPARE(rows(page.giftsList()), QStringList { name + u" ×9"_s });

        MallPage mall(HubWorld::deadBase());
        mall.setBearerToken(u"token"_s);
        QString question;
        Qt::TextFormat format = Qt::AutoText;
        answerBox(this, QMessageBox::No, &question, &format);
        mall.buyItem(ShopItem { .id = 3, .name = name, .price_gems = 30 });
        QCOMPARE(question, u"花 30 钻买「"_s + name + u"」？"_s);
        QCOMPARE(format, Qt::PlainText);
    }

    // The hub's refusal stands as written; only the dialog's own success
    // text carries its crystal icon.
    void redeemStatusFormats()
    {
        WalletClient wallet(m_hub->base());
        wallet.token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        RedeemDialog dialog(&wallet);
        const QString detail = u"<b>慢点</b><img src=\"x.png\">"_s;
        const QJsonObject refusal { { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/redeem"_s }, { u"status"_s, 400 },
            { u"body"_s, QString::fromUtf8(QJsonDocument(QJsonObject { { u"detail"_s, detail } }).toJson()) } };
        QVERIFY(m_hub->knob(refusal));
        dialog.codeField()->setText(u"welcome"_s);
        dialog.redeemButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.statusLabel()->text(), detail, kHubWaitMs);
        QCOMPARE(dialog.statusLabel()->textFormat(), Qt::PlainText);

        dialog.redeemButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusLabel()->text().startsWith(u"到账 50 <img"_s), kHubWaitMs);
        QCOMPARE(dialog.statusLabel()->textFormat(), Qt::RichText);

        QVERIFY(m_hub->knob(refusal));
        dialog.redeemButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.statusLabel()->text(), detail, kHubWaitMs);
        QCOMPARE(dialog.statusLabel()->textFormat(), Qt::PlainText);
    }

    // A code: one request however often Enter is pressed, the crystals
    // reported once, the hub's refusal of a second use shown, blanks refused.
    void redeemOnce()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        WalletClient wallet(m_hub->base());
        wallet.token = token;
        RedeemDialog dialog(&wallet);
        QSignalSpy redeemed(&dialog, &RedeemDialog::redeemed);
        dialog.codeField()->setText(u"   "_s);
        QTest::keyClick(dialog.codeField(), Qt::Key_Return);
        QCOMPARE(dialog.statusLabel()->text(), u"先输入兑换码"_s);

        dialog.codeField()->setText(u"  welcome "_s);
        QTest::keyClick(dialog.codeField(), Qt::Key_Return);
        QTest::keyClick(dialog.codeField(), Qt::Key_Return);
        dialog.redeemButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(redeemed.count(), 1, kHubWaitMs);
        QCOMPARE(redeemed.at(0).at(0).toInt(), 50);
        QVERIFY(dialog.statusLabel()->text().startsWith(u"到账 50 <img"_s));
        QCOMPARE(countOf(u"/api/redeem"_s), 1);
        QCOMPARE(lastBody(*m_hub, u"/api/redeem"_s).value(u"code"_s).toString(), u"WELCOME"_s);

        QTest::keyClick(dialog.codeField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.statusLabel()->text(), u"这个兑换码你已经用过了"_s, kHubWaitMs);
        QCOMPARE(redeemed.count(), 1);
        QCOMPARE(dialog.codeField()->text(), u"  welcome "_s);
        QVERIFY(dialog.redeemButton()->isEnabled());
    }

    // The backpack: items, received gifts by count, balances; using items;
    // sign-out drops a late balance.
    void backpackShowsWhatTheUserOwns()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        WalletClient wallet(m_hub->base());
        wallet.token = token;
        BackpackPage page(m_hub->base());
        page.setWallet(&wallet);
        QSignalSpy rename(&page, &BackpackPage::renameRequested);
        page.refresh();
        QCOMPARE(page.hintLabel()->text(), u"先登录"_s);
        page.useCurrent();
        QCOMPARE(page.hintLabel()->text(), u"先在道具页选一件"_s);

        page.setBearerToken(token);
        page.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(rows(page.itemsList()), QStringList { u"改名卡 ×1"_s }, kHubWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rows(page.giftsList()), (QStringList { u"玫瑰 ×3"_s, u"咖啡 ×1"_s }), kHubWaitMs);
        QCOMPARE(page.charmLabel()->text(), u"累计收礼魅力值 13"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page.diamondsLabel()->text(), u"钻石 500"_s, kHubWaitMs);
        QCOMPARE(page.coinsLabel()->text(), u"金币 1200"_s);

        page.tabWidget()->setCurrentIndex(2);
        page.itemsList()->setCurrentRow(0);
        page.useCurrent();
        page.useCurrent();
        QCOMPARE(rename.count(), 2);

        page.applyItems({ ShopInvItem { 9, u"Rename"_s, 1, u"Rename"_s } });
        page.itemsList()->setCurrentRow(0);
        page.useCurrent();
        QCOMPARE(page.hintLabel()->text(), u"该道具会自动生效，不用手动使用"_s);
        page.applyItems({});
        page.itemsList()->setCurrentRow(0);
        page.useCurrent();
        QCOMPARE(page.hintLabel()->text(), u"背包空空如也，去商城逛逛"_s);

        QVERIFY(m_hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/wallet"_s }, { u"ms"_s, 500 } }));
        QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/wallet"_s }, { u"status"_s, 200 },
            { u"body"_s, u"{\"balance\":{\"gems\":1,\"coins\":1}}"_s } }));
        page.refresh();
        page.setBearerToken(QString());
        QTest::qWait(1000);
        QCOMPARE(page.diamondsLabel()->text(), u"钻石 500"_s);
        QCOMPARE(page.itemsList()->count(), 0);
        QVERIFY(page.hintLabel()->text().isEmpty());
    }

    void backpackGiftNames()
    {
        BackpackPage page(HubWorld::deadBase());
        page.applyGifts(
            { GiftDef { .id = 3, .name = u"咖啡"_s } }, 7, { { u"42"_s, 2 }, { u"x"_s, 5 }, { u"3"_s, 9 } });
        QCOMPARE(rows(page.giftsList()), (QStringList { u"咖啡 ×9"_s, u"礼物0 ×5"_s, u"礼物42 ×2"_s }));
        page.applyGifts({}, 0, {});
        QCOMPARE(rows(page.giftsList()), QStringList { u"还没收到过礼物"_s });
    }

    // Screenshots of the mall (both tabs), the recharge tab, the backpack and
    // the gift-code dialog, themed, after the hub answered.
    void screenshots()
    {
        const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
        WalletClient wallet(m_hub->base());
        wallet.token = token;
        MallPage mall(m_hub->base());
        BackpackPage backpack(m_hub->base());
        mall.setWallet(&wallet);
        backpack.setWallet(&wallet);
        mall.setBackpackPage(&backpack);
        mall.resize(760, 560);
        backpack.setBearerToken(token);
        mall.setBearerToken(token);
        mall.show();
        QTRY_COMPARE_WITH_TIMEOUT(mall.grid()->count(), 3, kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!mall.balanceLabel()->text().isEmpty(), kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(mall.rechargePanel()->buyButton(0)->isEnabled(), kHubWaitMs);
        mall.tabWidget()->setCurrentWidget(mall.rechargePanel());
        QVERIFY(shoot(&mall, u"economy-recharge.png"_s));
        mall.tabWidget()->setCurrentWidget(mall.grid());
        QVERIFY(shoot(&mall, u"economy-mall.png"_s));
        QVERIFY(mall.showBackpack());
        QTRY_VERIFY_WITH_TIMEOUT(backpack.giftsList()->count() > 0, kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!backpack.diamondsLabel()->text().isEmpty(), kHubWaitMs);
        QVERIFY(shoot(&mall, u"economy-backpack.png"_s));
        backpack.tabWidget()->setCurrentIndex(1);
        QVERIFY(shoot(&mall, u"economy-backpack-gifts.png"_s));

        RedeemDialog dialog(&wallet);
        dialog.codeField()->setText(u"welcome"_s);
        dialog.show();
        dialog.redeemButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.statusLabel()->text().startsWith(u"到账"_s), kHubWaitMs);
        QVERIFY(shoot(&dialog, u"economy-redeem.png"_s));
    }
};

QTEST_MAIN(TestEconomyShop)
#include "tst_economy_shop.moc"
