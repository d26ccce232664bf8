// Finding and starting the game client's executable Wow.exe.
#pragma once

#include <QString>
#include <QStringList>

class WowLauncher {
public:
    WowLauncher() = delete;

    // The file named "wow.exe" (any case) directly inside dir, with its on-disk
    // spelling; empty when there is none or dir is empty.
    static QString findInDir(const QString& dir);

    // A guess from the launcher's own folder and its sub-folders, then two
    // fixed places; empty when nothing is found.
    static QString defaultWowPath();

    // Starts the executable detached in its own folder. On false, *error (when
    // given) receives the user-facing reason.
    static bool launch(const QString& exePath, QString* error);

    // The enter sequence's choice of executable: a given file as it stands, a
    // given folder through findInDir, else searchStandardLocations().
    // lastGamePath stands in for an empty path.
    static QString chooseExecutable(const QString& path, const QString& lastGamePath);

    // The enter sequence's wider search: the user's download folders, then the
    // desktop folders (three levels deep), then those roots one level deep,
    // then fixed folders. Only a file named "Wow.exe" (any case) counts.
    static QString searchStandardLocations();

    // The fixed fallbacks of the two searches, so tests can see what is tried.
    static QStringList defaultFallbackPaths();
    static QStringList enterFallbackFolders();
};
