// Finding and starting the game client's executable Wow.exe.
#pragma once

#include <QString>
#include <QStringList>

class WowLauncher {
public:
    WowLauncher() = delete;

    // The client every road uses: shown on the home page, checked by the
    // file sync, started by 进入游戏, cleared by 清除游戏缓存, given add-ons
    // and fonts. The chosen one ("wow_path") while its file is there; a
    // chosen one whose file has gone stays the answer, so that no other
    // client is used in its place without the player seeing it; with no
    // choice, the guess of defaultWowPath().
    struct Client {
        enum class State { None, Chosen, Gone, Guessed };
        State state = State::None;
        // The executable; for Gone, the chosen path that has gone.
        QString exe;
        bool usable() const { return state == State::Chosen || state == State::Guessed; }
    };
    // `stored` is the stored choice (ClientPath::stored()). Without `guess`
    // no choice gives None, and nothing walks the disk; with it the guess
    // may take a while. Any thread.
    static Client currentClient(const QString& stored, bool guess = true);
    // What the player is told about a chosen client that has gone.
    static QString goneText(const QString& exe);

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
    // given folder through findInDir; searchStandardLocations() only when
    // nothing is given: a given path that holds no client is not replaced by
    // another one. lastGamePath stands in for an empty path.
    static QString chooseExecutable(const QString& path, const QString& lastGamePath);

    // The enter sequence's wider search: the user's download folders, then the
    // desktop folders (three levels deep), then those roots one level deep,
    // then fixed folders. Only a file named "Wow.exe" (any case) counts.
    static QString searchStandardLocations();

    // The fixed fallbacks of the two searches, so tests can see what is tried.
    static QStringList defaultFallbackPaths();
    static QStringList enterFallbackFolders();
};
