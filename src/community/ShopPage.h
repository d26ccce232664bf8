// The points-shop tab: the account's points, the receiving character, the
// items and the character services of the game site, and the order with its
// confirmation.
#pragma once

#include "gameaccess/KestalHttp.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QFrame;
class QJsonObject;
class QLabel;
class QScrollArea;
class QTabWidget;

class ShopPage : public QWidget {
    Q_OBJECT

public:
    ShopPage(const QString& account, const QString& token, QWidget* parent = nullptr);

    void setCredentials(const QString& account, const QString& token);
    void refresh();
    void refreshPoints();
    void refreshChars();
    QString currentCharName() const;
    QString sellPriceText(int copper) const;
    QString effectText(const QString& description) const;
    QLabel* makeEmptyLabel(const QString& text);
    void order(
        const QString& path, int itemId, const QString& itemName, int cost, bool isService, const QString& serviceKind);
    void buy(int itemId, const QString& itemName, int cost);
    void buyService(int itemId, const QString& name, int cost, const QString& serviceKind);

    QString account() const { return m_account; }
    QString token() const { return m_token; }

    static constexpr qint64 kRefreshAfterSecs = 15;
    static constexpr int kColumns = 5;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onCatalogue(bool ok, int status, const QByteArray& body, KestalHttp::Failure why);
    void onOrderAnswer(
        bool ok, int status, const QByteArray& body, bool isService, bool isRename, const QString& title);
    void selectCharacter(const QString& name);
    QFrame* makeItemCard(const QJsonObject& item, QWidget* parent);
    QFrame* makeServiceRow(const QJsonObject& service, QWidget* parent);

    QString m_account;
    QString m_token;
    QLabel* pointsLabel = nullptr;
    QComboBox* charCombo = nullptr;
    QLabel* statusLabel = nullptr;
    QTabWidget* tabs = nullptr;
    QScrollArea* itemsArea = nullptr;
    QScrollArea* servicesArea = nullptr;
    qint64 lastRefreshSecs = 0;
    bool orderInFlight = false;
    // Set while the confirmation box is open: a second click that reaches the
    // page meanwhile must not open a second box and send a second order.
    bool confirming = false;
};
