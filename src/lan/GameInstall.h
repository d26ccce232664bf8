// Where one LAN game is installed on this computer.
#pragma once

#include <QFileInfo>
#include <QString>

struct GameInstall {
    QString exePath; // empty: not found
    QString steamExe;
    int steamAppId = 0;

    // The working folder of the program a launch starts.
    QString workDir() const
    {
        const bool viaSteam = steamAppId != 0 && !steamExe.isEmpty();
        return QFileInfo(viaSteam ? steamExe : exePath).absolutePath();
    }
};
