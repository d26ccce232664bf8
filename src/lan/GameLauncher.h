// Finds an adapter-described LAN game on this computer, fills its launch
// argument templates, starts it (directly or through the Steam client) and
// asks whether it runs and whether a game server answers.
#pragma once

#include "lan/GameAdapter.h"
#include "lan/GameInstall.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class GameLauncher {
public:
    GameLauncher() = delete;

    // Install discovery: the saved path, the adapter's candidates, the Steam
    // libraries, the Valve registry keys, a bounded disk scan, then the
    // player's pick. The empty record when nothing was found.
    static GameInstall resolveInstall(const GameAdapter& adapter, QWidget* parent);
    // The same discovery without the player's pick: asks nothing.
    static GameInstall findInstall(const GameAdapter& adapter);
    // The player's pick, asked without an event loop of its own: each box
    // and the file picker goes to `keep` before it shows (so whatever it was
    // asked for can end it) and is modal over `parent`; `done` gets the
    // install, or the empty record once the player gave up or a box was
    // ended. `done` never runs after `parent` went.
    // The player's pick of the executable: saved and returned when it is the
    // adapter's game, else the empty record.
    static GameInstall acceptPicked(const GameAdapter& adapter, const QString& picked);
    static void askInstall(const GameAdapter& adapter, QWidget* parent, const std::function<void(QWidget*)>& keep,
        const std::function<void(const GameInstall&)>& done);
    static bool installLooksValid(const QString& exePath, const QString& modDir);

    // Launch arguments from the adapter's templates; empty when a template
    // cannot be filled.
    static QStringList buildJoinArgs(
        const LaunchProfile& profile, const QString& hostAddress, const QString& playerName);
    static QStringList buildHostArgs(const LaunchProfile& profile, const QString& map,
        const QMap<QString, int>& settings, const QString& hostName, const QString& playerName);
    static bool mapFileExists(const GameInstall& install, const QString& modDir, const QString& map);

    // Whether a copy of the game runs already, which a launch would meet:
    // the player is then asked to close it first. A tool that does not
    // answer counts as none running: it never blocks a launch.
    static bool gameStillOpen(const GameInstall& install);
    // Asks the player to close the copy that runs, without an event loop of
    // its own: a box modal over `parent` (not null), given to `keep` before
    // it shows, asked again while a copy runs after his "closed". `done`
    // gets true once none runs, false when he gave up; it never runs after
    // `parent` went, nor for a box ended otherwise than by his answer.
    static void askGameClosed(const GameInstall& install, QWidget* parent, const std::function<void(QWidget*)>& keep,
        const std::function<void(bool closed)>& done);
    // Starts the game detached, asking nothing; on failure `errorText` (when
    // not null) gets the Chinese reason.
    static bool launchGame(const GameInstall& install, const QStringList& args, QString* errorText);
    static bool isGameProcessAlive(const QString& exePath);
    // One A2S_INFO query; true when `host`:`port` answers within `timeoutMs`.
    static bool probeServer(const QString& host, int port, int timeoutMs);

    // Dev builds only: the code page that stands for the system's local 8-bit
    // one (an encoding name such as "GBK"; empty for the system's own).
    // False in other builds or for an unknown name.
    static bool setLocalCodePageForTest(const QByteArray& name);
};
