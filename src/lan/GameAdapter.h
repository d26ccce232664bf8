// One supported LAN game, described by an adapter file in the "adapters" folder.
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
    QStringList exeCandidates;
    QStringList hostArgs;
    QStringList joinArgs;
    QList<LaunchMap> maps;
    QList<LaunchSetting> settings;
};

struct GameAdapter {
    QString gameId;
    QString title;
    QString serverMode;
    QString exePath;
    QString launchArgs;
    bool needsBroadcast = false;
    QString downloadId;
    LaunchProfile launch;

    // Every usable adapter file ("*.json") of the folder, in file-name order.
    // Unreadable files and files without a game id or title are left out.
    static QList<GameAdapter> loadAll(const QString& dir);
};
