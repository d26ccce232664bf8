// What the user owns: items bought in the mall, gifts received, and the two
// currencies.
#pragma once

#include "hub/GiftClient.h"
#include "hub/ShopClient.h"
#include "widgets/ListRows.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QTabWidget;
class WalletClient;

class BackpackPage : public QWidget {
    Q_OBJECT

public:
    explicit BackpackPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setWallet(WalletClient* wallet);
    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_shop->token; }
    void refresh();
    void open();
    void applyItems(const QList<ShopInvItem>& items);
    void applyGifts(const QList<GiftDef>& catalog, int charmGems, const QHash<QString, int>& perGift);
    void useCurrent();
    void hint(const QString& text);

    QTabWidget* tabWidget() const { return m_tabs; }
    QListWidget* itemsList() const { return m_items; }
    QListWidget* giftsList() const { return m_gifts; }
    QLabel* diamondsLabel() const { return m_diamonds; }
    QLabel* coinsLabel() const { return m_coins; }
    QLabel* charmLabel() const { return m_charm; }
    QLabel* hintLabel() const { return m_hint; }

signals:
    void renameRequested();
    void giftWallRequested();

private:
    void buildUi();

    ShopClient* m_shop;
    GiftClient* m_gift;
    // What the items' rows were made from, row by row (empty: none, or the
    // empty bag's line).
    QList<ShopInvItem> m_shown;
    listrows::Maker<listrows::Made> m_making;
    QPointer<WalletClient> m_wallet;
    QLabel* m_diamonds = nullptr;
    QLabel* m_coins = nullptr;
    QTabWidget* m_tabs = nullptr;
    QListWidget* m_items = nullptr;
    QListWidget* m_gifts = nullptr;
    QLabel* m_charm = nullptr;
    QLabel* m_hint = nullptr;
    int m_generation = 0;
};
