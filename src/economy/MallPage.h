// The hub's item shop: balances, the recharge tab, the item grid bought with
// diamonds, and the backpack tab once the main window hands one in.
#pragma once

#include "hub/ShopClient.h"
#include "widgets/ListRows.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class BackpackPage;
class QLabel;
class QListWidget;
class QTabWidget;
class RechargePanel;
class WalletClient;

class MallPage : public QWidget {
    Q_OBJECT

public:
    explicit MallPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setWallet(WalletClient* wallet);
    void setBackpackPage(BackpackPage* page);
    void setBearerToken(const QString& token);
    void refresh();
    void refreshBalance();
    void applyCatalog(const QList<ShopItem>& items);
    void buyItem(const ShopItem& chosen);
    void hint(const QString& text);
    // Makes the backpack the current inner tab; false without a backpack.
    bool showBackpack();

    QTabWidget* tabWidget() const { return m_tabs; }
    RechargePanel* rechargePanel() const { return m_recharge; }
    QListWidget* grid() const { return m_grid; }
    QLabel* balanceLabel() const { return m_balance; }
    QLabel* statusLabel() const { return m_hint; }
    int storedGems() const { return m_gems; }
    bool isBusy() const { return m_busy; }

signals:
    void walletChanged();

private:
    void onGridClicked(int row);

    ShopClient* m_shop;
    QPointer<WalletClient> m_wallet;
    QPointer<BackpackPage> m_backpack;
    RechargePanel* m_recharge = nullptr;
    QString m_baseUrl;
    // What the grid's rows were made from, row by row.
    QList<ShopItem> m_catalog;
    listrows::Maker<listrows::Made> m_making;
    unsigned m_generation = 0;
    int m_gems = -1;
    bool m_busy = false;

    QLabel* m_balance = nullptr;
    QTabWidget* m_tabs = nullptr;
    QListWidget* m_grid = nullptr;
    QLabel* m_hint = nullptr;
};
