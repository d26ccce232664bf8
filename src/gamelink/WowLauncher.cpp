#include "WowLauncher.h"

#include "base/AppConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

const QString kNotFound = u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s;
const QString kStartFailed = u"启动游戏失败，请检查客户端是否完整"_s;

QString wowFileIn(const QString& dir)
{
    QDir d(dir);
    d.setNameFilters({ u"wow.exe"_s });
    d.setFilter(QDir::Files);
    d.setSorting(QDir::Name);
    const QStringList hits = d.entryList();
    if (hits.isEmpty())
        return {};
    return d.filePath(hits.first());
}

// Levels below the launcher's folder: 1 is a direct sub-folder.
QString searchBelow(const QString& dir, int level)
{
    const QFileInfoList subs = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& sub : subs) {
        const QString name = sub.fileName();
        if (name.compare(u"Data"_s, Qt::CaseInsensitive) == 0)
            continue;
        if (level == 1 && name.compare(u"Wow"_s, Qt::CaseInsensitive) == 0)
            continue;
        const QString path = sub.filePath();
        if (const QString hit = wowFileIn(path); !hit.isEmpty())
            return hit;
        if (level < 3) {
            if (const QString hit = searchBelow(path, level + 1); !hit.isEmpty())
                return hit;
        }
    }
    return {};
}

QStringList searchRoots()
{
    QStringList roots = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    roots += QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    return roots;
}

// Pass 1 below a root: folders only, no symbolic links, a folder's own file
// before its sub-folders; depth counts levels below the root.
QString passOneBelow(const QString& dir, int depth)
{
    const QFileInfoList subs
        = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& sub : subs) {
        if (!sub.exists())
            continue;
        if (const QString hit = wowFileIn(sub.filePath()); !hit.isEmpty())
            return hit;
        if (depth < 3) {
            if (const QString hit = passOneBelow(sub.filePath(), depth + 1); !hit.isEmpty())
                return hit;
        }
    }
    return {};
}

} // namespace

QString WowLauncher::findInDir(const QString& dir)
{
    if (dir.isEmpty())
        return {};
    return wowFileIn(dir);
}

QStringList WowLauncher::defaultFallbackPaths()
{
    return { u"D:/Kestal/Wow.exe"_s, u"D:/code/World of Warcraft/Wow.exe"_s };
}

QStringList WowLauncher::enterFallbackFolders()
{
    return { u"D:/Kestal"_s, u"D:/Zizozura"_s, u"D:/BaiduNetdiskDownload/Zizozura"_s, u"D:/wow"_s,
        u"D:/World of Warcraft"_s, u"D:/game/World of Warcraft"_s };
}

QString WowLauncher::defaultWowPath()
{
    const QString base = AppConfig::appDir();
    if (const QString hit = wowFileIn(base); !hit.isEmpty())
        return hit;
    if (const QString hit = searchBelow(base, 1); !hit.isEmpty())
        return hit;
    for (const QString& fixed : defaultFallbackPaths()) {
        if (QFileInfo::exists(fixed))
            return fixed;
    }
    return {};
}

bool WowLauncher::launch(const QString& exePath, QString* error)
{
    if (exePath.isEmpty() || !QFileInfo::exists(exePath)) {
        if (error)
            *error = kNotFound;
        return false;
    }
    const QFileInfo info(exePath);
    const bool started = QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
    if (!started && error)
        *error = kStartFailed;
    return started;
}

QString WowLauncher::searchStandardLocations()
{
    const QStringList roots = searchRoots();
    for (const QString& root : roots) {
        if (!QFileInfo(root).isDir())
            continue;
        if (const QString hit = wowFileIn(root); !hit.isEmpty())
            return QFileInfo(hit).absoluteFilePath();
        if (const QString hit = passOneBelow(root, 1); !hit.isEmpty())
            return QFileInfo(hit).absoluteFilePath();
    }
    // The second pass looks one level below each root and, unlike a wider
    // "wow*.exe" match, never takes an installer or another program for the
    // client: whatever it finds gets its folder rewritten and is launched.
    for (const QString& root : roots) {
        if (!QFileInfo(root).isDir())
            continue;
        if (const QString hit = wowFileIn(root); !hit.isEmpty())
            return QFileInfo(hit).absoluteFilePath();
        const QFileInfoList subs = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& sub : subs) {
            if (const QString hit = wowFileIn(sub.filePath()); !hit.isEmpty())
                return QFileInfo(hit).absoluteFilePath();
        }
    }
    for (const QString& folder : enterFallbackFolders()) {
        const QFileInfo candidate(folder + u"/Wow.exe"_s);
        if (candidate.exists() && candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}

QString WowLauncher::chooseExecutable(const QString& path, const QString& lastGamePath)
{
    const QString given = path.isEmpty() ? lastGamePath : path;
    if (given.isEmpty())
        return searchStandardLocations();
    const QFileInfo info(given);
    if (info.isFile())
        return given;
    // A folder is never launched or prepared as if it were the program.
    return info.isDir() ? findInDir(given) : QString();
}

WowLauncher::Client WowLauncher::currentClient(const QString& stored, bool guess)
{
    if (!stored.isEmpty())
        return { QFileInfo(stored).isFile() ? Client::State::Chosen : Client::State::Gone, stored };
    if (!guess)
        return {};
    const QString guessed = defaultWowPath();
    return guessed.isEmpty() ? Client() : Client { Client::State::Guessed, guessed };
}

QString WowLauncher::goneText(const QString& exe)
{
    return u"选择的游戏客户端已不在原处：%1\n请点「浏览」重新选择游戏目录，或下载游戏客户端"_s.arg(
        QDir::toNativeSeparators(exe));
}
