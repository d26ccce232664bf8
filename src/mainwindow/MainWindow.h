// The launcher's one top-level window after the game-account login.
#pragma once

#include "base/AppConfig.h"
#include "lan/GameAdapter.h"
#include "lan/GameInstall.h"
#include "lan/SessionRecords.h"
#include "widgets/KeptDialogs.h"
#include "widgets/ListRows.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AccountDialog;
class AchievementPage;
class AnnouncePage;
class AuthClient;
class AvatarLabel;
class BackpackPage;
class QAction;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class SpinnerLabel;
class ClubPage;
class ClubRoomWindow;
class CompliancePage;
class DmDialog;
class DmWatcher;
class FeedbackPage;
class FriendPresenceWatcher;
class FriendWindow;
class GameSession;
class GiftPanel;
class GiftWallPage;
class IntimacyPage;
class LatencyTracker;
class LoginPage;
class MallPage;
class MatchStatsController;
class QFrame;
class QLabel;
class QScrollArea;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QCloseEvent;
class QThreadPool;
class QTimer;
class QToolButton;
class QVBoxLayout;
class RankPage;
class RoomSession;
class SessionClient;
class ShopClient;
class ShopPage;
class SocialPage;
class StatsWindow;
class TaskPage;
class VoiceRoomPage;
class WalletClient;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // When the tabs' pages and the hidden pages are built: in the constructor,
    // or when first needed (the window shown, an operation that reaches a
    // page, or buildPagesSoon), so that start-up can put the login dialog on
    // screen first.
    enum class PageBuild { Now, WhenNeeded };
    explicit MainWindow(const AppConfig& config, QWidget* parent = nullptr, PageBuild pages = PageBuild::Now);
    ~MainWindow() override;

    // Builds every page still pending, at once.
    void ensurePages();
    // Builds the tabs' pages still pending, a few at a time, a step per turn
    // of the event loop, so that no single step holds the GUI thread for
    // long. The hidden pages and the page windows wait for their first use.
    // `then` runs once the tabs' pages are there, however they were built.
    void buildPagesSoon(std::function<void()> then = {});
    // `then` runs once, after the first smooth background is on screen:
    // making it on its own thread freed buffers of the whole picture there.
    void whenBackgroundShown(std::function<void()> then);
    bool pagesBuiltForTest() const { return pageStepsDone == kPageSteps; }
    void setVisible(bool visible) override;

    // The signed-in game account's token; start-up writes it right before
    // enterAsKestal, which relies on it.
    QString gameToken;

    // Enters the main page for a game account. Does not show the window.
    void enterAsKestal(const QString& account);
    // The hand-over from the hub login page.
    void onAuthSucceeded(const QString& token, const QString& userName, const QString& nickname, int avatarId, int tier,
        int publicId, bool avatarCustom);
    // Back to the signed-out state without closing the window.
    void teardownForRelogin();
    void onAuthLost();
    // The hub logout; asks first while a session or private room is active.
    void requestLogout();
    // Ends the LAN-play game this window launched, and only that copy.
    void killLaunchedGame();

    // The shared hub clients of the wallet and the item shop, made on first use.
    WalletClient* wallet();
    ShopClient* shop();
    void refreshWallet();
    void broadcastShopTokens(const QString& token);
    void closeOtherPopups(QWidget* keep);
    void openGiftPanel(int userId, const QString& name, bool isHost, qint64 roomId);
    void closeGiftPanel();
    void openGiftWallPage();
    void openRedeemDialog();
    void openBackpackPage();
    void openRankPage();
    void openAchievementPage();
    void openIntimacyPage();
    void openVoiceRoomPage();
    void openStatsWindow();
    void openFriendWindow();
    void openDmDialog(const QString& uid, const QString& name);
    // The player card of another room member; modal, nothing for oneself.
    // It opens without an event loop of its own and goes with the room.
    void openMemberCard(int uid, const QString& name, int avatarId, bool isHost, bool isSelf);
    // Invites friends to the joined public session; nothing without one.
    void showInviteDialog();
    // A friend's uid as the direct-message dialog takes it: 0 unless it is a
    // decimal number that fits 32 bits.
    static int friendIdOf(const QString& uid);

    void refreshGameProfile();
    void refreshServerStatus();
    void checkSystemNotice();
    void notifyLauncherUpdate(const QString& version);
    void showUpdateBanner(const QString& version, const QString& url, const QString& changelog);
    // The hero row's text for a /api/game-status reply.
    static QString serverStatusText(bool ok, int status, const QByteArray& body);
    // A system notice's text as the box shows it.
    static QString noticeText(const QString& title, const QString& body);
    void showAccountDropdown(QWidget* anchor);
    void openAccountDialog();
    // Openers that no control of the main page is bound to: the modal
    // profile-extras editor, and the terms page with the account deletion.
    void openProfileEdit();
    void openCompliancePage();
    void showAccountMenu(QWidget* anchor);
    void renameNickname();
    void submitNicknameChange();

    // The session lobby.
    static inline const QString kCustomGameId = QStringLiteral("custom");
    void openSessionLobby();
    // The main page's way into LAN play: the lobby, after a hub sign-in on
    // the login page when the window holds no hub token yet.
    void requestSessionLobby();
    // Leaves that sign-in for the main page; a reply still under way is dropped.
    void cancelHubSignIn();
    void refreshGames();
    void fillFilterFromAdapters();
    static void appendCustomFilterItem(QComboBox* combo);
    void refreshSessions(bool silent);
    void fillSessionList(const QList<SessionSummary>& sessions);
    void applySessionFilter();
    void commitSessionSort();
    void showLobbyLoading(const QString& text);
    void showLobbyError(const QString& text, const std::function<void()>& retry);
    void clearLobbyStatus();
    void setLobbyStatusError(bool err);
    QString currentGameId() const;
    QString gameDisplayName(const QString& gameId) const;
    QString gameDisplayTitle(const SessionSummary& session) const;
    static QString gameDisplayTitle(const SessionSummary& session, const QHash<QString, QString>& gameNames);
    QString mapDisplayLabel(const SessionSummary& session) const;
    static QString mapDisplayLabel(const SessionSummary& session, const QList<GameAdapter>& adapters);
    static QString lastActiveText(const QString& iso);
    // The line a lobby card shows for a session.
    QString sessionCardLine(const SessionSummary& session) const;
    static QString cardLine(
        const SessionSummary& session, const QHash<QString, QString>& gameNames, const QList<GameAdapter>& adapters);

    // Joining and hosting.
    void joinSelectedSession();
    void joinByRoomNumber(const QString& room);
    void friendJoinRequested(int sessionId);
    void openRoomFinder();
    void hostGame();
    void startHostWithNote(const QString& gameId, const QString& note, const QString& gameName,
        const QString& gameVersion, const QString& map, const QMap<QString, int>& settings);
    void editSessionNote();
    void sendSessionNote(const QString& note);
    void buildMeshTab(QWidget* page);
    void showMeshKeyHistory();
    void updateMeshButtons();
    void onMeshStateChanged(int state, const QString& message);
    QWidget* buildShellTab(
        const QString& title, const QString& desc, const QString& buttonText, const std::function<void()>& action);
    void openMeshPanel();
    // The first adapter of the id whose launch description is whole.
    static const GameAdapter* findLaunchable(const QList<GameAdapter>& adapters, const QString& gameId);
    // An 8-digit key as "1234 5678".
    static QString splitKey(const QString& key);

    // The match flow.
    void resetMatchState();
    void tryLaunchHostGame(const QString& hostIp);
    bool beginSessionAttempt();
    // Builds the host's arguments and starts its game (see startSessionGame);
    // nothing when there is nothing to start (no arguments for a server game).
    void startHostGame(
        const LaunchProfile& profile, QWidget* over, const std::function<void(bool, const QString&)>& started);
    // Starts the session's game with `args`. A copy of it still open is
    // asked about first, over `over` (see askingOver) and kept with the
    // room; `started` then gets whether it started, with the launcher's text
    // when it did not, and never runs once the session or the room went.
    void startSessionGame(
        const QStringList& args, QWidget* over, const std::function<void(bool, const QString&)>& started);
    // The window a launch asks over: the one the player asked from, else the
    // room, else this.
    QWidget* askingOver(QWidget* over);
    void launchJoinerGame(QWidget* over = nullptr);
    void scheduleA2sProbe(const QString& host, int attempts, bool forHost);
    void onA2sTick();
    void finishHostMatchStart();
    void startGameProcWatch();
    // `over`: the window whose 进入对局 was clicked (the room when null).
    void enterMatchClicked(QWidget* over = nullptr);
    void onMatchStarted(const QString& hostIp);
    void onMatchRestarted(const QString& hostIp);
    void onMatchEnded();
    void onMatchStartReported(bool ok);
    void onMatchEndVerdict(bool hostLeft);
    void syncRoomEnterState();
    void setMatchEnterable(bool enterable);
    void setA2sHost(const QString& host);

    // Session events and the room window.
    void onMainStateChanged(int state, const QString& message);
    void teardownRoomWindow();
    void leaveMainSession();
    void switchRoomGame(const QString& gameId);
    void onRoomGameChanged(const QString& gameId);
    void reportPlaytime();
    // Whole minutes from the joined state to now, at most 240.
    int playedMinutes() const;

    // What the lobby tests look at.
    QListWidget* sessionListForTest() const { return sessionList; }
    QComboBox* gameFilterForTest() const { return gameFilter; }
    QButtonGroup* stateFilterForTest() const { return lobbyStateFilter; }
    QLabel* lobbyStatusForTest() const { return lobbyStatusLabel; }
    QLabel* lobbyEmptyLabelForTest() const { return lobbyEmptyLabel; }
    QStackedWidget* lobbyStackForTest() const { return lobbyStack; }
    QLabel* lobbyInfoForTest() const { return lobbyInfoLabel; }
    QLabel* stateLabelForTest() const { return stateLabel; }
    QWidget* lobbyWindowForTest() const { return lobbyWindow; }
    QTimer* lobbyRefreshTimerForTest() const { return lobbyRefreshTimer; }
    LatencyTracker* latencyForTest() const { return latency; }
    ClubRoomWindow* roomWindowForTest() const { return roomWindow; }
    QStackedWidget* roomStackForTest() const { return roomStack; }
    bool lobbyRetryForTest()
    {
        if (!lobbyRetry)
            return false;
        const auto retry = lobbyRetry;
        retry();
        return true;
    }
    bool hasSessionAttemptForTest() const { return bool(lastSessionAttempt); }
    QString hostPasswordForTest() const { return hostPassword; }
    QString launchGameIdForTest() const { return launchGameId; }
    void setAdaptersForTest(const QList<GameAdapter>& list) { adapters = list; }

    void toggleMaximize();
    void enterMainPage();
    // The status line: a coloured dot and a plain text.
    void setStatus(const QString& color, const QString& text);
    void updateMainStateLabel(const QString& message);
    void updateMainControls();

    // What tests and the screenshot mode look at.
    QString currentAccount() const { return accountName; }
    bool isLoggedIn() const { return loggedIn; }
    int currentGeneration() const { return generation; }
    QStackedWidget* pages() const { return pageStack; }
    QString currentHubToken() const { return hubToken; }
    SessionClient* sessionClientForTest() const { return sessionClient; }
    GameSession* gameSessionForTest() const { return gameSession; }
    RoomSession* roomSessionForTest() const { return roomSession; }
    DmWatcher* dmWatcherForTest() const { return dmWatcher; }
    // The LAN-play launch that killLaunchedGame ends.
    void setLaunchedGameForTest(const GameInstall& install, bool host, bool join)
    {
        launchInstall = install;
        hostGameLaunched = host;
        joinGameLaunched = join;
    }
    bool launchedGameFlagsForTest() const { return hostGameLaunched || joinGameLaunched; }
    QWidget* mainPageWidget() const { return mainPage; }
    const QPixmap& scaledBackgroundForTest() const { return scaledBackground; }
    bool backgroundSmoothForTest() const { return bgSmooth; }
    // The one thread the backgrounds are made on, how many it made, and how
    // often it decoded the picture file for them.
    static QThreadPool& backgroundThreadForTest();
    static int backgroundsMadeForTest();
    static int backgroundDecodesForTest();
    QImage grainForTest()
    {
        loadBackgroundSources();
        return grain.toImage();
    }
    void clearGameCacheForTest() { clearGameCache(); }

    // 64 % by 88 % of the primary screen's available area, clamped.
    static QSize defaultWindowSize();

signals:
    void requestRelogin();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    void buildNavTabs(QVBoxLayout* layout);
    void buildPageStep();
    void ensureTabPages();
    void connectSessions();
    void runStartupUpdateCheck();
    bool handleBannerEvent(QEvent* event);
    void loadBackgroundSources();
    // Asks for the background at `size` (device pixels), made on a thread of
    // its own and shown when it comes.
    void bgAsk(const QSize& size, bool smooth);

    void teardownToLogin(bool notifyServer);
    // A dialog that acts with the hub token or for the joined room while its
    // parent stays (the window itself): the end of the hub sign-in ends it.
    void keepWithHub(QWidget* dialog) { hubDialogs.keep(dialog); }
    // A dialog for the joined room: it ends with the room, and with the hub
    // sign-in that it acts with.
    void keepWithRoom(QWidget* dialog);
    // Ends those, and every dialog over the lobby, the private-room panel,
    // the club page and the mall.
    void closeHubDialogs();
    // Closes a page window with the questions shown over it.
    static void closeWithDialogs(QWidget* window);
    // Where the lobby's questions open: over the lobby, so that they go with
    // it; over this window while the lobby was never built.
    QWidget* lobbyHost();
    // The user hosts the joined session: as the room's last member list
    // says, which follows the hub's hand-over, else as it was joined.
    bool hostsSession() const;
    void onRosterSeen(int members, bool youListed, bool youHost);
    // The game-account entry; `firstEntry` also checks the game files and
    // reports a boss key that could not be registered.
    void enterGameAccount(const QString& account, bool firstEntry);
    void applyAccountArea();
    void refreshSelfAvatar();
    void startDmWatcher();
    void showCharSwitchMenu();
    void openProfileDialog();
    void onAccountLogoutRequested();
    void onHubAccountDeleted();
    void onCurrentCharChanged();
    void showStateNotice(const QString& text);
    void clearLauncherCache();
    void clearGameCache();
    void showMobileAppDialog();
    // Where a menu opens: the anchor's left edge, 6 pixels below it.
    static QPoint menuPoint(QWidget* anchor);
    void showAccountDialogPage(int page);
    // The page window held in `page`, made (hub base URL, own window) when gone.
    template <typename Page> Page* pageWindow(QPointer<Page>& page);
    void buildLobbyWindow();
    // Shows the lobby as it stands: no other window closes and nothing
    // reloads over what its status row says; the catalogue loads when the
    // lobby has none yet.
    void revealLobby();
    void setLobbySignIn(bool pending);
    void onSessionRowLatency(const QString& sessionId);
    void onSessionDoubleClicked(QListWidgetItem* item);
    void onPeersChecked(int peers, const QString& localIp);
    void onHostWatchTick();
    void onGameProcTick();
    void onStateNoticeTimeout();
    // A transient text of the public session goes to the room window too,
    // where a player in a session looks.
    void noticeInRoom(const QString& text);
    void showRoomStack();
    // The note chosen with another game, sent after the game was switched.
    void sendSwitchNote(const QString& note);
    void startHostRequest(const QString& gameId, const QString& note, const QString& gameName,
        const QString& gameVersion, const QString& map, const QMap<QString, int>& settings, bool visible);
    void hostLaunchEnded();
    QString playerName() const;

    // Steps 0 and 1 build the tabs' pages; the rest the hidden pages and the
    // page windows.
    static constexpr int kTabPageSteps = 2;
    static constexpr int kPageSteps = 5;
    int pageStepsDone = 0;
    bool deferPages = false;
    // The shell's scroll areas get their content, and the site link its
    // text, when the window is first shown (at once when the pages are built
    // with the window).
    void layOutShell();
    bool shellLaidOut = false;
    std::pair<QScrollArea*, QWidget*> shellScrolls[2] {};
    QLabel* siteLink = nullptr;
    QString siteLinkText;
    bool pageStepQueued = false;
    std::function<void()> whenTabPagesBuilt;

    QTimer* noticeTimer = nullptr;
    FriendPresenceWatcher* presenceWatcher = nullptr;
    AppConfig config;
    QString machineId;
    AuthClient* authClient = nullptr;
    LoginPage* loginPage = nullptr;
    QStackedWidget* pageStack = nullptr;
    QWidget* mainPage = nullptr;
    QPointer<QWidget> profileDialog;
    bool loggedIn = false;
    int generation = 0;
    QString hubToken;
    QString hubUserName;
    QString accountName;
    // The account enterAsKestal entered, until the game account signs in
    // anew; the hub's sign-out leaves it.
    QString gameAccount;
    int hubAvatarId = 0;
    int charLevel = 0;
    int charRace = 0;
    int charGender = 0;
    int hubPublicId = 0;
    bool hubAvatarCustom = false;
    QPixmap selfAvatar;
    RoomSession* roomSession = nullptr;
    MatchStatsController* matchStats = nullptr;
    QPointer<AccountDialog> accountDialog;
    QPointer<VoiceRoomPage> voicePage;
    QPointer<ShopPage> shopPage;
    QPointer<FeedbackPage> feedbackPage;
    QPointer<ClubPage> clubPage;
    QPointer<SocialPage> socialPage;
    QPointer<TaskPage> taskPage;
    QPointer<WalletClient> walletClient;
    QPointer<ShopClient> shopClient;
    QPointer<GiftPanel> giftPanel;
    QPointer<MallPage> mallPage;
    QPointer<BackpackPage> backpackPage;
    QPointer<GiftWallPage> giftWallPage;
    QPointer<IntimacyPage> intimacyPage;
    QPointer<RankPage> rankPage;
    QPointer<AchievementPage> achievementPage;
    QPointer<CompliancePage> compliancePage;
    QPointer<StatsWindow> statsWindow;
    QPointer<FriendWindow> friendWindow;
    QHash<QString, QPointer<DmDialog>> dmDialogs;
    KeptDialogs hubDialogs;
    ClubRoomWindow* roomWindow = nullptr;
    DmWatcher* dmWatcher = nullptr;
    GameSession* gameSession = nullptr;
    SessionClient* sessionClient = nullptr;
    LatencyTracker* latency = nullptr;
    QList<GameAdapter> adapters;
    QTimer* peerCheckTimer = nullptr;
    QTimer* lobbyRefreshTimer = nullptr;
    QTimer* stateNoticeTimer = nullptr;
    QString stateNoticeText;
    int sessionMemberCount = -1;
    QTimer* sortTimer = nullptr;
    QPushButton* enterMatchButton = nullptr;
    bool matchEnterable = false;
    GameInstall launchInstall;
    bool hostGameLaunched = false;
    bool joinGameLaunched = false;
    bool noteBusy = false;
    QFrame* titleBar = nullptr;
    QToolButton* maxButton = nullptr;
    QTabWidget* navTabs = nullptr;
    QWidget* meshPanel = nullptr;
    AvatarLabel* avatarLabel = nullptr;
    QLabel* nickLabel = nullptr;
    bool charPortraitKnown = false;
    QLabel* tierLabel = nullptr;
    QLabel* arrowLabel = nullptr;
    QStackedWidget* roomStack = nullptr;
    // The lobby controls are not built by this window; every use checks them.
    QPushButton* hostButton = nullptr;
    QPushButton* joinButton = nullptr;
    QPushButton* leaveButton = nullptr;
    QPushButton* noteButton = nullptr;
    QPushButton* roomFinderButton = nullptr;
    // The hub sign-in asked for by the lobby control: the lobby opens once it
    // succeeds, and the title bar offers the way back meanwhile.
    bool lobbyAfterSignIn = false;
    // The close is under way: the sessions it leaves bring no window up.
    bool closingDown = false;
    bool closeQuestionOpen = false;
    QPushButton* signInBackButton = nullptr;

    // The session lobby (its own window, built on first opening).
    QWidget* lobbyWindow = nullptr;
    // What the rows were last made from, as far as a row shows it: a reply
    // that matches it (the same sessions with the same fields, the same total,
    // the same sign-in) leaves labels and rows as they are.
    struct SessionListSignature {
        QList<SessionSummary> sessions;
        int total = 0;
        int generation = 0;
        bool valid = false;
    };
    SessionListSignature sessionListSignature;
    // The rows' activity texts by the time they were made from, worked out
    // in the minute `activeTextsMinute`: a hub's answer repeats most times.
    QHash<QString, QString> activeTexts;
    qint64 activeTextsMinute = -1;
    bool sessionsInFlight = false;
    // The request in flight reports nothing (a refresh of its own accord);
    // a refresh the player asks for meanwhile makes it report.
    bool sessionsInFlightQuiet = false;
    bool gamesInFlight = false;
    QList<QString> sessionOrder;
    // What the lobby's rows are made from: the sessions, and the rows as
    // they stand (their ids and what each was made from, row by row), with
    // what the card line reads. A long list's rows are made on a worker.
    struct LobbyRowsFrom {
        QList<SessionSummary> sessions;
        QList<QString> order;
        QList<QString> sources;
        QString ownId;
        QHash<QString, QString> gameNames;
        QList<GameAdapter> adapters;
        QHash<QString, QString> activeTexts;
        qint64 activeMinute = -1;
        qint64 minute = 0;
    };
    // The rows made: the ids in their new order, which rows stand where they
    // are (when the list is changed in place; else it is made again), the
    // rows that changed or are new, and the activity texts of the minute.
    struct LobbyRows {
        QList<QString> order;
        bool inPlace = false;
        QList<bool> listed;
        listrows::Made rows;
        QHash<QString, QString> activeTexts;
        qint64 activeMinute = -1;
    };
    static LobbyRows makeLobbyRows(const LobbyRowsFrom& from);
    void takeLobbyRows(LobbyRows made, bool empty);
    listrows::Maker<LobbyRows> lobbyRowsMaking { this };
    // The row order and count the rows being made on the worker were made
    // against.
    std::pair<QList<QString>, int> lobbyRowsFor;
    QHash<QString, QString> gameNames;
    QString pendingGameFilter;
    QButtonGroup* lobbyStateFilter = nullptr;
    QComboBox* gameFilter = nullptr;
    QListWidget* sessionList = nullptr;
    QStackedWidget* lobbyStack = nullptr;
    QWidget* lobbyEmptyPage = nullptr;
    QLabel* lobbyEmptyLabel = nullptr;
    SpinnerLabel* lobbySpinner = nullptr;
    QLabel* lobbyStatusLabel = nullptr;
    QWidget* lobbyErrorMark = nullptr;
    QPushButton* lobbyRetryButton = nullptr;
    std::function<void()> lobbyRetry;
    bool lobbyLoading = false;

    // Joining and hosting.
    std::function<void()> lastSessionAttempt;
    QString sessionNote;
    QString hostPassword;
    QString launchGameId;
    QString launchMap;
    QMap<QString, int> launchSettings;
    QLineEdit* keyEdit = nullptr;
    QAction* meshHistoryAction = nullptr;
    bool meshHistoryAvailable = false;
    QPushButton* meshCreateButton = nullptr;
    QPushButton* meshJoinButton = nullptr;
    QPushButton* meshLeaveButton = nullptr;
    QLabel* keyBig = nullptr;
    QLabel* netInfo = nullptr;
    QString assignedMeshKey;

    // The match flow.
    QTimer* probeTimer = nullptr;
    int probeAttemptsLeft = 0;
    QString probeHost;
    bool probeForHost = false;
    QTimer* hostWatchTimer = nullptr;
    int missedHostProbes = 0;
    QTimer* gameProcTimer = nullptr;
    bool gameProcSeen = false;
    bool hostLaunchBlocked = false;
    // The question a launch waits on (a copy of the game still open): no
    // other launch starts meanwhile.
    QPointer<QWidget> launchQuestion;
    QString matchHostIp;

    // Session events.
    QLabel* sessionNetLabel = nullptr;
    // What the room's frames said of the joined session: the members the hub
    // lists (-1 before any list), and the host role (unset before a list
    // with the user in it).
    int hubMemberCount = -1;
    std::optional<bool> hubHostRole;
    // A session the hub's refusal made the window leave without telling the
    // hub (its token was no longer taken): told once the same hub account
    // signs in again, so the session does not count the player on.
    struct OwedLeave {
        QString sessionId;
        QString memberToken;
        QString hubUser;
    };
    std::optional<OwedLeave> owedLeave;
    // When the session was last joined, for the play time the room reports.
    qint64 sessionJoinedAtMs = 0;
    QLabel* lobbyInfoLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* heroStatusLabel = nullptr;
    QString pendingUpdateUrl;
    bool dragging = false;
    QPoint dragOffset;
    // The background is made at the size shown, from the resource decoded
    // once for a run of sizes (see MainWindow.cpp): the full-size picture is
    // kept only until the sizes stop.
    bool backgroundSourcesLoaded = false;
    bool hasBackground = false;
    QPixmap grain;
    QImage grainPicture; // the grain for the thread that makes the background
    QPixmap scaledBackground;
    QSize scaledSize { -1, -1 };
    bool bgSmooth = false;
    bool bgSmoothPending = false;
    QTimer* bgSmoothTimer = nullptr;
    // The picture asked for last, whether one is being made, and whether
    // another was asked for meanwhile.
    QSize bgAskedSize { -1, -1 };
    bool bgAskedSmooth = false;
    bool bgMaking = false;
    bool bgAskedWhileMaking = false;
    // Gone with the window: a picture not yet begun is then never made.
    std::shared_ptr<const bool> bgAlive = std::make_shared<const bool>(true);
    std::function<void()> whenBgShown;
};
