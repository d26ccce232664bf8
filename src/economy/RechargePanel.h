// The mall's recharge tab: six packs that turn yuan into diamonds, an order
// per pack, and the payment dialog that sends the player to an administrator
// while online payment is not open.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class StatsUploader;

class RechargePanel : public QWidget {
    Q_OBJECT

public:
    struct Pack {
        QString sku;
        int yuan = 0;
        int gems = 0;
        int first_gems = 0;
        bool first_charge = false;
    };
    static constexpr int kPackCount = 6;

    explicit RechargePanel(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    void refresh();
    void buy(int index);
    void openPayDialog(const QJsonObject& order);
    void hint(const QString& text);

    QLabel* headline() const { return m_headline; }
    QLabel* statusLabel() const { return m_hint; }
    QLabel* gemsLabel(int index) const { return m_cards.at(index).gems; }
    QLabel* bonusLabel(int index) const { return m_cards.at(index).bonus; }
    QPushButton* buyButton(int index) const { return m_cards.at(index).button; }
    Pack pack(int index) const { return m_packs.at(index); }
    bool isBusy() const { return m_busy; }

private:
    struct Card {
        QLabel* gems = nullptr;
        QLabel* bonus = nullptr;
        QPushButton* button = nullptr;
    };
    void setButtonsEnabled(bool enabled);

    StatsUploader* m_uploader;
    QString m_token;
    std::array<Pack, kPackCount> m_packs;
    std::array<Card, kPackCount> m_cards;
    int m_generation = 0;
    bool m_busy = false;
    QLabel* m_headline = nullptr;
    QLabel* m_hint = nullptr;
};
