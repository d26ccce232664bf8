// MainWindow: entering and leaving the signed-in state, the account area and
// the account menus.
#include "MainWindow.h"

#include "LoginPage.h"
#include "app/AvatarLabel.h"
#include "app/BossKeyDialog.h"
#include "app/BossKeyManager.h"
#include "app/SoundFx.h"
#include "gameaccess/AccountDialog.h"
#include "gamefiles/FileSync.h"
#include "gamelink/CheatScanner.h"
#include "gamelink/GameReporter.h"
#include "hub/DmWatcher.h"
#include "hub/FriendPresenceWatcher.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "voice/VoiceRoomPage.h"

#include <QApplication>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QSettings userSettings()
{
    return QSettings(u"Kestal"_s, u"Launcher"_s);
}

} // namespace

void MainWindow::enterAsKestal(const QString& account)
{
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
    const bool hotKeyFailed = bossKey.registrationFailed();
    bossKey.clearRegistrationFailed();
    if (hotKeyFailed) {
        QMessageBox::information(
            this, u"老板键"_s, u"注册热键失败（可能被其他软件占用），老板键未生效，请到设置里换一个键位。"_s);
    }

    if (voicePage)
        voicePage->setAccount(account);
    GameReporter::instance()->setToken(gameToken);

    const bool probeRun = qEnvironmentVariableIsSet("VANTOR_SHOT_MS") || qEnvironmentVariableIsSet("VANTOR_AUTOGAME")
        || account == u"ui-shot"_s || account == u"auto-probe"_s;
    if (probeRun) {
        qDebug().noquote() << u"[FileSync] 调试/自证路径, 跳过启动"_s;
    } else {
        QPointer<MainWindow> self(this);
        FileSync::instance()->startAsync(
            [self](const QString& text) {
                if (self)
                    self->setStatus(u"#8a92a6"_s, text);
            },
            [self](bool updated, bool failed, bool mpqChanged, bool budgetHit) {
                if (!self)
                    return;
                if (FileSync::instance()->lastRunSkipped())
                    self->setStatus(u"#d9a94a"_s, u"游戏文件核对暂未开放，本次跳过"_s);
                else if (budgetHit)
                    self->setStatus(u"#d9a94a"_s, u"部分文件未更新，已跳过（下次登录重试）"_s);
                else if (failed)
                    self->setStatus(u"#d9a94a"_s, u"游戏文件部分更新失败，下次登录自动重试"_s);
                else if (!updated && !mpqChanged)
                    self->setStatus(u"#8a92a6"_s, u"游戏文件已是最新"_s);
                else
                    self->setStatus(u"#5ec26a"_s, u"游戏文件已更新"_s);
            });
    }

    refreshGameProfile();
    refreshSelfAvatar();
    startDmWatcher();
    pageStack->setCurrentWidget(mainPage);
}

void MainWindow::refreshGameProfile()
{
    GameReporter::instance()->setAccount(accountName);
    CheatScanner::instance();
}

void MainWindow::refreshSelfAvatar()
{
    // The own avatar comes from the hub or the game avatar cache, neither
    // built yet: the built-in avatar stays.
}

void MainWindow::applyAccountArea()
{
    avatarLabel->setCustomPixmap(QPixmap());
    avatarLabel->setAvatar(hubAvatarId);
    avatarLabel->setFramed(false);
    avatarLabel->setTier(0);
    const QFontMetrics metrics(nickLabel->font());
    nickLabel->setText(metrics.elidedText(accountName, Qt::ElideRight, 160));
    tierLabel->setText(charLevel > 0 ? u"LV.%1"_s.arg(charLevel) : QString());
    // An empty level chip would still draw its frame.
    tierLabel->setVisible(charLevel > 0);
    arrowLabel->setVisible(charPortraitKnown);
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

void MainWindow::showCharSwitchMenu()
{
    // The character list comes with the game profile cache; without
    // characters the menu has nothing to offer and stays closed.
}

void MainWindow::openProfileDialog()
{
    // The profile dialog arrives with the profile pages.
}

void MainWindow::closeOtherPopups(QWidget* keep)
{
    if (meshPanel && meshPanel != keep && meshPanel->isVisible())
        meshPanel->close();
    if (accountDialog && accountDialog != keep && accountDialog->isVisible())
        accountDialog->close();
    if (profileDialog && profileDialog != keep && profileDialog->isVisible())
        profileDialog->close();
}

void MainWindow::teardownForRelogin()
{
    teardownToLogin(false);
}

void MainWindow::teardownToLogin(bool notifyServer)
{
    if (noticeTimer)
        noticeTimer->stop();
    if (!loggedIn)
        return;
    loggedIn = false;
    ++generation;
    hubToken.clear();

    gameSession->leave(notifyServer, QString());
    roomSession->leave();
    if (voicePage)
        voicePage->forceLeaveRoom();
    peerCheckTimer->stop();
    lobbyRefreshTimer->stop();

    if (profileDialog)
        profileDialog->close();
    if (accountDialog)
        accountDialog->close();

    if (presenceWatcher) {
        presenceWatcher->deleteLater();
        presenceWatcher = nullptr;
    }
    if (dmWatcher) {
        dmWatcher->deleteLater();
        dmWatcher = nullptr;
    }

    AppConfig::clearAuthToken();
    sessionClient->token.clear();
    gameSession->client()->token.clear();
    latency->setBearerToken(QString());
    GameReporter::instance()->setAccount(QString());
    GameReporter::instance()->setToken(QString());

    avatarLabel->setAvatar(0);
    avatarLabel->setTier(0);
    nickLabel->clear();
    tierLabel->clear();
    tierLabel->hide();
    charLevel = 0;

    pageStack->setCurrentWidget(loginPage);
}

void MainWindow::onAccountLogoutRequested()
{
    QSettings settings = userSettings();
    settings.remove(u"gate_pass"_s);
    settings.setValue(u"auto_login"_s, false);
    emit requestRelogin();
}

void MainWindow::showAccountDialogPage(int page)
{
    if (accountDialog) {
        accountDialog->showNormal();
        accountDialog->raise();
        accountDialog->activateWindow();
        return;
    }
    auto* dialog = new AccountDialog(accountName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &AccountDialog::logoutRequested, this, &MainWindow::onAccountLogoutRequested);
    accountDialog = dialog;
    dialog->switchPage(page);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::showAccountDropdown(QWidget* anchor)
{
    QMenu menu(this);
    QAction* change = menu.addAction(u"修改密码"_s);
    QAction* reset = menu.addAction(u"重置密码（邮箱验证）"_s);
    QAction* create = menu.addAction(u"注册新账号"_s);
    menu.addSeparator();
    QAction* logout = menu.addAction(u"退出登录"_s);
    QAction* chosen = menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    if (!chosen)
        return;
    if (chosen == change) {
        showAccountDialogPage(1);
    } else if (chosen == reset) {
        showAccountDialogPage(2);
    } else if (chosen == create) {
        showAccountDialogPage(3);
    } else if (chosen == logout) {
        const auto answer
            = QMessageBox::question(this, u"退出登录"_s, u"确定退出当前账号吗？"_s, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            onAccountLogoutRequested();
    }
}

void MainWindow::openAccountDialog()
{
    closeOtherPopups(accountDialog);
    showAccountDialogPage(0);
}

void MainWindow::showAccountMenu(QWidget* anchor)
{
    // The further entries of this menu (fonts, cache clearing, client
    // download, rescue, app code) arrive with their own dialogs.
    QMenu menu(this);
    QAction* bossKey = menu.addAction(u"老板键设置"_s);
    QAction* sound = menu.addAction(u"音效"_s);
    sound->setCheckable(true);
    sound->setChecked(SoundFx::enabled());
    QAction* chosen = menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    if (chosen == bossKey) {
        BossKeyDialog dialog(this);
        dialog.exec();
    } else if (chosen == sound) {
        SoundFx::setEnabled(sound->isChecked());
    }
}
