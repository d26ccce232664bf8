// The hub's task window: daily, weekly and growth tasks, the weekly flame
// chest and the two daily gift tracks, with single and all-at-once claims.
#pragma once

#include "hub/TaskClient.h"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

class TaskPage : public QWidget {
    Q_OBJECT

public:
    explicit TaskPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_client->token; }
    void refresh();
    void open();
    void claim(const QString& code);
    void claimAll();
    void applySnapshot(const TaskSnapshot& snapshot);
    // Plain unless the text is the page's own markup: the hub's refusals
    // land here too.
    void hint(const QString& text, Qt::TextFormat format = Qt::PlainText);

    QTabWidget* tabWidget() const { return m_tabs; }
    QLabel* statusLabel() const { return m_hint; }
    QLabel* flamesLabel() const { return m_flames; }
    QLabel* charmLabel() const { return m_charmReward; }
    QLabel* powerLabel() const { return m_powerReward; }
    QPushButton* claimAllButton() const { return m_claimAll; }

signals:
    void walletChanged();

private:
    QWidget* makeCard(const QString& title, QLabel** reward, QVBoxLayout** rows);
    void fillTasks(QVBoxLayout* rows, const QList<DailyTaskRow>& tasks);
    void fillTrack(QVBoxLayout* rows, const QList<TrackTierRow>& tiers, const QString& prefix);
    void fillChest(const QList<TrackTierRow>& tiers);
    QPushButton* claimButton(QWidget* parent, const QString& code, const QString& text, bool enabled);
    void clearAll();
    // A claim; the pressed button, while it lives, is offered again after a
    // refusal.
    void claimWith(const QString& code, QPushButton* pressed);

    TaskClient* m_client;
    unsigned m_generation = 0;
    bool m_claimAllPending = false;

    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_dailyRows = nullptr;
    QLabel* m_flames = nullptr;
    QHBoxLayout* m_chestRow = nullptr;
    QLabel* m_charmReward = nullptr;
    QVBoxLayout* m_charmRows = nullptr;
    QLabel* m_powerReward = nullptr;
    QVBoxLayout* m_powerRows = nullptr;
    QLabel* m_weeklyReward = nullptr;
    QVBoxLayout* m_weeklyRows = nullptr;
    QLabel* m_growthReward = nullptr;
    QVBoxLayout* m_growthRows = nullptr;
    QPushButton* m_claimAll = nullptr;
    QLabel* m_hint = nullptr;
};
