// The add-on of the kill tests, on Linux and under Wine: two versions of a
// 300-folder add-on, each folder with five files whose content names the
// version, the folder and the file; and what a game folder holds of it once
// a center has started there.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace addonworld {

constexpr int kFilesPerFolder = 5;

struct Version {
    char tag;
    int first;
    int count;
};
// Twenty folders only the old version has, twenty only the new one.
constexpr Version kOld { 'A', 0, 300 };
constexpr Version kNew { 'B', 20, 300 };

QString folderName(int i);
QStringList foldersOf(const Version& v);
QByteArray fileContent(char tag, const QString& folder, int file);
// The version's folders, written into `dir`.
bool writeVersion(const Version& v, const QString& dir);

// Which version of the add-on the game folder holds ("A", "B" or "none")
// and whatever is wrong: a folder torn or of the other version, a record
// that names other folders than those on disk or calls a whole add-on one
// that needs repair, anything a swap left in the add-on folder or in
// "KestalAddons" beside the record, and, when `tempDir` is given, a
// temporary archive or its lock there.
struct Inspection {
    QString version;
    QStringList problems;
};
Inspection inspect(const QString& gameDir, const QString& tempDir = QString());

} // namespace addonworld
