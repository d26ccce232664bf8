#include "AnnouncePage.h"

#include "base/ClientPath.h"
#include "gamefiles/ClientDownloadDialog.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "gamelink/WowLauncher.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kBoxTitle = u"进入游戏"_s;
const QString kIdleCaption = u"进入游戏"_s;
const QString kStartingCaption = u"启动中…"_s;
const QString kRunningCaption = u"再开一个"_s;
const QString kSyncingCaption = u"游戏文件更新中…"_s;
const QString kSyncingFragment = u"游戏文件更新中"_s;
const QString kNotFoundFragment = u"未找到 Wow.exe"_s;

bool gameTracked()
{
    return !GameLink::instance()->trackedGamePids().isEmpty();
}

} // namespace

AnnouncePage::AnnouncePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 8);
    layout->setSpacing(10);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    enterButton = new QPushButton(kIdleCaption, this);
    enterButton->setObjectName(u"btnPrimary"_s);
    enterButton->setCursor(Qt::PointingHandCursor);
    pathEdit = new QLineEdit(this);
    pathEdit->setObjectName(u"authEdit"_s);
    pathEdit->setReadOnly(true);
    pathEdit->setFixedHeight(46);
    browseButton = new QPushButton(u"浏览"_s, this);
    browseButton->setObjectName(u"btnSecondary"_s);
    browseButton->setCursor(Qt::PointingHandCursor);
    bar->addWidget(enterButton);
    bar->addWidget(pathEdit, 1);
    bar->addWidget(browseButton);
    layout->addLayout(bar);

    showClient(WowLauncher::currentClient(ClientPath::stored()));
    // Whichever way the client was chosen (浏览, the client download from
    // here or from the 更多 menu, the search of 进入游戏), the field and the
    // next enter follow it.
    connect(ClientPath::instance(), &ClientPath::changed, this, [this](const QString& exe) {
        showClient(WowLauncher::currentClient(exe, false));
        clientChosen = true;
    });

    waitTimer = new QTimer(enterButton);
    waitTimer->setInterval(500);
    connect(waitTimer, &QTimer::timeout, this, &AnnouncePage::onWaitTick);

    GameLink* link = GameLink::instance();
    connect(enterButton, &QPushButton::clicked, this, &AnnouncePage::onEnterClicked);
    connect(link, &GameLink::enterFailed, this, &AnnouncePage::onEnterFailed);
    connect(link, &GameLink::gameLaunched, enterButton, [this] {
        enterButton->setText(kRunningCaption);
        // A choice made while an enter was under way still stands when that
        // enter started the client chosen before.
        if (GameLink::instance()->lastGamePath() == pathEdit->text().trimmed())
            clientChosen = false;
    });
    connect(link, &GameLink::allGamesClosed, enterButton, [this] { enterButton->setText(kIdleCaption); });
    connect(link, &GameLink::statusChanged, enterButton,
        [this](const QString& text) { enterButton->setText(text.isEmpty() ? kIdleCaption : text); });
    connect(browseButton, &QPushButton::clicked, this, &AnnouncePage::chooseGameFolder);

    buildAnnouncementArea();
}

void AnnouncePage::showClient(const WowLauncher::Client& client)
{
    // A chosen client that has gone leaves the field empty, saying so: its
    // path would read as a client still there, and no other one may stand
    // in for it unseen.
    const bool gone = client.state == WowLauncher::Client::State::Gone;
    pathEdit->setText(gone ? QString() : client.exe);
    pathEdit->setPlaceholderText(
        gone ? u"选择的游戏客户端已不在原处，请点「浏览」重新选择"_s : u"游戏客户端路径（未找到请点浏览）"_s);
    pathEdit->setToolTip(gone ? WowLauncher::goneText(client.exe) : QString());
}

void AnnouncePage::recheckStoredClient()
{
    // Only a chosen client is looked at again: a file test, no search.
    if (const QString stored = ClientPath::stored(); !stored.isEmpty())
        showClient(WowLauncher::currentClient(stored, false));
}

void AnnouncePage::onEnterClicked()
{
    // With a game running, GameLink reuses the path of the game it launched,
    // unless the player has chosen another client since.
    const QString path = gameTracked() && !clientChosen ? QString() : pathEdit->text().trimmed();
    enterButton->setText(kStartingCaption);
    waitTimer->stop();
    GameLink::instance()->enterGame(path);
}

void AnnouncePage::onEnterFailed(const QString& reason)
{
    enterButton->setText(kIdleCaption);
    if (reason.contains(kSyncingFragment)) {
        enterButton->setText(kSyncingCaption);
        waitTimer->start();
        return;
    }
    waitTimer->stop();
    recheckStoredClient();
    if (!isVisible())
        return;
    if (!reason.contains(kNotFoundFragment)) {
        // The reason can name the player's game folder, which may hold
        // anything, markup included: shown as written.
        QMessageBox box(QMessageBox::Warning, kBoxTitle, reason, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    offerClientHelp(reason);
}

void AnnouncePage::offerClientHelp(const QString& reason)
{
    QMessageBox box(QMessageBox::Warning, kBoxTitle, reason + u"\n请设置游戏路径，或下载游戏客户端。"_s,
        QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* setPath = box.addButton(u"设置游戏路径"_s, QMessageBox::AcceptRole);
    QPushButton* download = box.addButton(u"下载客户端"_s, QMessageBox::ActionRole);
    box.addButton(u"取消"_s, QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == setPath) {
        chooseGameFolder();
    } else if (box.clickedButton() == download) {
        ClientDownloadDialog dialog(this);
        dialog.exec();
    }
}

void AnnouncePage::onWaitTick()
{
    if (FileSync::instance()->running.load())
        return;
    waitTimer->stop();
    enterButton->setText(gameTracked() ? kRunningCaption : kIdleCaption);
}

void AnnouncePage::chooseGameFolder()
{
    const QString current = pathEdit->text().trimmed();
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString folder
        = QFileDialog::getExistingDirectory(this, u"选择游戏目录（含 Wow.exe）"_s, start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    const QString exe = WowLauncher::findInDir(folder);
    if (exe.isEmpty()) {
        QMessageBox::warning(this, kBoxTitle, u"该目录下没找到 Wow.exe，请选择游戏客户端根目录"_s);
        return;
    }
    ClientPath::store(exe);
}
