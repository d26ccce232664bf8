// Per-test folders: an application folder of the test's own, and the
// isolated HOME that support/isolate sets up.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testenv {

// The source tree (for fixtures) and the dev key folder of the build.
QString sourceDir();
QString devKeyDir();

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

// Points HOME, XDG_CONFIG_HOME and the settings store at a private folder for
// the rest of the process, so nothing a test does reaches the real user's
// settings. Call once, first thing in initTestCase().
void isolateUserFolders();

} // namespace testenv
