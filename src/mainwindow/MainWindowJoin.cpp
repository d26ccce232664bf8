// MainWindow: joining and hosting public sessions, the host's note, and the
// private-room panel.
#include "MainWindow.h"

#include "SessionDialogs.h"
#include "lan/GameLauncher.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "social/ClubRoomWindow.h"
#include "widgets/ScreenFit.h"

#include <QAction>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

bool busy(const GameSession* session)
{
    return session->state() == GameSession::Joining || session->state() == GameSession::Connected;
}

// Asks for a room password; false when the user cancelled.
bool askPassword(QWidget* parent, const QString& label, QString* password)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, u"这个房间需要密码"_s, label, QLineEdit::Normal, QString(), &ok);
    if (ok)
        *password = text;
    return ok;
}

QIcon chevronIcon()
{
    QIcon icon;
    for (const auto& [mode, colour] :
        { std::pair { QIcon::Normal, QColor(138, 146, 166) }, std::pair { QIcon::Disabled, QColor(90, 95, 110) } }) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF { QPointF(4, 6), QPointF(8, 10), QPointF(12, 6) });
        painter.end();
        icon.addPixmap(pixmap, mode);
    }
    return icon;
}

} // namespace

const GameAdapter* MainWindow::findLaunchable(const QList<GameAdapter>& list, const QString& gameId)
{
    for (const GameAdapter& adapter : list) {
        if (adapter.gameId != gameId)
            continue;
        const LaunchProfile& p = adapter.launch;
        if (p.exeName.isEmpty())
            continue;
        const bool allSet = !p.hostArgs.isEmpty() && !p.joinArgs.isEmpty() && !p.maps.isEmpty();
        const bool allEmpty = p.hostArgs.isEmpty() && p.joinArgs.isEmpty() && p.maps.isEmpty();
        if (allSet || allEmpty)
            return &adapter;
    }
    return nullptr;
}

QString MainWindow::splitKey(const QString& key)
{
    if (key.size() <= 4)
        return key + u' ' + key;
    return key.left(4) + u' ' + key.right(4);
}

void MainWindow::onStateNoticeTimeout()
{
    if (stateNoticeText.isEmpty())
        return;
    const QString shown = stateNoticeText;
    stateNoticeText.clear();
    if (stateLabel->text() == shown)
        updateMainStateLabel(QString());
}

// The common start of joining or hosting: false while the session is busy.
bool MainWindow::beginSessionAttempt()
{
    if (busy(gameSession))
        return false;
    resetMatchState();
    gameSession->autoLaunch = false;
    lastSessionAttempt = nullptr;
    // A password chosen for an earlier hosted match never carries over.
    hostPassword.clear();
    clearLobbyStatus();
    return true;
}

QWidget* MainWindow::lobbyHost()
{
    return lobbyWindow ? lobbyWindow : static_cast<QWidget*>(this);
}

void MainWindow::joinSelectedSession()
{
    if (!beginSessionAttempt())
        return;
    // A question below may be answered after the hub sign-in ended.
    const int sent = generation;

    bool anyEnabled = false;
    for (int i = 0; sessionList && i < sessionList->count(); ++i)
        anyEnabled = anyEnabled || (sessionList->item(i)->flags() & Qt::ItemIsEnabled);
    const QListWidgetItem* row = sessionList ? sessionList->currentItem() : nullptr;
    const QString sessionId = row ? row->data(Qt::UserRole).toString() : QString();
    if (sessionId.isEmpty()) {
        showStateNotice(
            anyEnabled ? u"先在上面列表里选一局，再点「加入主局」"_s : u"公共大厅现在还没有局，先开一局让朋友加入吧"_s);
        return;
    }
    const bool hasPassword = row->data(Qt::UserRole + 1).toBool();
    const QString gameId = row->data(Qt::UserRole + 6).toString();

    if (const GameAdapter* adapter = findLaunchable(adapters, gameId)) {
        const QString adapterGameId = adapter->gameId;
        launchInstall = GameLauncher::resolveInstall(*adapter, this);
        if (launchInstall.exePath.isEmpty() || generation != sent)
            return;
        launchGameId = adapterGameId;
        gameSession->autoLaunch = true;
    }

    // Asked before the loading state, so a cancel leaves no spinner running.
    QString password;
    if (hasPassword && !askPassword(lobbyHost(), u"请输入房间密码："_s, &password))
        return;
    if (generation != sent)
        return;
    showLobbyLoading(u"正在进局…"_s);
    lastSessionAttempt = [this, sessionId, password] {
        showLobbyLoading(u"正在进局…"_s);
        gameSession->join(sessionId, password);
    };
    gameSession->join(sessionId, password);
}

void MainWindow::joinByRoomNumber(const QString& room)
{
    if (!beginSessionAttempt())
        return;
    const int sent = generation;

    const QListWidgetItem* row = nullptr;
    for (int i = 0; sessionList && i < sessionList->count(); ++i) {
        if (sessionList->item(i)->data(Qt::UserRole).toString() == room) {
            row = sessionList->item(i);
            break;
        }
    }
    QString password;
    if (row) {
        const bool hasPassword = row->data(Qt::UserRole + 1).toBool();
        if (const GameAdapter* adapter = findLaunchable(adapters, row->data(Qt::UserRole + 6).toString())) {
            const QString adapterGameId = adapter->gameId;
            launchInstall = GameLauncher::resolveInstall(*adapter, this);
            if (launchInstall.exePath.isEmpty() || generation != sent)
                return;
            launchGameId = adapterGameId;
            gameSession->autoLaunch = true;
        }
        if (hasPassword && !askPassword(lobbyHost(), u"请输入房间密码："_s, &password))
            return;
    } else if (!askPassword(lobbyHost(), u"请输入房间密码（没有就直接点确定）："_s, &password)) {
        return;
    }
    if (generation != sent)
        return;
    showLobbyLoading(u"正在进局…"_s);
    lastSessionAttempt = [this, room, password] {
        showLobbyLoading(u"正在进局…"_s);
        gameSession->join(room, password);
    };
    gameSession->join(room, password);
}

void MainWindow::friendJoinRequested(int sessionId)
{
    // The join's progress and its failure are shown in the lobby.
    if (!busy(gameSession) && (!lobbyWindow || !lobbyWindow->isVisible()))
        revealLobby();
    const QString id = QString::number(sessionId);
    for (int i = 0; sessionList && i < sessionList->count(); ++i) {
        if (sessionList->item(i)->data(Qt::UserRole).toString() == id) {
            sessionList->setCurrentRow(i);
            joinSelectedSession();
            return;
        }
    }
    joinByRoomNumber(id);
}

void MainWindow::openRoomFinder()
{
    latency->resetDormant();
    refreshGames();
    RoomFinderDialog dialog(AppConfig::loadRecentRooms(), lobbyHost());
    if (dialog.exec() == QDialog::Accepted && !dialog.roomNumber().isEmpty())
        joinByRoomNumber(dialog.roomNumber());
}

void MainWindow::hostGame()
{
    if (!beginSessionAttempt())
        return;

    const QString gameId = currentGameId().trimmed();
    if (gameId.isEmpty()) {
        showLobbyError(u"还没有可选的游戏，请先刷新游戏列表"_s, [this] { refreshGames(); });
        return;
    }
    // Each question below may be answered after the hub sign-in ended.
    const int sent = generation;
    if (currentGameId() == kCustomGameId) {
        QString name;
        QString version;
        QString note;
        if (SessionDialogs::askCustomGame(lobbyHost(), &name, &version, &note) && generation == sent) {
            sessionNote = note;
            startHostWithNote(kCustomGameId, note, name, version, QString(), {});
        }
        return;
    }
    const GameAdapter* adapter = findLaunchable(adapters, currentGameId());
    if (!adapter) {
        QString note;
        if (SessionDialogs::askSessionNote(
                lobbyHost(), u"开一局"_s, u"想给这局写个备注吗？（可不填，最多20个字）"_s, QString(), &note)
            && generation == sent) {
            sessionNote = note;
            startHostWithNote(currentGameId(), note, QString(), QString(), QString(), {});
        }
        return;
    }
    // The adapter list may change while the dialog runs; keep a copy.
    const GameAdapter chosen = *adapter;
    MatchSetupDialog dialog(u"开一局：%1"_s.arg(chosen.title), chosen.launch, lobbyHost());
    closeOtherPopups(nullptr);
    if (dialog.exec() != QDialog::Accepted || generation != sent)
        return;
    launchInstall = GameLauncher::resolveInstall(chosen, this);
    if (launchInstall.exePath.isEmpty() || generation != sent)
        return;
    if (!chosen.launch.maps.isEmpty()
        && !GameLauncher::mapFileExists(launchInstall, chosen.launch.modDir, dialog.selectedMap())) {
        showLobbyError(
            u"这台电脑上找不到《%1》的地图文件，请先装好游戏再开一局"_s.arg(chosen.title), [this] { refreshGames(); });
        return;
    }
    sessionNote = dialog.note();
    hostPassword = dialog.password();
    launchGameId = chosen.gameId;
    launchMap = dialog.selectedMap();
    launchSettings = dialog.selectedSettings();
    gameSession->autoLaunch = true;

    startHostRequest(
        chosen.gameId, dialog.note(), QString(), QString(), launchMap, launchSettings, !dialog.isPrivate());
}

void MainWindow::startHostWithNote(const QString& gameId, const QString& note, const QString& gameName,
    const QString& gameVersion, const QString& map, const QMap<QString, int>& settings)
{
    startHostRequest(gameId, note, gameName, gameVersion, map, settings, true);
}

void MainWindow::startHostRequest(const QString& gameId, const QString& note, const QString& gameName,
    const QString& gameVersion, const QString& map, const QMap<QString, int>& settings, bool visible)
{
    if (busy(gameSession))
        return;
    if (gameId.trimmed().isEmpty()) {
        showLobbyError(u"还没有可选的游戏，请先刷新游戏列表"_s, [this] { refreshGames(); });
        return;
    }
    showLobbyLoading(u"正在开局…"_s);
    // An unlisted session stays unlisted when it is retried.
    lastSessionAttempt = [this, gameId, note, gameName, gameVersion, map, settings, visible] {
        startHostRequest(gameId, note, gameName, gameVersion, map, settings, visible);
    };
    gameSession->host(gameId, note, gameName, gameVersion, map, settings, hostPassword, visible);
}

void MainWindow::editSessionNote()
{
    if (gameSession->state() != GameSession::Connected || !hostsSession())
        return;
    const int sent = generation;
    QString note;
    if (SessionDialogs::askSessionNote(
            lobbyHost(), u"改备注"_s, u"给这局写个新备注吧？（留空即清除，最多20个字）"_s, sessionNote, &note)
        && generation == sent)
        sendSessionNote(note);
}

void MainWindow::sendSessionNote(const QString& note)
{
    if (gameSession->state() != GameSession::Connected || !hostsSession() || noteBusy || !noteButton)
        return;
    noteBusy = true;
    noteButton->setEnabled(false);
    const QString sentId = gameSession->creds.sessionId;
    const bool sentAsHost = hostsSession();
    sessionClient->patchSessionNote(sentId, gameSession->creds.memberToken, note,
        [this, note, sentId, sentAsHost](bool ok, int status, const QString& message) {
            noteBusy = false;
            if (noteButton)
                noteButton->setEnabled(true);
            if (gameSession->state() != GameSession::Connected || gameSession->creds.sessionId != sentId || !sentAsHost
                || !hostsSession())
                return;
            if (status == 401) {
                onAuthLost();
            } else if (ok) {
                sessionNote = note;
                if (roomWindow)
                    roomWindow->setNote(note);
                refreshSessions(true);
                showStateNotice(u"备注已更新"_s);
            } else if (status == 403) {
                showLobbyError(u"只有开局的人能改备注"_s, [this] { refreshSessions(false); });
            } else if (status == 404) {
                showLobbyError(u"这一局已经结束了"_s, [this] { refreshSessions(false); });
            } else {
                showLobbyError(u"改备注失败：%1"_s.arg(message), [this, note] { sendSessionNote(note); });
            }
        });
}

void MainWindow::buildMeshTab(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 10, 0, 0);
    // The row of the key and its buttons is longer than a laptop's screen at
    // 150 % is wide while the leave button shows: it scrolls there, and never
    // squeezes the buttons below their text.
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(u"meshScroll"_s);
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* frame = new QFrame(body);
    frame->setObjectName(u"panel"_s);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(20, 16, 20, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    column->addWidget(frame);
    column->addStretch(1);
    screenfit::makeScrollArea(scroll, body);
    outer->addWidget(scroll);

    auto* title = new QLabel(u"私域网"_s, frame);
    title->setObjectName(u"sectionTitle"_s);
    keyEdit = new QLineEdit(frame);
    keyEdit->setObjectName(u"keyEdit"_s);
    keyEdit->setPlaceholderText(u"8 位私域组网号"_s);
    keyEdit->setMaxLength(8);
    keyEdit->setAlignment(Qt::AlignCenter);
    keyEdit->setFixedHeight(46);
    keyEdit->setMinimumWidth(210);
    keyEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{8}"_s), keyEdit));
    connect(keyEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool filled = !text.isEmpty();
        if (keyEdit->property("filled").toBool() == filled && keyEdit->property("filled").isValid())
            return;
        keyEdit->setProperty("filled", filled);
        keyEdit->style()->unpolish(keyEdit);
        keyEdit->style()->polish(keyEdit);
    });
    meshCreateButton = new QPushButton(u"创建私域组网"_s, frame);
    meshCreateButton->setObjectName(u"btnPrimary"_s);
    meshJoinButton = new QPushButton(u"进入私域组网"_s, frame);
    meshJoinButton->setObjectName(u"btnPrimary"_s);
    meshLeaveButton = new QPushButton(u"离开私域组网"_s, frame);
    meshLeaveButton->setObjectName(u"btnSecondary"_s);
    meshLeaveButton->hide();
    for (QPushButton* button : { meshCreateButton, meshJoinButton, meshLeaveButton })
        button->setCursor(Qt::PointingHandCursor);
    grid->addWidget(title, 0, 0);
    grid->addWidget(keyEdit, 0, 1);
    grid->addWidget(meshCreateButton, 0, 2);
    grid->addWidget(meshJoinButton, 0, 3);
    grid->addWidget(meshLeaveButton, 0, 4);

    meshHistoryAction = keyEdit->addAction(chevronIcon(), QLineEdit::TrailingPosition);
    meshHistoryAction->setToolTip(u"最近用过的组网号"_s);
    meshHistoryAction->setEnabled(false);
    connect(meshHistoryAction, &QAction::triggered, this, &MainWindow::showMeshKeyHistory);

    keyBig = new QLabel(frame);
    keyBig->setObjectName(u"keyBig"_s);
    keyBig->setTextFormat(Qt::PlainText);
    keyBig->hide();
    grid->addWidget(keyBig, 1, 1, 1, 4);
    auto* hint = new QLabel(
        u"Steam 等平台游戏用这套：创建私域组网后把 8 位私域组网号发给朋友，对方输入私域组网号进入同一私域网。私域网闲置 7 天自动回收。"_s,
        frame);
    hint->setObjectName(u"hint"_s);
    hint->setWordWrap(true);
    grid->addWidget(hint, 2, 1, 1, 4);
    netInfo = new QLabel(frame);
    netInfo->setObjectName(u"netInfo"_s);
    netInfo->setWordWrap(true);
    netInfo->setTextFormat(Qt::PlainText);
    grid->addWidget(netInfo, 3, 1, 1, 4);
    grid->setColumnStretch(5, 1);

    connect(meshCreateButton, &QPushButton::clicked, this, [this] {
        roomSession->createAndJoin();
        updateMeshButtons();
    });
    const auto joinByKey = [this] {
        roomSession->joinByKey(keyEdit->text());
        updateMeshButtons();
    };
    connect(meshJoinButton, &QPushButton::clicked, this, joinByKey);
    connect(keyEdit, &QLineEdit::returnPressed, this, joinByKey);
    connect(meshLeaveButton, &QPushButton::clicked, this, [this] {
        roomSession->leave();
        keyBig->hide();
        netInfo->clear();
        updateMeshButtons();
    });
    updateMeshButtons();
}

void MainWindow::showMeshKeyHistory()
{
    const QStringList keys = AppConfig::loadRecentMeshKeys();
    if (keys.isEmpty()) {
        meshHistoryAvailable = false;
        if (meshHistoryAction)
            meshHistoryAction->setEnabled(false);
        return;
    }
    QMenu menu(this);
    // A key chosen after the hub sign-in ended while the menu was open
    // enters nothing.
    const int sent = generation;
    for (const QString& key : keys) {
        QAction* entry = menu.addAction(splitKey(key));
        connect(entry, &QAction::triggered, this, [this, key, sent] {
            if (generation != sent)
                return;
            keyEdit->setText(key);
            keyEdit->setFocus();
            roomSession->joinByKey(key);
            updateMeshButtons();
        });
    }
    menu.addSeparator();
    QAction* clear = menu.addAction(u"清空历史记录"_s);
    connect(clear, &QAction::triggered, this, [this] {
        AppConfig::clearRecentMeshKeys();
        meshHistoryAvailable = false;
        meshHistoryAction->setEnabled(false);
    });
    const QSize size = menu.sizeHint();
    menu.exec(keyEdit->mapToGlobal(QPoint(keyEdit->width() - size.width() - 2, keyEdit->height() + 2)));
}

void MainWindow::updateMeshButtons()
{
    if (!meshCreateButton)
        return;
    const int state = roomSession->state();
    const bool meshBusy = state == RoomSession::Joining || state == RoomSession::Connected;
    meshCreateButton->setEnabled(!meshBusy);
    meshJoinButton->setEnabled(!meshBusy);
    keyEdit->setEnabled(!meshBusy);
    meshHistoryAction->setEnabled(!meshBusy && meshHistoryAvailable);
    meshLeaveButton->setVisible(state == RoomSession::Connected);
    // The leave button lengthens the row: the panel widens with it rather
    // than squeezing the buttons beside it below their text, as far as the
    // screen has room.
    auto* scroll = meshPanel ? meshPanel->findChild<QScrollArea*>(u"meshScroll"_s) : nullptr;
    if (scroll && meshPanel->isVisible()) {
        const QSize whole = meshPanel->size() - scroll->size() + scroll->widget()->sizeHint();
        screenfit::resizeWithin(meshPanel, meshPanel->size().expandedTo(whole));
    }
}

void MainWindow::onMeshStateChanged(int state, const QString& message)
{
    if (!netInfo)
        return;
    // The panel is a window of its own, over the main window's status line:
    // what the room is doing, and why it failed, shows in it as well.
    const bool failed = state == RoomSession::Error;
    if (netInfo->property("err").toBool() != failed) {
        netInfo->setProperty("err", failed);
        netInfo->style()->unpolish(netInfo);
        netInfo->style()->polish(netInfo);
    }
    switch (state) {
    case RoomSession::Idle:
        setStatus(u"#8a92a6"_s, message.isEmpty() ? u"私域网未连接"_s : message);
        netInfo->clear();
        assignedMeshKey.clear();
        break;
    case RoomSession::Joining:
        setStatus(u"#d9a94a"_s, message);
        netInfo->setText(message);
        assignedMeshKey.clear();
        break;
    case RoomSession::Connected:
        setStatus(u"#5ec26a"_s, message);
        // Until the first count of the members replaces it.
        netInfo->setText(message);
        peerCheckTimer->start();
        roomSession->requestPeerCheck();
        AppConfig::pushRecentMeshKey(roomSession->room.key);
        meshHistoryAvailable = !AppConfig::loadRecentMeshKeys().isEmpty();
        if (!assignedMeshKey.isEmpty()) {
            keyEdit->setText(assignedMeshKey);
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(assignedMeshKey);
            keyBig->setText(u"私域组网号  %1    （已复制，发给朋友）"_s.arg(splitKey(assignedMeshKey)));
            keyBig->show();
            assignedMeshKey.clear();
        }
        break;
    case RoomSession::Error:
        setStatus(u"#e05252"_s, message);
        keyBig->hide();
        netInfo->setText(message);
        break;
    default:
        break;
    }
    updateMeshButtons();
}

QWidget* MainWindow::buildShellTab(
    const QString& title, const QString& desc, const QString& buttonText, const std::function<void()>& action)
{
    auto* page = new QWidget(navTabs);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* titleLabel = new QLabel(title, page);
    titleLabel->setObjectName(u"shellTitle"_s);
    layout->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* descLabel = new QLabel(desc, page);
    descLabel->setObjectName(u"shellDesc"_s);
    descLabel->setWordWrap(true);
    descLabel->setMaximumWidth(420);
    layout->addWidget(descLabel, 0, Qt::AlignHCenter);
    if (!buttonText.isEmpty() && action) {
        layout->addSpacing(6);
        auto* button = new QPushButton(buttonText, page);
        button->setObjectName(u"btnPrimary"_s);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumWidth(180);
        connect(button, &QPushButton::clicked, this, [action] { action(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}

void MainWindow::openMeshPanel()
{
    if (!meshPanel)
        return;
    closeOtherPopups(meshPanel);
    meshPanel->showNormal();
    meshPanel->raise();
    meshPanel->activateWindow();
    if (keyEdit)
        keyEdit->setFocus();
}
