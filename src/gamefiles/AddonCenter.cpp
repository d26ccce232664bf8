#include "gamefiles/AddonCenter.h"

#include "base/AppClosing.h"
#include "base/Deployment.h"
#include "gamefiles/Download.h"
#include "hub/UpdateChecker.h"
#include "platform/Extractor.h"
#include "platform/FileLinks.h"
#include "platform/Processes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

AddonCenter::TimeLimits s_limits;
constexpr int kExtractLimitMs = 300000;
// Past the size the list declares, an archive is not the one listed: the
// cut comes early, and so does the end of a server that trickles bytes.
constexpr qint64 kSizeMarginBytes = 64 << 10;
// An archive the list declares no size for; no add-on comes near it, and
// an endless body must not fill the disk.
constexpr qint64 kUnsizedArchiveCap = qint64(1) << 30;
constexpr qint64 kMaxListBytes = 16 << 20;
const QString kArchivePrefix = u"kestal_addon_"_s;
const QString kDefaultTarget = u"Interface/AddOns"_s;

QString textOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

bool validSpecialDir(const QString& dir)
{
    if (dir.isEmpty() || dir == u"."_s)
        return false;
    for (const QChar c : dir) {
        const ushort u = c.unicode();
        const bool ascii = u < 128;
        if (ascii && !(c.isLetterOrNumber() || c == u'_' || c == u'-'))
            return false;
        if (!ascii && !c.isLetterOrNumber())
            return false;
    }
    return true;
}

// A name from the registry or a listing may only ever name one entry
// directly inside the target.
bool plainName(const QString& target, const QString& name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/') || name.contains(u'\\')
        || name.contains(u':'))
        return false;
    const QString resolved = QDir::cleanPath(target + u'/' + name);
    return QFileInfo(resolved).absolutePath() == QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'|' || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

qint64 archiveCap(qint64 declaredBytes)
{
    if (declaredBytes <= 0)
        return kUnsizedArchiveCap;
    return declaredBytes + qMax(kSizeMarginBytes, declaredBytes / 100);
}

// The lock beside a staging folder or a temporary archive: held for as long
// as an install uses it, gone or left by a dead process otherwise.
QString stageLockPath(const QString& stage)
{
    return stage + u".lock"_s;
}

// Removes the folders or files named `pattern` in `dir` (and those whose
// lock alone is left) that no live install holds a lock on.
void removeUnheld(const QString& dir, const QString& pattern)
{
    QSet<QString> held;
    const QDir folder(dir);
    for (const QFileInfo& entry : folder.entryInfoList({ pattern, pattern + u".lock"_s },
             QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        QString name = entry.fileName();
        if (entry.isFile() && name.endsWith(u".lock"_s))
            name.chop(5);
        held.insert(folder.filePath(name));
    }
    for (const QString& path : std::as_const(held)) {
        QLockFile lock(stageLockPath(path));
        // A live install may take minutes; only a dead holder makes its
        // lock stale, never its age.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const QFileInfo info(path);
        const bool removed = info.isDir() ? QDir(path).removeRecursively() : (!info.exists() || QFile::remove(path));
        if (!removed)
            qWarning().noquote() << "[Addon] could not remove what a killed install left:" << path;
    }
}

void removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || kestal::platform::isLinkOrReparsePoint(path.toStdString()))
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
    else if (info.exists())
        QFile::remove(path);
}

} // namespace

void AddonCenter::setTimeLimitsForTest(const TimeLimits& limits)
{
    s_limits = limits;
}

AddonCenter::AddonCenter(QObject* parent)
    : QObject(parent)
    , useSevenZip(qEnvironmentVariableIntValue("VANTOR_FORCE_7ZA") == 1)
    , networkManager(new QNetworkAccessManager(this))
{
    // A killed install leaves its temporary archive behind (a local one may
    // be hundreds of megabytes); whatever no live install holds goes, off
    // this thread.
    const QString temp = QDir::tempPath();
    QThreadPool::globalInstance()->start([temp] { removeUnheld(temp, kArchivePrefix + u"*.zip"_s); });
    // Once the owner has set the game folder, right after making the center.
    QTimer::singleShot(0, this, &AddonCenter::removeStaleStages);
}

AddonCenter::~AddonCenter()
{
    // Downloads first: their replies belong to the network manager, which
    // would otherwise go before them.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
    dropStage();
}

QString AddonCenter::installedFilePath() const
{
    return gameDir + u"/KestalAddons/installed.txt"_s;
}

QString AddonCenter::targetOf(const AddonEntry& entry) const
{
    return entry.specialDir.isEmpty() ? kDefaultTarget : entry.specialDir;
}

QString AddonCenter::destDirFor(const AddonEntry& entry) const
{
    return gameDir + u'/' + targetOf(entry);
}

QUrl AddonCenter::fileServerUrl(const QString& path) const
{
    // Each segment encoded: a "#", "?" or "%" in a name must not ask for
    // another resource.
    QStringList segments = path.split(u'/');
    for (QString& s : segments)
        s = QString::fromLatin1(QUrl::toPercentEncoding(s));
    return QUrl(Deployment::current().fileServerUrl + u"/api/files/addons/"_s + segments.join(u'/'), QUrl::StrictMode);
}

bool AddonCenter::parseEntry(const QJsonObject& o, bool allinone, AddonEntry* e)
{
    e->id = textOf(o, u"id"_s);
    e->name = textOf(o, u"name"_s);
    if (e->id.isEmpty() || e->name.isEmpty())
        return false;
    e->summary = textOf(o, u"summary"_s);
    e->sha256 = textOf(o, u"sha256"_s);
    e->path = textOf(o, u"path"_s);
    e->url = textOf(o, u"url"_s);
    e->version = textOf(o, u"version"_s);
    e->size = o.value(u"size"_s).toInteger(0);
    e->category = textOf(o, u"category"_s);
    e->pending = o.value(u"pending"_s).toBool(false) || e->sha256.isEmpty();
    e->allinone = allinone;
    const QString special = textOf(o.value(u"installNotes"_s).toObject(), u"specialDir"_s).trimmed();
    e->specialDir = validSpecialDir(special) ? special : QString();
    return true;
}

void AddonCenter::refreshManifest()
{
    if (AppClosing::underway())
        return;
    auto* download = new Download(networkManager, this);
    auto* body = new QBuffer(download);
    body->open(QIODevice::WriteOnly);
    Download::Request request;
    request.url = fileServerUrl(u"manifest.json"_s);
    request.withFileKey = true;
    // Only silence fails it: a slow line may take long over a large list,
    // and the size cap ends a server that trickles bytes.
    request.idleTimeoutMs = s_limits.downloadIdleMs;
    request.maxBytes = kMaxListBytes;
    request.headers = { qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")),
        qMakePair(QByteArray("Pragma"), QByteArray("no-cache")) };
    connect(download, &Download::finished, this, [this, download, body] {
        download->deleteLater();
        if (!download->succeeded()) {
            QString error = download->failure() == Download::Failure::None
                ? u"HTTP %1"_s.arg(download->httpStatus())
                : u"网络错误 (%1)"_s.arg(int(download->networkError()));
            if (download->failure() == Download::Failure::IdleTimeout)
                error = u"请求超时"_s;
            emit manifestFailed(error);
            return;
        }
        // A body that is no JSON object (a page, or a list compressed
        // although it was asked for as stored) is a failed load, not a list
        // without add-ons.
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(body->data(), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject()) {
            emit manifestFailed(u"清单内容无法解析"_s);
            return;
        }
        entries.clear();
        const QJsonObject root = document.object();
        for (const auto& [key, allinone] : { std::pair { u"allinone"_s, true }, std::pair { u"single"_s, false } }) {
            for (const QJsonValue& v : root.value(key).toArray()) {
                AddonEntry e;
                if (parseEntry(v.toObject(), allinone, &e))
                    entries.append(e);
            }
        }
        emit manifestReady();
    });
    download->start(request, body);
}

void AddonCenter::install(const AddonEntry& entry)
{
    if (busy || AppClosing::underway())
        return;
    // Unchecked archives are never installed, and an id or version that
    // could break a registry line is refused like one.
    if (entry.sha256.trimmed().isEmpty() || hasControl(entry.id) || hasControl(entry.version)) {
        emit installFinished(entry.id, false, u"插件包未通过完整性审核"_s);
        emit progressText(u"失败: %1 — 插件包未通过完整性审核"_s.arg(entry.name));
        return;
    }
    busy = true;
    current = entry;
    listedDirs.clear();
    // The id never becomes part of a path.
    const QString key
        = QString::fromLatin1(QCryptographicHash::hash(entry.id.toUtf8(), QCryptographicHash::Sha1).toHex());
    zipPath = QDir::temp().filePath(kArchivePrefix + key + u".zip"_s);
    if (!claimArchive()) {
        // Another launcher installs the same add-on now: its file stays.
        zipPath.clear();
        failCurrent(u"临时文件创建失败"_s);
        return;
    }
    fromCdn = entry.url.startsWith(u"https://"_s) && UpdateChecker::isAllowedDownloadUrl(entry.url);
    emit progressText(u"正在下载: %1"_s.arg(entry.name));
    if (fromCdn)
        beginDownload(QUrl(entry.url), false);
    else
        beginDownload(fileServerUrl(entry.path), true);
}

void AddonCenter::beginDownload(const QUrl& url, bool withKey)
{
    if (stopForClose())
        return;
    auto* download = new Download(networkManager, this);
    downloadReply = download;
    Download::Request request;
    request.url = url;
    request.withFileKey = withKey;
    // Only silence fails it: a slow line may take long over a large
    // archive. The bound on its size ends one that never stops.
    request.idleTimeoutMs = s_limits.downloadIdleMs;
    request.maxBytes = archiveCap(current.size);
    // Hashed as it is written, off this thread.
    request.digest = QCryptographicHash::Sha256;
    connect(download, &Download::received, this, [this, download](qint64 written) {
        const QByteArray length = download->responseHeader("Content-Length");
        emit progressBytes(written, length.isEmpty() ? -1 : length.toLongLong());
    });
    connect(download, &Download::finished, this, &AddonCenter::onDownloadFinished);
    download->startToFile(request, zipPath);
}

void AddonCenter::onDownloadFinished()
{
    Download* download = downloadReply;
    downloadReply = nullptr;
    if (!download)
        return;
    download->deleteLater();
    if (download->failure() == Download::Failure::FileNotOpened) {
        failCurrent(u"临时文件创建失败"_s);
        return;
    }
    if (!download->succeeded()) {
        QFile::remove(zipPath);
        if (fromCdn) {
            fromCdn = false;
            emit progressText(u"CDN 下载失败，改走文件服务器…"_s);
            beginDownload(fileServerUrl(current.path), true);
            return;
        }
        failCurrent(u"下载失败，请检查网络后重试"_s);
        return;
    }
    emit progressText(u"正在校验 (SHA256)…"_s);
    // The digest came with the bytes as they were written; only what the
    // file holds now is looked at here.
    if (!QFileInfo(zipPath).isFile()) {
        dropArchive();
        failCurrent(u"临时文件读取失败"_s);
        return;
    }
    if (current.sha256.trimmed().toLower() != QString::fromLatin1(download->digest().toHex())) {
        dropArchive();
        failCurrent(u"校验失败(SHA256不匹配)，已中止"_s);
        return;
    }
    startListZip();
}

QString AddonCenter::extractorPath() const
{
    return QString::fromStdString(useSevenZip
            ? kestal::platform::sevenZipPath(QCoreApplication::applicationDirPath().toStdString())
            : kestal::platform::systemTarPath());
}

bool AddonCenter::fallbackTo7za()
{
    if (useSevenZip
        || !QFileInfo::exists(QString::fromStdString(
            kestal::platform::sevenZipPath(QCoreApplication::applicationDirPath().toStdString()))))
        return false;
    useSevenZip = true;
    emit progressText(u"系统tar 不可用，改用内置 7za 继续安装"_s);
    return true;
}

void AddonCenter::dropArchive()
{
    if (!zipPath.isEmpty())
        QFile::remove(zipPath);
    archiveLock.reset();
}

// Marks the temporary archive as in use, so that no center starting
// meanwhile, here or in another launcher, takes it for a killed install's.
bool AddonCenter::claimArchive()
{
    auto lock = std::make_unique<QLockFile>(stageLockPath(zipPath));
    lock->setStaleLockTime(0);
    // A center starting meanwhile may hold it for the moment it takes to
    // remove a killed install's file of the same name.
    if (!lock->tryLock(200))
        return false;
    archiveLock = std::move(lock);
    return true;
}

void AddonCenter::runTool(const QStringList& tarArguments, const QStringList& sevenArguments, int limitMs,
    void (AddonCenter::*step)(), const QString& exitFailure,
    const std::function<void(const QString& output, bool seven)>& succeeded)
{
    if (stopForClose())
        return;
    auto* process = new QProcess(this);
    toolProcess = process;
    const bool seven = useSevenZip;
    process->setProgram(extractorPath());
    process->setArguments(seven ? sevenArguments : tarArguments);
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process] { process->kill(); });
    connect(process, &QProcess::errorOccurred, this, [this, process, seven, step](QProcess::ProcessError error) {
        if (process != toolProcess)
            return;
        toolProcess = nullptr;
        process->deleteLater();
        if (error == QProcess::FailedToStart && !seven && fallbackTo7za()) {
            (this->*step)();
            return;
        }
        dropArchive();
        failCurrent(u"无法启动解压工具(tar/7za)，安装中止"_s);
    });
    connect(process, &QProcess::finished, this,
        [this, process, seven, step, exitFailure, succeeded](int code, QProcess::ExitStatus status) {
            if (process != toolProcess)
                return;
            toolProcess = nullptr;
            process->deleteLater();
            if (status != QProcess::NormalExit) {
                dropArchive();
                failCurrent(u"无法启动解压工具(tar/7za)，安装中止"_s);
                return;
            }
            if (!(code == 0 || (seven && code == 1))) {
                if (!seven && fallbackTo7za()) {
                    (this->*step)();
                    return;
                }
                dropArchive();
                failCurrent(exitFailure);
                return;
            }
            succeeded(QString::fromLocal8Bit(process->readAllStandardOutput()), seven);
        });
    process->start(QIODevice::ReadOnly);
    limit->start(limitMs);
}

void AddonCenter::startListZip()
{
    emit progressText(u"正在读取包结构..."_s);
    runTool({ u"-tf"_s, zipPath }, { u"l"_s, u"-ba"_s, zipPath }, s_limits.listingMs, &AddonCenter::startListZip,
        u"解压失败(包损坏或目录无写权限)"_s, [this](const QString& output, bool seven) { takeListing(output, seven); });
}

void AddonCenter::takeListing(const QString& output, bool seven)
{
    static const QRegularExpression sevenLine(u"^\\S+\\s+\\S+\\s+\\S+\\s+\\d+\\s+\\d*\\s+(.+)$"_s);
    static const QRegularExpression drive(u"^[A-Za-z]:"_s);
    QStringList tops;
    for (const QString& raw : output.split(u'\n', Qt::SkipEmptyParts)) {
        QString name;
        if (seven) {
            const QRegularExpressionMatch m = sevenLine.match(raw.trimmed());
            if (!m.hasMatch())
                continue;
            name = m.captured(1);
        } else {
            name = raw.trimmed();
        }
        name.replace(u'\\', u'/');
        while (name.endsWith(u'/'))
            name.chop(1);
        if (name.isEmpty())
            continue;
        const QStringList parts = name.split(u'/');
        if (parts.first() == u"."_s || parts.contains(u".."_s) || name.startsWith(u'/')
            || drive.match(name).hasMatch()) {
            dropArchive();
            failCurrent(u"插件包格式不安全(./打包)，已取消安装"_s);
            return;
        }
        if (!tops.contains(parts.first()))
            tops << parts.first();
    }
    if (tops.isEmpty()) {
        dropArchive();
        failCurrent(u"插件包是空的，已取消安装"_s);
        return;
    }
    listedDirs = tops;
    for (const QString& old : findInstalled(current.id).dirs) {
        if (!listedDirs.contains(old))
            listedDirs << old;
    }
    startExtract();
}

void AddonCenter::startExtract()
{
    emit progressText(u"正在安装: %1"_s.arg(current.name));
    // Everything lands in a fresh folder first: only an archive that proved
    // harmless there replaces what the add-on had before.
    dropStage();
    if (!makeStage()) {
        dropArchive();
        failCurrent(u"解压失败(tar/7za 均失败, 目录无写权限或磁盘满)"_s);
        return;
    }
    runTool({ u"-xf"_s, zipPath, u"-C"_s, stagePath }, { u"x"_s, u"-y"_s, u"-bd"_s, u"-o"_s + stagePath, zipPath },
        kExtractLimitMs, &AddonCenter::startExtract, u"解压失败(tar/7za 均失败, 目录无写权限或磁盘满)"_s,
        [this](const QString&, bool) { placeExtracted(); });
}

// A new staging folder, locked before it exists, so that no other center,
// here or in another launcher on the same game folder, takes it for stale.
bool AddonCenter::makeStage()
{
    const QString base = gameDir + u"/KestalAddons"_s;
    QDir().mkpath(base);
    static const QString letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString path = base + u"/stage-"_s;
        for (int i = 0; i < 6; ++i)
            path += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
        auto lock = std::make_unique<QLockFile>(stageLockPath(path));
        if (!lock->tryLock(0))
            continue;
        if (QDir().mkdir(path)) {
            stagePath = path;
            stageLock = std::move(lock);
            return true;
        }
    }
    return false;
}

void AddonCenter::dropStage()
{
    if (!stagePath.isEmpty())
        QDir(stagePath).removeRecursively();
    stagePath.clear();
    stageLock.reset();
}

// A killed install leaves its staging folder, with everything extracted so
// far, in the player's game folder. Whatever no live install holds goes,
// off this thread: it may be hundreds of megabytes in many files.
void AddonCenter::removeStaleStages()
{
    if (gameDir.isEmpty())
        return;
    const QString base = gameDir + u"/KestalAddons"_s;
    QThreadPool::globalInstance()->start([base] { removeUnheld(base, u"stage-*"_s); });
}

void AddonCenter::placeExtracted()
{
    if (stopForClose())
        return;
    const QString stage = QDir::cleanPath(stagePath);
    QDirIterator walk(
        stage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        const QString resolved = QDir::cleanPath(info.absoluteFilePath());
        if (info.isSymLink() || kestal::platform::isLinkOrReparsePoint(path.toStdString())
            || !resolved.startsWith(stage + u'/')) {
            dropArchive();
            dropStage();
            failCurrent(u"插件包格式不安全(./打包)，已取消安装"_s);
            return;
        }
    }
    const QString target = destDirFor(current);
    QDir().mkpath(target);
    for (const QString& name : std::as_const(listedDirs)) {
        if (plainName(target, name))
            removeNameIn(target, name);
        else
            qWarning().noquote() << "[Addon] skipped a name that is not one entry of the target:" << name;
    }
    const QStringList placed
        = QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : placed) {
        removePath(target + u'/' + name);
        if (!QDir().rename(stage + u'/' + name, target + u'/' + name))
            qWarning().noquote() << "[Addon] could not move into place:" << name;
    }
    dropStage();
    dropArchive();
    if (!markInstalled(current, listedDirs)) {
        qWarning().noquote() << "[Addon] the install record could not be saved:" << installedFilePath();
        failCurrent(u"安装记录保存失败，请检查游戏目录是否可写"_s);
        return;
    }
    finishCurrent(true, QString());
}

void AddonCenter::removeNameIn(const QString& target, const QString& name) const
{
    removePath(target + u'/' + name);
}

QList<AddonInstalled> AddonCenter::installedList() const
{
    QList<AddonInstalled> records;
    QFile file(installedFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return records;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'|');
        AddonInstalled r;
        r.id = fields.value(0);
        if (r.id.isEmpty())
            continue;
        r.version = fields.value(1);
        r.dirs = fields.value(2).split(u';', Qt::SkipEmptyParts);
        r.target = fields.value(3);
        records.append(r);
    }
    return records;
}

AddonInstalled AddonCenter::findInstalled(const QString& id) const
{
    for (const AddonInstalled& r : installedList()) {
        if (r.id == id)
            return r;
    }
    return {};
}

bool AddonCenter::writeRegistry(const QList<AddonInstalled>& records) const
{
    // Saved whole and swapped in, so a crash never leaves a cut-off registry.
    QSaveFile file(installedFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (const AddonInstalled& r : records) {
        QString line = r.id + u'|' + r.version + u'|' + r.dirs.join(u';');
        if (!r.target.isEmpty())
            line += u'|' + r.target;
        file.write((line + u'\n').toUtf8());
    }
    return file.commit();
}

bool AddonCenter::markInstalled(const AddonEntry& entry, const QStringList& dirs)
{
    QList<AddonInstalled> records = installedList();
    bool found = false;
    for (AddonInstalled& r : records) {
        if (r.id == entry.id) {
            r.version = entry.version;
            r.dirs = dirs;
            r.target = targetOf(entry);
            found = true;
        }
    }
    if (!found)
        records.append({ entry.id, entry.version, dirs, targetOf(entry) });
    QDir().mkpath(gameDir + u"/KestalAddons"_s);
    return writeRegistry(records);
}

void AddonCenter::removeInstalledLine(const QString& id)
{
    QList<AddonInstalled> records = installedList();
    records.removeIf([&](const AddonInstalled& r) { return r.id == id; });
    writeRegistry(records);
}

void AddonCenter::uninstall(const QString& id)
{
    if (busy)
        return;
    const AddonInstalled record = findInstalled(id);
    AddonEntry entry;
    for (const AddonEntry& e : std::as_const(entries)) {
        if (e.id == id) {
            entry = e;
            break;
        }
    }
    // The recorded target wins: the manifest may no longer list the add-on.
    QString target = destDirFor(entry);
    if (record.target == kDefaultTarget || validSpecialDir(record.target))
        target = gameDir + u'/' + record.target;
    QString message;
    if (record.dirs.isEmpty()) {
        message = u"该插件为旧格式记录（无目录信息），请手动删除残留目录"_s;
    } else {
        for (const QString& name : record.dirs) {
            if (plainName(target, name))
                removeNameIn(target, name);
            else
                qWarning().noquote() << "[Addon] skipped a recorded name that is not one entry of the target:" << name;
        }
    }
    removeInstalledLine(id);
    emit uninstalled(id, message);
}

void AddonCenter::clearAll()
{
    if (busy) {
        emit progressText(u"插件安装中，请稍后再清除"_s);
        return;
    }
    const QString addons = gameDir + u'/' + kDefaultTarget;
    QDir(addons).removeRecursively();
    QDir().mkpath(addons);
    // Add-ons under a special folder stay on disk, so their records stay too.
    QList<AddonInstalled> keep = installedList();
    keep.removeIf([](const AddonInstalled& r) { return r.target.isEmpty() || r.target == kDefaultTarget; });
    if (keep.isEmpty())
        QFile::remove(installedFilePath());
    else
        writeRegistry(keep);
    emit cleared();
}

int AddonCenter::verCmp(const QString& a, const QString& b)
{
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    const qsizetype n = qMax(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        QString x = pa.value(i);
        QString y = pb.value(i);
        if (x.isEmpty())
            x = u"0"_s;
        if (y.isEmpty())
            y = u"0"_s;
        bool okX = false, okY = false;
        const qint64 nx = x.toLongLong(&okX, 10);
        const qint64 ny = y.toLongLong(&okY, 10);
        if (okX && okY) {
            if (nx != ny)
                return nx < ny ? -1 : 1;
            continue;
        }
        const int c = x.compare(y, Qt::CaseSensitive);
        if (c != 0)
            return c;
    }
    return 0;
}

bool AddonCenter::wowRunning()
{
    for (const kestal::platform::ProcessInfo& p : kestal::platform::listProcesses()) {
        if (QString::fromStdString(p.exeName).compare(u"Wow.exe"_s, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void AddonCenter::finishCurrent(bool ok, const QString& message)
{
    dropStage();
    dropArchive();
    busy = false;
    emit installFinished(current.id, ok, message);
    if (ok)
        emit progressText(u"安装完成: %1"_s.arg(current.name));
    else
        emit progressText(u"失败: %1 — %2"_s.arg(current.name, message));
    emit progressBytes(0, 0);
}

void AddonCenter::failCurrent(const QString& message)
{
    finishCurrent(false, message);
}

// The launcher is closing: the install ends where it is, its archive and
// staging folder go, and the add-on stays as it was. No message: a box now
// would hold the close up until the player answers it.
bool AddonCenter::stopForClose()
{
    if (!AppClosing::underway())
        return false;
    qDebug().noquote() << "[Addon] launcher closing, install stopped:" << current.id;
    dropStage();
    dropArchive();
    busy = false;
    emit installFinished(current.id, false, QString());
    return true;
}

void AddonCenter::installLocalFile(const QString& path, const QString& tag)
{
    if (busy || AppClosing::underway())
        return;
    // Taken while the copy runs, so nothing else starts meanwhile.
    busy = true;
    current = AddonEntry();
    current.id = tag;
    current.name = tag;
    // Copied off this thread: the window would stand still for as long as
    // the disk takes (about a second for 160 MB). The guard is only read
    // back here.
    const QString local = QDir::temp().filePath(kArchivePrefix + u"local.zip"_s);
    zipPath = local;
    const bool claimed = claimArchive();
    const QPointer<AddonCenter> self(this);
    if (!claimed) {
        // A live install elsewhere reads the copy now.
        QMetaObject::invokeMethod(
            this, [this, local] { takeLocalCopy(local, false); }, Qt::QueuedConnection);
        return;
    }
    QThreadPool::globalInstance()->start([self, path, local] {
        QFile::remove(local);
        const bool copied = QFile::copy(path, local);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, local, copied] {
                if (self)
                    self->takeLocalCopy(local, copied);
            },
            Qt::QueuedConnection);
    });
}

void AddonCenter::takeLocalCopy(const QString& local, bool copied)
{
    if (!copied) {
        busy = false;
        archiveLock.reset();
        emit installFinished(current.id, false, u"本地包复制失败，安装终止"_s);
        emit progressText(u"失败: %1 → 本地包复制失败，安装终止"_s.arg(current.id));
        return;
    }
    current.version = u"localtest"_s;
    listedDirs.clear();
    zipPath = local;
    fromCdn = false;
    startListZip();
}
