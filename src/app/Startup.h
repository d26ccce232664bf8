// The launcher's start-up sequence, its command line and its test modes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

// Uptime since the very first step of start-up; reported to a second launcher.
extern QElapsedTimer g_startedAt;
// The window of the current face (login dialog or main window); the
// single-instance guard raises it.
extern QPointer<QWidget> g_mainWindow;

struct StartupOptions {
    QString shotPath;
    int tab = -1;
    bool room = false;
    bool automation = false;
    QString addonArchive;
    bool dialogTest = false;
    int dialogTestSeconds = 60;
};

// The options of the arguments after the program name (args[0] is skipped).
StartupOptions parseStartupArguments(const QStringList& args);

// The game folder of the add-on test: the argument two places after
// "--addontest" unless it is missing or begins with "--", else the
// application folder's "_addontest_gamedir".
QString addonTestGameDir(const QStringList& args, const QString& appDir);

enum class SecfgOutcome { Ignored, DigestMismatch, AlreadyCurrent, Written, WriteFailed };

// Acts on the reply of "/api/secfg": writes the new secure configuration to
// target when the reply is valid and differs from the file there.
SecfgOutcome applySecfgReply(bool ok, int status, const QByteArray& body, const QString& target);

// Asks the game site for a fresh secure configuration; the reply only writes
// the file, which is read at the next start.
void secfgAutoUpdate();

// The whole start-up; returns the exit code.
int qMain(int argc, char** argv);
