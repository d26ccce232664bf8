// The voice tab: the list of public voice rooms and the pane of the joined room.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;

class VoiceRoomPage : public QWidget {
    Q_OBJECT

public:
    explicit VoiceRoomPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    // The signed-in game account.
    void setAccount(const QString& account);
    // Leaves the current room at once and returns to the room list.
    void forceLeaveRoom();
    // A fixed demonstration room for screenshots; no server, no voice engine.
    void devShowRoomMock();

    // The decimal voice openid both voice engines name a member by; "10001"
    // for an empty account.
    static QString gmeOpenIdFor(const QString& account);

    QString currentAccount() const { return account; }
    bool isInRoom() const { return inRoom; }
    bool isMockRoom() const { return mockRoom; }
    // 0 until a room has been shown.
    int seatCount() const { return seats.size(); }

private:
    struct Seat {
        QWidget* cell = nullptr;
        QLabel* ring = nullptr;
        QLabel* name = nullptr;
        QLabel* badge = nullptr;
        QString gmeId;
        QString nickname;
        bool occupied = false;
        bool own = false;
        bool host = false;
        bool speaking = false;
    };

    QWidget* buildListPane();
    // The room pane is built the first time a room is shown.
    void ensureRoomPane();
    void buildRoomPane();
    void clearSeat(int index);
    void fillSeat(int index, const QString& nickname, bool host, const QString& gmeId, bool own);
    void paintSeat(int index);
    void refreshListenerBar();
    void appendChat(
        qint64 seq, const QString& kind, const QString& fromAccount, const QString& nickname, const QString& text);
    void speakingTick();
    void backToList();

    QString account;
    QString currentRoomId;
    QString hostAccount;
    bool inRoom = false;
    bool mockRoom = false;
    bool micOn = false;
    int mySeat = -1;
    QString mySeatGmeId;
    qint64 chatCursor = 0;
    int pulseTick = 0;
    QHash<QString, QString> listenerIds;
    QHash<QString, QString> listenerNames;
    QSet<QString> speakingListeners;

    QStackedWidget* stack = nullptr;
    QLabel* roomTitleLabel = nullptr;
    QLabel* roomSubLabel = nullptr;
    QList<Seat> seats;
    QLabel* listenerBar = nullptr;
    QListWidget* chatList = nullptr;
    QPushButton* micButton = nullptr;
    QLabel* voiceStatusLabel = nullptr;
    QTimer* statePollTimer = nullptr;
    QTimer* speakingTimer = nullptr;
};
