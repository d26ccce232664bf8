// MainWindow: construction, frame, background, page stack and status lines.
#include "MainWindow.h"

#include "LoginPage.h"
#include "base/Deployment.h"
#include "base/OffThread.h"
#include "community/AnnouncePage.h"
#include "community/FeedbackPage.h"
#include "community/ShopPage.h"
#include "economy/BackpackPage.h"
#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/MallPage.h"
#include "economy/TaskPage.h"
#include "gamefiles/AddonPage.h"
#include "gamefiles/SelfUpdate.h"
#include "hub/AuthClient.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "platform/HeapTrim.h"
#include "social/ClubPage.h"
#include "social/SocialPage.h"
#include "stats/MatchStatsController.h"
#include "voice/VoiceRoomPage.h"
#include "widgets/AvatarLabel.h"
#include "widgets/ScreenFit.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QChar kGlyphMinimize(0xE11C);
const QChar kGlyphMaximize(0xE167);
const QChar kGlyphRestore(0xE09E);
const QChar kGlyphClose(0xE1B2);

// The window's least size where the screen holds it.
constexpr QSize kLeastSize(768, 720);

// The main page's upper part: its header (the hero line, the account card
// and the tab row) and below it the current tab's page. A page's own views
// (a list, an announcement's text, the seats) take the height the header
// leaves and scroll inside it, so the header stays in view and the part
// itself scrolls only where a window is too short even for the least of its
// page. A window shorter than the least size draws the header tighter.
class PageScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    std::function<void(bool)> tighten;

    // Where the part must scroll anyway, it scrolls once: the page's views
    // then take the height they ask for and do not scroll inside it too.
    void fitContent()
    {
        QWidget* content = widget();
        if (!content)
            return;
        if (content != watched) {
            watched = content;
            content->installEventFilter(this);
        }
        const int least = content->minimumSizeHint().height();
        const int height = least > viewport()->height() ? std::max(least, content->sizeHint().height()) : 0;
        if (content->minimumHeight() != height)
            content->setMinimumHeight(height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const bool tight = window()->height() < kLeastSize.height();
        if (tighten && tight != tightened) {
            tightened = tight;
            tighten(tight);
        }
        QScrollArea::resizeEvent(event);
        fitContent();
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == watched && event->type() == QEvent::LayoutRequest)
            fitContent();
        return QScrollArea::eventFilter(object, event);
    }

private:
    bool tightened = false;
    QWidget* watched = nullptr;
};

// The column of the main page's upper part. A page in it with a line that
// wraps makes a box layout ask for height for its width, and a scroll area
// sizes such a content by the preferred height of everything in it: the
// window would scroll with room to spare, and keep scrolling after that page
// is gone, as the tabs' pages stay. The column answers by its least height
// instead; inside it, lines still wrap to the width they are given.
class PageColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    bool hasHeightForWidth() const override { return false; }
};

} // namespace

QSize MainWindow::defaultWindowSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->availableGeometry().isEmpty())
        return kLeastSize;
    const QRect area = screen->availableGeometry();
    const int width = std::clamp(16 * area.width() / 25, kLeastSize.width(), 1376);
    const int height = std::clamp(22 * area.height() / 25, kLeastSize.height(), 1188);
    // A screen smaller than the least size (a laptop at 150 %, a 720-line
    // screen) gets a window as large as its free area: the pages scroll.
    return { std::min(width, area.width()), std::min(height, area.height()) };
}

MainWindow::MainWindow(const AppConfig& cfg, QWidget* parent, PageBuild pages)
    : QMainWindow(parent)
    , config(cfg)
{
    machineId = AppConfig::loadOrCreateMachineId();

    roomSession = new RoomSession(config, this);
    gameSession = new GameSession(config, machineId, this);
    sessionClient = new SessionClient(config.hubBaseUrl, this);
    authClient = new AuthClient(config.hubBaseUrl, this);
    latency = new LatencyTracker(config.hubBaseUrl, config.resolve(config.easyTierPath),
        config.resolve(config.easyTierCliPath), config.defaultRpcBasePort, this);

    adapters = GameAdapter::loadAll(AppConfig::appDir() + u"/adapters"_s);

    QTimer::singleShot(2000, this, &MainWindow::runStartupUpdateCheck);

    // A staged update without its ready marker was cut short; one with the
    // marker is the setup program's to install.
    const QString staged = AppConfig::appDir() + u"/_update"_s;
    if (QDir(staged).exists() && !QFileInfo::exists(staged + u"/ready.txt"_s))
        QDir(staged).removeRecursively();

    peerCheckTimer = new QTimer(this);
    peerCheckTimer->setInterval(15000);
    lobbyRefreshTimer = new QTimer(this);
    lobbyRefreshTimer->setInterval(500);
    stateNoticeTimer = new QTimer(this);
    stateNoticeTimer->setSingleShot(true);
    stateNoticeTimer->setInterval(8000);
    sortTimer = new QTimer(this);
    sortTimer->setSingleShot(true);
    sortTimer->setInterval(15000);
    connect(sortTimer, &QTimer::timeout, this, &MainWindow::commitSessionSort);

    bgSmoothTimer = new QTimer(this);
    bgSmoothTimer->setSingleShot(true);
    bgSmoothTimer->setInterval(250);
    connect(bgSmoothTimer, &QTimer::timeout, this, [this] {
        bgSmoothPending = true;
        update();
    });

    setWindowTitle(u"Kestal 登录器"_s);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The paint handler covers every pixel (picture or flat): Qt's own fill
    // of the window's background first would touch the whole backing store
    // once more, and while the window is dragged to a new size each frame
    // has a fresh backing store.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(defaultWindowSize());
    // Inside the screen's free area, clear of the taskbar: the system's
    // default spot can leave a window this large hanging off the bottom.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), size());
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }

    // The shared wallet client is there from the start, whenever the mall
    // that first asks for it is built.
    wallet();
    deferPages = pages == PageBuild::WhenNeeded;
    buildUi();
    if (pages == PageBuild::Now)
        ensurePages();
    connectSessions();

    setStatus(u"#8a92a6"_s, QString());
    lobbyInfoLabel->hide();
    stateLabel->hide();
    updateMainControls();
    updateMainStateLabel(QString());

    // Every start begins without a hub session.
    AppConfig::clearAuthToken();
}

MainWindow::~MainWindow()
{
    // The controllers leave their sessions as they go and say so; by then
    // this window is half gone and must not hear it.
    gameSession->disconnect(this);
    roomSession->disconnect(this);
    latency->disconnect(this);
}

void MainWindow::buildUi()
{
    // Every widget is made under its final parent: moving a built subtree
    // under another parent makes the style sheet walk all of it again.
    auto* root = new QWidget(this);
    root->setObjectName(u"root"_s);
    titleBar = new QFrame(root);
    titleBar->setObjectName(u"titleBar"_s);
    titleBar->setFixedHeight(44);
    titleBar->installEventFilter(this);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(16, 0, 6, 0);
    titleLayout->setSpacing(8);
    auto* logo = new QLabel(u"✦ 登录器"_s, titleBar);
    logo->setObjectName(u"logo"_s);
    versionLabel = new QLabel(u"v"_s + QCoreApplication::applicationVersion(), titleBar);
    versionLabel->setObjectName(u"version"_s);
    versionLabel->setAlignment(Qt::AlignVCenter);
    titleLayout->addWidget(logo);
    titleLayout->addWidget(versionLabel);
    // The hub login page has no way back of its own: a player who came to it
    // from the lobby control leaves it here.
    signInBackButton = new QPushButton(u"返回主页"_s, titleBar);
    signInBackButton->setObjectName(u"assetBtn"_s);
    signInBackButton->setCursor(Qt::PointingHandCursor);
    signInBackButton->hide();
    connect(signInBackButton, &QPushButton::clicked, this, &MainWindow::cancelHubSignIn);
    titleLayout->addSpacing(8);
    titleLayout->addWidget(signInBackButton);
    titleLayout->addStretch(1);
    auto makeButton = [this](const QString& name, QChar glyph) {
        auto* button = new QToolButton(titleBar);
        button->setObjectName(name);
        button->setMinimumSize(46, 30);
        button->setText(glyph);
        return button;
    };
    QToolButton* minButton = makeButton(u"btnMin"_s, kGlyphMinimize);
    maxButton = makeButton(u"btnMax"_s, kGlyphMaximize);
    QToolButton* closeButton = makeButton(u"btnClose"_s, kGlyphClose);
    connect(minButton, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(maxButton, &QToolButton::clicked, this, &MainWindow::toggleMaximize);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    titleLayout->addWidget(minButton);
    titleLayout->addWidget(maxButton);
    titleLayout->addWidget(closeButton);

    // The pages scroll where a short screen leaves them less room than they need.
    auto* stackScroll = new QScrollArea(root);
    stackScroll->setObjectName(u"stackScroll"_s);
    pageStack = new screenfit::PageStack(stackScroll->viewport());
    mainPage = new QWidget(pageStack);
    auto* mainLayout = new QVBoxLayout(mainPage);
    mainLayout->setContentsMargins(24, 18, 24, 14);
    mainLayout->setSpacing(12);
    auto* pageScroll = new PageScroll(mainPage);
    pageScroll->setObjectName(u"pageScroll"_s);
    auto* body = new QWidget(pageScroll->viewport());
    auto* pageLayout = new PageColumn(body);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(12);

    auto* heroRow = new QHBoxLayout;
    auto* heroColumn = new QBoxLayout(QBoxLayout::TopToBottom);
    heroColumn->setContentsMargins(0, 0, 0, 0);
    heroColumn->setSpacing(4);
    auto* heroTitle = new QLabel(u"Kestal"_s, body);
    heroTitle->setObjectName(u"heroTitle"_s);
    auto* heroSubRow = new QHBoxLayout;
    heroSubRow->setContentsMargins(0, 0, 0, 0);
    heroSubRow->setSpacing(12);
    auto* heroSub = new QLabel(u"魔兽世界凯斯塔 1.7.8版"_s, body);
    heroSub->setObjectName(u"heroSub"_s);
    heroStatusLabel = new QLabel(u"● 连接中"_s, body);
    heroStatusLabel->setObjectName(u"heroStatus"_s);
    heroSubRow->addWidget(heroSub);
    heroSubRow->addWidget(heroStatusLabel);
    heroSubRow->addStretch(1);
    heroColumn->addWidget(heroTitle);
    heroColumn->addLayout(heroSubRow);
    heroRow->addLayout(heroColumn);
    heroRow->addStretch(1);

    auto* statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::refreshServerStatus);
    statusTimer->start(60000);
    QTimer::singleShot(1500, this, &MainWindow::refreshServerStatus);
    QTimer::singleShot(8000, this, [] { SelfUpdate::restoreSetupIfMissing(); });

    const QUrl site(Deployment::current().productSiteUrl);
    const QString host = site.host();
    siteLink = new QLabel(body);
    siteLink->setTextFormat(Qt::RichText);
    siteLinkText = u"<a href=\"%1\" style=\"color:#a8b0bd; text-decoration:none;\">⌂ 官网 %2</a>"_s.arg(
        site.toString().toHtmlEscaped(), host.toHtmlEscaped());
    siteLink->setOpenExternalLinks(true);
    siteLink->setCursor(Qt::PointingHandCursor);
    siteLink->setToolTip(u"打开官网"_s + host);
    heroRow->addWidget(siteLink, 0, Qt::AlignTop);
    pageLayout->addLayout(heroRow);

    auto* assetBar = new QFrame(body);
    assetBar->setObjectName(u"assetBar"_s);
    auto* assetLayout = new QHBoxLayout(assetBar);
    assetLayout->setContentsMargins(14, 12, 12, 12);
    assetLayout->setSpacing(10);
    avatarLabel = new AvatarLabel(72, assetBar);
    avatarLabel->setCursor(Qt::PointingHandCursor);
    connect(avatarLabel, &AvatarLabel::clicked, this, &MainWindow::openProfileDialog);
    nickLabel = new QLabel(assetBar);
    nickLabel->setObjectName(u"assetNick"_s);
    // The account name comes from the game site.
    nickLabel->setTextFormat(Qt::PlainText);
    nickLabel->installEventFilter(this);
    arrowLabel = new QLabel(u"▾"_s, assetBar);
    arrowLabel->setObjectName(u"assetArrow"_s);
    arrowLabel->setCursor(Qt::PointingHandCursor);
    arrowLabel->installEventFilter(this);
    arrowLabel->hide();
    tierLabel = new QLabel(assetBar);
    tierLabel->setObjectName(u"assetTier"_s);
    tierLabel->hide();
    auto* accountButton = new QPushButton(u"账号"_s, assetBar);
    accountButton->setObjectName(u"assetBtn"_s);
    accountButton->setCursor(Qt::PointingHandCursor);
    connect(accountButton, &QPushButton::clicked, this, [this, accountButton] { showAccountDropdown(accountButton); });
    auto* moreButton = new QPushButton(u"更多"_s, assetBar);
    moreButton->setObjectName(u"assetBtn"_s);
    moreButton->setCursor(Qt::PointingHandCursor);
    connect(moreButton, &QPushButton::clicked, this, [this, moreButton] { showAccountMenu(moreButton); });
    assetLayout->addWidget(avatarLabel);
    assetLayout->addSpacing(2);
    assetLayout->addWidget(nickLabel);
    assetLayout->addWidget(arrowLabel);
    assetLayout->addWidget(tierLabel);
    assetLayout->addStretch(1);
    assetLayout->addSpacing(14);
    assetLayout->addWidget(accountButton);
    assetLayout->addWidget(moreButton);
    pageLayout->addWidget(assetBar);

    auto* hairline = new QFrame(body);
    hairline->setObjectName(u"hairline"_s);
    hairline->setFixedHeight(1);
    pageLayout->addWidget(hairline);

    buildNavTabs(pageLayout);
    // A short window keeps the height for the pages: the hero's title and
    // its line side by side, closer rows and margins.
    pageScroll->tighten = [heroColumn, assetLayout, pageLayout, mainLayout](bool tight) {
        heroColumn->setDirection(tight ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        heroColumn->setSpacing(tight ? 14 : 4);
        assetLayout->setContentsMargins(14, tight ? 6 : 12, 12, tight ? 6 : 12);
        pageLayout->setSpacing(tight ? 8 : 12);
        mainLayout->setContentsMargins(24, tight ? 8 : 18, 24, tight ? 8 : 14);
        mainLayout->setSpacing(tight ? 8 : 12);
    };
    screenfit::makeScrollArea(pageScroll);
    shellScrolls[0] = { pageScroll, body };
    mainLayout->addWidget(pageScroll, 1);

    auto* statusRow = new QWidget(mainPage);
    statusRow->setObjectName(u"statusRow"_s);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(18);
    statusLabel = new QLabel(statusRow);
    statusLabel->setObjectName(u"statusLabel"_s);
    statusLabel->setTextFormat(Qt::RichText);
    stateLabel = new QLabel(statusRow);
    stateLabel->setObjectName(u"statusSide"_s);
    stateLabel->setTextFormat(Qt::PlainText);
    lobbyInfoLabel = new QLabel(statusRow);
    lobbyInfoLabel->setObjectName(u"statusSide"_s);
    lobbyInfoLabel->setTextFormat(Qt::PlainText);
    lobbyInfoLabel->hide();
    statusLayout->addWidget(statusLabel);
    statusLayout->addStretch(1);
    statusLayout->addWidget(stateLabel);
    statusLayout->addWidget(lobbyInfoLabel);
    mainLayout->addWidget(statusRow);

    // Only the window's own operations show the hub login page: it waits for
    // that when the other pages wait too.
    loginPage = new LoginPage(authClient, pageStack, deferPages ? LoginPage::Build::WhenShown : LoginPage::Build::Now);
    connect(loginPage, &LoginPage::authSucceeded, this, &MainWindow::onAuthSucceeded);
    pageStack->addWidget(loginPage);
    pageStack->addWidget(mainPage);
    pageStack->setCurrentIndex(0);
    // Any other way off the login page (a sign-in, an entry, a teardown's
    // return to it) ends the sign-in the lobby control asked for.
    connect(pageStack, &QStackedWidget::currentChanged, this, [this] { setLobbySignIn(false); });

    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    rootLayout->addWidget(titleBar);
    screenfit::makeScrollArea(stackScroll);
    shellScrolls[1] = { stackScroll, pageStack };
    rootLayout->addWidget(stackScroll, 1);
    setCentralWidget(root);
    if (!deferPages)
        layOutShell();
}

void MainWindow::layOutShell()
{
    // Handing a scroll area its content lays all of it out at once, the
    // first text of every font and size included: a window still hidden
    // behind the login dialog does that when it is first shown.
    if (shellLaidOut)
        return;
    shellLaidOut = true;
    siteLink->setText(siteLinkText);
    for (const auto& [area, content] : shellScrolls)
        screenfit::setScrollContent(area, content);
}

void MainWindow::buildNavTabs(QVBoxLayout* layout)
{
    navTabs = new QTabWidget(layout->parentWidget());
    navTabs->setObjectName(u"navTabs"_s);
    // LAN play lives in the lobby, a window of its own; its one way in sits at
    // the end of the tab row, beside the tabs rather than among them. The
    // corner stands on the row's bottom edge: the margin lifts the button to
    // the height of the tabs' text, which their padding and underline hold
    // above that edge.
    auto* corner = new QWidget(navTabs);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 0, 8);
    auto* lobbyEntry = new QPushButton(u"联机大厅"_s, corner);
    lobbyEntry->setObjectName(u"assetBtn"_s);
    lobbyEntry->setCursor(Qt::PointingHandCursor);
    cornerLayout->addWidget(lobbyEntry);
    navTabs->setCornerWidget(corner, Qt::TopRightCorner);
    connect(lobbyEntry, &QPushButton::clicked, this, &MainWindow::requestSessionLobby);
    // Only the page on show decides how tall the tabs must be, and each
    // page opens at its top, the header in view.
    if (auto* tabStack = navTabs->findChild<QStackedWidget*>())
        screenfit::sizeByCurrentPage(tabStack);
    connect(navTabs, &QTabWidget::currentChanged, this, [this] {
        if (QScrollArea* area = shellScrolls[0].first)
            area->verticalScrollBar()->setValue(0);
    });
    roomStack = new QStackedWidget(this);
    roomStack->hide();
    layout->addWidget(navTabs, 1);
}

void MainWindow::ensurePages()
{
    while (pageStepsDone < kPageSteps)
        buildPageStep();
}

void MainWindow::ensureTabPages()
{
    while (pageStepsDone < kTabPageSteps)
        buildPageStep();
}

void MainWindow::buildPagesSoon(std::function<void()> then)
{
    if (then) {
        if (pageStepsDone >= kTabPageSteps) {
            then();
            return;
        }
        whenTabPagesBuilt = std::move(then);
    }
    if (pageStepsDone >= kTabPageSteps || pageStepQueued)
        return;
    pageStepQueued = true;
    QTimer::singleShot(0, this, [this] {
        pageStepQueued = false;
        if (pageStepsDone < kTabPageSteps) {
            buildPageStep();
            buildPagesSoon();
        }
        if (pageStepsDone >= kTabPageSteps && whenTabPagesBuilt)
            std::exchange(whenTabPagesBuilt, {})();
    });
}

void MainWindow::setVisible(bool visible)
{
    if (visible) {
        ensureTabPages();
        layOutShell();
    }
    QMainWindow::setVisible(visible);
}

// The tabs first, in their fixed order, then the pages that are held hidden
// or are windows of their own; split where a step stays short.
void MainWindow::buildPageStep()
{
    // Adding the first tab makes it current; nothing listening may take that
    // for the player's choice.
    const QSignalBlocker quiet(navTabs);
    // The pages are made right in the tab widget's own stack, where addTab
    // leaves them, so none is moved (and restyled) after it is built.
    QWidget* tabStack = navTabs->findChild<QStackedWidget*>();
    if (!tabStack)
        tabStack = navTabs;
    switch (pageStepsDone++) {
    case 0:
        navTabs->addTab(new AnnouncePage(tabStack), u"首页"_s);
        navTabs->addTab(new AddonPage(tabStack), u"插件"_s);
        break;
    case 1:
        voicePage = new VoiceRoomPage(QString(), tabStack);
        navTabs->addTab(voicePage, u"语音"_s);
        // The game account and token arrive when entering.
        shopPage = new ShopPage(QString(), QString(), tabStack);
        navTabs->addTab(shopPage, u"商城"_s);
        feedbackPage = new FeedbackPage(QString(), tabStack);
        navTabs->addTab(feedbackPage, u"人工求助"_s);
        break;
    case 2:
        taskPage = new TaskPage(config.hubBaseUrl, this);
        taskPage->setWindowFlag(Qt::Window);
        connect(taskPage, &TaskPage::walletChanged, this, &MainWindow::refreshWallet);
        // The friends panel, the clubs page and the mall are held hidden, not tabs.
        socialPage = new SocialPage(config.hubBaseUrl, navTabs);
        socialPage->hide();
        connect(socialPage, &SocialPage::dmRequested, this, &MainWindow::openDmDialog);
        connect(socialPage, &SocialPage::friendManageRequested, this, &MainWindow::openFriendWindow);
        clubPage = new ClubPage(config.hubBaseUrl, navTabs);
        clubPage->hide();
        connect(clubPage, &ClubPage::privateChatRequested, this, &MainWindow::openDmDialog);
        break;
    case 3:
        mallPage = new MallPage(config.hubBaseUrl, navTabs);
        mallPage->hide();
        mallPage->setWallet(wallet());
        connect(mallPage, &MallPage::walletChanged, this, &MainWindow::refreshWallet);
        break;
    case 4:
        backpackPage = new BackpackPage(config.hubBaseUrl, this);
        backpackPage->setWallet(wallet());
        backpackPage->hide();
        mallPage->setBackpackPage(backpackPage);
        connect(backpackPage, &BackpackPage::renameRequested, this, &MainWindow::renameNickname);
        connect(backpackPage, &BackpackPage::giftWallRequested, this, &MainWindow::openGiftWallPage);

        giftPanel = new GiftPanel(config.hubBaseUrl, this);
        giftPanel->setWindowFlag(Qt::Window);
        giftPanel->setWallet(wallet());
        connect(giftPanel, &GiftPanel::giftSent, this, &MainWindow::refreshWallet);
        giftWallPage = new GiftWallPage(config.hubBaseUrl, this);
        giftWallPage->setWindowFlag(Qt::Window);
        break;
    default:
        break;
    }
}

void MainWindow::toggleMaximize()
{
    if (isMaximized()) {
        showNormal();
        resize(defaultWindowSize());
    } else {
        showMaximized();
    }
}

void MainWindow::enterMainPage()
{
    startDmWatcher();
    pageStack->setCurrentWidget(mainPage);
}

void MainWindow::setStatus(const QString& color, const QString& text)
{
    // Callers pass outside text (manifest file paths, hub messages): it is
    // shown as written, never read as markup.
    statusLabel->setText(u"<span style=\"color:%1\">●</span>&nbsp;&nbsp;%2"_s.arg(color, text.toHtmlEscaped()));
}

void MainWindow::updateMainStateLabel(const QString& message)
{
    const int state = gameSession->state();
    if (message.isEmpty() && stateNoticeTimer->isActive() && !stateNoticeText.isEmpty()
        && state == GameSession::Connected)
        return;
    QString text;
    switch (state) {
    case GameSession::Connected:
        if (!message.isEmpty()) {
            stateNoticeText = message;
            stateNoticeTimer->start();
            text = message;
            noticeInRoom(message);
        } else if (gameSession->isLost()) {
            text = u"主局已失联（游戏还能玩），点「离开主局」后可重新加入"_s;
        } else if (sessionMemberCount < 1) {
            text = u"主局中…"_s;
        } else {
            text = u"主局中 · %1 人"_s.arg(sessionMemberCount);
        }
        break;
    case GameSession::Idle:
        text = message.isEmpty() ? u"主局：未入局"_s : message;
        break;
    case GameSession::Joining:
        text = u"主局：正在进局…"_s;
        break;
    case GameSession::Error:
        // A session the player held and lost is 已断开; a start or join that
        // failed (its reason stands in the lobby) never had one to lose.
        if (!message.isEmpty())
            text = message;
        else if (gameSession->creds.sessionId.isEmpty())
            text = u"主局：未入局"_s;
        else
            text = u"主局：已断开"_s;
        break;
    default:
        break;
    }
    stateLabel->setText(text);
}

void MainWindow::updateMainControls()
{
    if (!hostButton)
        return;
    const int state = gameSession->state();
    const bool canStart = state == GameSession::Idle || state >= GameSession::Error;
    hostButton->setEnabled(canStart);
    if (joinButton)
        joinButton->setEnabled(canStart);
    // A session whose node died after it was joined can be left as well:
    // that ends what is still held of it. A create or join that failed holds
    // nothing to leave.
    if (leaveButton)
        leaveButton->setVisible(state == GameSession::Connected
            || (state == GameSession::Error && !gameSession->creds.sessionId.isEmpty()));
    if (noteButton) {
        noteButton->setVisible(state == GameSession::Connected && hostsSession());
        noteButton->setEnabled(!noteBusy);
    }
    if (enterMatchButton)
        enterMatchButton->setVisible(state == GameSession::Connected && matchEnterable);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == versionLabel && handleBannerEvent(event))
        return true;
    if (watched == nickLabel || watched == arrowLabel) {
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                showCharSwitchMenu();
                return true;
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == titleBar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            if (isMaximized())
                return true;
            dragging = true;
            dragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (dragging && (mouse->buttons() & Qt::LeftButton)) {
                move(mouse->globalPosition().toPoint() - dragOffset);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            dragging = false;
            return true;
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
                break;
            if (isMaximized()) {
                showNormal();
                resize(defaultWindowSize());
            } else {
                showMaximized();
            }
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && maxButton)
        maxButton->setText(isMaximized() ? kGlyphRestore : kGlyphMaximize);
    QMainWindow::changeEvent(event);
}

// At the first paint rather than in the constructor: the window is built
// while start-up puts the login dialog on screen, which needs neither.
void MainWindow::loadBackgroundSources()
{
    if (backgroundSourcesLoaded)
        return;
    backgroundSourcesLoaded = true;
    hasBackground = QImageReader(Theme::kBackgroundPath).canRead();
    const QString grainMode = qEnvironmentVariable("VANTOR_GRAIN", u"lo"_s);
    if (grainMode != u"off"_s) {
        const QString file = grainMode == u"hi"_s ? u":/assets/tex/grain_hi.png"_s : u":/assets/tex/grain_lo.png"_s;
        if (!grain.load(file)) {
            qWarning("grain texture missing, background falls back flat");
            grain = QPixmap();
        }
        grainPicture = grain.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    loadBackgroundSources();
    QPainter painter(this);
    const auto paintFlat = [&] {
        painter.fillRect(rect(), QColor(0x18, 0x1b, 0x24));
        if (!grain.isNull())
            painter.drawTiledPixmap(rect(), grain, QPoint(0, 0));
    };
    if (!hasBackground) {
        paintFlat();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize deviceSize(qRound(width() * ratio), qRound(height() * ratio));
    if (deviceSize.width() <= 0 || deviceSize.height() <= 0)
        return;
    if (deviceSize != bgAskedSize) {
        bgAsk(deviceSize, false);
        bgSmoothTimer->start();
    } else if (bgSmoothPending) {
        bgSmoothPending = false;
        if (!bgAskedSmooth)
            bgAsk(deviceSize, true);
    }
    // Until the picture for this size is made, the last one stays.
    if (scaledBackground.isNull()) {
        paintFlat();
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, bgSmooth);
    const qreal pixmapRatio = scaledBackground.devicePixelRatio();
    const QSizeF shownSize(scaledBackground.width() / pixmapRatio, scaledBackground.height() / pixmapRatio);
    const QPointF origin((width() - shownSize.width()) * 0.5, (height() - shownSize.height()) * 0.5);
    // A picture of a smaller size stands in while the window grows.
    if (!QRectF(origin, shownSize).contains(QRectF(rect())))
        paintFlat();
    painter.drawPixmap(origin, scaledBackground);
    if (bgSmooth && whenBgShown)
        QTimer::singleShot(0, this, std::exchange(whenBgShown, {}));
}

namespace {

// The background's pictures are made here, one at a time: decoding and
// scaling a window-sized picture takes tens of milliseconds, a hundred and
// more on a busy machine, and Qt's global pool may be held by long work.
// Never deleted: the program's end waits for it no longer than for a lane.
struct BackgroundThread {
    BackgroundThread()
    {
        pool.setMaxThreadCount(1);
        pool.setObjectName(u"background"_s);
        offthread::closeAtExit(pool);
    }
    QThreadPool pool;
    // The picture file decoded whole, while sizes keep coming: a resize
    // storm scales it for each size it reaches instead of reading the file
    // again. One picture, touched by this thread alone; let go with the
    // smooth picture, which comes once the sizes stop.
    QImage source;
    std::atomic_int made { 0 };
    std::atomic_int decoded { 0 };
};

BackgroundThread* backgroundThread()
{
    static auto* thread = new BackgroundThread;
    return thread;
}

// The picture cut to the window's device size, its grain tiled over it from
// the corner of the whole picture, as the window shows it.
QImage makeBackground(const QSize& size, bool smooth, const QImage& grain)
{
    BackgroundThread* thread = backgroundThread();
    if (thread->source.isNull()) {
        thread->source = QImageReader(Theme::kBackgroundPath).read();
        ++thread->decoded;
    }
    QImage picture;
    if (!thread->source.isNull() && !size.isEmpty()) {
        const QImage& source = thread->source;
        const QSize covering = source.size().scaled(size, Qt::KeepAspectRatioByExpanding);
        const QPoint origin((covering.width() - size.width()) / 2, (covering.height() - size.height()) / 2);
        // Only the part the window shows is scaled, straight to the window's
        // size: scaling the whole picture to cover it and cutting the middle
        // out wrote it twice, in a resize storm for every size.
        const qreal toSourceX = qreal(source.width()) / covering.width();
        const qreal toSourceY = qreal(source.height()) / covering.height();
        const QRect part = QRect(qRound(origin.x() * toSourceX), qRound(origin.y() * toSourceY),
            qRound(size.width() * toSourceX), qRound(size.height() * toSourceY))
                               .intersected(source.rect());
        if (!smooth) {
            // Drawn once into a new picture; the quick scaling of QImage
            // clears its result first, which cost as much again.
            picture
                = QImage(size, source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            if (source.hasAlphaChannel())
                picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.drawImage(QRect(QPoint(), size), source, part);
        } else if (part == source.rect() || source.depth() % 8 != 0) {
            picture = source.copy(part).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        } else {
            // The part read in place; the scaled copy owns its pixels.
            const QImage view(source.constBits() + qsizetype(part.y()) * source.bytesPerLine()
                    + qsizetype(part.x()) * (source.depth() / 8),
                part.width(), part.height(), source.bytesPerLine(), source.format());
            picture = part.size() == size ? view.copy()
                                          : view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (!grain.isNull()) {
            QPainter painter(&picture);
            for (int y = -(origin.y() % grain.height()); y < picture.height(); y += grain.height()) {
                for (int x = -(origin.x() % grain.width()); x < picture.width(); x += grain.width())
                    painter.drawImage(x, y, grain);
            }
        }
    }
    if (smooth) {
        thread->source = QImage();
        // The whole picture was several times the size of what is kept;
        // the heap would hold on to its pages.
        kestal::platform::releaseFreedHeap();
    }
    ++thread->made;
    return picture;
}

} // namespace

void MainWindow::bgAsk(const QSize& size, bool smooth)
{
    bgAskedSize = size;
    bgAskedSmooth = smooth;
    // One picture is made at a time; asked meanwhile, the newest is made
    // next and those asked before it never.
    if (bgMaking) {
        bgAskedWhileMaking = true;
        return;
    }
    bgMaking = true;
    bgAskedWhileMaking = false;
    runOffThread<QImage>(
        backgroundThread()->pool, this,
        [size, smooth, grain = grainPicture, alive = std::weak_ptr<const bool>(bgAlive)] {
            // A window closed before its turn costs nothing.
            return alive.expired() ? QImage() : makeBackground(size, smooth, grain);
        },
        [this, size, smooth](QImage picture) {
            bgMaking = false;
            // Shown when made for the size asked last; a fast one stands in
            // until the smooth one of that size comes.
            if (size == bgAskedSize && !picture.isNull()) {
                QPixmap shown = QPixmap::fromImage(std::move(picture));
                shown.setDevicePixelRatio(devicePixelRatioF());
                scaledBackground = std::move(shown);
                scaledSize = size;
                bgSmooth = smooth;
                update();
            }
            if (bgAskedWhileMaking && !(bgAskedSize == scaledSize && bgAskedSmooth == bgSmooth))
                bgAsk(bgAskedSize, bgAskedSmooth);
        });
}

void MainWindow::whenBackgroundShown(std::function<void()> then)
{
    whenBgShown = std::move(then);
}

QThreadPool& MainWindow::backgroundThreadForTest()
{
    return backgroundThread()->pool;
}

int MainWindow::backgroundsMadeForTest()
{
    return backgroundThread()->made.load();
}

int MainWindow::backgroundDecodesForTest()
{
    return backgroundThread()->decoded.load();
}
