// The launcher's chat widget: a conversation of bubbles and system lines with
// an input row. It does no networking; its owner feeds what it polled and
// reports what the server accepted.
#pragma once

#include "lan/SessionClient.h"

#include <QList>
#include <QWidget>

class ChatModel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

class ChatView : public QWidget {
    Q_OBJECT

public:
    explicit ChatView(QWidget* parent = nullptr);

    void setPlaceholder(const QString& text);
    void setPlusVisible(bool on);
    void setGapText(const QString& text);
    void setSupported(bool on);
    QString draftText() const;
    // The highest sequence shown.
    qint64 lastSeq() const;
    void appendItems(const QList<SessionClient::RoomChatItem>& items);
    // What appendItems can show of `items`: the newest ChatModel::kMaxRows
    // messages by sequence, in their order. Whatever the view holds, the
    // others would be trimmed in the same call. Touches no view, so a long
    // reply can be cut on a worker before it reaches the window.
    static QList<SessionClient::RoomChatItem> keptOf(QList<SessionClient::RoomChatItem> items);
    void onSendOk(qint64 seq, const QString& text);
    void resetForSession();

    int unreadCount() const { return unread; }
    ChatModel* model() const { return m_model; }
    QListView* listView() const { return list; }
    QLineEdit* input() const { return edit; }
    QPushButton* sendButton() const { return sendBtn; }
    QToolButton* plusButton() const { return plusBtn; }
    QPushButton* jumpChip() const { return chip; }

    // Read by the owners before they send.
    bool supported = true;

signals:
    void sendRequested();
    void plusClicked();
    void unreadChanged(int unread);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateJumpChip();
    void copyRow(const QModelIndex& index);
    bool nearBottom() const;

    ChatModel* m_model;
    QListView* list;
    QLineEdit* edit;
    QToolButton* plusBtn;
    QPushButton* sendBtn;
    QPushButton* chip;
    int unread = 0;
    bool composing = false;
    bool swallowNextReturn = false;
};
