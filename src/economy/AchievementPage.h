// The signed-in user's hub achievements by category, with the achievement
// level and the XP still needed for the next one. Read-only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QTabWidget;
class StatsUploader;

struct AchvItem {
    QString code;
    QString name;
    QString desc;
    QString cat;
    QString type;
    int xp = 0;
    int target = 0;
    QString title;
    int value = 0;
    int cycles = 0;
    bool done = false;
};

class AchievementPage : public QWidget {
    Q_OBJECT

public:
    AchievementPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void open(const QString& token);
    void refresh();
    void applyAll(int level, int xp, int nextLevelXp, const QList<AchvItem>& items);
    void applyTab();
    void hint(const QString& text);

private:
    void buildUi();

    StatsUploader* uploader = nullptr;
    QString token;
    QList<AchvItem> items;
    int level = 1;
    int xp = 0;
    int nextLevelXp = 100;
    int generation = 0;

    QLabel* levelLabel = nullptr;
    QTabWidget* tabs = nullptr;
    QListWidget* list = nullptr;
    QLabel* hintLabel = nullptr;
};
