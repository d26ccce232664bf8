// The main window's tabs and page windows: each tab shows its page, page
// windows open once and come to the front, one at a time, and the hub token
// reaches the shared clients and pages.
#include "base/AppConfig.h"
#include "economy/BackpackPage.h"
#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/MallPage.h"
#include "economy/RankPage.h"
#include "economy/TaskPage.h"
#include "hub/ShopClient.h"
#include "hub/WalletClient.h"
#include "mainwindow/LoginPage.h"
#include "mainwindow/MainWindow.h"
#include "social/ClubPage.h"
#include "social/DmDialog.h"
#include "social/SocialPage.h"
#include "stats/StatsWindow.h"
#include "support/TestEnv.h"
#include "voice/VoiceRoomPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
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
    // A window whose pages wait: nothing of them is made until needed; the
    // window shown has the tabs of one built at once, the hidden pages and
    // page windows come with the first operation that reaches them, and a
    // page made late starts as an emptied one.
    void pagesBuiltWhenNeeded()
    {
        const auto titles = [](QTabWidget* tabs) {
            QStringList list;
            for (int i = 0; i < tabs->count(); ++i)
                list << tabs->tabText(i);
            return list;
        };
        MainWindow eager(AppConfig::load());
        auto* eagerTabs = eager.findChild<QTabWidget*>(u"navTabs"_s);

        MainWindow window(AppConfig::load(), nullptr, MainWindow::PageBuild::WhenNeeded);
        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        QCOMPARE(tabs->count(), 0);
        QVERIFY(!window.findChild<MallPage*>());
        QVERIFY(!window.findChild<LoginPage*>()->isBuiltForTest());
        QCOMPARE(window.findChildren<WalletClient*>(Qt::FindDirectChildrenOnly).size(), 1);

        window.enterMainPage();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(titles(tabs), titles(eagerTabs));
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(tabs->currentWidget()->isVisible());
        QVERIFY(window.findChild<VoiceRoomPage*>());
        QVERIFY(!window.findChild<GiftPanel*>());
        // The hub login page is not on screen, so it is still waiting.
        QVERIFY(!window.findChild<LoginPage*>()->isBuiltForTest());

        // An emptied token reaches no page, made or not.
        window.broadcastShopTokens(QString());
        QVERIFY(!window.findChild<GiftPanel*>());
        window.broadcastShopTokens(u"hub-token"_s);
        QVERIFY(window.pagesBuiltForTest());
        QCOMPARE(window.findChild<GiftPanel*>()->bearerToken(), u"hub-token"_s);
        QCOMPARE(window.findChild<GiftWallPage*>()->bearerToken(), u"hub-token"_s);
        for (QWidget* hidden : std::initializer_list<QWidget*> { window.findChild<SocialPage*>(),
                 window.findChild<ClubPage*>(), window.findChild<MallPage*>(), window.findChild<TaskPage*>() }) {
            QVERIFY(hidden);
            QVERIFY(!hidden->isVisible());
        }
        QCOMPARE(window.findChild<MallPage*>()->tabWidget()->widget(0), window.findChild<BackpackPage*>());
        QCOMPARE(titles(tabs), titles(eagerTabs));
        // Everything the window made at once is there, bar the unseen hub login page.
        const auto widgetsOutsideLoginPage = [](const MainWindow& w) {
            const auto all = w.findChildren<QWidget*>();
            return std::count_if(all.begin(), all.end(), [](QWidget* widget) {
                for (QWidget* up = widget; up; up = up->parentWidget()) {
                    if (qobject_cast<LoginPage*>(up) && up != widget)
                        return false;
                }
                return true;
            });
        };
        QCOMPARE(widgetsOutsideLoginPage(window), widgetsOutsideLoginPage(eager));
    }

    // Built a step per turn of the event loop once start-up asks; an opener
    // that needs a hidden page does not wait for that.
    void pagesBuiltSoon()
    {
        MainWindow window(AppConfig::load(), nullptr, MainWindow::PageBuild::WhenNeeded);
        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        window.buildPagesSoon();
        QCOMPARE(tabs->count(), 0);
        QTRY_COMPARE(tabs->count(), 5);
        QVERIFY(!window.findChild<BackpackPage*>());
        window.openBackpackPage();
        QCOMPARE(window.findChildren<BackpackPage*>().size(), 1);
        QCOMPARE(window.findChild<MallPage*>()->tabWidget()->currentWidget(), window.findChild<BackpackPage*>());
    }

    // What start-up hands over runs once the tabs' pages are there: after the
    // last step, at once when they already are, and also when showing the
    // window built them first.
    void thenRunsOnceTheTabPagesAreThere()
    {
        MainWindow window(AppConfig::load(), nullptr, MainWindow::PageBuild::WhenNeeded);
        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        QList<int> seen;
        window.buildPagesSoon([&] { seen << tabs->count(); });
        QVERIFY(seen.isEmpty());
        QTRY_COMPARE(seen, QList<int> { 5 });
        window.buildPagesSoon([&] { seen << -1; });
        QCOMPARE(seen, (QList<int> { 5, -1 }));

        MainWindow shown(AppConfig::load(), nullptr, MainWindow::PageBuild::WhenNeeded);
        int calls = 0;
        shown.buildPagesSoon([&] { ++calls; });
        shown.show();
        QCOMPARE(shown.findChild<QTabWidget*>(u"navTabs"_s)->count(), 5);
        QTRY_COMPARE(calls, 1);
        QTest::qWait(100);
        QCOMPARE(calls, 1);
    }

    // The hub login page built late starts with the name and choice that the
    // settings held when it was made, as one built at once.
    void loginPageBuiltWhenShown()
    {
        QSettings settings = AppConfig::userSettings();
        settings.setValue(u"auth/username"_s, u"first_name"_s);
        settings.setValue(u"auth/remember"_s, true);
        MainWindow window(AppConfig::load(), nullptr, MainWindow::PageBuild::WhenNeeded);
        settings.setValue(u"auth/username"_s, u"later_name"_s);
        settings.setValue(u"auth/remember"_s, false);
        auto* page = window.findChild<LoginPage*>();
        QVERIFY(!page->isBuiltForTest());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(page->isBuiltForTest());
        QLineEdit* user = nullptr;
        for (QLineEdit* edit : page->findChildren<QLineEdit*>(u"authEdit"_s)) {
            if (edit->placeholderText() == u"账号（字母或数字）"_s)
                user = edit;
        }
        QVERIFY(user);
        QCOMPARE(user->text(), u"first_name"_s);
        QVERIFY(user->isVisible());
        QVERIFY(page->findChild<QCheckBox*>(u"authCheck"_s)->isChecked());
        settings.remove(u"auth/username"_s);
        settings.remove(u"auth/remember"_s);
    }
};

QTEST_MAIN(TestMainWindowPages)
#include "tst_mainwindow_pages.moc"
