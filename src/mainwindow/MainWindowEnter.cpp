// MainWindow: entering the main page, the teardown back to the signed-out
// state, the hub logout and the orderly close.
#include "MainWindow.h"

#include "LoginPage.h"
#include "base/AppClosing.h"
#include "base/StartHold.h"
#include "community/FeedbackPage.h"
#include "community/ShopPage.h"
#include "economy/AchievementPage.h"
#include "economy/CompliancePage.h"
#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"
#include "economy/IntimacyPage.h"
#include "economy/RankPage.h"
#include "economy/TaskPage.h"
#include "gameaccess/AccountDialog.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "hub/AuthClient.h"
#include "hub/DmWatcher.h"
#include "hub/FriendPresenceWatcher.h"
#include "hub/HubClient.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "platform/Processes.h"
#include "social/ClubPage.h"
#include "social/ClubRoomWindow.h"
#include "social/DmDialog.h"
#include "social/FriendWindow.h"
#include "social/SocialPage.h"
#include "stats/StatsWindow.h"
#include "voice/VoiceRoomPage.h"
#include "widgets/AvatarLabel.h"
#include "widgets/BossKeyManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// How long the close keeps the event loop running so the leave requests go out.
constexpr int kCloseDrainMs = 1200;
// How long the close waits at most for the hub to answer the session's leave.
// Sent first, on the connection the session's heartbeats keep open, it was
// answered within 80 ms of the close on two cores beside a full compile; a
// new TLS handshake, where the hub had closed that connection, adds a few
// hundred. Beyond this the hub is taken not to answer at all, and the
// player's close goes on without it.
constexpr int kLeaveAnswerMs = 4000;

QString comparablePath(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

bool samePath(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    return comparablePath(a).compare(comparablePath(b), sensitivity) == 0;
}

} // namespace

void MainWindow::enterAsKestal(const QString& account)
{
    gameAccount = account;
    enterGameAccount(account, true);
}

void MainWindow::enterGameAccount(const QString& account, bool firstEntry)
{
    ensureTabPages();
    accountName = account;
    hubUserName.clear();
    loggedIn = true;
    hubAvatarCustom = false;
    ++generation;
    selfAvatar = QPixmap();
    charPortraitKnown = false;
    charRace = charGender = 0;
    charLevel = 0;

    applyAccountArea();

    BossKeyManager& bossKey = BossKeyManager::instance();
    const bool hotKeyFailed = firstEntry && bossKey.registrationFailed();
    if (firstEntry)
        bossKey.clearRegistrationFailed();
    if (hotKeyFailed) {
        QMessageBox::information(
            this, u"老板键"_s, u"注册热键失败（可能被其他软件占用），老板键未生效，请到设置里换一个键位。"_s);
    }

    if (shopPage)
        shopPage->setCredentials(account, gameToken);
    if (feedbackPage)
        feedbackPage->setAccount(account);
    if (voicePage)
        voicePage->setAccount(account);
    GameReporter::instance()->setToken(gameToken);

    const bool probeRun = qEnvironmentVariableIsSet("VANTOR_SHOT_MS") || qEnvironmentVariableIsSet("VANTOR_AUTOGAME")
        || account == u"ui-shot"_s || account == u"auto-probe"_s;
    if (!firstEntry) {
        // Back on the main page after the hub's sign-out: the files were
        // checked when the account entered.
    } else if (probeRun) {
        qDebug().noquote() << u"[FileSync] 调试/自证路径, 跳过启动"_s;
    } else {
        // The synchroniser outlives the window; its callbacks hold it weakly.
        QPointer<MainWindow> self(this);
        FileSync::instance()->startAsync(
            [self](const QString& text) {
                if (self)
                    self->setStatus(u"#8a92a6"_s, text);
            },
            [self](bool updated, bool failed, bool mpqChanged, bool budgetHit) {
                if (!self)
                    return;
                const FileSync* sync = FileSync::instance();
                // A run that checked nothing must not read as up to date.
                if (sync->lastRunSkipped()) {
                    const QString why = sync->lastSkipMessage();
                    self->setStatus(u"#d9a94a"_s, why.isEmpty() ? u"游戏文件清单不可达, 本次跳过核对"_s : why);
                } else if (budgetHit) {
                    self->setStatus(u"#d9a94a"_s, u"部分文件未更新，已跳过（下次登录重试）"_s);
                } else if (failed) {
                    self->setStatus(u"#d9a94a"_s, u"游戏文件部分更新失败，下次登录自动重试"_s);
                } else if (!updated && !mpqChanged) {
                    self->setStatus(u"#8a92a6"_s, u"游戏文件已是最新"_s);
                } else {
                    self->setStatus(u"#5ec26a"_s, u"游戏文件已更新"_s);
                }
            });
    }

    refreshGameProfile();
    refreshSelfAvatar();
    startDmWatcher();
    pageStack->setCurrentWidget(mainPage);
}

void MainWindow::onAuthSucceeded(const QString& token, const QString& userName, const QString& nickname, int avatarId,
    int tier, int publicId, bool avatarCustom)
{
    const bool toLobby = lobbyAfterSignIn;
    // Signed out by the hub's refusal, the game account is still the
    // player's: what the teardown took from its side comes back first.
    if (!loggedIn && !gameAccount.isEmpty())
        enterGameAccount(gameAccount, false);
    ensurePages();
    Q_UNUSED(tier);
    hubToken = token;
    hubUserName = userName;
    accountName = nickname.isEmpty() ? userName : nickname;
    hubAvatarCustom = avatarCustom;
    hubAvatarId = avatarId;
    hubPublicId = publicId;

    selfAvatar = QPixmap();
    charPortraitKnown = false;
    ++generation;
    loggedIn = true;
    charRace = charGender = 0;
    charLevel = 0;

    sessionClient->token = token;
    gameSession->client()->token = token;
    if (const std::optional<OwedLeave> owed = std::exchange(owedLeave, std::nullopt);
        owed && owed->hubUser == userName && gameSession->creds.sessionId != owed->sessionId) {
        // The lobby lists the session as the hub counts it: once the hub
        // knows, without this player.
        sessionClient->leaveSession(
            owed->sessionId, owed->memberToken, [self = QPointer<MainWindow>(this)](bool, int, const QString&) {
                if (self)
                    self->refreshSessions(true);
            });
    }
    roomSession->hubClient()->token = token;
    latency->setBearerToken(token);
    broadcastShopTokens(token);
    refreshWallet();
    if (clubPage)
        clubPage->setBearerToken(token);
    if (socialPage)
        socialPage->setBearerToken(token);
    if (token.isEmpty() && taskPage)
        taskPage->setBearerToken(token);

    applyAccountArea();
    refreshSelfAvatar();
    startDmWatcher();
    pageStack->setCurrentWidget(mainPage);
    if (toLobby)
        openSessionLobby();
}

void MainWindow::requestSessionLobby()
{
    if (!hubToken.isEmpty()) {
        openSessionLobby();
        return;
    }
    // Everything in the lobby speaks to the hub with its token.
    pageStack->setCurrentWidget(loginPage);
    loginPage->switchView(0);
    setLobbySignIn(true);
}

void MainWindow::setLobbySignIn(bool pending)
{
    lobbyAfterSignIn = pending;
    signInBackButton->setVisible(pending);
}

void MainWindow::cancelHubSignIn()
{
    // The view change drops a sign-in still under way, so no late reply
    // signs the player in after all.
    loginPage->switchView(0);
    // Signed out by the hub, the game account is still the player's: the
    // main page comes back with it, as it was entered.
    if (!loggedIn && !gameAccount.isEmpty()) {
        enterGameAccount(gameAccount, false);
        return;
    }
    pageStack->setCurrentWidget(mainPage);
}

void MainWindow::teardownForRelogin()
{
    // The game account signs in anew; nothing returns to the old one, and
    // an enter begun for it starts no game for a player who signed out.
    gameAccount.clear();
    GameLink::instance()->cancelEnter();
    teardownToLogin(false);
}

void MainWindow::onAuthLost()
{
    if (!loggedIn)
        return;
    // After a new sign-in the player returns to the lobby when that, or a
    // room reached from it, is where the hub's refusal took them from.
    const bool fromLobby = (lobbyWindow && lobbyWindow->isVisible()) || roomWindow;
    // The session is left without a word to the hub, which no longer takes
    // this token: it hears of it after the next sign-in of the same account.
    const SessionCredentials& held = gameSession->creds;
    if (gameSession->state() != GameSession::Idle && !held.sessionId.isEmpty() && !held.memberToken.isEmpty())
        owedLeave = OwedLeave { held.sessionId, held.memberToken, hubUserName };
    teardownToLogin(false);
    loginPage->showExpiredNotice();
    // The game's own pages need no hub account: the way back stays open.
    lobbyAfterSignIn = fromLobby;
    signInBackButton->show();
}

void MainWindow::requestLogout()
{
    if (!loggedIn)
        return;
    if (gameSession->state() == GameSession::Idle && roomSession->state() == RoomSession::Idle) {
        teardownToLogin(true);
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName(u"noteDialog"_s);
    dialog.setWindowTitle(u"退出登录"_s);
    dialog.setFixedWidth(380);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    auto* label = new QLabel(u"退出登录会断开当前主局/组网，确定？"_s, &dialog);
    label->setObjectName(u"noteDialogLabel"_s);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* quit = new QPushButton(u"退出"_s, &dialog);
    quit->setObjectName(u"btnPrimary"_s);
    auto* cancel = new QPushButton(u"取消"_s, &dialog);
    cancel->setObjectName(u"btnSecondary"_s);
    connect(quit, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    row->addWidget(quit);
    row->addWidget(cancel);
    layout->addLayout(row);
    // Nothing new starts until the player answers: a game launched meanwhile
    // would be one the sign-out then ends.
    StartHold::Question hold;
    if (dialog.exec() == QDialog::Accepted)
        teardownToLogin(true);
}

void MainWindow::teardownToLogin(bool notifyServer)
{
    if (noticeTimer)
        noticeTimer->stop();
    if (!loggedIn)
        return;
    const QString keptHubToken = hubToken;
    loggedIn = false;
    ++generation;
    hubToken.clear();

    gameSession->leave(notifyServer, QString());
    roomSession->leave();
    // Signed out, nothing in the room works: a question open over it ends
    // too, and the room goes with it.
    if (roomWindow)
        roomWindow->closeDialogs();
    // So does every dialog that acts with the hub token or for the lobby,
    // whatever its parent: answered later, it would act for a sign-in that
    // is over.
    closeHubDialogs();
    if (voicePage)
        voicePage->forceLeaveRoom();
    peerCheckTimer->stop();
    lobbyRefreshTimer->stop();

    // The lobby and the private-room panel go too: signed out, nothing in
    // them works, and they would hide the login page's word on why.
    const QList<QWidget*> windows { profileDialog.data(), statsWindow.data(), accountDialog.data(), giftWallPage.data(),
        intimacyPage.data(), rankPage.data(), achievementPage.data(), giftPanel.data(), taskPage.data(),
        compliancePage.data(), lobbyWindow, meshPanel };
    for (QWidget* window : windows)
        closeWithDialogs(window);

    if (friendWindow)
        friendWindow->deleteLater();
    friendWindow = nullptr;
    if (presenceWatcher) {
        presenceWatcher->deleteLater();
        presenceWatcher = nullptr;
    }
    if (dmWatcher) {
        dmWatcher->deleteLater();
        dmWatcher = nullptr;
    }
    for (const QPointer<DmDialog>& dialog : std::as_const(dmDialogs)) {
        if (dialog)
            dialog->deleteLater();
    }
    dmDialogs.clear();

    killLaunchedGame();

    // Fire and forget: a failed sign-out never holds the teardown up.
    if (!keptHubToken.isEmpty())
        authClient->logout(keptHubToken, [](bool, int, const AuthClient::AuthResult&, const QString&) {});

    AppConfig::clearAuthToken();
    sessionClient->token.clear();
    gameSession->client()->token.clear();
    roomSession->hubClient()->token.clear();
    latency->setBearerToken(QString());
    GameReporter::instance()->setAccount(QString());
    GameReporter::instance()->setToken(QString());
    broadcastShopTokens(QString());
    refreshWallet();
    if (clubPage)
        clubPage->setBearerToken(QString());
    if (taskPage)
        taskPage->setBearerToken(QString());

    avatarLabel->setAvatar(0);
    avatarLabel->setTier(0);
    nickLabel->clear();
    tierLabel->clear();
    tierLabel->hide();
    charLevel = 0;

    // Signed out, the login page is no detour on the way to the lobby.
    setLobbySignIn(false);
    pageStack->setCurrentWidget(loginPage);
}

void MainWindow::killLaunchedGame()
{
    if (!hostGameLaunched && !joinGameLaunched)
        return;
    const QString exePath = launchInstall.exePath;
    if (exePath.isEmpty() || QFileInfo(exePath).fileName().isEmpty())
        return;
    // Only the copies started from this install: the player may run the same
    // game from elsewhere, which is none of the launcher's business. A copy
    // started through Steam has an id the window never saw, so match by path.
    namespace platform = kestal::platform;
    for (const platform::ProcessInfo& process : platform::listProcesses()) {
        if (process.imagePath.empty() || !samePath(QString::fromStdString(process.imagePath), exePath))
            continue;
        platform::terminateProcess(process.pid, true);
    }
    hostGameLaunched = joinGameLaunched = false;
}

void MainWindow::startDmWatcher()
{
    if (!dmWatcher) {
        dmWatcher = new DmWatcher(gameSession->client()->baseUrl(), this);
        connect(dmWatcher, &DmWatcher::summaryChanged, this, [this](int total) {
            if (total > 0 && !isActiveWindow())
                QApplication::alert(this, 0);
        });
    }
    dmWatcher->start(hubToken);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The question below and the waits for the hub run event loops that
    // still take the window system's close requests (a second click, the
    // system shutting down): the close under way answers for them all.
    if (closingDown || closeQuestionOpen) {
        event->ignore();
        return;
    }
    GameLink* link = GameLink::instance();
    if (!link->trackedGamePids().isEmpty() || link->isEntering()) {
        // The question's own event loop serves the enter's queued steps:
        // none of them starts anything before the player has answered.
        StartHold::Question hold;
        closeQuestionOpen = true;
        const auto answer = QMessageBox::question(this, u"游戏还在运行"_s,
            u"游戏客户端还在运行，关闭登录器会断开游戏连接。\n确定要关闭吗？"_s, QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
        closeQuestionOpen = false;
        if (answer != QMessageBox::Yes) {
            qDebug() << "[MainWindow] 游戏还在运行, 不关闭登录器";
            event->ignore();
            return;
        }
        // Before the hold ends, so what waited for the answer stops.
        AppClosing::begin();
    }
    // The drain below serves timers and replies: from here on none of them
    // may start anything new (an enter, the relay, a game, a file-sync step,
    // a download, an add-on install or an update), and an enter under way
    // stops where it is.
    AppClosing::begin();

    closingDown = true;
    qDebug() << "[MainWindow] 关闭登录器";
    // The session's leave goes to the hub first, and the close waits for its
    // answer before the teardown below: that holds this thread while the
    // nodes and probes end (on a busy machine for a second and more), and a
    // leave sent after it often had not left the process when the moment
    // below was over, so the hub listed the player until the heartbeats ran
    // out.
    const bool leaving = gameSession->leaveHubFirst();
    if (voicePage)
        voicePage->forceLeaveRoom();
    if (leaving) {
        QElapsedTimer waited;
        waited.start();
        QEventLoop answer;
        std::optional<int> status;
        connect(gameSession, &GameSession::hubLeaveAnswered, &answer, [&](bool, int hubStatus) {
            status = hubStatus;
            answer.quit();
        });
        QTimer::singleShot(kLeaveAnswerMs, &answer, &QEventLoop::quit);
        answer.exec(QEventLoop::ExcludeUserInputEvents);
        if (!status)
            qWarning() << "[MainWindow] 关闭: 大厅" << waited.elapsed() << "ms 未回应离开主局";
        else
            qDebug() << "[MainWindow] 关闭: 大厅" << waited.elapsed() << "ms 回应离开主局, HTTP" << *status;
    }
    latency->shutdown();
    teardownRoomWindow();
    roomSession->leave();
    gameSession->leave(true, QString());

    // The voice room's leave is fire-and-forget, but it must leave the
    // process: serve the network and timers (not the user) for a moment.
    QEventLoop drain;
    QTimer::singleShot(kCloseDrainMs, &drain, &QEventLoop::quit);
    drain.exec(QEventLoop::ExcludeUserInputEvents);

    QMainWindow::closeEvent(event);
}
