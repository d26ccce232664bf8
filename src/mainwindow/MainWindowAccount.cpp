// MainWindow: the account area, the account menus and the game profile.
#include "MainWindow.h"

#include "base/AppConfig.h"
#include "base/ClientPath.h"
#include "base/Deployment.h"
#include "base/StartHold.h"
#include "base/WebPicture.h"
#include "community/GameProfileCache.h"
#include "community/StuckRescueDialog.h"
#include "economy/CompliancePage.h"
#include "economy/ProfileDialog.h"
#include "economy/ProfileEditDialog.h"
#include "gameaccess/AccountDialog.h"
#include "gamefiles/ClientDownloadDialog.h"
#include "gamefiles/FontDialog.h"
#include "gamefiles/LauncherFontDialog.h"
#include "gamelink/CheatScanner.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "gamelink/WowLauncher.h"
#include "hub/AuthClient.h"
#include "hub/ShopClient.h"
#include "mainwindow/GameNoticeBoxes.h"
#include "platform/FileLinks.h"
#include "voice/GameAvatarCache.h"
#include "widgets/AuthField.h"
#include "widgets/AvatarLabel.h"
#include "widgets/BossKeyDialog.h"
#include "widgets/BossKeyManager.h"
#include "widgets/DialogEnd.h"
#include "widgets/PlainBox.h"
#include "widgets/ScreenFit.h"
#include "widgets/SoundFx.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The largest the player's own avatar is drawn: the profile dialog's (the
// account area draws 72).
constexpr int kSelfAvatarSide = 80;

} // namespace

void MainWindow::refreshGameProfile()
{
    checkSystemNotice();
    GameProfileCache* cache = GameProfileCache::instance();
    static bool currentCharConnected = false;
    static bool demoConnected = false;
    if (qEnvironmentVariableIsSet("VANTOR_DEMO_PORTRAIT")) {
        cache->demoInjectCharacters(
            { { u"示例角色"_s, 1, 1, 0, 60 }, { u"清风明月"_s, 4, 9, 1, 58 }, { u"铁马冰河"_s, 2, 3, 0, 55 } });
        if (!demoConnected) {
            demoConnected = true;
            connect(cache, &GameProfileCache::currentCharChanged, this, &MainWindow::onCurrentCharChanged);
        }
        onCurrentCharChanged();
        return;
    }
    GameReporter::instance()->setAccount(accountName);
    GameNoticeBoxes::attach(CheatScanner::instance());
    if (gameToken.isEmpty())
        return;
    cache->setSelfCredentials(accountName, gameToken);
    if (!currentCharConnected) {
        currentCharConnected = true;
        connect(cache, &GameProfileCache::currentCharChanged, this, &MainWindow::onCurrentCharChanged);
    }
    const int sent = generation;
    QPointer<MainWindow> self(this);
    cache->fetchSelf([self, sent](bool ok, const QList<GameProfileCache::Char>& chars) {
        if (!self || self->generation != sent)
            return;
        if (ok && !chars.isEmpty()) {
            self->onCurrentCharChanged();
            return;
        }
        self->charPortraitKnown = false;
        self->charRace = self->charGender = 0;
        self->charLevel = 0;
        self->applyAccountArea();
    });
}

void MainWindow::onCurrentCharChanged()
{
    GameProfileCache::Char current;
    if (!GameProfileCache::instance()->currentChar(current))
        return;
    nickLabel->setText(current.name);
    charPortraitKnown = true;
    charLevel = current.level;
    charRace = current.race;
    charGender = current.gender;
    applyAccountArea();
}

void MainWindow::refreshSelfAvatar()
{
    if (hubToken.isEmpty()) {
        const QString key = hubUserName.isEmpty() ? accountName : hubUserName;
        if (key.isEmpty()) {
            applyAccountArea();
            return;
        }
        const int sent = generation;
        QPointer<MainWindow> self(this);
        voiceAvatars()->fetch(key, [self, sent](const QPixmap& picture) {
            if (!self || self->generation != sent || !self->loggedIn || picture.isNull())
                return;
            self->selfAvatar = picture;
            self->hubAvatarCustom = true;
            self->applyAccountArea();
        });
        return;
    }
    const int sent = generation;
    authClient->fetchAvatar(hubToken, [this, sent](bool ok, int status, const QByteArray& bytes) {
        if (generation != sent || !loggedIn)
            return;
        if (status != 200 || !ok || bytes.isEmpty()) {
            selfAvatar = QPixmap();
            applyAccountArea();
            return;
        }
        // Decoded off the GUI thread at the size the account area and the
        // profile dialog draw it, with every other picture's limits.
        webpicture::decode(bytes, this, webpicture::asAvatar(kSelfAvatarSide), [this, sent](const QImage& image) {
            if (generation != sent || !loggedIn)
                return;
            selfAvatar = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
            applyAccountArea();
        });
    });
}

void MainWindow::applyAccountArea()
{
    if (hubAvatarCustom && !selfAvatar.isNull()) {
        avatarLabel->setCustomPixmap(selfAvatar);
    } else if (charPortraitKnown) {
        avatarLabel->setRaceGender(charRace, charGender);
    } else {
        avatarLabel->setCustomPixmap(QPixmap());
        avatarLabel->setAvatar(hubAvatarId);
    }
    avatarLabel->setFramed(false);
    avatarLabel->setTier(0);
    QString name = accountName;
    GameProfileCache::Char current;
    if (charPortraitKnown && GameProfileCache::instance()->currentChar(current))
        name = current.name;
    const QFontMetrics metrics(nickLabel->font());
    nickLabel->setText(metrics.elidedText(name, Qt::ElideRight, 160));
    tierLabel->setText(charLevel > 0 ? u"LV.%1"_s.arg(charLevel) : QString());
    // An empty level chip would still draw its frame.
    tierLabel->setVisible(charLevel > 0);
    arrowLabel->setVisible(charPortraitKnown);
}

void MainWindow::showCharSwitchMenu()
{
    GameProfileCache* cache = GameProfileCache::instance();
    const QList<GameProfileCache::Char> chars = cache->characters();
    if (chars.isEmpty())
        return;
    const QString current = cache->currentCharName();
    QMenu menu(this);
    menu.setObjectName(u"charSwitchMenu"_s);
    for (const GameProfileCache::Char& c : chars) {
        QAction* action = menu.addAction(u"Lv.%1  %2"_s.arg(c.level).arg(c.name));
        action->setCheckable(true);
        action->setChecked(c.name.compare(current, Qt::CaseInsensitive) == 0);
        action->setData(c.name);
    }
    QAction* chosen = menu.exec(menuPoint(nickLabel));
    if (chosen)
        cache->setCurrentChar(chosen->data().toString());
}

QPoint MainWindow::menuPoint(QWidget* anchor)
{
    return anchor ? anchor->mapToGlobal(QPoint(0, anchor->height() + 6)) : QCursor::pos();
}

void MainWindow::openProfileDialog()
{
    closeOtherPopups(profileDialog);
    if (profileDialog) {
        profileDialog->showNormal();
        profileDialog->raise();
        profileDialog->activateWindow();
        return;
    }
    const QString account = hubUserName.isEmpty() ? accountName : hubUserName;
    auto* dialog = new ProfileDialog(authClient, hubToken, account, accountName, hubAvatarId, hubPublicId,
        hubAvatarCustom ? selfAvatar : QPixmap(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    profileDialog = dialog;
    connect(dialog, &ProfileDialog::giftWallRequested, this, &MainWindow::openGiftWallPage);
    connect(dialog, &ProfileDialog::intimacyRequested, this, &MainWindow::openIntimacyPage);
    connect(dialog, &ProfileDialog::profileUpdated, this, [this](const QString& nickname, int avatarId) {
        accountName = nickname;
        hubAvatarId = avatarId;
        applyAccountArea();
        refreshSelfAvatar();
        showStateNotice(u"资料已更新"_s);
    });
    connect(dialog, &ProfileDialog::avatarUploaded, this, [this](const QPixmap& picture) {
        selfAvatar = picture;
        hubAvatarCustom = true;
        applyAccountArea();
        const QString key = hubUserName.isEmpty() ? accountName : hubUserName;
        if (key.isEmpty())
            return;
        // The voice pages read the same cache: they show the new picture at
        // once instead of the one fetched before the upload.
        voiceAvatars()->store(key, picture);
    });
    dialog->setGameUpload(gameToken);
    dialog->show();
}

void MainWindow::openProfileEdit()
{
    // It saves with this sign-in's token: it goes when the sign-in ends, and
    // waits for the player without an event loop of its own.
    const int sent = generation;
    auto* dialog = new ProfileEditDialog(authClient, hubToken, this);
    connect(dialog, &ProfileEditDialog::extrasSaved, this, [this, sent] {
        if (generation == sent)
            showStateNotice(u"资料已保存"_s);
    });
    keepWithHub(dialog);
    dialogs::showModal(dialog);
}

void MainWindow::openCompliancePage()
{
    if (!compliancePage) {
        compliancePage = new CompliancePage(authClient, this);
        compliancePage->setWindowFlag(Qt::Window);
        connect(compliancePage, &CompliancePage::accountDeleted, this, &MainWindow::onHubAccountDeleted);
    }
    closeOtherPopups(compliancePage);
    compliancePage->open(hubToken, accountName);
}

void MainWindow::onHubAccountDeleted()
{
    if (compliancePage)
        compliancePage->close();
    // The account is gone: nothing of it may sign in again or prefill the
    // sign-in page.
    AppConfig::clearAuthToken();
    QSettings settings = AppConfig::userSettings();
    settings.remove(QLatin1String(kAuthUsernameSetting));
    settings.remove(QLatin1String(kAuthRememberSetting));
    teardownToLogin(false);
}

void MainWindow::showStateNotice(const QString& text)
{
    stateNoticeText = text;
    stateLabel->setText(text);
    stateNoticeTimer->start();
    noticeInRoom(text);
}

void MainWindow::renameNickname()
{
    if (hubToken.isEmpty()) {
        QMessageBox::information(this, u"改昵称"_s, u"请进入游戏后使用改名卡（登录器内暂不支持）"_s);
        return;
    }
    const int sent = generation;
    authClient->verifyToken(hubToken, [this, sent](bool ok, int, const AuthClient::AuthResult& result, const QString&) {
        if (generation != sent)
            return;
        if (!ok) {
            showStateNotice(u"验证失败，请重新登录后再试"_s);
            return;
        }
        const QDateTime changedAt = QDateTime::fromString(result.nickname_changed_at, u"yyyy-MM-dd'T'hh:mm:ss"_s);
        const QDateTime next = changedAt.addDays(90);
        if (!changedAt.isValid() || next <= QDateTime::currentDateTime()) {
            submitNicknameChange();
            return;
        }
        shop()->inventory([this, sent, next](bool ok, const QList<ShopInvItem>& items, const QString&) {
            if (generation != sent || !ok)
                return;
            int cards = 0;
            for (const ShopInvItem& item : items) {
                if (item.effect == u"rename"_s)
                    cards += item.count;
            }
            if (cards > 0) {
                // The card is this sign-in's: the question goes when the
                // sign-in ends, and a yes after that uses nothing.
                QMessageBox* box = plainbox::make(this, QMessageBox::Question, u"改名卡"_s,
                    u"冷却中。用 1 张改名卡（剩 %1 张）立即改？"_s.arg(cards), QMessageBox::Yes | QMessageBox::No);
                connect(box, &QMessageBox::finished, this, [this, box, sent] {
                    if (generation == sent && plainbox::answerOf(box) == QMessageBox::Yes)
                        submitNicknameChange();
                });
                keepWithHub(box);
                dialogs::showModal(box);
                return;
            }
            showStateNotice(
                u"三个月只能改一次昵称，%1月%2日后可再改"_s.arg(next.date().month()).arg(next.date().day()));
        });
    });
}

void MainWindow::submitNicknameChange()
{
    // The name goes out with this sign-in's token: the input goes when the
    // sign-in ends, and a name given after that sends nothing.
    const int sent = generation;
    auto* input = new QInputDialog(this);
    input->setWindowTitle(u"改昵称"_s);
    input->setLabelText(u"新昵称（房间里显示的名字）"_s);
    input->setTextEchoMode(QLineEdit::Normal);
    input->setTextValue(accountName);
    connect(input, &QInputDialog::textValueSelected, this, [this, sent](const QString& text) {
        if (generation != sent)
            return;
        const QString nickname = text.trimmed();
        if (nickname == accountName)
            return;
        if (const QString error = AuthField::nicknameError(nickname, false); !error.isEmpty()) {
            showStateNotice(error);
            return;
        }
        authClient->updateProfile(hubToken, nickname, -1,
            [this, sent, nickname](bool ok, int, const AuthClient::AuthResult& result, const QString& message) {
                if (generation != sent)
                    return;
                if (!ok) {
                    showStateNotice(message);
                    return;
                }
                accountName = result.nickname.isEmpty() ? nickname : result.nickname;
                applyAccountArea();
                showStateNotice(u"昵称已改好"_s);
            });
    });
    keepWithHub(input);
    dialogs::showModal(input);
}

void MainWindow::clearLauncherCache()
{
    if (QMessageBox::question(this, u"清除缓存"_s, u"清除记住的账号与本地缓存（不影响游戏客户端），确定吗？"_s,
            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QSettings settings = AppConfig::userSettings();
    for (const QString& key : { u"gate_account"_s, u"gate_pass"_s, u"auto_login"_s, u"tk_token"_s })
        settings.remove(key);
    AppConfig::clearAuthToken();
    QMessageBox::information(this, u"清除缓存"_s, u"已清除，重启登录器后完全生效"_s);
}

void MainWindow::clearGameCache()
{
    // The client the home page shows and 进入游戏 starts: the one chosen. A
    // launch of this run stands in only where none was chosen, so a client
    // chosen after a launch is the one cleared, not the one played before.
    // A chosen client that has gone is said so; no other one is cleared.
    const WowLauncher::Client client = WowLauncher::currentClient(ClientPath::stored(), false);
    if (client.state == WowLauncher::Client::State::Gone) {
        plainbox::exec(this, QMessageBox::Information, u"清除游戏缓存"_s, WowLauncher::goneText(client.exe));
        return;
    }
    QString path = client.exe;
    if (path.isEmpty())
        path = GameLink::instance()->lastGamePath();
    if (path.isEmpty())
        path = WowLauncher::currentClient(QString()).exe;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        QMessageBox::information(this, u"清除游戏缓存"_s, u"尚未定位游戏目录，请先进一次游戏或用「浏览」选择客户端"_s);
        return;
    }
    const QString dir = QFileInfo(path).absolutePath();
    // The folder is the player's and may hold anything: shown as written.
    if (plainbox::exec(this, QMessageBox::Question, u"清除游戏缓存"_s,
            u"将删除这个游戏目录下的 WTF(含游戏设置/宏) 和 Cache 文件夹：\n%1\n游戏下次启动会自动重建（设置将重置）。确定吗？"_s
                .arg(QDir::toNativeSeparators(dir)),
            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Players share WTF between clients by linking it in (a junction on
    // Windows): a linked folder loses its link, and the folder it leads to
    // keeps every file.
    QStringList removed;
    QStringList unlinked;
    QStringList failed;
    for (const QString& name : { u"WTF"_s, u"Cache"_s }) {
        const kestal::platform::TreeRemoval done
            = kestal::platform::removeWithoutFollowing((dir + u"/"_s + name).toUtf8().toStdString());
        if (!done.existed)
            continue;
        if (done.ok) {
            (done.wasLink ? unlinked : removed) << name;
            continue;
        }
        const QString stuck = QDir(dir).relativeFilePath(QString::fromStdString(done.failedPath));
        const QString reason = QString::fromStdString(done.reason);
        failed << (stuck == name ? u"%1(%2)"_s.arg(name, reason)
                                 : u"%1(%2: %3)"_s.arg(name, QDir::toNativeSeparators(stuck), reason));
    }
    QStringList lines;
    if (!removed.isEmpty())
        lines << u"已清除: %1"_s.arg(removed.join(u", "_s));
    if (!unlinked.isEmpty())
        lines << u"已解除链接: %1（链接指向的文件夹未动）"_s.arg(unlinked.join(u", "_s));
    if (!failed.isEmpty())
        lines << u"失败: %1"_s.arg(failed.join(u", "_s));
    if (lines.isEmpty())
        lines << u"没有 WTF 或 Cache 文件夹，无需清除"_s;
    // The reasons can name the player's files: shown as written.
    plainbox::exec(this, QMessageBox::Information, u"清除游戏缓存"_s, lines.join(u"\n"_s));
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
    closeOtherPopups(accountDialog);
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
    if (page >= 0)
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
    QAction* chosen = menu.exec(menuPoint(anchor));
    if (!chosen)
        return;
    if (chosen == change) {
        showAccountDialogPage(1);
    } else if (chosen == reset) {
        showAccountDialogPage(2);
    } else if (chosen == create) {
        showAccountDialogPage(3);
    } else if (chosen == logout) {
        // Nothing new starts until the player answers; a yes signs out first.
        StartHold::Question hold;
        const auto answer
            = QMessageBox::question(this, u"退出登录"_s, u"确定退出当前账号吗？"_s, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            onAccountLogoutRequested();
    }
}

void MainWindow::openAccountDialog()
{
    showAccountDialogPage(-1);
}

void MainWindow::showAccountMenu(QWidget* anchor)
{
    QMenu menu(this);
    menu.setObjectName(u"moreMenu"_s);
    QAction* clientFonts = menu.addAction(u"客户端字体"_s);
    QAction* launcherFonts = menu.addAction(u"登录器字体"_s);
    QAction* bossKey = menu.addAction(u"老板键设置"_s);
    QAction* clearCache = menu.addAction(u"清除缓存"_s);
    QAction* clearGame = menu.addAction(u"清除游戏缓存(WTF/Cache)"_s);
    QAction* download = menu.addAction(u"下载游戏客户端"_s);
    QAction* sound = menu.addAction(u"音效"_s);
    sound->setCheckable(true);
    sound->setChecked(SoundFx::enabled());
    QAction* rescue = menu.addAction(u"角色解卡"_s);
    QAction* mobileApp = menu.addAction(u"手机APP下载"_s);
    QAction* chosen = menu.exec(menuPoint(anchor));
    if (chosen == clientFonts) {
        FontDialog dialog(this);
        dialog.exec();
    } else if (chosen == launcherFonts) {
        LauncherFontDialog dialog(this);
        dialog.exec();
    } else if (chosen == bossKey) {
        BossKeyDialog dialog(this);
        dialog.exec();
    } else if (chosen == clearCache) {
        clearLauncherCache();
    } else if (chosen == clearGame) {
        clearGameCache();
    } else if (chosen == download) {
        ClientDownloadDialog dialog(this);
        dialog.exec();
    } else if (chosen == sound) {
        SoundFx::setEnabled(sound->isChecked());
    } else if (chosen == rescue) {
        StuckRescueDialog dialog(this);
        dialog.exec();
    } else if (chosen == mobileApp) {
        showMobileAppDialog();
    }
}

void MainWindow::showMobileAppDialog()
{
    QDialog dialog(this);
    dialog.setObjectName(u"mobileAppDialog"_s);
    dialog.setWindowTitle(u"手机APP下载"_s);
    dialog.setFixedSize(400, 520);
    // Its closing button must not sink under the taskbar of a short screen.
    screenfit::fitWhenShown(&dialog, QSize(400, 520));
    auto* layout = new QVBoxLayout(&dialog);

    auto* picture = new QLabel(&dialog);
    picture->setObjectName(u"mobileAppQr"_s);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(
        QPixmap(u":/assets/app_qr.png"_s).scaled(320, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(picture, 1);

    auto* lines = new QLabel(u"用手机扫码下载安装 (安卓)\n游戏账号直接登录\n"
                             "好友聊天 · 公会频道 · 语音房(与电脑同房互通) · 商城\n"
                             "装好后APP内自动升级, 无需重复下载"_s,
        &dialog);
    lines->setAlignment(Qt::AlignCenter);
    lines->setWordWrap(true);
    layout->addWidget(lines);

    auto* address = new QLabel(&dialog);
    address->setObjectName(u"mobileAppUrl"_s);
    address->setTextFormat(Qt::PlainText);
    address->setText(Deployment::current().mobileAppUrl);
    address->setAlignment(Qt::AlignCenter);
    address->setWordWrap(true);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = dialog.font();
    small.setPointSize(8);
    address->setFont(small);
    layout->addWidget(address);

    auto* close = new QPushButton(u"关闭"_s, &dialog);
    close->setFixedWidth(120);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);

    dialog.exec();
}
