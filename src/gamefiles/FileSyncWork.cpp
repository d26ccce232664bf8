#include "gamefiles/FileSyncWork.h"

#include "base/QtBytes.h"
#include "gamefiles/FaultPoint.h"
#include "gamelink/WowLauncher.h"
#include "hub/UpdateChecker.h"
#include "platform/FileCommit.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSyncMaxHashedSize = 524288000; // 500 MiB
constexpr int kReplaceTries = 5;

#ifdef Q_OS_WIN
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// JSON numbers truncated toward zero, held inside the target type's range.
template <typename T> T truncated(const QJsonValue& value)
{
    const double v = std::trunc(value.toDouble(0));
    if (!(v >= double(std::numeric_limits<T>::min())))
        return std::numeric_limits<T>::min();
    if (!(v < double(std::numeric_limits<T>::max())))
        return std::numeric_limits<T>::max();
    return T(v);
}

bool renameWithoutCopy(const QString& from, const QString& to)
{
    return kestal::platform::renameWithoutCopy(nativePath(from), nativePath(to));
}

QString targetOf(const QString& gameFolder, const FileSync::ManagedFile& entry)
{
    return gameFolder + u'/' + entry.path;
}

// A regular file of the listed size whose MD5 matches when there is one to
// compare (and the file is small enough to be hashed at all).
bool isCurrent(const FileSync::ManagedFile& entry, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != entry.size)
        return false;
    return entry.md5.isEmpty() || entry.size > kSyncMaxHashedSize || FileSync::fileMd5(path) == entry.md5;
}

bool readVersionCache(int version, const QString& gameFolder)
{
    if (version < 1)
        return false;
    QFile cache(FileSync::versionCachePath());
    if (!cache.open(QIODevice::ReadOnly))
        return false;
    // The cache names the folder it was written for: a hit for one client
    // folder says nothing about another.
    const QString content = QString::fromUtf8(cache.readAll()).trimmed();
    if (content != QString::number(version) + u'\n' + gameFolder) {
        qDebug() << "[FileSync] version cache 版本不符, 全量核对";
        return false;
    }
    qDebug() << "[FileSync] version cache 命中(v" << version << "), 逐文件跳过 MD5 只查存在+size";
    return true;
}

// A killed run can leave a target moved aside ("X.old" without "X") or the
// old copy beside its replacement. The first is put back so nothing is lost;
// the second goes once the target is known to be current.
void recoverLeftovers(const QList<FileSync::ManagedFile>& files, const QString& gameFolder)
{
    for (const FileSync::ManagedFile& entry : files) {
        const QString target = targetOf(gameFolder, entry);
        const QString oldPath = target + u".old"_s;
        if (!QFileInfo::exists(oldPath))
            continue;
        const QFileInfo targetInfo(target);
        if (!targetInfo.exists() && !targetInfo.isSymLink()) {
            if (renameWithoutCopy(oldPath, target))
                qDebug() << "[FileSync] 恢复中断替换留下的 .old:" << entry.path;
        } else if (isCurrent(entry, target)) {
            if (QFile::remove(oldPath))
                qDebug() << "[FileSync] 删除中断替换留下的 .old:" << entry.path;
        }
    }
}

QStringList purgeMarks()
{
    QFile mark(FileSyncWork::purgeMarkPath());
    if (!mark.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(mark.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void writePurgeMarks(const QStringList& folders)
{
    const QString path = FileSyncWork::purgeMarkPath();
    if (folders.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile mark(path);
    if (mark.open(QIODevice::WriteOnly)) {
        mark.write(folders.join(u'\n').toUtf8());
        mark.commit();
    }
}

// Deletes the plain files directly in the game's four cache folders.
int purgeGameCache(const QString& gameFolder)
{
    int deleted = 0;
    for (const QString& sub : { u"/Cache/WDB/zhCN"_s, u"/Cache/WDB/enUS"_s, u"/WDB/zhCN"_s, u"/WDB/enUS"_s }) {
        const QDir dir(gameFolder + sub);
        if (!dir.exists())
            continue;
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& file : entries) {
            if (QFile::remove(file.absoluteFilePath()))
                ++deleted;
        }
    }
    return deleted;
}

} // namespace

QString FileSyncWork::purgeMarkPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/launcherqzv/wdb_purge.pending"_s;
}

QString FileSyncWork::findGameFolder(const QString& wowPath)
{
    // A chosen client that has gone is not replaced by a guess: the check
    // is skipped rather than made on a client the player does not start.
    const WowLauncher::Client client = WowLauncher::currentClient(wowPath);
    return client.usable() ? QFileInfo(client.exe).absolutePath() : QString();
}

FileSyncWork::Manifest FileSyncWork::parseManifest(const QByteArray& body)
{
    Manifest manifest;
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    manifest.version = truncated<qint32>(root.value(u"version"_s));
    const QJsonArray entries = root.value(u"managed_files"_s).toArray();
    manifest.files.reserve(entries.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject o = value.toObject();
        ManagedFile entry;
        entry.path = FileSync::normalisedPath(o.value(u"path"_s).toString(), kWindowsNames);
        if (entry.path.isEmpty())
            continue;
        entry.md5 = o.value(u"md5"_s).toString().trimmed().toLower();
        entry.size = truncated<qint64>(o.value(u"size"_s));
        entry.url = o.value(u"url"_s).toString().trimmed();
        if (!entry.url.isEmpty() && !FileSync::isLoopbackHost(QUrl(entry.url))
            && !UpdateChecker::isAllowedDownloadUrl(entry.url)) {
            qDebug() << "[FileSync] url 非白名单/回环, 改走文件服:" << entry.url;
            entry.url.clear();
        }
        manifest.files.append(entry);
    }
    qDebug() << "[FileSync] 清单 v" << manifest.version << "托管" << manifest.files.size() << "个文件";
    return manifest;
}

FileSyncWork::Prepared FileSyncWork::prepare(const QByteArray& body, const QString& gameFolder)
{
    Prepared prepared;
    prepared.manifest = parseManifest(body);
    if (prepared.manifest.files.isEmpty())
        return prepared;
    prepared.cacheHit = readVersionCache(prepared.manifest.version, gameFolder);
    recoverLeftovers(prepared.manifest.files, gameFolder);
    return prepared;
}

FileSyncWork::PlanStep FileSyncWork::plan(const QList<ManagedFile>& files, int index, const QString& gameFolder,
    bool cacheHit, const QElapsedTimer& runClock, qint64 budgetMs)
{
    PlanStep step;
    for (;;) {
        step.index = index;
        if (index >= files.size()) {
            step.action = PlanStep::Finish;
            return step;
        }
        if (runClock.elapsed() > budgetMs) {
            step.action = PlanStep::BudgetUsedUp;
            return step;
        }
        bool hashedEqual = false;
        for (; index < files.size() && !hashedEqual; ++index) {
            const ManagedFile& entry = files.at(index);
            const QString local = targetOf(gameFolder, entry);
            const QFileInfo info(local);
            step.index = index;
            if (info.exists() && !info.isFile()) {
                step.action = PlanStep::NotAFile;
                return step;
            }
            bool fetch = !info.exists() || info.size() != entry.size;
            if (!fetch && !entry.md5.isEmpty() && !cacheHit) {
                if (entry.size <= kSyncMaxHashedSize) {
                    if (FileSync::fileMd5(local) == entry.md5) {
                        hashedEqual = true; // settled: the budget is tested again
                        continue;
                    }
                    qDebug() << "[FileSync] MD5 不符, 需更新:" << entry.path;
                    fetch = true;
                } else {
                    qDebug() << "[FileSync] 大文件跳过MD5(只看size):" << entry.path;
                }
            }
            if (fetch) {
                QDir().mkpath(QFileInfo(local).absolutePath());
                QFile::remove(local + u".part"_s);
                step.action = PlanStep::Fetch;
                return step;
            }
        }
        if (!hashedEqual) {
            step.index = index;
            step.action = PlanStep::Finish;
            return step;
        }
    }
}

FileSyncWork::Outcome FileSyncWork::checkAndReplace(
    const ManagedFile& entry, const QString& partPath, const QString& target, const QString& gameFolder)
{
    Outcome out;
    if (!entry.md5.isEmpty()) {
        const QString digest = FileSync::fileMd5(partPath);
        if (digest.isEmpty()) {
            out.reason = u"校验读取失败"_s;
            return out;
        }
        if (digest != entry.md5) {
            QFile::remove(partPath);
            out.mismatch = true;
            return out;
        }
    } else if (entry.size > 0 && QFileInfo(partPath).size() != entry.size) {
        QFile::remove(partPath);
        out.mismatch = true;
        return out;
    }

    // A folder (or anything else that is not a file) under the target's name
    // is never moved aside: it is not ours to replace.
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() && !targetInfo.isFile()) {
        out.reason = u"目标不是普通文件"_s;
        return out;
    }
    // The game's cached data must go once an archive changed; the mark says
    // so until the purge is done, even when this process dies first.
    if (entry.path.endsWith(u".mpq"_s, Qt::CaseInsensitive)) {
        QStringList marks = purgeMarks();
        if (!marks.contains(gameFolder)) {
            marks << gameFolder;
            writePurgeMarks(marks);
        }
    }
    // On the disk before it takes the target's name: a power loss must not
    // leave a right-sized file of zeros that later passes the size check.
    if (!kestal::platform::flushToDisk(nativePath(partPath)))
        qWarning() << "[FileSync] .part 写盘失败:" << partPath;

    // Renames never overwrite, which is what keeps the target either the old
    // file, absent, or the checked one.
    const QString oldPath = target + u".old"_s;
    bool movedAside = false;
    for (int n = 0; n < kReplaceTries; ++n) {
        if (renameWithoutCopy(partPath, target)) {
            FaultPoint::reached("part-to-target");
            // Also clears an ".old" that an interrupted earlier run left
            // beside a target that was then missing.
            QFile::remove(oldPath);
            out.replaced = true;
            return out;
        }
        if (!movedAside) {
            QFile::remove(oldPath);
            if (renameWithoutCopy(target, oldPath)) {
                movedAside = true;
                FaultPoint::reached("target-to-old");
                if (renameWithoutCopy(partPath, target)) {
                    FaultPoint::reached("part-to-target");
                    QFile::remove(oldPath);
                    out.replaced = true;
                    return out;
                }
                if (renameWithoutCopy(oldPath, target))
                    movedAside = false;
                else
                    qWarning() << "[FileSync] .old 回滚失败, 好文件暂存于" << oldPath;
            }
        }
        QThread::msleep(200UL << n);
    }
    qWarning() << "[FileSync] 替换失败(占用/只读, 重试x5后放弃), .part 保留:" << partPath;
    return out;
}

void FileSyncWork::finish(
    bool listedFiles, bool failedOrBudget, bool cacheHit, int version, const QString& gameFolder, bool mpqChanged)
{
    if (listedFiles) {
        if (failedOrBudget) {
            QFile::remove(FileSync::versionCachePath());
        } else if (version >= 1 && !cacheHit) {
            // A hit found the same content there already.
            const QString path = FileSync::versionCachePath();
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Written whole and renamed, so a crash never leaves a cache
            // that half-matches.
            QSaveFile cache(path);
            if (cache.open(QIODevice::WriteOnly)) {
                cache.write(QByteArray::number(version) + '\n' + gameFolder.toUtf8());
                cache.commit();
            }
        }
    }

    if (gameFolder.isEmpty())
        return;
    QStringList marks = purgeMarks();
    if (!mpqChanged && !marks.contains(gameFolder))
        return;
    const int deleted = purgeGameCache(gameFolder);
    qDebug() << "[FileSync] MPQ 已变更, 清 WDB 缓存" << deleted << "个";
    if (marks.removeAll(gameFolder) > 0)
        writePurgeMarks(marks);
}
