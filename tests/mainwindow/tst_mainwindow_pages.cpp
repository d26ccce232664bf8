// The main window's tabs and page windows: each tab shows its page, page
// windows open once and come to the front, one at a time, and the hub token
// reaches the shared clients and pages.
#include "base/AppConfig.h"
#include "economy/BackpackPage.h"
#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/MallPage.h"
#include "economy/RankPage.h"
#include "hub/ShopClient.h"
#include "hub/WalletClient.h"
#include "mainwindow/MainWindow.h"
#include "social/DmDialog.h"
#include "stats/StatsWindow.h"
#include "support/TestEnv.h"
#include "voice/VoiceRoomPage.h"

#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMainWindowPages : public QObject {
    Q_OBJECT

    testenv::TempFolder* app = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = new testenv::TempFolder;
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
    }

    void cleanupTestCase()
    {
        AppConfig::setAppDirForTest(QString());
        delete app;
    }

    void eachTabShowsItsPage()
    {
        MainWindow window(AppConfig::load());
        window.enterMainPage();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        QCOMPARE(tabs->count(), 5);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QVERIFY(tabs->currentWidget()->isVisible());
            QCOMPARE(tabs->currentWidget()->parentWidget()->parentWidget(), tabs);
        }
        tabs->setCurrentIndex(0);
        window.openVoiceRoomPage();
        QCOMPARE(tabs->currentWidget(), window.findChild<VoiceRoomPage*>());
    }

    // Opening a page window closes the others; opening it again reuses it.
    void pageWindowsOpenOnceOneAtATime()
    {
        MainWindow window(AppConfig::load());
        window.show();
        window.openRankPage();
        auto* rank = window.findChild<RankPage*>();
        QVERIFY(rank && rank->isVisible() && rank->isWindow());

        window.openGiftPanel(7, u"友"_s, false, 0);
        auto* gift = window.findChild<GiftPanel*>();
        QVERIFY(gift->isVisible());
        QVERIFY(!rank->isVisible());

        window.openRankPage();
        QCOMPARE(window.findChildren<RankPage*>().size(), 1);
        QVERIFY(rank->isVisible());
        QVERIFY(!gift->isVisible());

        // The statistics window is deleted on close and made again.
        window.openStatsWindow();
        QPointer<StatsWindow> stats = window.findChild<StatsWindow*>();
        QVERIFY(stats && stats->isVisible());
        QVERIFY(!rank->isVisible());
        window.openStatsWindow();
        QCOMPARE(window.findChildren<StatsWindow*>().size(), 1);
        stats->close();
        QTRY_VERIFY(!stats);
        window.openStatsWindow();
        QVERIFY(window.findChild<StatsWindow*>());

        // A direct-message dialog per friend, reused after its close.
        window.openDmDialog(u"12"_s, u"甲"_s);
        window.openDmDialog(u"12"_s, u"甲"_s);
        QCOMPARE(window.findChildren<DmDialog*>().size(), 1);
        DmDialog* dm = window.findChild<DmDialog*>();
        QVERIFY(dm->isVisible());
        dm->close();
        window.openDmDialog(u"12"_s, u"甲"_s);
        QCOMPARE(window.findChild<DmDialog*>(), dm);
        QVERIFY(dm->isVisible());
        window.openDmDialog(u"13"_s, u"乙"_s);
        QCOMPARE(window.findChildren<DmDialog*>().size(), 2);
        QVERIFY(!dm->isVisible());
    }

    void friendId_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("id");
        QTest::newRow("number") << u"42"_s << 42;
        QTest::newRow("not a number") << u"abc"_s << 0;
        QTest::newRow("above 32 bits") << u"2147483648"_s << 0;
        QTest::newRow("largest") << u"2147483647"_s << 2147483647;
        QTest::newRow("empty") << QString() << 0;
    }

    void friendId()
    {
        QFETCH(QString, uid);
        QFETCH(int, id);
        QCOMPARE(MainWindow::friendIdOf(uid), id);
    }

    // The token reaches the shared clients and the gift pages; an empty one
    // clears them again.
    void tokensReachClientsAndPages()
    {
        MainWindow window(AppConfig::load());
        QVERIFY(window.findChild<WalletClient*>());
        window.broadcastShopTokens(u"hub-token"_s);
        QCOMPARE(window.wallet()->token, u"hub-token"_s);
        QCOMPARE(window.shop()->token, u"hub-token"_s);
        QCOMPARE(window.findChild<GiftPanel*>()->bearerToken(), u"hub-token"_s);
        QCOMPARE(window.findChild<GiftWallPage*>()->bearerToken(), u"hub-token"_s);
        window.broadcastShopTokens(QString());
        QVERIFY(window.wallet()->token.isEmpty());
        QVERIFY(window.shop()->token.isEmpty());
        QVERIFY(window.findChild<GiftPanel*>()->bearerToken().isEmpty());
        QVERIFY(window.findChild<GiftWallPage*>()->bearerToken().isEmpty());
        // One shared client each; the pages' own clients sit below them.
        QCOMPARE(window.findChildren<WalletClient*>(Qt::FindDirectChildrenOnly).size(), 1);
        QCOMPARE(window.findChildren<ShopClient*>(Qt::FindDirectChildrenOnly).size(), 1);
    }

    // The login's token does not reach the mall and the backpack (opening
    // the backpack hands it over); the logout's empty token clears both.
    void mallAndBackpackTokens()
    {
        MainWindow window(AppConfig::load());
        auto* mall = window.findChild<MallPage*>();
        auto* backpack = window.findChild<BackpackPage*>();
        QVERIFY(mall && backpack);
        QCOMPARE(mall->tabWidget()->tabText(0), u"背包"_s);
        QCOMPARE(mall->tabWidget()->widget(0), backpack);
        window.broadcastShopTokens(u"hub-token"_s);
        QVERIFY(backpack->bearerToken().isEmpty());
        backpack->setBearerToken(u"kept"_s);
        window.broadcastShopTokens(u"other"_s);
        QCOMPARE(backpack->bearerToken(), u"kept"_s);
        window.broadcastShopTokens(QString());
        QVERIFY(backpack->bearerToken().isEmpty());

        window.openBackpackPage();
        QCOMPARE(mall->tabWidget()->currentWidget(), backpack);
        QCOMPARE(window.findChildren<BackpackPage*>().size(), 1);
    }
};

QTEST_MAIN(TestMainWindowPages)
#include "tst_mainwindow_pages.moc"
