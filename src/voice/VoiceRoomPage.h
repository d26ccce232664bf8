// The voice tab: the list of public voice rooms and the pane of the joined
// room with its seats, listeners, chat and host actions.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class SeatCell;

class VoiceRoomPage : public QWidget {
    Q_OBJECT

public:
    explicit VoiceRoomPage(const QString& account, QWidget* parent = nullptr);

    void setAccount(const QString& account);
    void forceLeaveRoom();
    // The system's session is ending (on Windows, the query before the
    // process is ended): the room's leave goes out and its answer is waited
    // for, a short while at most, before this returns.
    void leaveForSessionEnd();
    // The longest leaveForSessionEnd waits; 0 or below restores its own.
    static void setSessionEndWaitForTest(int ms);
    // A fixed demonstration room for screenshots; no request, no voice.
    void devShowRoomMock();

    void buildListPane();
    void refreshRooms();
    void showJoinDialog(const QString& roomId);
    void showCreateDialog();
    void gmeEnter();
    void leaveRoom();
    void backToList(const QString& message);
    void notice(const QString& text);
    void gmeLeave();
    QString voiceNick() const;
    QString gmeOpenId() const;
    static QString gmeOpenIdFor(const QString& account);

    // The room pane.
    void buildRoomPane();
    // Builds the room pane the first time a room shows.
    void ensureRoomPane();
    // Empties the built room pane's seats, listeners, chat and banner.
    void resetRoomPane();
    void fetchRoomState();
    void applyRoomState(const QJsonObject& room);
    void takeSeat(int seat);
    void micGate();
    // The microphone button as the seat, the microphone and the room's voice
    // stand; switches nothing.
    void showMicButton();
    void refreshListenerBar();
    void bannerShow(const QString& text);
    void bakeBg();

    // Chat and host actions.
    void sendChat();
    void appendChat(const QJsonObject& message, bool own);
    void hostMenu(int seat);
    void hostAction(const QString& action, const QString& target);

    QString currentAccount() const { return account; }
    bool isInRoom() const { return inRoom; }
    bool isMockRoom() const { return mockRoom; }
    QString roomId() const { return currentRoomId; }
    int ownSeat() const { return mySeat; }
    QTimer* statePollTimerForTest() const { return statePollTimer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handlers of the voice engine's signals and the character change.
    void onJoinResult(bool ok, const QString& desc);
    void onReconnecting();
    void onReconnected();
    void onForbidChanged(const QString& openId, bool on, const QString& senderId);
    void onMicFailed(const QString& reason);
    void onCurrentCharChanged(const QString& name);
    void onEngineEvent(int type, const QString& json);
    void speakingTick();
    void onMicButton();
    void showListenerMenu();
    void seatClicked(int seat);
    void setVoiceStatus(const QString& text);
    // The room has no voice for the rest of this stay: `status` stays on the
    // status line, the microphone goes off and its button says why, naming
    // the voice component when that is what is missing.
    void voiceUnavailable(const QString& status, bool noEngine = false);
    // Shows the room pane, in view as a whole where the window scrolls.
    void showRoomPane();
    void post(const QString& path, const QJsonObject& body,
        std::function<void(bool ok, int status, const QByteArray& body)> callback);
    static QString roomPath(const QString& roomId, const QString& tail);

    bool imeComposing = false;
    qint32 stateFailures = 0;
    QSet<qint64> ownEchoSeqs;
    QString account;
    qint64 lastListRefreshSecs = 0;
    // Raised by every list request: an answer overtaken by a later request
    // would show the rooms as they were before it.
    quint64 listRequest = 0;
    QString currentRoomId;
    QString hostAccount;
    bool inRoom = false;
    qint32 mySeat = -1;
    bool micOn = false;
    bool voiceEntering = false;
    bool voiceLost = false;
    // Why the room is without voice (see voiceUnavailable); empty while it
    // has or may get voice.
    QString voiceDown;
    bool voiceDownNoEngine = false;
    QString mySeatGmeId;
    bool mockRoom = false;
    quint64 pulseTick = 0;
    qint64 chatCursor = 0;
    QStackedWidget* stack = nullptr;
    QScrollArea* roomScroll = nullptr;
    QWidget* roomListHost = nullptr;
    QGridLayout* roomGrid = nullptr;
    QLabel* emptyLabel = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* joinButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QLabel* noticeLabel = nullptr;
    QLabel* roomTitleLabel = nullptr;
    QLabel* roomSubtitleLabel = nullptr;
    QPushButton* leaveButton = nullptr;
    QPushButton* micButton = nullptr;
    std::array<SeatCell*, 12> seatCells {};
    std::array<QString, 12> seatIds;
    QMap<QString, qint64> lastSpokeMs;
    qint64 listenerSweepMs = 0;
    QLabel* bannerLabel = nullptr;
    QListWidget* chatList = nullptr;
    QLineEdit* chatInput = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* listenerButton = nullptr;
    QStringList listenerNicks;
    QStringList listenerAccounts;
    QHash<QString, QString> listenerIds;
    QSet<QString> speakingListeners;
    QLabel* voiceStatusLabel = nullptr;
    QTimer* statePollTimer = nullptr;
    QTimer* speakingTimer = nullptr;
    QTimer* bgResizeTimer = nullptr;
    QPixmap background;
};
