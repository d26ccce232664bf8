// The points shop against the dev game site: the catalogue as cards and
// rows, the receiving character, orders with their confirmation, answers and
// refusals, and a purchase that is never sent twice.
#include "CommunityTest.h"
#include "gameaccess/DialogProbe.h"
#include "support/LauncherLook.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "community/GameProfileCache.h"
#include "community/ShopElidedLabel.h"
#include "community/ShopPage.h"
#include "support/TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Boxes = QList<std::pair<QMessageBox::StandardButton, community::BoxAnswer*>>;

QJsonObject item(int id, const QString& name, int cost, const QJsonObject& extra = {})
{
    QJsonObject o { { u"item_id"_s, id }, { u"name"_s, name }, { u"cost_points"_s, cost }, { u"type"_s, u"item"_s } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QJsonObject service(int id, const QString& name, int cost, const QString& kind, const QString& description = {})
{
    return { { u"item_id"_s, id }, { u"name"_s, name }, { u"cost_points"_s, cost }, { u"type"_s, u"service"_s },
        { u"service_kind"_s, kind }, { u"description"_s, description } };
}

QWidget* tabBox(ShopPage& page, int tab)
{
    auto* tabs = page.findChild<QTabWidget*>(u"shopTabs"_s);
    return static_cast<QScrollArea*>(tabs->widget(tab))->widget();
}

QList<QFrame*> cards(ShopPage& page, int tab)
{
    QWidget* box = tabBox(page, tab);
    return box ? box->findChildren<QFrame*>(u"panel"_s, Qt::FindDirectChildrenOnly) : QList<QFrame*>();
}

QFrame* cardNamed(ShopPage& page, int tab, const QString& name)
{
    for (QFrame* c : cards(page, tab)) {
        for (QLabel* l : c->findChildren<QLabel*>(u"shopItemName"_s)) {
            if (l->text() == name
                || (dynamic_cast<ShopElidedLabel*>(l) && dynamic_cast<ShopElidedLabel*>(l)->fullText() == name))
                return c;
        }
    }
    return nullptr;
}

QStringList cardTexts(QFrame* card)
{
    QStringList out;
    for (QLabel* l : card->findChildren<QLabel*>())
        out << l->text();
    return out;
}

QPushButton* buyButton(QFrame* card)
{
    return card->findChild<QPushButton*>(u"shopBuyBtn"_s);
}

} // namespace

class TestShopPage : public QObject {
    Q_OBJECT

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;
    int m_tokens = 0;
    QString m_token;

    QLabel* points(ShopPage& page) { return page.findChild<QLabel*>(u"heroSub"_s); }
    QLabel* status(ShopPage& page) { return page.findChild<QLabel*>(u"lobbyStatusText"_s); }
    QComboBox* combo(ShopPage& page) { return page.findChild<QComboBox*>(u"authEdit"_s); }

    // A fresh game token for "demo" in each case, so the character cache
    // fetches anew.
    QString signIn()
    {
        m_token = u"tok-%1+/ é"_s.arg(++m_tokens);
        m_svc->setState(u"gamesite"_s, { { u"game_tokens"_s, QJsonObject { { m_token, u"demo"_s } } } });
        return m_token;
    }

    void setItems(const QJsonArray& items)
    {
        QVERIFY(!m_svc->setState(u"gamesite"_s, { { u"shop_items"_s, items } }).contains(u"error"_s));
    }

    void waitLoaded(ShopPage& page, int characters = 3)
    {
        QTRY_VERIFY_WITH_TIMEOUT(tabBox(page, 0) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(combo(page)->count(), characters, 10000);
        if (!page.account().isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(points(page)->text() != u"我的积分：…"_s, 10000);
    }

    int orders() { return m_svc->state(u"gamesite"_s).value(u"shop_orders"_s).toArray().size(); }

    void knob(const QString& path, const QJsonObject& definition)
    {
        QJsonObject k = definition;
        k.insert(u"area"_s, u"gamesite"_s);
        k.insert(u"path"_s, path);
        QVERIFY(m_svc->knob(k).value(u"ok"_s).toBool());
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
        m_svc = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
        QVERIFY(testui::applyLook());
    }

    void init()
    {
        QVERIFY(m_svc->reset());
        community::pointAt(*m_svc);
        Clock::resetForTest();
        probe::store().clear();
    }

    void sellPriceText_data()
    {
        QTest::addColumn<int>("copper");
        QTest::addColumn<QString>("text");
        QTest::newRow("7") << 7 << u"7铜"_s;
        QTest::newRow("99") << 99 << u"99铜"_s;
        QTest::newRow("100") << 100 << u"1银0铜"_s;
        QTest::newRow("250") << 250 << u"2银50铜"_s;
        QTest::newRow("9999") << 9999 << u"99银99铜"_s;
        QTest::newRow("10000") << 10000 << u"1金0银0铜"_s;
        QTest::newRow("123456") << 123456 << u"12金34银56铜"_s;
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("-5") << -5 << QString();
    }

    void sellPriceText()
    {
        QFETCH(int, copper);
        QFETCH(QString, text);
        ShopPage page { QString(), QString() };
        QCOMPARE(page.sellPriceText(copper), text);
    }

    void effectText_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        QTest::newRow("two blank lines") << u"甲\n\n\n乙"_s << u"甲\n乙"_s;
        QTest::newRow("line of blanks") << u"甲\r\n  \t \r\n乙"_s << u"甲\n乙"_s;
        QTest::newRow("single break stays") << u"甲\n乙"_s << u"甲\n乙"_s;
        QTest::newRow("ends trimmed") << u"\n\n甲\n乙\n"_s << u"甲\n乙"_s;
    }

    void effectText()
    {
        QFETCH(QString, description);
        QFETCH(QString, text);
        ShopPage page { QString(), QString() };
        QCOMPARE(page.effectText(description), text);
    }

    // Every line of a card, the title colour by quality, and the grid of five.
    void itemCards()
    {
        QJsonArray items;
        items << item(1, u"全套"_s, 10,
            { { u"quality"_s, 4 }, { u"bonding"_s, 4 }, { u"description"_s, u"效果一\n\n\n效果二"_s },
                { u"item_level"_s, 60 }, { u"sell_price"_s, 123456 }, { u"game_item_id"_s, 19019 } });
        items << item(2, u"光秃"_s, 20, { { u"quality"_s, 8 }, { u"bonding"_s, 5 } });
        items << item(3, u"负品质"_s, 30, { { u"quality"_s, -1 }, { u"bonding"_s, 0 } });
        items << item(4, u"无品质 <b>粗体</b>"_s, 40);
        for (int i = 5; i <= 11; ++i)
            items << item(i, u"物品%1"_s.arg(i), i, { { u"quality"_s, 2 } });
        items << service(50, u"改名"_s, 500, u"rename"_s);
        setItems(items);
        ShopPage page { QString(), QString() };
        page.resize(1100, 800);
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(tabBox(page, 0) != nullptr, 10000);
        QCOMPARE(cards(page, 0).size(), 11);
        QCOMPARE(cardTexts(cardNamed(page, 0, u"全套"_s)),
            (QStringList { u"全套"_s, u"灵魂绑定"_s, u"效果一\n效果二"_s, u"物品等级 60"_s, u"出售单价: 12金34银56铜"_s,
                u"物品ID: 19019"_s, u"10 积分"_s }));
        QCOMPARE(cardTexts(cardNamed(page, 0, u"光秃"_s)), (QStringList { u"光秃"_s, u"20 积分"_s }));
        const QString colours[] = { u"#a335ee"_s, u"#ffffff"_s, u"#ffffff"_s, u"#ffffff"_s };
        const QString names[] = { u"全套"_s, u"光秃"_s, u"负品质"_s, u"无品质 <b>粗体</b>"_s };
        for (int i = 0; i < 4; ++i) {
            QLabel* title = cardNamed(page, 0, names[i])->findChild<QLabel*>(u"shopItemName"_s);
            QCOMPARE(title->styleSheet(), u"color:%1;"_s.arg(colours[i]));
            QCOMPARE(title->textFormat(), Qt::PlainText);
        }
        auto* grid = static_cast<QGridLayout*>(tabBox(page, 0)->layout());
        int row = 0, column = 0, span = 0;
        grid->getItemPosition(grid->indexOf(cardNamed(page, 0, u"物品11"_s)), &row, &column, &span, &span);
        QCOMPARE(QPoint(column, row), QPoint(0, 2));
        grid->getItemPosition(grid->indexOf(cardNamed(page, 0, u"物品10"_s)), &row, &column, &span, &span);
        QCOMPARE(QPoint(column, row), QPoint(4, 1));
        QCOMPARE(grid->rowStretch(3), 1);
        QCOMPARE(cards(page, 1).size(), 1);
        probe::shoot(&page, u"shop_items_grid"_s);
    }

    // Chosen again, the shop opens at the top of its list, as the other
    // pages do: its own tab in the main window, or its list's tab.
    void opensAtItsTop()
    {
        QJsonArray items;
        for (int i = 1; i <= 40; ++i)
            items << item(i, u"物品%1"_s.arg(i), i);
        setItems(items);
        QTabWidget main;
        auto* shop = new ShopPage(QString(), QString());
        ShopPage& page = *shop;
        main.addTab(shop, u"商城"_s);
        main.addTab(new QWidget, u"人工求助"_s);
        main.resize(900, 500);
        main.show();
        QTRY_VERIFY_WITH_TIMEOUT(tabBox(page, 0) != nullptr, 10000);
        auto* tabs = page.findChild<QTabWidget*>(u"shopTabs"_s);
        QScrollBar* bar = static_cast<QScrollArea*>(tabs->widget(0))->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        const auto scrolled = [&] {
            bar->setValue(bar->maximum());
            return bar->value() > 0;
        };

        QVERIFY(scrolled());
        main.setCurrentIndex(1);
        main.setCurrentIndex(0);
        QCOMPARE(bar->value(), 0);

        QVERIFY(scrolled());
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);
        QCOMPARE(bar->value(), 0);
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(main.grab().save(dir + u"/shop-at-top.png"_s));
        }
    }

    void emptyTabs_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QStringList>("itemTexts");
        QTest::addColumn<int>("serviceRows");
        QTest::newRow("empty") << QJsonArray() << QStringList { u"暂无商品"_s } << 0;
        QTest::newRow("only services") << QJsonArray { service(1, u"改名"_s, 1, u"rename"_s) } << QStringList() << 1;
        QTest::newRow("only items") << QJsonArray { item(1, u"炉石"_s, 1) } << QStringList { u"炉石"_s, u"1 积分"_s }
                                    << 0;
    }

    void emptyTabs()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QStringList, itemTexts);
        QFETCH(int, serviceRows);
        setItems(items);
        ShopPage page { QString(), QString() };
        QTRY_VERIFY_WITH_TIMEOUT(tabBox(page, 1) != nullptr, 10000);
        QStringList texts;
        for (QLabel* l : tabBox(page, 0)->findChildren<QLabel*>())
            texts << l->text();
        QCOMPARE(texts, itemTexts);
        QCOMPARE(cards(page, 1).size(), serviceRows);
        QStringList serviceTexts;
        for (QLabel* l : tabBox(page, 1)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            serviceTexts << l->text();
        QCOMPARE(serviceTexts, serviceRows ? QStringList() : QStringList { u"暂无服务"_s });
    }

    // A service name with breaks and runs of blanks shows on one line, elided
    // when narrow, with the simplified text as its tool tip.
    void serviceRowsElide()
    {
        setItems({ service(7, u"超长的\n服务    名称"_s + QString(60, u'名'), 800, u"restore"_s, u"说明\n第二行"_s) });
        ShopPage page { QString(), QString() };
        page.resize(500, 500);
        page.show();
        page.findChild<QTabWidget*>(u"shopTabs"_s)->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(cards(page, 1).size(), 1, 10000);
        QTest::qWait(50);
        QList<ShopElidedLabel*> labels;
        for (QLabel* l : cards(page, 1)[0]->findChildren<QLabel*>()) {
            if (auto* elided = dynamic_cast<ShopElidedLabel*>(l))
                labels << elided;
        }
        QCOMPARE(labels.size(), 2);
        const QString full = u"超长的 服务 名称"_s + QString(60, u'名');
        QCOMPARE(labels[0]->fullText(), full);
        QCOMPARE(testui::shownToolTip(labels[0]->toolTip()), full);
        QVERIFY(labels[0]->text().endsWith(u"…"_s));
        QVERIFY(labels[0]->text().size() < full.size());
        QVERIFY(labels[0]->width() < 500);
        QCOMPARE(labels[1]->text(), u"说明 第二行"_s);
    }

    // A service's name and description with markup read as written in their
    // tool tips too.
    void serviceTextsShownAsWritten()
    {
        const QString name = u"<b>x</b><img src=\"\\\\host\\share\\x\">"_s;
        setItems({ service(7, name, 800, u"restore"_s, u"<i>说明</i>"_s) });
        ShopPage page { QString(), QString() };
        page.resize(500, 500);
        page.show();
        page.findChild<QTabWidget*>(u"shopTabs"_s)->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(cards(page, 1).size(), 1, 10000);
        QStringList shown;
        for (QLabel* l : cards(page, 1)[0]->findChildren<QLabel*>()) {
            if (auto* elided = dynamic_cast<ShopElidedLabel*>(l))
                shown << testui::shownToolTip(elided->toolTip());
        }
        QCOMPARE(shown, (QStringList { name, u"<i>说明</i>"_s }));
    }

    // Entries name each character with race and class; the cache's current
    // character is chosen; its signal selects an entry only on an exact name.
    void receivingCharacter()
    {
        m_svc->setState(u"gamesite"_s,
            { { u"roster"_s,
                QJsonObject { { u"demo"_s,
                    QJsonArray { QJsonObject { { u"guid"_s, 1 }, { u"name"_s, u"Alpha"_s }, { u"race"_s, 1 },
                                     { u"class"_s, 6 }, { u"level"_s, 70 } },
                        QJsonObject { { u"guid"_s, 2 }, { u"name"_s, u"beta"_s }, { u"race"_s, 12 }, { u"class"_s, 11 },
                            { u"level"_s, 1 } } } } } } });
        ShopPage page(u"demo"_s, signIn());
        waitLoaded(page, 2);
        QCOMPARE(combo(page)->itemText(0), u"Alpha · Lv.70 人类"_s);
        QCOMPARE(combo(page)->itemText(1), u"beta · Lv.1 德鲁伊"_s);
        QCOMPARE(page.currentCharName(), u"Alpha"_s);
        GameProfileCache::instance()->setCurrentChar(u"beta"_s);
        QCOMPARE(page.currentCharName(), u"beta"_s);
        emit GameProfileCache::instance()->currentCharChanged(u"ALPHA"_s);
        emit GameProfileCache::instance()->currentCharChanged(u"nobody"_s);
        QCOMPARE(page.currentCharName(), u"beta"_s);
        QCOMPARE(points(page)->text(), u"我的积分：1200"_s);
    }

    // The main road: confirm, order, the answer's box, and a balance read
    // back from the server afterwards.
    void buyItem()
    {
        community::BoxAnswer confirm, done;
        ShopPage page(u"demo"_s, signIn());
        page.show();
        waitLoaded(page);
        QCOMPARE(points(page)->text(), u"我的积分：1200"_s);
        // The server's balance moved elsewhere: the page shows the server's
        // figure after the order, not its own arithmetic.
        m_svc->setState(u"gamesite"_s, { { u"shop_points"_s, QJsonObject { { u"demo"_s, 500 } } } });
        community::answerBoxes(&page, Boxes { { QMessageBox::Yes, &confirm }, { QMessageBox::Ok, &done } });
        QTest::mouseClick(buyButton(cardNamed(page, 0, u"炉石"_s)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen, 1, 10000);
        QCOMPARE(confirm.title, u"兑换"_s);
        QCOMPARE(confirm.text, u"确定用 10 积分兑换「炉石」吗？\n物品将直接发放到角色「艾琳娜」的游戏内背包。"_s);
        QCOMPARE(done.title, u"兑换成功"_s);
        QVERIFY2(done.text.startsWith(u"物品：炉石\n角色：艾琳娜\n扣分：10\n剩余积分：490\n订单号：SO"_s),
            qPrintable(done.text));
        QVERIFY(done.text.endsWith(u"\n\n物品将自动进入游戏内背包（角色在线约几秒，离线下次登录到账）。"_s));
        QTRY_COMPARE_WITH_TIMEOUT(points(page)->text(), u"我的积分：490"_s, 10000);
        QVERIFY(page.isEnabled());
        QCOMPARE(status(page)->text(), QString());
        QCOMPARE(orders(), 1);
        QCOMPARE(probe::store().value(u"shop_character"_s).toString(), u"艾琳娜"_s);
        const QJsonObject sent = QJsonDocument::fromJson(
            community::lastRequestTo(*m_svc, u"gamesite"_s, u"/api/shop/buy"_s).value(u"body"_s).toString().toUtf8())
                                     .object();
        QCOMPARE(sent,
            (QJsonObject { { u"account"_s, u"demo"_s }, { u"token"_s, m_token }, { u"character_name"_s, u"艾琳娜"_s },
                { u"item_id"_s, 1 } }));
        QVERIFY(!community::lastRequestTo(*m_svc, u"gamesite"_s, u"/api/shop/buy"_s)
                     .value(u"headers"_s)
                     .toObject()
                     .contains(u"authorization"_s));
    }

    void buyService_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("confirmTitle");
        QTest::addColumn<QString>("confirmText");
        QTest::addColumn<QString>("doneTitle");
        QTest::addColumn<int>("balance");
        QTest::newRow("rename")
            << u"角色改名"_s << u"角色改名"_s
            << u"确认花费 500 积分为角色「艾琳娜」购买改名服务？\n购买后请下线游戏，重新登录在角色选择界面点击角色名即可输入新名字。"_s
            << u"购买成功"_s << 700;
        QTest::newRow("restore") << u"恢复一命模式"_s << u"恢复服务"_s
                                 << u"确认花费 800 积分为角色「艾琳娜」恢复一命模式？"_s << u"恢复成功"_s << 400;
    }

    void buyService()
    {
        QFETCH(QString, name);
        QFETCH(QString, confirmTitle);
        QFETCH(QString, confirmText);
        QFETCH(QString, doneTitle);
        QFETCH(int, balance);
        community::BoxAnswer confirm, done;
        ShopPage page(u"demo"_s, signIn());
        page.show();
        waitLoaded(page);
        community::answerBoxes(&page, Boxes { { QMessageBox::Yes, &confirm }, { QMessageBox::Ok, &done } });
        QTest::mouseClick(buyButton(cardNamed(page, 1, name)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen, 1, 10000);
        QCOMPARE(confirm.title, confirmTitle);
        QCOMPARE(confirm.text, confirmText);
        QCOMPARE(done.title, doneTitle);
        QVERIFY2(done.text.startsWith(u"服务：%1\n角色：艾琳娜\n扣分：%2\n剩余积分：%3\n订单号：SO"_s.arg(
                     name, QString::number(1200 - balance), QString::number(balance))),
            qPrintable(done.text));
        QTRY_COMPARE_WITH_TIMEOUT(points(page)->text(), u"我的积分：%1"_s.arg(balance), 10000);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/buy-service"_s), 1);
    }

    // Cancelling sends nothing; a second click, Space or Enter, or a second
    // call while the box is open or the order is under way, sends nothing.
    void orderNeverSentTwice()
    {
        community::BoxAnswer no, confirm, done;
        ShopPage page(u"demo"_s, signIn());
        page.show();
        waitLoaded(page);
        QPushButton* button = buyButton(cardNamed(page, 0, u"炉石"_s));

        community::answerBoxes(&page, Boxes { { QMessageBox::No, &no } });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(no.seen, 1, 10000);
        QTest::qWait(100);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/buy"_s), 0);

        knob(u"/api/shop/buy"_s, { { u"action"_s, u"delay"_s }, { u"ms"_s, 1500 } });
        // Every box is answered, so a second confirmation shows up as a
        // count instead of a hang: the first is confirmed once one more
        // order call was made while it is open; any further one is refused.
        int reentered = 0;
        QPointer<QMessageBox> first;
        QTimer answering;
        answering.setInterval(20);
        connect(&answering, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (!box->button(QMessageBox::Yes)) {
                done.title = box->windowTitle();
                ++done.seen;
                box->button(QMessageBox::Ok)->click();
            } else if (!first) {
                first = box;
                ++confirm.seen;
                QTimer::singleShot(0, &page, [&] {
                    page.buy(1, u"炉石"_s, 10); // while the first box is open
                    ++reentered;
                });
            } else if (box == first) {
                if (reentered)
                    box->button(QMessageBox::Yes)->click();
            } else {
                ++confirm.seen;
                box->button(QMessageBox::No)->click();
            }
        });
        answering.start();
        // A double click as the window system delivers it: press, release,
        // press as a double click, release; both clicks reach the page.
        QSignalSpy clicks(button, &QPushButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QCOMPARE(clicks.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEnabled(), 10000);
        QCOMPARE(status(page)->text(), u"正在下单…"_s);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter);
        QTest::mouseClick(button, Qt::LeftButton);
        page.buy(1, u"炉石"_s, 10);
        QTRY_COMPARE_WITH_TIMEOUT(done.seen, 1, 10000);
        QTest::qWait(300);
        QCOMPARE(confirm.seen, 1);
        QCOMPARE(reentered, 1);
        QCOMPARE(done.title, u"兑换成功"_s);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/buy"_s), 1);
        QCOMPARE(orders(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(points(page)->text(), u"我的积分：1190"_s, 10000);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name"); // card or row to buy
        QTest::addColumn<int>("tab");
        QTest::addColumn<QJsonObject>("setup"); // "state": a state patch; "knob": a knob; "token": a bad token
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QJsonObject badToken { { u"revoke"_s, true } };
        QTest::newRow("401 item") << u"炉石"_s << 0 << badToken << u"兑换"_s
                                  << u"登录已过期，请重启登录器重新登录后再兑换"_s;
        QTest::newRow("401 rename") << u"角色改名"_s << 1 << badToken << u"角色改名"_s
                                    << u"登录已过期，请重启登录器重新登录后再试"_s;
        QTest::newRow("points short, message")
            << u"炉石"_s << 0
            << QJsonObject { { u"state"_s, QJsonObject { { u"shop_points"_s, QJsonObject { { u"demo"_s, 5 } } } } } }
            << u"兑换"_s << u"积分不足：需要 10，当前 5"_s;
        QTest::newRow("detail wins")
            << u"恢复一命模式"_s << 1
            << QJsonObject { { u"knob"_s,
                   QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 409 },
                       { u"body"_s, u"{\"detail\":\"<b>角色</b>正在游戏中\",\"message\":\"不显示\"}"_s } } } }
            << u"恢复服务"_s << u"<b>角色</b>正在游戏中"_s;
        QTest::newRow("500 rename") << u"角色改名"_s << 1
                                    << QJsonObject { { u"knob"_s,
                                           QJsonObject { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } } } }
                                    << u"角色改名"_s << u"购买失败，请稍后再试"_s;
        QTest::newRow("500 restore") << u"恢复一命模式"_s << 1
                                     << QJsonObject { { u"knob"_s,
                                            QJsonObject { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } } } }
                                     << u"恢复服务"_s << u"恢复失败，请稍后再试"_s;
        QTest::newRow("200 not json") << u"炉石"_s << 0
                                      << QJsonObject { { u"knob"_s,
                                             QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
                                                 { u"body"_s, u"<html>{\"success\":true"_s } } } }
                                      << u"兑换"_s << u"兑换失败，请稍后再试"_s;
        QTest::newRow("200 huge") << u"炉石"_s << 0
                                  << QJsonObject { { u"knob"_s,
                                         QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
                                             { u"body"_s, QString(4 * 1024 * 1024, u'[') } } } }
                                  << u"兑换"_s << u"兑换失败，请稍后再试"_s;
        QTest::newRow("no server") << u"炉石"_s << 0 << QJsonObject { { u"dead"_s, true } } << u"兑换"_s
                                   << u"兑换失败，请稍后再试"_s;
    }

    // Every refusal shows its text, leaves the balance alone and the page usable.
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(int, tab);
        QFETCH(QJsonObject, setup);
        QFETCH(QString, title);
        QFETCH(QString, text);
        community::BoxAnswer confirm, refused;
        const QString token = signIn();
        ShopPage page(u"demo"_s, token);
        page.show();
        waitLoaded(page);
        if (setup.contains(u"revoke"_s)) // the game token is no longer valid at the server
            m_svc->setState(u"gamesite"_s, { { u"game_tokens"_s, QJsonObject { { token, QString() } } } });
        if (setup.contains(u"dead"_s)) {
            Deployment d = Deployment::current();
            d.serviceDomain = u"127.0.0.1:%1"_s.arg(probe::deadPort());
            Deployment::overrideForTest(d);
        }
        if (setup.contains(u"state"_s))
            m_svc->setState(u"gamesite"_s, setup.value(u"state"_s).toObject());
        if (setup.contains(u"knob"_s))
            knob(tab == 0 ? u"/api/shop/buy"_s : u"/api/shop/buy-service"_s, setup.value(u"knob"_s).toObject());
        QTest::qWait(200);
        community::answerBoxes(&page, Boxes { { QMessageBox::Yes, &confirm }, { QMessageBox::Ok, &refused } });
        QTest::mouseClick(buyButton(cardNamed(page, tab, name)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(refused.seen, 1, 10000);
        QCOMPARE(refused.title, title);
        QCOMPARE(refused.text, text);
        QVERIFY(page.isEnabled());
        QCOMPARE(status(page)->text(), QString());
        community::pointAt(*m_svc);
        QCOMPARE(orders(), 0);
        QCOMPARE(points(page)->text(), u"我的积分：1200"_s);
    }

    // An empty list of characters: the order stops before anything is sent.
    void noReceivingCharacter()
    {
        community::BoxAnswer warned;
        m_svc->setState(u"gamesite"_s, { { u"roster"_s, QJsonObject { { u"demo"_s, QJsonArray() } } } });
        ShopPage page(u"demo"_s, signIn());
        page.show();
        waitLoaded(page, 0);
        community::answerBoxes(&page, Boxes { { QMessageBox::Ok, &warned } });
        QTest::mouseClick(buyButton(cardNamed(page, 0, u"炉石"_s)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(warned.seen, 1, 10000);
        QCOMPARE(warned.title, u"兑换"_s);
        QCOMPARE(warned.text, u"请先选择或填写收货角色名"_s);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/buy"_s), 0);
    }

    // Balance and catalogue failures, and the cached-list notice.
    void loadFailures()
    {
        const QString token = signIn();
        {
            ShopPage page(u"demo"_s, token);
            waitLoaded(page);
        }
        knob(u"/api/shop/points"_s, { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } });
        knob(u"/api/shop/items"_s, { { u"action"_s, u"fail"_s }, { u"status"_s, 503 } });
        knob(u"/api/game-profile"_s, { { u"action"_s, u"fail"_s }, { u"status"_s, 502 }, { u"count"_s, 2 } });
        Clock::setNowForTest(Clock::nowMSecs() + 61000); // the character list is no longer fresh
        ShopPage page(u"demo"_s, token);
        QTRY_COMPARE_WITH_TIMEOUT(points(page)->text(), u"我的积分：—"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(combo(page)->count(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s) >= 2, 10000);
        QTest::qWait(200);
        QVERIFY(status(page)->text() == u"登录状态可能已过期，角色列表为缓存"_s
            || status(page)->text() == u"商城加载失败，可稍后重试"_s);
        QVERIFY(tabBox(page, 0) == nullptr);

        // A catalogue answer does not clear the cached-list notice while the
        // character list still fails.
        page.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(tabBox(page, 0) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(points(page)->text(), u"我的积分：1200"_s, 10000);
        QCOMPARE(status(page)->text(), u"登录状态可能已过期，角色列表为缓存"_s);
    }

    // A catalogue past the reply cap comes the same at every ask, so its
    // text offers no retry; a server error may pass and keeps its own.
    void catalogueFailureSaysWhetherRetryHelps_data()
    {
        QTest::addColumn<QJsonObject>("definition");
        QTest::addColumn<QString>("text");
        QTest::newRow("a byte past the cap") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
            { u"body"_s, QString(4 * 1024 * 1024 + 1, u'x') } }
                                             << u"商城数据过大，无法加载"_s;
        QTest::newRow("server error") << QJsonObject { { u"action"_s, u"fail"_s }, { u"status"_s, 503 } }
                                      << u"商城加载失败，可稍后重试"_s;
    }

    void catalogueFailureSaysWhetherRetryHelps()
    {
        QFETCH(QJsonObject, definition);
        QFETCH(QString, text);
        knob(u"/api/shop/items"_s, definition);
        ShopPage page { QString(), QString() };
        QTRY_COMPARE_WITH_TIMEOUT(status(page)->text(), text, 20000);
        QVERIFY(tabBox(page, 0) == nullptr);
    }

    // Shown again 10 s after a refresh: nothing; 15 s after: a refresh; with
    // no account: never.
    void refreshOnShow()
    {
        qint64 now = 1767225600000;
        Clock::setNowForTest(now);
        ShopPage page(u"demo"_s, signIn());
        waitLoaded(page);
        const int before = community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s);
        Clock::setNowForTest(now + 10000);
        page.show();
        page.hide();
        QTest::qWait(300);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s), before);
        Clock::setNowForTest(now + 15000);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s), before + 1, 10000);

        ShopPage anonymous { QString(), QString() };
        QTRY_COMPARE_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s), before + 2, 10000);
        Clock::setNowForTest(now + 60000);
        anonymous.show();
        QTest::qWait(300);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/items"_s), before + 2);
        QCOMPARE(community::requestsTo(*m_svc, u"gamesite"_s, u"/api/shop/points"_s), 2);
    }

    void screenshots()
    {
        ShopPage page(u"demo"_s, signIn());
        page.resize(1000, 700);
        page.show();
        waitLoaded(page);
        QTest::qWait(100);
        probe::shoot(&page, u"shop_items"_s);
        page.findChild<QTabWidget*>(u"shopTabs"_s)->setCurrentIndex(1);
        QTest::qWait(100);
        probe::shoot(&page, u"shop_services"_s);
    }
};

QTEST_MAIN(TestShopPage)
#include "tst_shoppage.moc"
