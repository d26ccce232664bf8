// Per-test folders: an application folder of the test's own, and the
// isolated HOME that support/isolate sets up.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace testenv {

// The source tree (for fixtures) and the dev key folder of the build.
QString sourceDir();
QString devKeyDir();

// A whole file, or nothing when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a whole file, making its folder first.
bool writeFile(const QString& path, const QByteArray& content);

// The launcher's own settings store ("Kestal", "Launcher").
QSettings userSettings();

// An executable copy of `program` at `target`. A copy, never a link: the
// launcher compares its own image path and folder.
bool copyProgram(const QString& program, const QString& target);
// The built launcher as "<appDir>/Kestal", a folder of its own as players
// have it; the path, or empty when it could not be put there.
QString installLauncher(const QString& appDir);

// A fresh folder for one test case, removed when the object goes.
class TempFolder {
public:
    TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    bool write(const QString& name, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
};

// Holds a file against removal by this process while the object lives, as a
// running game holds its files on Windows: the immutable flag for root, whom
// no mode stops, a read-only folder around it for anyone else. error() is
// the errno a removal then meets; 0 when this file system cannot hold it.
class HeldFile {
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    int error() const { return m_error; }

private:
    QString m_path;
    int m_error = 0;
};

// Gives the test's own mount namespace (support/isolate) a /tmp of its own,
// open to every user as the real one is, so a test may plant things there
// without touching other programs of the machine. What the test uses keeps
// its path, also where it lived under the old /tmp (a clone there, or the
// test's own HOME and TMPDIR). False with the reason when it cannot.
bool mountOwnSharedTmp(QString* error);

// Points HOME, XDG_CONFIG_HOME and the settings store at a private folder for
// the rest of the process, so nothing a test does reaches the real user's
// settings. Call once, first thing in initTestCase().
void isolateUserFolders();

} // namespace testenv
