// MainWindow: the shared wallet and shop clients, the hub token's way to the
// pages, and the openers of the page windows.
#include "MainWindow.h"

#include "economy/AchievementPage.h"
#include "economy/BackpackPage.h"
#include "economy/CompliancePage.h"
#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/IntimacyPage.h"
#include "economy/MallPage.h"
#include "economy/RankPage.h"
#include "economy/RedeemDialog.h"
#include "economy/TaskPage.h"
#include "gameaccess/AccountDialog.h"
#include "hub/DmWatcher.h"
#include "hub/FriendPresenceWatcher.h"
#include "hub/ShopClient.h"
#include "hub/WalletClient.h"
#include "lan/GameSession.h"
#include "social/ClubPage.h"
#include "social/ClubRoomWindow.h"
#include "social/DmDialog.h"
#include "social/FriendWindow.h"
#include "social/InviteDialog.h"
#include "social/MemberCardDialog.h"
#include "social/SocialPage.h"
#include "stats/StatsWindow.h"
#include "voice/VoiceRoomPage.h"
#include "widgets/DialogEnd.h"

#include <QDebug>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

void bringToFront(QWidget* window)
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

WalletClient* MainWindow::wallet()
{
    if (!walletClient)
        walletClient = new WalletClient(config.hubBaseUrl, this);
    return walletClient;
}

ShopClient* MainWindow::shop()
{
    if (!shopClient)
        shopClient = new ShopClient(config.hubBaseUrl, this);
    return shopClient;
}

void MainWindow::refreshWallet()
{
    if (walletClient && walletClient->token.isEmpty())
        return;
    wallet()->my([](bool ok, const WalletInfo&, const QString& message) {
        if (!ok && !message.isEmpty())
            qDebug().noquote() << u"[wallet] 刷新失败:"_s << message;
    });
}

void MainWindow::broadcastShopTokens(const QString& token)
{
    // A page not built yet starts without a token, as an emptied one.
    if (!token.isEmpty())
        ensurePages();
    wallet()->token = token;
    shop()->token = token;
    if (giftPanel)
        giftPanel->setBearerToken(token);
    if (token.isEmpty()) {
        if (mallPage)
            mallPage->setBearerToken(token);
        if (backpackPage)
            backpackPage->setBearerToken(token);
    }
    if (giftWallPage)
        giftWallPage->setBearerToken(token);
    if (token.isEmpty() && socialPage)
        socialPage->setBearerToken(token);
}

void MainWindow::closeOtherPopups(QWidget* keep)
{
    QList<QWidget*> windows { taskPage.data(), giftPanel.data(), giftWallPage.data(), rankPage.data(),
        achievementPage.data(), intimacyPage.data(), meshPanel, accountDialog.data(), friendWindow.data(),
        statsWindow.data(), profileDialog.data(), compliancePage.data() };
    for (const QPointer<DmDialog>& dialog : std::as_const(dmDialogs))
        windows << dialog.data();
    for (QWidget* window : windows) {
        if (window && window != keep && window->isVisible())
            closeWithDialogs(window);
    }
}

void MainWindow::closeWithDialogs(QWidget* window)
{
    if (!window)
        return;
    // A question shown over a page window is a window of its own that its
    // page's close leaves on screen; answered later, it would act for a page
    // that is gone (a gift to a room that ended, with a token that ended).
    dialogs::endUnder(window);
    window->close();
}

void MainWindow::closeGiftPanel()
{
    if (giftPanel && giftPanel->isVisible())
        closeWithDialogs(giftPanel);
}

void MainWindow::keepWithRoom(QWidget* dialog)
{
    if (roomWindow)
        roomWindow->attachDialog(dialog);
    keepWithHub(dialog);
}

void MainWindow::closeHubDialogs()
{
    hubDialogs.endAll();
    // The club's and the mall's questions too: answered later, they would
    // act with a token that ended (a club left, an item bought).
    for (QWidget* window :
        { lobbyWindow, meshPanel, static_cast<QWidget*>(clubPage.data()), static_cast<QWidget*>(mallPage.data()) })
        dialogs::endUnder(window);
}

template <typename Page> Page* MainWindow::pageWindow(QPointer<Page>& page)
{
    if (!page) {
        page = new Page(config.hubBaseUrl, this);
        page->setWindowFlag(Qt::Window);
    }
    return page;
}

void MainWindow::openGiftPanel(int userId, const QString& name, bool isHost, qint64 roomId)
{
    ensurePages();
    const bool fresh = !giftPanel;
    GiftPanel* panel = pageWindow(giftPanel);
    if (fresh) {
        panel->setBearerToken(hubToken);
        panel->setWallet(wallet());
        connect(panel, &GiftPanel::giftSent, this, &MainWindow::refreshWallet);
    }
    closeOtherPopups(panel);
    panel->open(userId, name, isHost, roomId);
}

void MainWindow::openGiftWallPage()
{
    ensurePages();
    const bool fresh = !giftWallPage;
    GiftWallPage* page = pageWindow(giftWallPage);
    if (fresh)
        page->setBearerToken(hubToken);
    closeOtherPopups(page);
    page->open();
}

void MainWindow::openRedeemDialog()
{
    closeOtherPopups(nullptr);
    RedeemDialog dialog(wallet(), this);
    connect(&dialog, &RedeemDialog::redeemed, this, &MainWindow::refreshWallet);
    keepWithHub(&dialog);
    dialog.exec();
}

void MainWindow::openBackpackPage()
{
    ensurePages();
    if (!backpackPage) {
        backpackPage = new BackpackPage(config.hubBaseUrl, this);
        backpackPage->setWallet(wallet());
        connect(backpackPage, &BackpackPage::renameRequested, this, &MainWindow::renameNickname);
        connect(backpackPage, &BackpackPage::giftWallRequested, this, &MainWindow::openGiftWallPage);
        if (mallPage)
            mallPage->setBackpackPage(backpackPage);
    }
    if (!mallPage)
        return;
    // The token change at login reaches the mall and the backpack only when
    // it empties them; without this hand-over they would stay signed out.
    if (!hubToken.isEmpty()) {
        mallPage->setBearerToken(hubToken);
        backpackPage->setBearerToken(hubToken);
    }
    if (navTabs->indexOf(mallPage) >= 0)
        navTabs->setCurrentWidget(mallPage);
    mallPage->showBackpack();
}

void MainWindow::openRankPage()
{
    const bool fresh = !rankPage;
    RankPage* page = pageWindow(rankPage);
    if (fresh)
        connect(page, &RankPage::statsRequested, this, &MainWindow::openStatsWindow);
    closeOtherPopups(page);
    page->open(hubToken);
}

void MainWindow::openAchievementPage()
{
    AchievementPage* page = pageWindow(achievementPage);
    closeOtherPopups(page);
    page->open(hubToken);
}

void MainWindow::openIntimacyPage()
{
    IntimacyPage* page = pageWindow(intimacyPage);
    closeOtherPopups(page);
    page->open(hubToken);
}

void MainWindow::openVoiceRoomPage()
{
    ensureTabPages();
    if (voicePage)
        navTabs->setCurrentWidget(voicePage);
}

void MainWindow::openStatsWindow()
{
    closeOtherPopups(statsWindow);
    if (statsWindow) {
        bringToFront(statsWindow);
        return;
    }
    auto* window = new StatsWindow(config.hubBaseUrl, hubToken, accountName, this);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    statsWindow = window;
    window->show();
}

void MainWindow::openFriendWindow()
{
    closeOtherPopups(friendWindow);
    if (friendWindow) {
        bringToFront(friendWindow);
        return;
    }
    auto* window = new FriendWindow(config.hubBaseUrl, hubToken, this);
    window->setWindowFlag(Qt::Window);
    // A join may ask for a password or for the game's folder: those wait for
    // the player outside the friend window's own click, since the end of
    // the hub sign-in deletes that window.
    connect(window, &FriendWindow::joinRequested, this, &MainWindow::friendJoinRequested, Qt::QueuedConnection);
    connect(window, &FriendWindow::dmRequested, this, &MainWindow::openDmDialog);
    if (!presenceWatcher) {
        presenceWatcher = new FriendPresenceWatcher(config.hubBaseUrl, this);
        connect(presenceWatcher, &FriendPresenceWatcher::friendOnline, this, [this](const QString& name) {
            stateNoticeText = u"%1 上线了，来一局？"_s.arg(name);
            stateLabel->setText(stateNoticeText);
            stateNoticeTimer->start();
        });
        presenceWatcher->start(hubToken);
    }
    startDmWatcher();
    friendWindow = window;
    window->show();
}

int MainWindow::friendIdOf(const QString& uid)
{
    bool ok = false;
    const int id = uid.toInt(&ok, 10);
    return ok ? id : 0;
}

void MainWindow::openDmDialog(const QString& uid, const QString& name)
{
    QPointer<DmDialog> live = dmDialogs.value(uid);
    closeOtherPopups(live);
    if (live) {
        bringToFront(live);
        return;
    }
    dmDialogs.remove(uid);
    auto* dialog = new DmDialog(config.hubBaseUrl, hubToken, friendIdOf(uid), name, this);
    // Queued for the same reason as the friend window's.
    connect(dialog, &DmDialog::joinRequested, this, &MainWindow::friendJoinRequested, Qt::QueuedConnection);
    connect(dialog, &DmDialog::giftRequested, this,
        [this](int userId, const QString& giftName) { openGiftPanel(userId, giftName, false, 0); });
    dmDialogs.insert(uid, dialog);
    dialog->show();
}

void MainWindow::openMemberCard(int uid, const QString& name, int avatarId, bool isHost, bool isSelf)
{
    if (isSelf)
        return;
    bool numeric = false;
    const qint64 roomId = gameSession->creds.sessionId.toLongLong(&numeric, 10);
    // The card is asked for from inside the member list's click. Run there
    // with an event loop of its own, it would return into that list after
    // the room had gone under it (a hub expiry, the session's end): it is
    // shown, still modal, and ends with the room and with the hub sign-in.
    auto* card = new MemberCardDialog(config.hubBaseUrl, hubToken, uid, name, avatarId, isHost, this);
    card->setAttribute(Qt::WA_DeleteOnClose);
    connect(card, &MemberCardDialog::giftRequested, this,
        [this, uid, name, isHost, roomId, numeric] { openGiftPanel(uid, name, isHost, numeric ? roomId : 0); });
    keepWithRoom(card);
    card->show();
}

void MainWindow::showInviteDialog()
{
    closeOtherPopups(nullptr);
    const QString sessionText = gameSession->creds.sessionId;
    if (sessionText.isEmpty())
        return;
    bool numeric = false;
    const int id = sessionText.toInt(&numeric, 10);
    if (!numeric || id < 1)
        return;
    const QString label = gameDisplayName(launchGameId);
    auto* dialog = new InviteDialog(config.hubBaseUrl, hubToken, id, label, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // An invitation is to this session, sent with this sign-in's token.
    keepWithRoom(dialog);
    dialog->show();
}
