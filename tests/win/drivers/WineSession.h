// One Wine prefix with its own Wine server, for a test that runs the Windows
// build's programs. Wine's sockets live in the server, so a server started in
// the test's own network namespace (support/isolate) is what puts the Windows
// programs on the test's loopback.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class WineSession {
public:
    WineSession() = default;
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // A private copy of the template prefix ($KESTAL_WINE_TEMPLATE) at
    // `prefixDir`, and its server, started here. Empty on success, else why not.
    QString open(const QString& prefixDir);
    void close();
    // Ends the server and every program in it, and starts it anew, as Wine
    // does by itself once the last program of a prefix has ended: process
    // ids then start again from the first. Empty on success, else why not.
    QString restartServer();

    QString prefix() const { return m_prefix; }
    // The prefix's C: drive as a host folder.
    QString driveC() const { return m_prefix + QStringLiteral("/drive_c"); }
    // How a Windows program names a host path: "C:\..." inside the C: drive,
    // else "Z:\..." (Wine's drive for the host's root).
    QString windowsPath(const QString& hostPath) const;

    // What every Windows program of the test gets: the prefix, quiet Wine, no
    // debugger. Wine hands no variable beginning with "QT_" to the program;
    // the "WINEQT_" form arrives as "QT_".
    QProcessEnvironment environment() const;
    // The environment with the Qt and mingw runtime DLLs of the build on the
    // program's path, for the test's own helper programs (never the launcher,
    // whose folder must hold all it needs).
    QProcessEnvironment helperEnvironment() const;

    // Starts a Windows program.
    void start(QProcess& process, const QString& exe, const QStringList& args, const QProcessEnvironment& env) const;
    // Runs one to its end: the exit code, or -1 when it failed to start or did
    // not end within timeoutMs (then it is killed). stdout and stderr, with
    // Wine's "\r" kept, go to *output.
    int run(const QString& exe, const QStringList& args, const QProcessEnvironment& env, int timeoutMs,
        QByteArray* output = nullptr) const;

    // The build's helper programs ($KESTAL_WIN_BIN).
    static QString helper(const QString& name);
    static QString wine();
    static QString wineServer();

private:
    QString startServer();

    QString m_prefix;
    bool m_serverStarted = false;
};

// Host file helpers shared by the drivers.
namespace winetest {
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
// cp -a: a folder with its contents.
bool copyFolder(const QString& from, const QString& to);
// A fresh folder for what a test leaves to look at afterwards (screenshots,
// the programs' logs): $KESTAL_WIN_OUTPUT/<name>.
QString outputFolder(const QString& name);
} // namespace winetest
