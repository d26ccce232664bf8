// The launcher's start-up sequence, its command line and its test modes.
#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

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

// Asks the game site for a fresh secure configuration; the reply only writes
// the file (SecfgUpdater), which is read at the next start.
void secfgAutoUpdate();

// Registers a font of the resources from its bytes in place (a file path
// registers as a file); returns the families, or nullopt when no font id came.
std::optional<QStringList> registerFont(const QString& path);

// Where the program's file holds its built-in resources (fonts, pictures,
// the translation), in address order: a run of bytes for each series of
// files that rcc wrote one after the other. Start-up drops their pages from
// memory once it has read them.
const QList<QByteArrayView>& builtInResourceRuns();

// The whole start-up; returns the exit code.
int qMain(int argc, char** argv);
