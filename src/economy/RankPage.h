// The four hub leaderboards (match record, wealth, charm, club activity): a
// podium of the first three places, the rest in a list, and the signed-in
// user's own place. Read-only.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QFrame;
class StatsUploader;

class RankPage : public QWidget {
    Q_OBJECT

public:
    RankPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void open(const QString& token);
    // Values outside 0..3 and the board already shown are ignored.
    void setBoard(int board);
    void refresh();
    void applyBoard(const QJsonObject& reply);
    void hint(const QString& text);

signals:
    void statsRequested();

private:
    void buildUi();

    StatsUploader* uploader = nullptr;
    QString token;
    int board = 0;
    int generation = 0;

    QLabel* titleLabel = nullptr;
    QPushButton* statsButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QFrame* podium = nullptr;
    QLabel* podiumLabels[3] = {};
    QListWidget* list = nullptr;
    QLabel* ownRankLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* boardButtons[4] = {};
};
