// The signed-in user's match record: summary, rank or milestones, the friends
// leaderboard, recent matches and, on a second page, one match's players.
#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class StatsUploader;

class StatsWindow : public QDialog {
    Q_OBJECT

public:
    StatsWindow(const QString& baseUrl, const QString& token, const QString& nickname, QWidget* parent = nullptr);

    void loadMe();
    void loadLeaderboard();

    void renderMe(const QJsonObject& me);
    void renderMilestone(int played, int kills, const QJsonObject& rank);
    void renderLeaderboard(const QJsonArray& rows);
    void renderDetail(const QJsonObject& match);
    QString shortTime(const QString& text) const;
    void showError(const QString& text);

private slots:
    void onRowActivated(QListWidgetItem* item);
    void backToList();

private:
    StatsUploader* uploader;
    QString token;
    QLabel* summaryLabel = nullptr;
    QLabel* milestoneLabel = nullptr;
    QLabel* leaderboardLabel = nullptr;
    QListWidget* list = nullptr;
    QLabel* detailHeader = nullptr;
    QLabel* detailBody = nullptr;
    QStackedWidget* stack = nullptr;
    bool detailBusy = false;
};
