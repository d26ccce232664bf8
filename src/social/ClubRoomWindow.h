// The room window of a joined public session. The room itself (polling,
// members, chat, voice) is not built yet; the window carries the state the
// main window reads and writes when it removes it.
#pragma once

#include "lan/GameAdapter.h"

#include <QList>
#include <QString>
#include <QWidget>

class GameSession;
class SessionClient;

class ClubRoomWindow : public QWidget {
    Q_OBJECT

public:
    ClubRoomWindow(QWidget* parent, GameSession* session, SessionClient* client);

    // Raised by the main window before removal, so late room-state replies
    // are dropped.
    int pollGeneration = 0;
    // Set by the main window while a dialog of the window is open: the
    // dialog's end emits closed().
    bool closePending = false;
    bool matchEndDialogOpen = false;

    void setSession();
    void setHostToolsVisible(bool visible);
    void setGameCatalog(const QList<GameAdapter>& adapters);
    void setRoomGame(const QString& gameId);
    void setMatchEnterEnabled(bool enabled);
    void showSystemNotice(const QString& text, int ms);
    void evaluateAndShowMatchEnd();

    // True while a child dialog of the window is visible.
    bool isAnyDialogOpen() const;

signals:
    void closed();
    void startMatchRequested();
    void leftRoom(const QString& text);
    void matchEpochSeen(qint64 epoch);
    void matchEndVerdict(bool hostLeft);
    void gameSwitchRequested(const QString& gameId);
    void gameChangedByHost(const QString& gameId);
    void inviteRequested();
    void memberCardRequested(int uid, const QString& name, int avatarId, bool isHost, bool isSelf);

private:
    GameSession* m_session = nullptr;
    SessionClient* m_client = nullptr;
};
