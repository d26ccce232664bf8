// The support tab: a chat with the support staff over the ticket API. The
// first message opens a ticket, later ones reply to it, and the staff's
// answers are polled while a ticket is open.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TicketChatView;

class FeedbackPage : public QWidget {
    Q_OBJECT

public:
    explicit FeedbackPage(const QString& account, QWidget* parent = nullptr);

    void setAccount(const QString& account);
    void initSession();
    void newSession();
    void renderHistory(const QByteArray& body);
    void appendBubble(bool fromStaff, const QString& text, const QString& imageUrl);
    void appendNotice(const QString& text);
    void scrollBottom();
    void pickAttach();
    void send();

    QString account() const { return m_account; }

    static constexpr int kPollMs = 5000;
    static constexpr qint64 kMaxAttachBytes = 10485760;

private:
    enum class Upload { None, Done, Failed };

    void poll();
    void onNewTicket(bool ok, int status, const QByteArray& body, const QString& text, const QString& attachment);
    void onReply(bool ok, int status, const QByteArray& body, const QString& text, const QString& attachment);
    void sendFailed(const QString& notice);
    void upload(const QString& text, const QString& attachment, bool afterNewTicket);
    void finish(const QString& text, const QString& attachment, Upload upload);
    QString msgImageUrl(const QString& attachmentRef) const;

    QString m_account;
    QString m_ticketId;
    QString m_pendingAttach;
    qint32 m_knownMessages = 0;
    TicketChatView* m_chat = nullptr;
    QLineEdit* m_input = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_attachButton = nullptr;
    QLabel* m_attachLabel = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_pollTimer = nullptr;
    bool m_sendInFlight = false;
};
