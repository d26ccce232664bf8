// The conversation with one friend: polls the hub for new messages while
// shown, sends the user's, and turns game invitations into a join button.
// Joining and gifts are the main window's; the dialog only asks.
#pragma once

#include "lan/SessionClient.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

class ChatView;
class QLabel;
class QPushButton;
class QTimer;
class StatsUploader;

class DmDialog : public QDialog {
    Q_OBJECT

public:
    DmDialog(const QString& hubBaseUrl, const QString& token, int uid, const QString& name, QWidget* parent = nullptr);

    void pollMessages();
    void sendDm();
    void showNotice(const QString& text);

    // One message of a poll reply as the chat view shows it.
    static SessionClient::RoomChatItem chatItemOf(const QJsonObject& message, const QString& friendName);

    qint64 pollCursor() const { return cursor; }

signals:
    void joinRequested(int sessionId);
    void giftRequested(int uid, const QString& name);

private:
    // A poll's reply as the dialog takes it.
    struct PollBatch {
        bool valid = false; // a JSON object
        bool hadMessages = false;
        // What the chat view can show of the reply's messages, in its order.
        QList<SessionClient::RoomChatItem> items;
        // Of the reply's last message.
        qint64 lastSeq = 0;
        // The reply's last invitation.
        bool invited = false;
        int inviteSession = 0;
    };
    static PollBatch readPoll(const QByteArray& body, const QString& friendName);
    void takePoll(int serial, PollBatch batch, bool madeAway);

    ChatView* chat = nullptr;
    QPushButton* joinButton = nullptr;
    int inviteSession = 0;
    QLabel* nameLabel = nullptr;
    QLabel* noticeLabel = nullptr;
    QTimer* pollTimer = nullptr;
    StatsUploader* hub = nullptr;
    QString token;
    int friendId = 0;
    QString friendName;
    qint64 cursor = 0;
    int noticeSerial = 0;
    // Polls asked, and the latest of them whose answer was taken.
    int pollsAsked = 0;
    int pollsTaken = 0;
};
