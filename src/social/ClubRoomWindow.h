// The window of a joined game session ("房间"): the room state polled every
// three seconds, the members with their voice badges, the announcement, the
// note, the chat, the session's voice channel, and the verdict when a match
// ends. The main window owns it, and removes it at any time: nothing of the
// window runs an event loop of its own.
#pragma once

#include "lan/GameAdapter.h"
#include "lan/SessionClient.h"
#include "widgets/KeptDialogs.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

class ChatView;
class GameSession;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

class ClubRoomWindow : public QWidget {
    Q_OBJECT

public:
    ClubRoomWindow(QWidget* parent, GameSession* session, SessionClient* client);
    ~ClubRoomWindow() override;

    void setSession();
    void setRoomGame(const QString& gameId);
    void setGameCatalog(const QList<GameAdapter>& adapters);
    void setHostToolsVisible(bool on);
    void setMatchEnterEnabled(bool on);
    void setRoomStateText(const QString& text);
    // The session's note as the owner knows it: 改备注 starts from it.
    void setNote(const QString& text);
    void showSystemNotice(const QString& text, int ms);
    // Ends every dialog of the window as cancelled, the attached ones too:
    // nothing in them then acts for the room.
    void closeDialogs();
    // A dialog the owner opens for this room with a parent of its own (a
    // member's card, an invitation, a game switch): it goes when the room
    // goes.
    void attachDialog(QWidget* dialog) { attached.keep(dialog); }
    void evaluateAndShowMatchEnd();
    // Whether the member list holds the member with hub user id `uid`, and
    // then whether as the room's host.
    bool listsMember(int uid, bool* isHost = nullptr) const;
    // One tick of the poll timer ("roomPollTimer").
    void pollRoomState();

    // Raised by setSession and by the owner before it drops the window, so
    // every reply still under way is ignored.
    quint64 generation = 0;
    bool matchEndDialogOpen = false;

    // The parts a test or a screenshot looks at.
    ChatView* chatView() const { return chat; }
    QListWidget* memberList() const { return members; }
    QLabel* stateLine() const { return stateLabel; }
    QLabel* roomNoChip() const { return roomNo; }
    QComboBox* gameCombo() const { return combo; }
    QPushButton* micToggle() const { return micBtn; }
    QPushButton* soundToggle() const { return soundBtn; }
    QFrame* announcementBar() const { return annBar; }
    QString announcementText() const { return announcement; }
    qint64 chatCursorForTest() const { return chatCursor; }
    bool voiceActive() const { return m_voiceActive; }

signals:
    void matchEndVerdict(bool transferred);
    // The second 404: the room is over, said once. Right after it comes
    // sessionGone().
    void closed();
    // The hub no longer knows the session (or this member in it), the same
    // word as the game session's own heartbeat would bring a minute later.
    void sessionGone();
    void startMatchRequested();
    void inviteRequested();
    void memberCardRequested(int uid, const QString& name, int avatarId, bool isHost, bool you);
    void gameSwitchRequested(const QString& gameId);
    void gameChangedByHost(const QString& gameId);
    // The host changed the session's note here, and the hub took it.
    void noteSaved(const QString& note);
    void leftRoom(const QString& reason);
    void matchEpochSeen(qint64 epoch);
    // Every good frame that lists the members: how many the hub lists, and
    // whether it lists the user, as the room's host or not.
    void rosterSeen(int members, bool youListed, bool youHost);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Polling and the match end.
    bool connected() const;
    QString sessionId() const;
    QString memberToken() const;
    void issueRepoll();
    void handleStateFrame(bool ok, int status, const SessionClient::RoomState& state, bool isRepoll,
        quint64 replyGeneration, quint64 requestSequence);
    void applyFrame(const SessionClient::RoomState& state, quint64 requestSequence);
    void showMatchEndDialog(bool transferred);
    void applyRoomGameToCombo();

    // Header, voice and members.
    QFrame* buildHeader(QWidget* parent);
    void updateRoomNo();
    void wireVoice();
    void wireMemberCard();
    bool ensureVoiceChannel();
    // Sets the voice engine up where nothing was tried yet; whether it can
    // enter this room's channel.
    bool roomVoiceEngine();
    void showVoiceUnavailable();
    void autoJoinVoice();
    void toggleMic(bool on);
    void toggleSound(bool on);
    void maybeExitVoice();
    void setToggle(QPushButton* toggle, bool on);
    void fillMembers(const QList<SessionClient::RoomMember>& list);
    void updateMicBadge(const QString& voiceId);
    int badgeState(bool own, const QString& voiceId) const;
    void onJoinResult(bool ok, const QString& desc);
    void onVoiceEvent(int type, const QString& json);
    void onForbidChanged(const QString& openId, bool on, const QString& senderId);
    void showHostMenu(const QPoint& pos);
    QString voiceRoomId() const;

    // Layout, chat, note, announcement and leave.
    void buildUi();
    void sendChat();
    void retryChatOnce(const QString& text);
    void editNote();
    void editAnnouncement();
    void toggleAnnouncement();
    void syncAnnViews();
    void setAnnouncementText(const QString& text);
    void confirmLeaveRoom();

    GameSession* session;
    SessionClient* client;

    ChatView* chat = nullptr;
    QFrame* annBar = nullptr;
    QToolButton* annToggle = nullptr;
    QToolButton* annEdit = nullptr;
    QLabel* annLine = nullptr;
    QScrollArea* annScroll = nullptr;
    QLabel* annFull = nullptr;
    QListWidget* members = nullptr;
    QLabel* membersHeader = nullptr;
    QPushButton* enterBtn = nullptr;
    QPushButton* inviteBtn = nullptr;
    QPushButton* noteBtn = nullptr;
    QPushButton* leaveBtn = nullptr;
    QLabel* stateLabel = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* micBtn = nullptr;
    QPushButton* soundBtn = nullptr;
    QLabel* roomNo = nullptr;

    QString roomGameId;
    QTimer* pollTimer = nullptr;
    quint64 requestSequence = 0;
    quint64 lastAppliedSequence = 0;
    // 64-bit as the hub's cursor: a narrower one would wrap and reset the chat.
    qint64 chatCursor = 0;
    int failureCount = 0;
    int backoffTicks = 0;
    int notFoundCount = 0;
    // The hub said twice that the session is gone: closed() was emitted.
    bool over = false;
    qint64 matchHostGeneration = 0;
    qint64 matchEpoch = 0;
    qint64 hostGeneration = 0;
    bool repollPending = false;
    int repollFailures = 0;
    bool hostTools = false;
    QString ownVoiceId;
    bool m_voiceActive = false;
    bool autoJoinDone = false;
    QHash<QString, int> micStates;
    QTimer* badgeTimer = nullptr;
    QString announcement;
    QString sessionNote;
    // What the state line shows when no notice holds it: connecting until
    // the first good frame, connected after it.
    QString connectionText;
    QPoint pressPoint;
    // The voice id of the member the last member list marked host: the only
    // one whose forbid and release the window believes.
    QString hostVoiceId;
    KeptDialogs attached;
};
