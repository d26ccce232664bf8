#include "AddonWorld.h"

#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

using namespace Qt::StringLiterals;

namespace addonworld {

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QString folderName(int i)
{
    return u"F%1"_s.arg(i, 3, 10, QChar(u'0'));
}

QStringList foldersOf(const Version& v)
{
    QStringList names;
    for (int i = v.first; i < v.first + v.count; ++i)
        names << folderName(i);
    return names;
}

QByteArray fileContent(char tag, const QString& folder, int file)
{
    return QByteArray(1, tag) + ' ' + folder.toLatin1() + ' ' + QByteArray::number(file);
}

bool writeVersion(const Version& v, const QString& dir)
{
    for (const QString& folder : foldersOf(v)) {
        if (!QDir().mkpath(dir + u'/' + folder))
            return false;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            QFile file(dir + u'/' + folder + u"/f%1.lua"_s.arg(f));
            const QByteArray content = fileContent(v.tag, folder, f);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
                return false;
        }
    }
    return true;
}

Inspection inspect(const QString& gameDir, const QString& tempDir)
{
    Inspection out;
    const QString addons = gameDir + u"/Interface/AddOns"_s;
    QMap<QChar, QStringList> byVersion;
    QStringList onDisk;
    for (const QFileInfo& folder :
        QDir(addons).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = folder.fileName();
        onDisk << name;
        if (!folder.isDir() || folder.isSymLink()) {
            out.problems << u"not a folder: "_s + name;
            continue;
        }
        const QStringList files = QDir(folder.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QString tags;
        for (const QString& file : files) {
            const QByteArray bytes = readAll(folder.filePath() + u'/' + file);
            const QChar tag = bytes.isEmpty() ? QChar(u'?') : QChar::fromLatin1(bytes.at(0));
            if (!tags.contains(tag))
                tags += tag;
        }
        if (files.size() != kFilesPerFolder || tags.size() != 1) {
            out.problems
                << u"%1 holds %2 of %3 files (%4)"_s.arg(name).arg(files.size()).arg(kFilesPerFolder).arg(tags);
            continue;
        }
        byVersion[tags.at(0)] << name;
    }
    if (byVersion.size() > 1)
        out.problems << u"folders of both versions"_s;
    if (byVersion.isEmpty()) {
        out.version = u"none"_s;
    } else {
        const QChar tag = byVersion.lastKey();
        out.version = tag;
        const QStringList expected = foldersOf(tag == u'A' ? kOld : kNew);
        const QStringList present = byVersion.value(tag);
        int missing = 0;
        for (const QString& name : expected)
            missing += present.contains(name) ? 0 : 1;
        if (missing > 0)
            out.problems << u"%1 of %2 folders of version %3 missing"_s.arg(missing).arg(expected.size()).arg(tag);
    }
    // The record names the add-on exactly when it is on disk, and then
    // exactly the folders on disk.
    const QList<AddonInstalled> records = AddonSwap::readRegistry(gameDir);
    if (out.version == u"none"_s) {
        if (!records.isEmpty())
            out.problems << u"recorded although nothing is installed"_s;
    } else if (records.size() != 1) {
        out.problems << u"%1 records for an installed add-on"_s.arg(records.size());
    } else {
        const QStringList recorded = records.first().dirs;
        const QSet<QString> disk(onDisk.begin(), onDisk.end());
        int notOnDisk = 0;
        for (const QString& name : recorded)
            notOnDisk += disk.contains(name) ? 0 : 1;
        if (notOnDisk > 0)
            out.problems << u"the record names %1 folders not on disk"_s.arg(notOnDisk);
        if (out.problems.isEmpty() && records.first().repair)
            out.problems << u"recorded as needing repair although whole"_s;
        const QSet<QString> inRecord(recorded.begin(), recorded.end());
        for (const QString& name : std::as_const(onDisk)) {
            if (!inRecord.contains(name)) {
                out.problems << u"record lacks "_s + name;
                break;
            }
        }
    }
    for (const QString& name :
        QDir(gameDir + u"/KestalAddons"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name != u"installed.txt"_s)
            out.problems << u"left behind: KestalAddons/"_s + name;
    }
    if (!tempDir.isEmpty()) {
        for (const QString& name :
            QDir(tempDir).entryList({ u"kestal_addon_*"_s }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            out.problems << u"left behind in the temporary folder: "_s + name;
    }
    return out;
}

} // namespace addonworld
