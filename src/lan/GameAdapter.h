// One supported LAN game, described by an adapter file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct LaunchOption {
    int value = 0;
    QString label;
};

struct LaunchSetting {
    QString key;
    QString label;
    QList<LaunchOption> options;
    int defaultValue = 0;
};

struct LaunchMap {
    QString id;
    QString label;
};

struct LaunchProfile {
    QString exeName;
    QString modDir;
    int defaultPort = 0;
    QStringList hostArgs;
    QStringList joinArgs;
    QList<LaunchMap> maps;
    QList<LaunchSetting> settings;
};

struct GameAdapter {
    QString gameId;
    QString title;
    LaunchProfile launch;

    // Every adapter file of the folder, in name order.
    static QList<GameAdapter> loadAll(const QString& dir);
};
