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
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/VoiceRoomPage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A page window or dialog that a player opens from the main window: how it
// is opened, how it is told from the other windows (its class, object name
// or title), and the size it is laid out for; none where its content alone
// decides.
struct OpenedWindow {
    const char* what;
    QSize designed;
    std::function<void(MainWindow&)> open;
};

// Picks `item` from the menu of the main window's "更多" button.
void fromMoreMenu(MainWindow& window, const QString& item)
{
    auto* poll = new QTimer(&window);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        for (QAction* action : menu->actions()) {
            if (action->text() == item)
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll->start();
    for (QPushButton* button : window.findChildren<QPushButton*>(u"assetBtn"_s)) {
        if (button->text() == u"更多"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
}

// The tasks as the hub lists them for a new player: every tab holds rows
// with claim buttons, the chest row its three tall ones.
TaskSnapshot fullTasks()
{
    TaskSnapshot s;
    s.week_sparks = 40;
    s.daily = { { u"d1"_s, u"每日登录"_s, 1, 1, 10, 20, true, false }, { u"d2"_s, u"送出一份礼物"_s, 1, 0, 10, 30 },
        { u"d3"_s, u"联机游戏 30 分钟"_s, 30, 12, 20, 50 } };
    s.track = { { u"c1"_s, 30, 50, false, true }, { u"c2"_s, 80, 120 }, { u"c3"_s, 150, 300 } };
    s.weekly = { { u"w1"_s, u"本周登录 3 天"_s, 3, 1, 30, 60 }, { u"w2"_s, u"本周送出 10 份礼物"_s, 10, 0, 40, 100 } };
    s.growth = { { u"g1"_s, u"上传自己的头像"_s, 1, 0, 0, 100 }, { u"g2"_s, u"加入一个俱乐部"_s, 1, 0, 0, 100 },
        { u"g3"_s, u"在商城买一件东西"_s, 1, 1, 0, 50, true, true } };
    s.charm = { { u"m1"_s, 10, 10 }, { u"m2"_s, 100, 50 } };
    s.power = { { u"p1"_s, 10, 10 }, { u"p2"_s, 100, 50 } };
    return s;
}

const QList<OpenedWindow>& openedWindows()
{
    static const QList<OpenedWindow> list {
        { "TaskPage", QSize(620, 680),
            [](MainWindow& w) {
                w.ensurePages();
                auto* page = w.findChild<TaskPage*>();
                page->applySnapshot(fullTasks());
                page->open();
            } },
        { "RankPage", QSize(560, 640), [](MainWindow& w) { w.openRankPage(); } },
        { "FriendWindow", QSize(520, 640), [](MainWindow& w) { w.openFriendWindow(); } },
        { "StatsWindow", QSize(560, 620), [](MainWindow& w) { w.openStatsWindow(); } },
        { "AchievementPage", QSize(560, 620), [](MainWindow& w) { w.openAchievementPage(); } },
        { "GiftWallPage", QSize(520, 600), [](MainWindow& w) { w.openGiftWallPage(); } },
        { "CompliancePage", QSize(480, 600), [](MainWindow& w) { w.openCompliancePage(); } },
        { "GiftPanel", QSize(540, 600), [](MainWindow& w) { w.openGiftPanel(7, u"友"_s, false, 0); } },
        { "IntimacyPage", QSize(420, 560), [](MainWindow& w) { w.openIntimacyPage(); } },
        { "DmDialog", QSize(480, 560), [](MainWindow& w) { w.openDmDialog(u"12"_s, u"甲"_s); } },
        { "私域组网", QSize(760, 260),
            [](MainWindow& w) {
                w.openSessionLobby();
                w.openMeshPanel();
            } },
        { "mobileAppDialog", QSize(400, 520), [](MainWindow& w) { fromMoreMenu(w, u"手机APP下载"_s); } },
        { "BossKeyDialog", QSize(460, 380), [](MainWindow& w) { fromMoreMenu(w, u"老板键设置"_s); } },
        { "StuckRescueDialog", QSize(460, 330), [](MainWindow& w) { fromMoreMenu(w, u"角色解卡"_s); } },
        // These grow with their content where the screen has room.
        { "FontDialog", QSize(), [](MainWindow& w) { fromMoreMenu(w, u"客户端字体"_s); } },
        { "LauncherFontDialog", QSize(), [](MainWindow& w) { fromMoreMenu(w, u"登录器字体"_s); } },
        { "ClientDownloadDialog", QSize(), [](MainWindow& w) { fromMoreMenu(w, u"下载游戏客户端"_s); } },
    };
    return list;
}

bool isWhat(const QWidget* w, const QString& what)
{
    return what == QLatin1String(w->metaObject()->className()) || what == w->objectName() || what == w->windowTitle();
}

// Empty when `w` lies whole in the free area of its screen, at its designed
// size or at as much of it as the free area holds, and every button, field
// and list box of every tab shows whole on the screen once scrolled to;
// else what is wrong.
QString fitFailure(QWidget* w, const QSize& designed)
{
    if (!QTest::qWaitForWindowExposed(w))
        return u"never shown"_s;
    QApplication::processEvents();
    const QRect free = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    const QString where = QDebug::toString(frame) + u" on "_s + QDebug::toString(free);
    if (!free.contains(frame))
        return u"the window, "_s + where;
    if (designed.isValid()) {
        const QSize fitted = designed.boundedTo(free.size() - (frame.size() - w->size()));
        if (w->size() != fitted)
            return u"size %1, not %2: "_s.arg(QDebug::toString(w->size()), QDebug::toString(fitted)) + where;
    }
    const QList<QTabWidget*> tabs = w->findChildren<QTabWidget*>();
    QTabWidget* outer = tabs.isEmpty() ? nullptr : tabs.first();
    for (int tab = 0; tab < (outer ? outer->count() : 1); ++tab) {
        if (outer)
            outer->setCurrentIndex(tab);
        QApplication::processEvents();
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(w)
                || !(qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c)))
                continue;
            // The tab bar's own scroll arrows come and go with its width.
            if (c->parentWidget() && c->parentWidget()->inherits("QTabBar"))
                continue;
            testui::scrollTo(c);
            if (!testui::wholeInWindow(c) || !free.contains(QRect(c->mapToGlobal(QPoint(0, 0)), c->size())))
                return u"%1 \"%2\" (tab %3) at %4, %5"_s.arg(QString::fromLatin1(c->metaObject()->className()),
                    c->property("text").toString(), QString::number(tab), QDebug::toString(c->geometry()), where);
        }
    }
    return QString();
}

} // namespace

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

    // Run again by ctest on laptop screens that hold less than these windows
    // (tests/mainwindow/CMakeLists.txt): each lies whole in the screen's free
    // area, at its designed size where that fits, and every control of it
    // can be reached. Pictures go to KESTAL_SHOT_DIR when set.
    void windowsFitTheScreen_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < openedWindows().size(); ++i)
            QTest::newRow(openedWindows().at(i).what) << i;
    }

    void windowsFitTheScreen()
    {
        QFETCH(int, index);
        const OpenedWindow& c = openedWindows().at(index);
        QVERIFY(testui::applyLook());
        const auto plainLook = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        MainWindow window(AppConfig::load());
        window.enterMainPage();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Looked at as it shows: a modal dialog holds its opener until it closes.
        QString failure;
        bool found = false;
        auto* poll = new QTimer(&window);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top == &window || !top->isVisible() || !isWhat(top, QString::fromUtf8(c.what)))
                    continue;
                poll->stop();
                found = true;
                // The picture shows the window as it opens.
                const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
                if (!dir.isEmpty() && QTest::qWaitForWindowExposed(top)) {
                    QApplication::processEvents();
                    QDir().mkpath(dir);
                    const QString screen = top->screen()->name().isEmpty() ? u"default"_s : top->screen()->name();
                    top->grab().save(dir + u"/%1-%2.png"_s.arg(QString::fromUtf8(c.what), screen));
                }
                failure = fitFailure(top, c.designed);
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isModal())
                    dialog->reject();
                return;
            }
        });
        poll->start();
        c.open(window);
        QTRY_VERIFY_WITH_TIMEOUT(found, 15000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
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
