// MainWindow: the account area, the account menus and the game profile.
#include "MainWindow.h"

#include "base/AppConfig.h"
#include "community/StuckRescueDialog.h"
#include "gameaccess/AccountDialog.h"
#include "gamelink/CheatScanner.h"
#include "gamelink/GameReporter.h"
#include "mainwindow/GameNoticeBoxes.h"
#include "widgets/AvatarLabel.h"
#include "widgets/BossKeyDialog.h"
#include "widgets/BossKeyManager.h"
#include "widgets/SoundFx.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

} // namespace

void MainWindow::refreshGameProfile()
{
    checkSystemNotice();
    GameReporter::instance()->setAccount(accountName);
    GameNoticeBoxes::attach(CheatScanner::instance());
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

void MainWindow::showCharSwitchMenu()
{
    // The character list comes with the game profile cache; without
    // characters the menu has nothing to offer and stays closed.
}

void MainWindow::openProfileDialog()
{
    // The profile dialog arrives with the profile pages.
}

void MainWindow::onAccountLogoutRequested()
{
    QSettings settings = AppConfig::userSettings();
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
    // download, app code) arrive with their own dialogs.
    QMenu menu(this);
    QAction* bossKey = menu.addAction(u"老板键设置"_s);
    QAction* sound = menu.addAction(u"音效"_s);
    sound->setCheckable(true);
    sound->setChecked(SoundFx::enabled());
    QAction* rescue = menu.addAction(u"角色解卡"_s);
    QAction* chosen = menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    if (chosen == bossKey) {
        BossKeyDialog dialog(this);
        dialog.exec();
    } else if (chosen == sound) {
        SoundFx::setEnabled(sound->isChecked());
    } else if (chosen == rescue) {
        StuckRescueDialog dialog(this);
        dialog.exec();
    }
}
