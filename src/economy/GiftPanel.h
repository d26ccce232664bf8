// The gift window: free interactions and diamond gifts for one target, in
// six fixed counts, with the cost and a confirmation before anything is spent.
#pragma once

#include "hub/GiftClient.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class WalletClient;

class GiftPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCounts[] = { 1, 7, 17, 66, 99, 1314 };

    explicit GiftPanel(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setWallet(WalletClient* wallet);
    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_client->token; }
    void open(int uid, const QString& name, bool isHost, qint64 roomId);
    // What the room's latest member list says of the target of a panel
    // opened in a room: the host mark follows it, and a target no longer
    // listed is said to have left, and gets no gift until listed again.
    void setTargetInRoom(bool listed, bool isHost);
    int targetUid() const { return m_targetUid; }
    qint64 roomId() const { return m_roomId; }
    void refreshCatalog();
    void refreshBalance();
    void applyCatalog(const QList<GiftDef>& gifts);
    void syncSendState();
    void sendGift();
    void hint(const QString& text);

    QLabel* targetLabel() const { return m_target; }
    QLabel* balanceLabel() const { return m_balance; }
    QLabel* hintLabel() const { return m_hint; }
    QTabWidget* tabWidget() const { return m_tabs; }
    QListWidget* freeGrid() const { return m_freeGrid; }
    QListWidget* diamondGrid() const { return m_diamondGrid; }
    QButtonGroup* countGroup() const { return m_counts; }
    QPushButton* sendButton() const { return m_send; }
    int storedGems() const { return m_gems; }
    bool isBusy() const { return m_busy; }

signals:
    void giftSent();

private:
    void buildUi();
    QListWidget* makeGrid();
    QListWidgetItem* currentTile() const;
    void checkCount(int count);
    void showTarget(bool isHost);

    GiftClient* m_client;
    QPointer<WalletClient> m_wallet;
    QLabel* m_target = nullptr;
    QLabel* m_balance = nullptr;
    QTabWidget* m_tabs = nullptr;
    QListWidget* m_freeGrid = nullptr;
    QListWidget* m_diamondGrid = nullptr;
    QButtonGroup* m_counts = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_send = nullptr;
    int m_targetUid = 0;
    QString m_targetName;
    bool m_targetLeft = false;
    qint64 m_roomId = 0;
    int m_gems = -1;
    bool m_busy = false;
    int m_catalogGeneration = 0;
};
