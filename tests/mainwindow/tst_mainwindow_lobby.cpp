// The session lobby against the dev hub: the game filter, the rows and their
// order, the status row on failures, late and odd replies, and the joins that
// stop before they reach the hub.
#include "../hub/HubWorld.h"
#include "base/AppConfig.h"
#include "base/Clock.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/SessionRecords.h"
#include "mainwindow/LoginPage.h"
#include "mainwindow/MainWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/SpinnerLabel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

SessionSummary summary(const QString& id, bool started = false, bool password = false)
{
    SessionSummary s;
    s.sessionId = id;
    s.gameId = u"cs16"_s;
    s.memberCount = 2;
    s.maxPlayers = 16;
    s.matchStarted = started;
    s.hasPassword = password;
    return s;
}

// `n` sessions named by their number: a long list.
QList<SessionSummary> numbered(int n)
{
    QList<SessionSummary> out;
    for (int i = 0; i < n; ++i)
        out << summary(QString::number(i));
    return out;
}

QStringList rowIds(QListWidget* list)
{
    QStringList ids;
    for (int i = 0; i < list->count(); ++i)
        ids << list->item(i)->data(Qt::UserRole).toString();
    return ids;
}

// Whether the lobby window shows `text` in a label a player can see.
bool lobbyShows(const MainWindow& window, const QString& text)
{
    const auto labels = window.lobbyWindowForTest()->findChildren<QLabel*>();
    return std::any_of(
        labels.begin(), labels.end(), [&text](const QLabel* l) { return l->isVisible() && l->text() == text; });
}

QJsonObject listed(const QString& id)
{
    return { { u"session_id"_s, id }, { u"game_id"_s, u"cs16"_s }, { u"member_count"_s, 1 } };
}

} // namespace

class TestMainWindowLobby : public QObject {
    Q_OBJECT

    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<testenv::TempFolder> app;
    QString token;

    std::unique_ptr<MainWindow> signedInWindow()
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = hub->base();
        auto window = std::make_unique<MainWindow>(config);
        window->enterMainPage();
        window->onAuthSucceeded(token, u"demo"_s, u"演示"_s, 1, 0, 1001, false);
        return window;
    }

    // Opens the lobby and waits until the first list is in.
    static bool openLobby(MainWindow& window)
    {
        window.openSessionLobby();
        return QTest::qWaitFor(
            [&] { return window.gameFilterForTest()->count() > 0 && window.sessionListForTest()->count() > 0; },
            kHubWaitMs);
    }

    // The lobby refreshes itself every 500 ms, and every opening starts that
    // again: a one-time answer would go to whichever refresh asked first, and
    // the next one would replace its list before the test looks. With the
    // interval far out, lists come only when the test asks for them.
    static void holdOwnRefresh(MainWindow& window)
    {
        window.lobbyRefreshTimerForTest()->setInterval(std::chrono::hours(24));
    }

    // A window on a hub that never answers, its lobby open and settled.
    static std::unique_ptr<MainWindow> offlineLobby()
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = HubWorld::deadBase();
        auto window = std::make_unique<MainWindow>(config);
        window->openSessionLobby();
        if (!QTest::qWaitFor([&] { return window->lobbyStatusForTest()->property("err").toBool(); }, kHubWaitMs))
            return nullptr;
        return window;
    }

    // The offline lobby, where the row order is committed only when a test
    // does it: the commit at the end of a probe cycle would come at its own
    // time.
    static std::unique_ptr<MainWindow> lobbyWithoutCommits()
    {
        auto window = offlineLobby();
        if (window)
            window->latencyForTest()->blockSignals(true);
        return window;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        hub = std::make_unique<HubWorld>();
        QVERIFY2(hub->isReady(), qPrintable(hub->error()));
    }

    void init()
    {
        hub->reset();
        token = hub->signIn(u"demo"_s, u"demo123"_s);
        QVERIFY(!token.isEmpty());
        AppConfig::userSettings().remove(u"lobby"_s);
    }

    void cleanupTestCase()
    {
        hub.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void listsTheCatalogueAndTheSessions()
    {
        auto window = signedInWindow();
        QVERIFY(openLobby(*window));
        QComboBox* filter = window->gameFilterForTest();
        // Only enabled LAN games, in the hub's order; "custom" is among them.
        QCOMPARE(filter->count(), 2);
        QCOMPARE(filter->itemData(0).toString(), u"cs16"_s);
        QCOMPARE(filter->itemData(1).toString(), u"custom"_s);
        QCOMPARE(window->currentGameId(), u"cs16"_s);

        QListWidget* list = window->sessionListForTest();
        QCOMPARE(list->count(), 1);
        QListWidgetItem* row = list->item(0);
        const QString id = row->data(Qt::UserRole).toString();
        QVERIFY(row->text().startsWith(u"反恐精英 1.6 · #%1 · 新手局，欢迎来玩"_s.arg(id)));
        QVERIFY(row->text().endsWith(u" · 组队中"_s));
        QCOMPARE(row->data(Qt::UserRole + 1).toBool(), false);
        QCOMPARE(row->data(Qt::UserRole + 6).toString(), u"cs16"_s);
        QCOMPARE(row->data(Qt::UserRole + 5).toBool(), false);
        QVERIFY(lobbyShows(*window, u"公共大厅在线：1 局"_s));
        QCOMPARE(window->lobbyStatusForTest()->text(), QString());

        // Identical replies leave the rows as they are.
        const int before = hub->requests(u"/api/sessions"_s).size();
        window->refreshSessions(true);
        QTRY_VERIFY_WITH_TIMEOUT(hub->requests(u"/api/sessions"_s).size() > before, kHubWaitMs);
        QTest::qWait(200);
        QCOMPARE(list->item(0), row);

        // The user's choice is kept; the password flag comes through.
        filter->setCurrentIndex(1);
        QCOMPARE(AppConfig::userSettings().value(u"lobby/gameFilter"_s).toString(), u"custom"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            list->count() == 1 && list->item(0)->data(Qt::UserRole + 6) == u"custom"_s, kHubWaitMs);
        QCOMPARE(list->item(0)->data(Qt::UserRole + 1).toBool(), true);
        QCOMPARE(window->lobbyInfoForTest()->text(), u"公共大厅：1 局在进行"_s);
    }

    // The lobby as the player sees it, for a look.
    void shot()
    {
        QVERIFY(testui::applyLook());
        QJsonArray sessions;
        const QStringList notes { u"新手局，欢迎来玩"_s, QString(), u"周末开黑，缺两个人"_s, QString() };
        for (int i = 0; i < notes.size(); ++i) {
            QJsonObject s = listed(QString::number(100201 + i));
            s[u"note"_s] = notes.at(i);
            s[u"creator_nickname"_s] = i == 1 ? u"一个名字相当长的玩家昵称用来看省略"_s : u"玩家%1"_s.arg(i);
            s[u"member_count"_s] = i + 2;
            s[u"maxplayers"_s] = 16;
            s[u"map"_s] = i % 2 ? u"de_dust2"_s : u"cs_italy"_s;
            s[u"match_started"_s] = i == 2 ? 1 : 0;
            s[u"has_password"_s] = i == 3;
            s[u"last_active_at"_s] = QDateTime::currentDateTimeUtc().addSecs(-400 * i).toString(Qt::ISODate);
            sessions.append(s);
        }
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"method"_s, u"GET"_s },
            { u"status"_s, 200 }, { u"count"_s, -1 },
            { u"body"_s, QJsonObject { { u"sessions"_s, sessions }, { u"total"_s, 4 } } } }));
        auto window = signedInWindow();
        QVERIFY(openLobby(*window));
        QTRY_COMPARE_WITH_TIMEOUT(window->sessionListForTest()->count(), 4, kHubWaitMs);
        window->sessionListForTest()->setCurrentRow(1);
        QWidget* lobby = window->lobbyWindowForTest();
        QVERIFY(QTest::qWaitForWindowExposed(lobby));
        QVERIFY(lobby->grab().save(QCoreApplication::applicationDirPath() + u"/lobby.png"_s));
    }

    void infoLine_data()
    {
        QTest::addColumn<QString>("game");
        QTest::addColumn<QString>("info");
        QTest::newRow("cs16") << u"cs16"_s << u"公共大厅在线：57 局（仅显示人气前 20 局）"_s;
        QTest::newRow("custom") << u"custom"_s << u"公共大厅：20 局在进行"_s;
    }

    void infoLine()
    {
        QFETCH(QString, game);
        QFETCH(QString, info);
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, game);
        QJsonArray sessions;
        for (int i = 0; i < 20; ++i)
            sessions.append(listed(QString::number(500 + i)));
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"method"_s, u"GET"_s },
            { u"status"_s, 200 }, { u"count"_s, -1 },
            { u"body"_s, QJsonObject { { u"sessions"_s, sessions }, { u"total"_s, 57 } } } }));
        auto window = signedInWindow();
        QVERIFY(openLobby(*window));
        QCOMPARE(window->currentGameId(), game);
        QCOMPARE(window->sessionListForTest()->count(), 20);
        QCOMPARE(window->lobbyInfoForTest()->text(), info);
    }

    // Wrong types never crash the lobby: entries without a usable id drop
    // out, the rest read as defaults.
    void oddRepliesAndFailures()
    {
        const QJsonArray odd { QJsonObject { { u"session_id"_s, QJsonObject { { u"x"_s, 1 } } } },
            QJsonObject { { u"session_id"_s, 7 }, { u"member_count"_s, u"many"_s }, { u"match_started"_s, u"yes"_s },
                { u"maxplayers"_s, QJsonValue() }, { u"note"_s, 12 } },
            u"not an object"_s };
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"method"_s, u"GET"_s },
            { u"status"_s, 200 }, { u"body"_s, QJsonObject { { u"sessions"_s, odd }, { u"total"_s, u"x"_s } } } }));
        auto window = signedInWindow();
        holdOwnRefresh(*window);
        window->openSessionLobby();
        QVERIFY(openLobby(*window));
        // Opened twice before the catalogue came: it was asked for once, so
        // no second list can replace the first one later.
        QCOMPARE(hub->requests(u"/api/games"_s).size(), 1);
        QListWidget* list = window->sessionListForTest();
        QCOMPARE(rowIds(list), QStringList { u"7"_s });
        QCOMPARE(list->item(0)->data(Qt::UserRole + 3).toString(), u"0人"_s);

        // A failure shows its text with a retry that asks again.
        QVERIFY(hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 500 } }));
        window->refreshSessions(false);
        QLabel* status = window->lobbyStatusForTest();
        QTRY_VERIFY_WITH_TIMEOUT(status->property("err").toBool(), kHubWaitMs);
        QVERIFY(status->text().startsWith(u"刷新失败："_s));
        QVERIFY(window->lobbyInfoForTest()->text().startsWith(u"公共大厅："_s));
        QCOMPARE(rowIds(list), QStringList { u"7"_s });
        const int before = hub->requests(u"/api/sessions"_s).size();
        QVERIFY(window->lobbyRetryForTest());
        QTRY_VERIFY_WITH_TIMEOUT(!status->property("err").toBool() && status->text().isEmpty(), kHubWaitMs);
        QVERIFY(hub->requests(u"/api/sessions"_s).size() >= before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, kHubWaitMs);

        // A silent failure changes nothing.
        QVERIFY(hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 503 } }));
        window->refreshSessions(true);
        QTRY_VERIFY_WITH_TIMEOUT(hub->requests(u"/api/sessions"_s).size() >= before + 2, kHubWaitMs);
        QTest::qWait(200);
        QVERIFY(!status->property("err").toBool());

        // A list past the size cap says so, keeps the rows, and offers no
        // retry: asking again brings the same list.
        const QByteArray huge = R"({"sessions":[],"total":0})" + QByteArray(hubreq::kMaxReplyBytes, ' ');
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"method"_s, u"GET"_s },
            { u"status"_s, 200 }, { u"bodyBase64"_s, QString::fromLatin1(huge.toBase64()) },
            { u"contentType"_s, u"application/json"_s } }));
        const QStringList shown = rowIds(list);
        window->refreshSessions(false);
        QTRY_VERIFY_WITH_TIMEOUT(status->property("err").toBool(), kHubWaitMs);
        QCOMPARE(status->text(), u"刷新失败：服务器返回的数据过大，无法加载"_s);
        QCOMPARE(rowIds(list), shown);
        QVERIFY(!window->lobbyRetryForTest());
    }

    // A late reply still lands, and one request at a time is out.
    void lateReply()
    {
        auto window = signedInWindow();
        holdOwnRefresh(*window);
        QVERIFY(openLobby(*window));
        QVERIFY(hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/sessions"_s }, { u"ms"_s, 1500 } }));
        const int before = hub->requests(u"/api/sessions"_s).size();
        window->refreshSessions(false);
        window->refreshSessions(false);
        window->refreshSessions(true);
        QCOMPARE(window->lobbyStatusForTest()->text(), u"正在刷新…"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window->lobbyStatusForTest()->text(), QString(), kHubWaitMs);
        QCOMPARE(int(hub->requests(u"/api/sessions"_s).size()), before + 1);
    }

    // A refresh asked for while a quiet one still waits on the hub (the
    // lobby opened again, the retry) shows at once that it is under way, and
    // the quiet one's answer is then reported: cleared when it comes, its
    // failure shown with a retry. No second request goes out meanwhile.
    void askedWhileAQuietRefreshWaits_data()
    {
        QTest::addColumn<bool>("fromRetry");
        QTest::addColumn<bool>("fails");
        QTest::newRow("lobby opened again, answered") << false << false;
        QTest::newRow("retry, failed") << true << true;
    }

    void askedWhileAQuietRefreshWaits()
    {
        QFETCH(bool, fromRetry);
        QFETCH(bool, fails);
        auto window = signedInWindow();
        holdOwnRefresh(*window);
        QVERIFY(openLobby(*window));
        QLabel* status = window->lobbyStatusForTest();
        if (fromRetry) {
            QVERIFY(hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 500 } }));
            window->refreshSessions(false);
            QTRY_VERIFY_WITH_TIMEOUT(status->property("err").toBool(), kHubWaitMs);
        }
        QVERIFY(hub->knob({ { u"action"_s, u"delay"_s }, { u"path"_s, u"/api/sessions"_s }, { u"ms"_s, 1500 } }));
        if (fails)
            QVERIFY(hub->knob({ { u"action"_s, u"fail"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 503 } }));
        const int before = hub->requests(u"/api/sessions"_s).size();
        window->refreshSessions(true);
        if (fromRetry)
            QVERIFY(window->lobbyRetryForTest());
        else
            window->openSessionLobby();
        QCOMPARE(status->text(), u"正在刷新…"_s);
        QVERIFY(!status->property("err").toBool());
        QVERIFY(window->lobbyWindowForTest()->findChild<SpinnerLabel*>()->isSpinning());
        if (fails) {
            QTRY_VERIFY_WITH_TIMEOUT(status->property("err").toBool(), kHubWaitMs);
            QVERIFY(status->text().startsWith(u"刷新失败："_s));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString(), kHubWaitMs);
        }
        QVERIFY(!window->lobbyWindowForTest()->findChild<SpinnerLabel*>()->isSpinning());
        QCOMPARE(int(hub->requests(u"/api/sessions"_s).size()), before + 1);
    }

    // The lobby keeps asking while it is shown, also when it shows its empty
    // page: no session listed, or none that the state filter lets through.
    void emptyLobbyKeepsAsking_data()
    {
        QTest::addColumn<bool>("noSessions");
        QTest::newRow("no session listed") << true;
        QTest::newRow("the filter shows none") << false;
    }

    void emptyLobbyKeepsAsking()
    {
        QFETCH(bool, noSessions);
        if (noSessions) {
            QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 200 },
                { u"body"_s, QJsonArray() }, { u"count"_s, -1 } }));
        }
        auto window = signedInWindow();
        window->openSessionLobby();
        QTRY_VERIFY_WITH_TIMEOUT(window->gameFilterForTest()->count() > 0, kHubWaitMs);
        if (noSessions) {
            QTRY_COMPARE_WITH_TIMEOUT(
                window->lobbyEmptyLabelForTest()->text(), u"还没有房间，点下方「建房」当第一个主机"_s, kHubWaitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(window->sessionListForTest()->count() > 0, kHubWaitMs);
            window->stateFilterForTest()->button(2)->click();
            QCOMPARE(window->lobbyEmptyLabelForTest()->text(), u"该筛选下暂无房间，换个标签试试"_s);
        }
        QCOMPARE(window->lobbyStackForTest()->currentIndex(), 1);
        QVERIFY(window->lobbyStackForTest()->isVisible());
        const int before = hub->requests(u"/api/sessions"_s).size();
        QTRY_VERIFY_WITH_TIMEOUT(hub->requests(u"/api/sessions"_s).size() >= before + 2, kHubWaitMs);
    }

    void expiredHubSession()
    {
        auto window = signedInWindow();
        QVERIFY(openLobby(*window));
        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 401 },
            { u"body"_s, QJsonObject { { u"detail"_s, u"expired"_s } } } }));
        window->refreshSessions(true);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isLoggedIn(), kHubWaitMs);
        QVERIFY(qobject_cast<LoginPage*>(window->pages()->currentWidget()));
    }

    void emptyListsAndTheStateFilter()
    {
        auto window = signedInWindow();
        holdOwnRefresh(*window);
        window->openSessionLobby();
        QTRY_VERIFY_WITH_TIMEOUT(window->sessionListForTest()->count() == 1, kHubWaitMs);
        QButtonGroup* states = window->stateFilterForTest();
        states->button(3)->click();
        QCOMPARE(window->lobbyStackForTest()->currentIndex(), 1);
        QCOMPARE(window->lobbyEmptyLabelForTest()->text(), u"该筛选下暂无房间，换个标签试试"_s);
        states->button(1)->click();
        QCOMPARE(window->lobbyStackForTest()->currentIndex(), 0);
        states->button(2)->click();
        QCOMPARE(window->lobbyStackForTest()->currentIndex(), 1);

        QVERIFY(hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s }, { u"status"_s, 200 },
            { u"body"_s, QJsonArray() } }));
        window->refreshSessions(false);
        QTRY_COMPARE_WITH_TIMEOUT(window->sessionListForTest()->count(), 0, kHubWaitMs);
        QCOMPARE(window->lobbyEmptyLabelForTest()->text(), u"还没有房间，点下方「建房」当第一个主机"_s);
        QCOMPARE(window->lobbyInfoForTest()->text(), u"公共大厅在线：0 局"_s);
    }

    // New sessions come last and move only when the order is committed; the
    // selection follows its row.
    void rowsMoveOnlyAtCommit()
    {
        auto lobby = lobbyWithoutCommits();
        QVERIFY(lobby);
        MainWindow& window = *lobby;
        QListWidget* list = window.sessionListForTest();
        window.fillSessionList({ summary(u"b"_s), summary(u"a"_s) });
        list->setCurrentRow(1);
        window.fillSessionList({ summary(u"a"_s), summary(u"c"_s), summary(u"b"_s) });
        QCOMPARE(rowIds(list), (QStringList { u"b"_s, u"a"_s, u"c"_s }));
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), u"a"_s);
        window.commitSessionSort();
        QCOMPARE(rowIds(list), (QStringList { u"a"_s, u"c"_s, u"b"_s }));
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), u"a"_s);
        window.fillSessionList({ summary(u"c"_s), summary(u"a"_s) });
        QCOMPARE(rowIds(list), (QStringList { u"a"_s, u"c"_s }));
    }

    // A refresh of a long list keeps its rows: a changed session changes
    // its row alone, and the rows of sessions gone are taken out. A long
    // list's rows are made away from the window, and stand a little later.
    void longListKeepsItsRows()
    {
        auto lobby = lobbyWithoutCommits();
        QVERIFY(lobby);
        MainWindow& window = *lobby;
        QListWidget* list = window.sessionListForTest();
        QList<SessionSummary> sessions = numbered(5000);
        window.fillSessionList(sessions);
        QTRY_COMPARE(list->count(), 5000);
        QList<QListWidgetItem*> rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i);
        QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
        sessions[2500].memberCount = 9;
        sessions.removeAt(10);
        window.fillSessionList(sessions);
        QTRY_COMPARE(list->count(), 4999);
        rows.removeAt(10);
        for (int i = 0; i < list->count(); ++i)
            QCOMPARE(list->item(i), rows.at(i));
        QCOMPARE(list->item(2499)->data(Qt::UserRole + 3).toString(), u"9/16"_s);
        // Apart from latencies, which the tracker's probes move on.
        QSet<int> changedRows;
        for (const QList<QVariant>& signal : std::as_const(changed)) {
            if (signal.at(2).value<QList<int>>() != QList<int> { Qt::UserRole + 4 })
                changedRows.insert(signal.at(0).toModelIndex().row());
        }
        QCOMPARE(changedRows, QSet<int> { 2499 });
    }

    // A long list that turned short is let go whole: ids of its rows kept
    // anywhere would hold the pages of the heap they were made in.
    void shortListLetsTheLongOneGo()
    {
        auto lobby = lobbyWithoutCommits();
        QVERIFY(lobby);
        MainWindow& window = *lobby;
        QListWidget* list = window.sessionListForTest();
        QList<SessionSummary> sessions = numbered(600);
        window.fillSessionList(sessions);
        QTRY_COMPARE(list->count(), 600);
        // Refreshed, the rows are made against those standing.
        sessions[300].memberCount = 9;
        window.fillSessionList(sessions);
        QTRY_COMPARE(list->item(300)->data(Qt::UserRole + 3).toString(), u"9/16"_s);
        const QString id = sessions.at(300).sessionId;
        sessions.clear();
        window.fillSessionList({ summary(u"a"_s) });
        QCOMPARE(list->count(), 1);
        QTRY_VERIFY(id.isDetached());
    }

    // A second reply makes the rows again only when a row shows what
    // changed, field by field; a row made again takes the time of its
    // session, changed or not. The latency tracker takes every reply.
    void secondReply_data()
    {
        QTest::addColumn<QJsonObject>("x");
        QTest::addColumn<QJsonObject>("y");
        QTest::addColumn<QString>("xCard");
        QTest::addColumn<QString>("yActive");
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QTest::newRow("activity times only")
            << QJsonObject { { u"last_active_at"_s, now } } << QJsonObject { { u"last_active_at"_s, now } }
            << u" · 周末 · 组队中"_s << u"10 分钟前活跃"_s;
        QTest::newRow("the note split into note and map")
            << QJsonObject { { u"note"_s, u"周"_s }, { u"map"_s, u"末"_s } } << QJsonObject {}
            << u" · 周 · 末 · 组队中"_s << u"10 分钟前活跃"_s;
        QTest::newRow("one count and every time")
            << QJsonObject { { u"member_count"_s, 5 }, { u"last_active_at"_s, now } }
            << QJsonObject { { u"last_active_at"_s, now } } << u" · 周末 · 组队中"_s << u"刚刚活跃"_s;
    }

    void secondReply()
    {
        QFETCH(QJsonObject, x);
        QFETCH(QJsonObject, y);
        const QString earlier = QDateTime::currentDateTimeUtc().addSecs(-630).toString(Qt::ISODate);
        QJsonObject first = listed(u"700001"_s);
        first[u"note"_s] = u"周末"_s;
        first[u"last_active_at"_s] = earlier;
        QJsonObject second = listed(u"700002"_s);
        second[u"last_active_at"_s] = earlier;
        const auto answer = [&](const QJsonObject& a, const QJsonObject& b) {
            return hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/sessions"_s },
                { u"method"_s, u"GET"_s }, { u"status"_s, 200 },
                { u"body"_s, QJsonObject { { u"sessions"_s, QJsonArray { a, b } }, { u"total"_s, 2 } } } });
        };
        QVERIFY(answer(first, second));
        auto window = signedInWindow();
        holdOwnRefresh(*window);
        QVERIFY(openLobby(*window));
        QListWidget* list = window->sessionListForTest();
        QCOMPARE(rowIds(list), (QStringList { u"700001"_s, u"700002"_s }));
        // The stand-in programs are missing here: each list the tracker
        // takes fails the first sessions' probes once more.
        LatencyTracker* tracker = window->latencyForTest();
        QTRY_COMPARE_WITH_TIMEOUT(tracker->entry(u"700001"_s).failCount, 1, kHubWaitMs);

        for (auto it = x.constBegin(); it != x.constEnd(); ++it)
            first[it.key()] = it.value();
        for (auto it = y.constBegin(); it != y.constEnd(); ++it)
            second[it.key()] = it.value();
        QVERIFY(answer(first, second));
        window->refreshSessions(true);
        QTRY_COMPARE_WITH_TIMEOUT(tracker->entry(u"700001"_s).failCount, 2, kHubWaitMs);
        QFETCH(QString, xCard);
        QFETCH(QString, yActive);
        QVERIFY2(list->item(0)->text().endsWith(xCard), qPrintable(list->item(0)->text()));
        QCOMPARE(list->item(1)->data(Qt::UserRole + 2).toString(), yActive);
    }

    void cardLine_data()
    {
        QTest::addColumn<QString>("gameId");
        QTest::addColumn<QString>("gameName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("line");
        QTest::newRow("custom, blank name") << u"custom"_s << u"  "_s << u"1.2"_s << QString() << QString() << QString()
                                            << false << u"其它游戏 1.2 · #9 · 组队中"_s;
        QTest::newRow("note first") << u"cs16"_s << QString() << QString() << u"快来"_s << u"甲"_s << u"PC1"_s << true
                                    << u"cs16 · #9 · 快来 · 游戏中"_s;
        QTest::newRow("nickname") << u"cs16"_s << QString() << QString() << QString() << u"甲"_s << u"PC1"_s << false
                                  << u"cs16 · #9 · 甲的局 · 组队中"_s;
        QTest::newRow("host name") << u"cs16"_s << QString() << QString() << QString() << QString() << u"PC1"_s << false
                                   << u"cs16 · #9 · PC1的局 · 组队中"_s;
        QTest::newRow("host name of no letters") << u"cs16"_s << QString() << QString() << QString() << QString()
                                                 << u"——"_s << false << u"cs16 · #9 · 组队中"_s;
    }

    void cardLine()
    {
        QFETCH(QString, gameId);
        QFETCH(QString, gameName);
        QFETCH(QString, version);
        QFETCH(QString, note);
        QFETCH(QString, nick);
        QFETCH(QString, host);
        QFETCH(bool, started);
        QFETCH(QString, line);
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = HubWorld::deadBase();
        MainWindow window(config);
        SessionSummary s = summary(u"9"_s, started);
        s.gameId = gameId;
        s.gameName = gameName;
        s.gameVersion = version;
        s.note = note;
        s.creatorNickname = nick;
        s.hostName = host;
        QCOMPARE(window.sessionCardLine(s), line);
    }

    void lastActive_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("future") << -30 << u"刚刚活跃"_s;
        QTest::newRow("59 s") << 59 << u"刚刚活跃"_s;
        QTest::newRow("3599 s") << 3599 << u"59 分钟前活跃"_s;
        QTest::newRow("2 h") << 7200 << u"2 小时前活跃"_s;
        QTest::newRow("1 day") << 86400 << u"1 天前活跃"_s;
    }

    void lastActive()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, text);
        const QString iso = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODate);
        QCOMPARE(MainWindow::lastActiveText(iso), text);
        QCOMPARE(MainWindow::lastActiveText(u"yesterday"_s), u"活跃"_s);
    }

    // Cancelling the password leaves no spinner behind and sends nothing.
    void cancelledPasswordLeavesNoSpinner()
    {
        auto lobby = offlineLobby();
        QVERIFY(lobby);
        MainWindow& window = *lobby;
        window.fillSessionList({ summary(u"31"_s, false, true) });
        window.sessionListForTest()->setCurrentRow(0);
        bool asked = false;
        testui::onNextModal(this, [&asked](QWidget* dialog) {
            asked = dialog->windowTitle() == u"这个房间需要密码"_s;
            QMetaObject::invokeMethod(dialog, "reject");
        });
        window.joinSelectedSession();
        QVERIFY(asked);
        QCOMPARE(window.lobbyStatusForTest()->text(), QString());
        QVERIFY(!window.findChild<SpinnerLabel*>()->isSpinning());
        QCOMPARE(window.gameSessionForTest()->state(), GameSession::Idle);
        QVERIFY(!window.hasSessionAttemptForTest());
    }

    void joinWithoutAChoice_data()
    {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<QString>("notice");
        QTest::newRow("rows") << true << u"先在上面列表里选一局，再点「加入主局」"_s;
        QTest::newRow("no rows") << false << u"公共大厅现在还没有局，先开一局让朋友加入吧"_s;
    }

    void joinWithoutAChoice()
    {
        QFETCH(bool, rows);
        QFETCH(QString, notice);
        auto lobby = offlineLobby();
        QVERIFY(lobby);
        MainWindow& window = *lobby;
        window.fillSessionList(rows ? QList<SessionSummary> { summary(u"1"_s) } : QList<SessionSummary> {});
        window.sessionListForTest()->setCurrentRow(-1);
        window.joinSelectedSession();
        QVERIFY(lobbyShows(window, notice));
        QCOMPARE(window.gameSessionForTest()->state(), GameSession::Idle);
    }

    // The host's address from the hub reaches a probe only as a plain IPv4
    // literal.
    void matchStartTakesOnlyAnAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        QTest::newRow("ipv4") << u"10.126.0.5"_s << true;
        QTest::newRow("with arguments") << u"10.126.0.5 +exec evil.cfg"_s << false;
        QTest::newRow("with port") << u"10.126.0.5:27015"_s << false;
        QTest::newRow("name") << u"host.example"_s << false;
        QTest::newRow("ipv6") << u"fe80::1"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void matchStartTakesOnlyAnAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, taken);
        auto lobby = offlineLobby();
        QVERIFY(lobby);
        lobby->onMatchStarted(address);
        QCOMPARE(lobbyShows(*lobby, u"房主开局了，正在进入对局…（进游戏点屏幕下方选阵营）"_s), taken);
    }
};

QTEST_MAIN(TestMainWindowLobby)
#include "tst_mainwindow_lobby.moc"
