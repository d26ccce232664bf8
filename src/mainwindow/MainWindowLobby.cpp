// MainWindow: the session lobby, its filters, rows, latency order and status row.
#include "MainWindow.h"

#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/SessionClient.h"
#include "social/ClubRoomWindow.h"
#include "widgets/ListRows.h"
#include "widgets/ScreenFit.h"
#include "widgets/SessionCardDelegate.h"
#include "widgets/SpinnerLabel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

enum LobbyRole {
    IdRole = Qt::UserRole,
    PasswordRole = Qt::UserRole + 1,
    ActiveRole = Qt::UserRole + 2,
    CountRole = Qt::UserRole + 3,
    LatencyRole = Qt::UserRole + 4,
    MineRole = Qt::UserRole + 5,
    GameRole = Qt::UserRole + 6,
    StartedRole = Qt::UserRole + 7,
    // What the row's texts were made from: a refresh leaves a row alone
    // while its session, the game catalogue and the minute of its activity
    // text stay the same.
    SourceRole = Qt::UserRole + 8,
};

const QString kFilterKey = u"lobby/gameFilter"_s;

// The card delegate reads the session's name from the role the lobby rows
// use for the password flag; the card line travels in the display role and
// is handed over under the delegate's name role.
class LobbyCardDelegate : public SessionCardDelegate {
public:
    using SessionCardDelegate::SessionCardDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        card.clear();
        auto* item = new QStandardItem;
        item->setData(index.data(Qt::DisplayRole).toString(), NameRole);
        item->setData(index.data(ActiveRole), SubtitleRole);
        item->setData(index.data(CountRole), PillRole);
        item->setData(index.data(LatencyRole), SessionCardDelegate::LatencyRole);
        item->setData(index.data(MineRole), HighlightRole);
        item->setData(index.data(GameRole), GameIdRole);
        card.appendRow(item);
        SessionCardDelegate::paint(painter, option, card.index(0, 0));
    }

private:
    mutable QStandardItemModel card;
};

// Whether two session lists make the same rows. Creation and activity times
// take no part, so a change of only those does not make the rows again.
// Fields are compared one by one, so text moving from one field to the next
// (a note becoming the map) counts as a change.
bool sameRows(const QList<SessionSummary>& a, const QList<SessionSummary>& b)
{
    if (a.size() != b.size())
        return false;
    // The session client hands out the same list for the same reply.
    if (a.constData() == b.constData())
        return true;
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), [](const SessionSummary& x, const SessionSummary& y) {
        return x.sessionId == y.sessionId && x.memberCount == y.memberCount && x.matchStarted == y.matchStarted
            && x.note == y.note && x.map == y.map && x.hostName == y.hostName && x.creatorNickname == y.creatorNickname
            && x.gameId == y.gameId && x.gameName == y.gameName && x.gameVersion == y.gameVersion
            && x.maxPlayers == y.maxPlayers && x.visible == y.visible && x.hasPassword == y.hasPassword;
    });
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = QString())
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QPushButton* lobbyButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

void MainWindow::openSessionLobby()
{
    if (!lobbyWindow)
        buildLobbyWindow();
    closeOtherPopups(lobbyWindow);
    const bool loaded = gameFilter->count() > 0;
    revealLobby();
    if (roomWindow)
        showRoomStack();
    if (loaded)
        refreshSessions(false);
}

void MainWindow::revealLobby()
{
    if (!lobbyWindow)
        buildLobbyWindow();
    lobbyWindow->showNormal();
    lobbyWindow->raise();
    lobbyWindow->activateWindow();
    if (loggedIn)
        lobbyRefreshTimer->start();
    if (gameFilter->count() == 0)
        refreshGames();
}

void MainWindow::buildLobbyWindow()
{
    lobbyWindow = new QWidget(this, Qt::Window);
    lobbyWindow->setObjectName(u"lanWindow"_s);
    lobbyWindow->setWindowTitle(u"联机大厅"_s);
    auto* layout = new QVBoxLayout(lobbyWindow);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(10);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    gameFilter = new QComboBox(lobbyWindow);
    gameFilter->setMinimumWidth(160);
    filterRow->addWidget(gameFilter);
    filterRow->addStretch(1);
    lobbyStateFilter = new QButtonGroup(lobbyWindow);
    const QStringList stateNames { u"全部"_s, u"组队中"_s, u"游戏中"_s, u"我的"_s };
    for (int i = 0; i < stateNames.size(); ++i) {
        QPushButton* button = lobbyButton(stateNames.at(i), u"homeTag"_s, lobbyWindow);
        button->setCheckable(true);
        button->setChecked(i == 0);
        lobbyStateFilter->addButton(button, i);
        filterRow->addWidget(button);
    }
    layout->addLayout(filterRow);

    lobbyStack = new QStackedWidget(lobbyWindow);
    sessionList = new QListWidget(lobbyStack);
    sessionList->setObjectName(u"sessionList"_s);
    sessionList->setItemDelegate(new LobbyCardDelegate(sessionList));
    sessionList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    sessionList->setUniformItemSizes(true);
    lobbyEmptyPage = new QWidget(lobbyStack);
    auto* emptyLayout = new QVBoxLayout(lobbyEmptyPage);
    emptyLayout->addStretch(1);
    lobbyEmptyLabel = plainLabel(QString(), lobbyEmptyPage, u"emptyHintText"_s);
    lobbyEmptyLabel->setAlignment(Qt::AlignCenter);
    lobbyEmptyLabel->setWordWrap(true);
    emptyLayout->addWidget(lobbyEmptyLabel);
    emptyLayout->addStretch(1);
    lobbyStack->addWidget(sessionList);
    lobbyStack->addWidget(lobbyEmptyPage);
    layout->addWidget(lobbyStack, 1);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    lobbySpinner = new SpinnerLabel(lobbyWindow);
    lobbyErrorMark = plainLabel(u"⚠"_s, lobbyWindow, u"lobbyStatusIcon"_s);
    lobbyErrorMark->hide();
    lobbyStatusLabel = plainLabel(QString(), lobbyWindow, u"lobbyStatusText"_s);
    lobbyRetryButton = lobbyButton(u"重试"_s, u"btnSecondary"_s, lobbyWindow);
    lobbyRetryButton->hide();
    statusRow->addWidget(lobbySpinner);
    statusRow->addWidget(lobbyErrorMark);
    statusRow->addWidget(lobbyStatusLabel);
    statusRow->addWidget(lobbyRetryButton);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);

    // The public session's state line and the lobby's count belong to the
    // main page's status row, where nothing shows them; the player looks at
    // the lobby, so they are shown here, the same labels with the same texts.
    auto* noticeRow = new QHBoxLayout;
    noticeRow->setSpacing(12);
    stateLabel->setWordWrap(true);
    lobbyInfoLabel->setWordWrap(true);
    noticeRow->addWidget(stateLabel, 3);
    noticeRow->addWidget(lobbyInfoLabel, 2, Qt::AlignRight | Qt::AlignVCenter);
    lobbyInfoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stateLabel->show();
    lobbyInfoLabel->show();
    layout->addLayout(noticeRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    hostButton = lobbyButton(u"开一局"_s, u"btnPrimary"_s, lobbyWindow);
    joinButton = lobbyButton(u"加入主局"_s, u"btnPrimary"_s, lobbyWindow);
    roomFinderButton = lobbyButton(u"找房"_s, u"btnSecondary"_s, lobbyWindow);
    noteButton = lobbyButton(u"改备注"_s, u"btnSecondary"_s, lobbyWindow);
    enterMatchButton = lobbyButton(u"进入对局"_s, u"btnPrimary"_s, lobbyWindow);
    leaveButton = lobbyButton(u"离开主局"_s, u"btnSecondary"_s, lobbyWindow);
    for (QPushButton* button : { hostButton, joinButton, roomFinderButton, noteButton, enterMatchButton, leaveButton })
        buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    // The private room has a window of its own, reached from the lobby.
    QPushButton* meshButton = lobbyButton(u"私域组网"_s, u"btnSecondary"_s, lobbyWindow);
    buttonRow->addWidget(meshButton);
    meshPanel = new QWidget(this, Qt::Window);
    meshPanel->setObjectName(u"lanWindow"_s);
    meshPanel->setWindowTitle(u"私域组网"_s);
    buildMeshTab(meshPanel);
    screenfit::fitWhenShown(meshPanel, QSize(760, 260));
    connect(meshButton, &QPushButton::clicked, this, &MainWindow::openMeshPanel);
    layout->addLayout(buttonRow);

    connect(gameFilter, &QComboBox::currentIndexChanged, this, [this] {
        const QString id = currentGameId();
        if (!id.isEmpty())
            AppConfig::userSettings().setValue(kFilterKey, id);
        refreshSessions(false);
    });
    connect(lobbyStateFilter, &QButtonGroup::idClicked, this, [this] { applySessionFilter(); });
    connect(sessionList, &QListWidget::itemDoubleClicked, this, &MainWindow::onSessionDoubleClicked);
    connect(hostButton, &QPushButton::clicked, this, &MainWindow::hostGame);
    connect(joinButton, &QPushButton::clicked, this, &MainWindow::joinSelectedSession);
    connect(leaveButton, &QPushButton::clicked, this, &MainWindow::leaveMainSession);
    connect(noteButton, &QPushButton::clicked, this, &MainWindow::editSessionNote);
    connect(enterMatchButton, &QPushButton::clicked, this, [this] { enterMatchClicked(enterMatchButton->window()); });
    connect(roomFinderButton, &QPushButton::clicked, this, &MainWindow::openRoomFinder);
    connect(lobbyRetryButton, &QPushButton::clicked, this, [this] {
        // The action may replace the stored one while it runs.
        const auto retry = lobbyRetry;
        if (retry)
            retry();
    });

    updateMainControls();
    // Room for a card line with a note and a map, and for the buttons a
    // joined session adds; on a smaller screen the list gives up height, and
    // the button row stays above the taskbar.
    screenfit::fitWhenShown(lobbyWindow, QSize(640, 640));
}

void MainWindow::refreshGames()
{
    // Opening the lobby twice before the catalogue is in would otherwise ask
    // twice, and the second answer would refresh the sessions once more.
    if (gamesInFlight)
        return;
    gamesInFlight = true;
    if (pendingGameFilter.isEmpty())
        pendingGameFilter = AppConfig::userSettings().value(kFilterKey).toString();
    showLobbyLoading(u"正在加载游戏…"_s);
    const int sent = generation;
    sessionClient->listGames([this, sent](bool ok, int status, const QList<HubGame>& games, const QString& error) {
        gamesInFlight = false;
        if (status == 401) {
            if (sent == generation)
                onAuthLost();
            return;
        }
        if (!ok) {
            pendingGameFilter.clear();
            if (gameFilter && gameFilter->count() > 0) {
                refreshSessions(false);
                return;
            }
            fillFilterFromAdapters();
            lobbyInfoLabel->setText(u"公共大厅：%1"_s.arg(error));
            refreshSessions(false);
            return;
        }
        clearLobbyStatus();
        QList<HubGame> kept;
        for (const HubGame& game : games) {
            if (game.enabled && game.category == u"lan"_s)
                kept.append(game);
        }
        if (kept.isEmpty() || !gameFilter) {
            fillFilterFromAdapters();
            refreshSessions(false);
            return;
        }
        const QString remembered = currentGameId();
        const QSignalBlocker blocker(gameFilter);
        gameFilter->clear();
        for (const HubGame& game : std::as_const(kept)) {
            const QString text = game.displayName.isEmpty() ? game.gameId : game.displayName;
            gameFilter->addItem(text, game.gameId);
            gameNames.insert(game.gameId, text);
        }
        appendCustomFilterItem(gameFilter);
        const QString wanted = pendingGameFilter.isEmpty() ? remembered : pendingGameFilter;
        int index = wanted.isEmpty() ? -1 : gameFilter->findData(wanted);
        if (index < 0)
            index = gameFilter->findData(u"cs16"_s);
        gameFilter->setCurrentIndex(index < 0 ? 0 : index);
        pendingGameFilter.clear();
        // The selection above neither saves the setting nor refreshes by itself.
        refreshSessions(false);
    });
}

void MainWindow::fillFilterFromAdapters()
{
    if (pendingGameFilter.isEmpty())
        pendingGameFilter = AppConfig::userSettings().value(kFilterKey).toString();
    for (const GameAdapter& adapter : std::as_const(adapters))
        gameNames.insert(adapter.gameId, adapter.title);
    if (!gameFilter || gameFilter->count() > 0)
        return;
    const QSignalBlocker blocker(gameFilter);
    gameFilter->clear();
    for (const GameAdapter& adapter : std::as_const(adapters))
        gameFilter->addItem(adapter.title, adapter.gameId);
    appendCustomFilterItem(gameFilter);
    int index = gameFilter->findData(pendingGameFilter.isEmpty() ? u"cs16"_s : pendingGameFilter);
    if (gameFilter->count() > 0)
        gameFilter->setCurrentIndex(index < 0 ? 0 : index);
    pendingGameFilter.clear();
}

void MainWindow::appendCustomFilterItem(QComboBox* combo)
{
    if (!combo || combo->findData(kCustomGameId) >= 0)
        return;
    combo->addItem(u"其它游戏…"_s, kCustomGameId);
}

void MainWindow::refreshSessions(bool silent)
{
    if (!gameFilter)
        return;
    if (sessionsInFlight) {
        // A quiet refresh may wait on the hub up to its deadline. Asked for
        // meanwhile (a retry, the lobby opened again), the refresh shows that
        // it is under way, and its answer is reported as this one's would be.
        if (!silent && sessionsInFlightQuiet) {
            sessionsInFlightQuiet = false;
            showLobbyLoading(u"正在刷新…"_s);
        }
        return;
    }
    const QString gameId = currentGameId();
    if (gameId.isEmpty()) {
        sessionListSignature = {};
        fillSessionList({});
        lobbyInfoLabel->setText(u"公共大厅：--"_s);
        return;
    }
    sessionsInFlight = true;
    sessionsInFlightQuiet = silent;
    const bool custom = gameId == kCustomGameId;
    if (!silent)
        showLobbyLoading(u"正在刷新…"_s);
    const int sent = generation;
    sessionClient->listSessions(gameId,
        [this, custom, sent](
            bool ok, const QList<SessionSummary>& sessions, int total, int status, const QString& error) {
            sessionsInFlight = false;
            const bool silent = sessionsInFlightQuiet;
            if (status == 401) {
                if (sent == generation)
                    onAuthLost();
                return;
            }
            if (!ok) {
                if (silent)
                    return;
                lobbyInfoLabel->setText(u"公共大厅：%1"_s.arg(error));
                // Asking again brings the same oversized list: no 重试 then.
                if (lobbyLoading)
                    showLobbyError(u"刷新失败：%1"_s.arg(error),
                        status == hubreq::kReplyTooLarge ? std::function<void()>()
                                                         : std::function<void()>([this] { refreshSessions(false); }));
                return;
            }
            if (!silent && lobbyLoading)
                clearLobbyStatus();

            const SessionListSignature& last = sessionListSignature;
            if (last.valid && last.total == total && last.generation == generation
                && sameRows(last.sessions, sessions)) {
                // A changed list reaches the latency tracker through
                // fillSessionList, once: a long list is a long walk there.
                const bool inSession
                    = gameSession->state() == GameSession::Connected && !gameSession->creds.sessionId.isEmpty();
                latency->setLocalSession(inSession && gameSession->isHost() ? gameSession->creds.sessionId : QString());
                latency->onDataset(sessions);
                return;
            }
            sessionListSignature = { sessions, total, generation, true };
            if (custom)
                lobbyInfoLabel->setText(u"公共大厅：%1 局在进行"_s.arg(sessions.size()));
            else if (sessions.size() < total)
                lobbyInfoLabel->setText(u"公共大厅在线：%1 局（仅显示人气前 %2 局）"_s.arg(total).arg(sessions.size()));
            else
                lobbyInfoLabel->setText(u"公共大厅在线：%1 局"_s.arg(total));
            fillSessionList(sessions);
        });
}

QString MainWindow::sessionCardLine(const SessionSummary& s) const
{
    return cardLine(s, gameNames, adapters);
}

QString MainWindow::cardLine(
    const SessionSummary& s, const QHash<QString, QString>& gameNames, const QList<GameAdapter>& adapters)
{
    QString title = gameDisplayTitle(s, gameNames);
    if (s.gameId == kCustomGameId && !s.gameVersion.isEmpty())
        title += u' ' + s.gameVersion;
    QString line = u"%1 · #%2"_s.arg(title, s.sessionId);
    static const QRegularExpression asciiWord(u"[A-Za-z0-9]"_s);
    if (!s.note.isEmpty())
        line += u" · "_s + s.note;
    else if (!s.creatorNickname.isEmpty())
        line += u" · "_s + s.creatorNickname + u"的局"_s;
    else if (s.hostName.contains(asciiWord))
        line += u" · "_s + s.hostName + u"的局"_s;
    if (!s.map.isEmpty())
        line += u" · "_s + mapDisplayLabel(s, adapters);
    line += s.matchStarted ? u" · 游戏中"_s : u" · 组队中"_s;
    return line;
}

MainWindow::LobbyRows MainWindow::makeLobbyRows(const LobbyRowsFrom& from)
{
    const QList<SessionSummary>& sessions = from.sessions;
    LobbyRows made;
    // Rows keep the order of the last commit; newcomers go last. Each id is
    // looked up once: a refresh of a long list does this every few seconds.
    const qsizetype count = sessions.size();
    QHash<QString, qsizetype> firstOf; // id -> 1 + position of its first session
    firstOf.reserve(count);
    QList<qsizetype> first(count);
    for (qsizetype i = 0; i < count; ++i) {
        qsizetype& slot = firstOf[sessions.at(i).sessionId];
        if (slot == 0)
            slot = i + 1;
        first[i] = slot - 1;
    }
    QList<bool> placed(count, false);
    QList<const SessionSummary*> ordered;
    ordered.reserve(count);
    for (const QString& id : from.order) {
        const qsizetype at = firstOf.value(id) - 1;
        if (at < 0 || placed.at(at))
            continue;
        placed[at] = true;
        ordered.append(&sessions.at(at));
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (!placed.at(first.at(i)))
            ordered.append(&sessions.at(i));
    }

    // The rows of sessions still listed stand in that order already: they
    // are kept and changed in place, so a refresh of a long list touches only
    // what changed and the selection and scroll stay. Rows of sessions gone
    // go; when many go, or the rows are not in that order, the list is made
    // again. The rows' ids are those of `from.order`.
    const qsizetype rowsBefore = from.order.size();
    made.listed = QList<bool>(rowsBefore, false);
    QList<QString> keptSources;
    qsizetype keptCount = 0;
    bool inPlace = true;
    for (qsizetype i = 0; inPlace && i < rowsBefore; ++i) {
        if (!firstOf.contains(from.order.at(i)))
            continue;
        made.listed[i] = true;
        inPlace = keptCount < ordered.size() && from.order.at(i) == ordered.at(keptCount)->sessionId;
        keptSources.append(from.sources.value(i));
        ++keptCount;
    }
    made.inPlace = inPlace && rowsBefore - keptCount <= 64;
    if (!made.inPlace) {
        made.listed.clear();
        keptSources.clear();
    }

    // The card line also reads the game names and the adapters' maps: rows
    // are made again when either changed.
    QString names;
    for (auto it = from.gameNames.cbegin(); it != from.gameNames.cend(); ++it)
        names += it.key() + u'=' + it.value() + u';';
    for (const GameAdapter& adapter : from.adapters) {
        names += adapter.gameId + u':';
        for (const LaunchMap& map : adapter.launch.maps)
            names += map.id + u'=' + map.label + u',';
    }
    const QString stamp = QString::number(qHash(names), 16);
    // The activity text moves on with the clock, and a busy hub moves every
    // session's time on with every answer: it is worked out once per time
    // and minute, apart from the rest of the row.
    made.activeMinute = from.minute;
    QHash<QString, QString> lastTexts;
    if (from.minute == from.activeMinute)
        lastTexts = from.activeTexts;
    const auto activeText = [&](const QString& at) {
        auto it = made.activeTexts.constFind(at);
        if (it == made.activeTexts.cend()) {
            const auto last = lastTexts.constFind(at);
            it = made.activeTexts.insert(at, last != lastTexts.cend() ? *last : lastActiveText(at));
        }
        return *it;
    };
    made.order.reserve(ordered.size());
    made.rows.resize(std::size_t(ordered.size()));
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const SessionSummary* s = ordered.at(i);
        made.order.append(s->sessionId);
        const bool mine = !from.ownId.isEmpty() && from.ownId == s->sessionId;
        const QString active = activeText(s->lastActiveAt);
        const QString source = s->sessionId + u'\n' + s->gameId + u'\n' + s->gameName + u'\n' + s->gameVersion + u'\n'
            + s->note + u'\n' + s->creatorNickname + u'\n' + s->hostName + u'\n' + s->map + u'\n'
            + QString::number(s->memberCount) + u'/' + QString::number(s->maxPlayers) + (mine ? u'M' : u'-')
            + (s->hasPassword ? u'P' : u'-') + (s->matchStarted ? u'S' : u'-') + stamp + u'\n' + active;
        if (i < keptSources.size() && keptSources.at(i) == source)
            continue;
        auto item = std::make_unique<QListWidgetItem>(cardLine(*s, from.gameNames, from.adapters), nullptr, 0);
        item->setData(ActiveRole, active);
        item->setData(IdRole, s->sessionId);
        item->setData(PasswordRole, s->hasPassword);
        item->setData(CountRole,
            s->maxPlayers < 1 ? u"%1人"_s.arg(s->memberCount) : u"%1/%2"_s.arg(s->memberCount).arg(s->maxPlayers));
        item->setData(MineRole, mine);
        item->setData(GameRole, s->gameId);
        item->setData(StartedRole, s->matchStarted);
        item->setData(SourceRole, source);
        made.rows[std::size_t(i)] = std::move(item);
    }
    return made;
}

void MainWindow::fillSessionList(const QList<SessionSummary>& sessions)
{
    if (!sessionList)
        return;
    const bool inSession = gameSession->state() == GameSession::Connected && !gameSession->creds.sessionId.isEmpty();
    const QString ownId = inSession ? gameSession->creds.sessionId : QString();
    latency->setLocalSession(inSession && gameSession->isHost() ? ownId : QString());
    latency->onDataset(sessions);

    // What the rows show now, for the rows to be made against.
    const auto from = [this, sessions, ownId] {
        LobbyRowsFrom from { sessions, sessionOrder, {}, ownId, gameNames, adapters, activeTexts, activeTextsMinute,
            QDateTime::currentSecsSinceEpoch() / 60 };
        const int rows = sessionList->count();
        if (from.order.size() != rows) {
            from.order.clear();
            for (int i = 0; i < rows; ++i)
                from.order.append(sessionList->item(i)->data(IdRole).toString());
        }
        from.sources.reserve(rows);
        for (int i = 0; i < rows; ++i)
            from.sources.append(sessionList->item(i)->data(SourceRole).toString());
        return from;
    };
    if (sessions.size() < listrows::kMadeAwayFrom) {
        lobbyRowsMaking.cancel();
        lobbyRowsFor = {};
        const LobbyRowsFrom now = from();
        takeLobbyRows(makeLobbyRows(now), sessions.isEmpty());
        return;
    }
    lobbyRowsMaking.make(
        [from, this] {
            lobbyRowsFor = { sessionOrder, sessionList->count() };
            return [now = from()] { return makeLobbyRows(now); };
        },
        [this, sessions](LobbyRows made) {
            // The rows moved meanwhile (a sort): made against rows that no
            // longer stand so, they are made again, unless a newer list
            // waits to be made. What they were made against goes at once:
            // a long list's ids, made on the worker among its rows, would
            // hold that heap's pages long after the list turned short.
            const auto madeFor = std::exchange(lobbyRowsFor, {});
            if (madeFor.second != sessionList->count() || madeFor.first != sessionOrder) {
                if (!lobbyRowsMaking.busy())
                    fillSessionList(sessions);
                return;
            }
            takeLobbyRows(std::move(made), sessions.isEmpty());
        });
}

void MainWindow::takeLobbyRows(LobbyRows made, bool empty)
{
    const QListWidgetItem* current = sessionList->currentItem();
    const QString currentId = current ? current->data(IdRole).toString() : QString();
    const int scroll = sessionList->verticalScrollBar()->value();
    const int rowsBefore = sessionList->count();
    if (made.inPlace) {
        for (int i = rowsBefore - 1; i >= 0; --i) {
            if (!made.listed.value(i))
                delete sessionList->takeItem(i);
        }
    } else {
        sessionList->clear();
    }
    activeTexts = std::move(made.activeTexts);
    activeTextsMinute = made.activeMinute;
    listrows::adopt(sessionList, std::move(made.rows),
        { Qt::DisplayRole, ActiveRole, IdRole, PasswordRole, CountRole, MineRole, GameRole, StartedRole, SourceRole });
    // The tracker's figures move on by themselves: every row takes its own.
    for (int i = 0; i < sessionList->count(); ++i) {
        QListWidgetItem* item = sessionList->item(i);
        item->setData(LatencyRole, latency->latencyRole(made.order.at(i)));
    }
    if (!made.inPlace && !currentId.isEmpty()) {
        const qsizetype at = made.order.indexOf(currentId);
        if (at >= 0)
            sessionList->setCurrentRow(int(at));
    }
    if (!made.inPlace)
        sessionList->verticalScrollBar()->setValue(scroll);
    listrows::shrunk(rowsBefore, sessionList->count());
    // Row i was made from the session of id order[i]. Made anew, the list
    // gives back what a long one held.
    sessionOrder = made.order;
    if (sessionList->count() > 0)
        sortTimer->start();

    if (empty) {
        lobbyEmptyLabel->setText(u"还没有房间，点下方「建房」当第一个主机"_s);
        lobbyStack->setCurrentWidget(lobbyEmptyPage);
    } else {
        applySessionFilter();
    }
}

void MainWindow::applySessionFilter()
{
    if (!sessionList || sessionList->count() == 0)
        return;
    const int filter = lobbyStateFilter ? lobbyStateFilter->checkedId() : 0;
    bool anyShown = false;
    for (int i = 0; i < sessionList->count(); ++i) {
        QListWidgetItem* item = sessionList->item(i);
        bool show = false;
        switch (filter) {
        case 0:
            show = true;
            break;
        case 1:
            show = !item->data(StartedRole).toBool();
            break;
        case 2:
            show = item->data(StartedRole).toBool();
            break;
        case 3:
            show = item->data(MineRole).toBool();
            break;
        default:
            break;
        }
        // Each change lays the whole list out again: rows that stay as
        // they are are left alone.
        if (item->isHidden() == show)
            item->setHidden(!show);
        anyShown = anyShown || show;
    }
    if (anyShown) {
        lobbyStack->setCurrentWidget(sessionList);
    } else {
        lobbyEmptyLabel->setText(u"该筛选下暂无房间，换个标签试试"_s);
        lobbyStack->setCurrentWidget(lobbyEmptyPage);
    }
}

void MainWindow::onSessionRowLatency(const QString& sessionId)
{
    if (!sessionList)
        return;
    for (int i = 0; i < sessionList->count(); ++i) {
        QListWidgetItem* item = sessionList->item(i);
        if (item->data(IdRole).toString() == sessionId) {
            item->setData(LatencyRole, latency->latencyRole(sessionId));
            return;
        }
    }
}

void MainWindow::commitSessionSort()
{
    if (!sessionList || sessionList->count() < 2)
        return;
    const QListWidgetItem* current = sessionList->currentItem();
    const QString currentId = current ? current->data(IdRole).toString() : QString();
    const int scroll = sessionList->verticalScrollBar()->value();

    // The rows' ids are those of sessionOrder: the tracker is asked for a
    // thousand-row list every half second, at the end of each probe cycle.
    const int count = sessionList->count();
    QList<QString> ids = sessionOrder;
    if (ids.size() != count) {
        ids.clear();
        for (int i = 0; i < count; ++i)
            ids.append(sessionList->item(i)->data(IdRole).toString());
    }
    struct Keyed {
        LatencyTracker::SortKey key;
        int row;
    };
    QList<Keyed> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i)
        rows.append({ latency->sortKey(ids.at(i)), i });
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.key.tier, a.key.bucket, a.key.order) < std::tie(b.key.tier, b.key.bucket, b.key.order);
    });
    // A settled list stays still; otherwise the rows are taken out, the last
    // first, and put back in order: moving them one by one moved every row
    // behind each, thousands of times over in a long list.
    bool settled = true;
    for (int i = 0; settled && i < count; ++i)
        settled = rows.at(i).row == i;
    if (!settled) {
        const QSignalBlocker blocker(sessionList);
        QList<QListWidgetItem*> items(count);
        QList<bool> hidden(count);
        for (int i = count - 1; i >= 0; --i) {
            hidden[i] = sessionList->item(i)->isHidden();
            items[i] = sessionList->takeItem(i);
        }
        QList<QString> sorted;
        sorted.reserve(count);
        for (const Keyed& row : std::as_const(rows)) {
            sessionList->addItem(items.at(row.row));
            if (hidden.at(row.row))
                items.at(row.row)->setHidden(true);
            sorted.append(ids.at(row.row));
        }
        ids = sorted;
    }
    sessionOrder = ids;

    QListWidgetItem* keep = nullptr;
    const qsizetype at = currentId.isEmpty() ? -1 : ids.indexOf(currentId);
    if (at >= 0)
        keep = sessionList->item(int(at));
    if (keep) {
        sessionList->setCurrentItem(keep);
        sessionList->scrollToItem(keep, QAbstractItemView::PositionAtCenter);
    } else {
        sessionList->verticalScrollBar()->setValue(scroll);
    }
}

void MainWindow::showLobbyLoading(const QString& text)
{
    if (!lobbyStatusLabel)
        return;
    lobbyLoading = true;
    lobbyRetry = nullptr;
    setLobbyStatusError(false);
    lobbyStatusLabel->setText(lobbyStatusLabel->fontMetrics().elidedText(text, Qt::ElideRight, 330));
    lobbyRetryButton->hide();
    lobbySpinner->start();
}

void MainWindow::showLobbyError(const QString& text, const std::function<void()>& retry)
{
    if (!lobbyStatusLabel)
        return;
    lobbyLoading = false;
    lobbyRetry = retry;
    setLobbyStatusError(true);
    lobbyStatusLabel->setText(lobbyStatusLabel->fontMetrics().elidedText(text, Qt::ElideRight, 330));
    lobbyRetryButton->setVisible(bool(retry));
    lobbySpinner->stop();
}

void MainWindow::clearLobbyStatus()
{
    if (!lobbyStatusLabel)
        return;
    lobbyLoading = false;
    lobbyRetry = nullptr;
    setLobbyStatusError(false);
    lobbyStatusLabel->clear();
    lobbyRetryButton->hide();
    lobbySpinner->stop();
}

void MainWindow::setLobbyStatusError(bool err)
{
    if (!lobbyStatusLabel)
        return;
    lobbyStatusLabel->setProperty("err", err);
    lobbyStatusLabel->style()->unpolish(lobbyStatusLabel);
    lobbyStatusLabel->style()->polish(lobbyStatusLabel);
    lobbyErrorMark->setVisible(err);
}

QString MainWindow::currentGameId() const
{
    if (!gameFilter || gameFilter->currentIndex() < 0)
        return {};
    return gameFilter->currentData().toString();
}

QString MainWindow::gameDisplayName(const QString& gameId) const
{
    return gameNames.value(gameId, gameId);
}

QString MainWindow::gameDisplayTitle(const SessionSummary& session) const
{
    return gameDisplayTitle(session, gameNames);
}

QString MainWindow::gameDisplayTitle(const SessionSummary& session, const QHash<QString, QString>& gameNames)
{
    if (session.gameId == kCustomGameId) {
        const QString name = session.gameName.trimmed();
        return name.isEmpty() ? u"其它游戏"_s : name;
    }
    return gameNames.value(session.gameId, session.gameId);
}

QString MainWindow::mapDisplayLabel(const SessionSummary& session) const
{
    return mapDisplayLabel(session, adapters);
}

QString MainWindow::mapDisplayLabel(const SessionSummary& session, const QList<GameAdapter>& adapters)
{
    for (const GameAdapter& adapter : adapters) {
        if (adapter.gameId != session.gameId)
            continue;
        for (const LaunchMap& map : adapter.launch.maps) {
            if (map.id == session.map)
                return map.label.isEmpty() ? map.id : map.label;
        }
        return session.map;
    }
    return session.map;
}

QString MainWindow::lastActiveText(const QString& iso)
{
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODate);
    if (!at.isValid())
        return u"活跃"_s;
    const qint64 s = at.secsTo(QDateTime::currentDateTimeUtc());
    if (s < 60)
        return u"刚刚活跃"_s;
    if (s < 3600)
        return u"%1 分钟前活跃"_s.arg(s / 60);
    if (s < 86400)
        return u"%1 小时前活跃"_s.arg(s / 3600);
    return u"%1 天前活跃"_s.arg(s / 86400);
}
