// The gift wall: the charm of every gift received, the count per gift, the
// single gifts with sender and date, and the fans of the last seven days.
#pragma once

#include "hub/GiftClient.h"

#include <QHash>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QTabWidget;

class GiftWallPage : public QWidget {
    Q_OBJECT

public:
    explicit GiftWallPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_client->token; }
    void open();
    void refresh();
    void applyWall(int charmGems, const QHash<QString, int>& perGift, const QList<WallRecord>& records);
    void applyRank(const QList<FanRow>& rows);
    void hint(const QString& text);

    QLabel* charmLabel() const { return m_charm; }
    QTabWidget* tabWidget() const { return m_tabs; }
    QListWidget* giftsList() const { return m_gifts; }
    QListWidget* fansList() const { return m_fans; }
    QListWidget* recordsList() const { return m_records; }
    QLabel* hintLabel() const { return m_hint; }

private:
    void buildUi();

    GiftClient* m_client;
    QLabel* m_charm = nullptr;
    QTabWidget* m_tabs = nullptr;
    QListWidget* m_gifts = nullptr;
    QListWidget* m_fans = nullptr;
    QListWidget* m_records = nullptr;
    QLabel* m_hint = nullptr;
    QHash<int, QString> m_giftNames;
    int m_generation = 0;
};
