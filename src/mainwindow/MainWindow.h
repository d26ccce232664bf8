// The launcher's one top-level window after the game-account login.
#pragma once

#include "base/AppConfig.h"
#include "lan/GameAdapter.h"
#include "lan/GameInstall.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

class AccountDialog;
class AchievementPage;
class AnnouncePage;
class AuthClient;
class AvatarLabel;
class ClubPage;
class ClubRoomWindow;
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
class MatchStatsController;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QCloseEvent;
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
    explicit MainWindow(const AppConfig& config, QWidget* parent = nullptr);
    ~MainWindow() override;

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
    void openRankPage();
    void openAchievementPage();
    void openIntimacyPage();
    void openVoiceRoomPage();
    void openStatsWindow();
    void openFriendWindow();
    void openDmDialog(const QString& uid, const QString& name);
    // The player card of another room member; modal, nothing for oneself.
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
    void showAccountMenu(QWidget* anchor);
    void renameNickname();
    void submitNicknameChange();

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
    bool hasGrainForTest() const { return !grain.isNull(); }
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
    void connectSessions();
    void commitSessionSort();
    void runStartupUpdateCheck();
    bool handleBannerEvent(QEvent* event);
    void bgMake(const QSize& size, bool smooth);

    void teardownToLogin(bool notifyServer);
    void applyAccountArea();
    void refreshSelfAvatar();
    void startDmWatcher();
    void showCharSwitchMenu();
    void openProfileDialog();
    void onAccountLogoutRequested();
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
    void teardownRoomWindow();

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
    QPointer<GiftWallPage> giftWallPage;
    QPointer<IntimacyPage> intimacyPage;
    QPointer<RankPage> rankPage;
    QPointer<AchievementPage> achievementPage;
    QPointer<StatsWindow> statsWindow;
    QPointer<FriendWindow> friendWindow;
    QHash<QString, QPointer<DmDialog>> dmDialogs;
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
    QLabel* lobbyInfoLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* heroStatusLabel = nullptr;
    QString pendingUpdateUrl;
    bool dragging = false;
    QPoint dragOffset;
    // The background is decoded at the size shown, from the resource, each
    // time that size changes: the full-size picture is never kept.
    bool hasBackground = false;
    QPixmap grain;
    QPixmap scaledBackground;
    QSize scaledSize { -1, -1 };
    bool bgSmooth = false;
    bool bgSmoothPending = false;
    QTimer* bgSmoothTimer = nullptr;
};
