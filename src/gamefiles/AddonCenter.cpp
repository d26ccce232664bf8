#include "gamefiles/AddonCenter.h"

#include "base/AppClosing.h"
#include "base/Deployment.h"
#include "base/OffThread.h"
#include "base/StartHold.h"
#include "gamefiles/AddonSwap.h"
#include "gamefiles/Download.h"
#include "gamefiles/FaultPoint.h"
#include "hub/UpdateChecker.h"
#include "platform/Extractor.h"
#include "platform/FileCommit.h"
#include "platform/FileLock.h"
#include "platform/KillOnClose.h"
#include "platform/Processes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <utility>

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
// A rename failed while the add-on was put in place or taken out: a file
// held open by another program, a folder the player cannot write, or an
// add-on folder on another drive. Everything was put back as it was.
const QString kNotMovedInstall = u"插件安装失败(文件被占用或目录无写权限)，已保留原有版本"_s;
const QString kNotMovedRemoval = u"删除失败(文件被占用或目录无写权限)，插件保持原样"_s;
// The archive grew past the size the add-on list gave for it: the list or
// the file on the server is wrong, not the player's network.
const QString kSizeMismatch = u"插件包大小与服务器列表不符，请稍后再试或联系管理员"_s;

QString textOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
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

QString randomTag()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Marks a temporary archive as in use, so that no center starting meanwhile,
// here or in another launcher, takes it for a killed install's. Never on the
// GUI thread: a new lock is flushed to the disk, which waits behind whatever
// the disk is still writing (most of a second after a large copy).
std::shared_ptr<AddonSwap::Lock> claimArchive(const QString& path)
{
    // A center starting meanwhile may hold it for the moment it takes to
    // remove a killed install's file of the same name.
    return AddonSwap::takeLockOf(path, 200);
}

// Runs the swap on a worker thread and hands its outcome to `then` on the
// owner's thread.
void swapOffThread(QObject* owner, const AddonSwap::Plan& plan, const QString& stage,
    std::shared_ptr<AddonSwap::Lock> stageLock, const std::function<void(AddonSwap::Outcome)>& then)
{
    runOffThread<AddonSwap::Outcome>(
        owner,
        [plan, stage, lock = std::move(stageLock)]() mutable {
            AddonSwap::Outcome outcome = AddonSwap::Outcome::NotMoved;
            AddonSwap::run(plan, stage, std::move(lock), [&outcome](AddonSwap::Outcome o) { outcome = o; });
            return outcome;
        },
        then);
}

// A staging folder made off the GUI thread, with the lock that marks it live.
struct MadeStage {
    QString path;
    std::shared_ptr<AddonSwap::Lock> lock;
};

// A local archive copied to the temporary folder, under its lock.
struct LocalCopy {
    std::shared_ptr<AddonSwap::Lock> lock;
    bool copied = false;
};

// Removes a staging folder, then lets its lock go.
std::function<void()> stageRemoval(const QString& path, std::shared_ptr<AddonSwap::Lock> lock)
{
    return [path, lock = std::move(lock)]() mutable {
        AddonSwap::removeTree(path);
        lock.reset();
    };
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
    inBackground([temp] { AddonSwap::removeUnheld(temp, kArchivePrefix + u"*.zip"_s); });
    // Once the owner has set the game folder, right after making the center;
    // counted from now, so that no install ends before it.
    ++backgroundWork;
    QTimer::singleShot(0, this, &AddonCenter::settleLeftovers);
}

AddonCenter::~AddonCenter()
{
    // Downloads first: their replies belong to the network manager, which
    // would otherwise go before them.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
    // Nobody waits for its end any more.
    if (!stagePath.isEmpty())
        handover::start(*QThreadPool::globalInstance(), stageRemoval(stagePath, std::move(stageLock)));
}

void AddonCenter::inBackground(std::function<void()> work)
{
    ++backgroundWork;
    runOffThread<void>(this, std::move(work), [this] { backgroundDone(); });
}

void AddonCenter::backgroundDone()
{
    if (--backgroundWork > 0)
        return;
    for (const std::function<void()>& next : std::exchange(waitingForQuiet, {}))
        next();
}

void AddonCenter::whenQuiet(std::function<void()> next)
{
    if (backgroundWork == 0)
        next();
    else
        waitingForQuiet.push_back(std::move(next));
}

QString AddonCenter::targetOf(const AddonEntry& entry) const
{
    return entry.specialDir.isEmpty() ? AddonSwap::defaultTarget() : entry.specialDir;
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
    e->specialDir = AddonSwap::isSpecialDir(special) ? special : QString();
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
            bool lasting = false;
            switch (download->failure()) {
            case Download::Failure::IdleTimeout:
                error = u"请求超时"_s;
                break;
            case Download::Failure::TooLarge:
                error = u"清单过大"_s;
                lasting = true;
                break;
            case Download::Failure::RedirectRefused:
                error = u"清单地址被转到不受信任的位置"_s;
                lasting = true;
                break;
            case Download::Failure::TooManyRedirects:
                error = u"清单地址转向次数过多"_s;
                lasting = true;
                break;
            default:
                break;
            }
            emit manifestFailed(error, lasting);
            return;
        }
        // A body that is no JSON object (a page, or a list compressed
        // although it was asked for as stored) is a failed load, not a list
        // without add-ons.
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(body->data(), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject()) {
            emit manifestFailed(u"清单内容无法解析"_s, false);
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
    sizeMismatch = false;
    // The id never becomes part of a path.
    const QString key
        = QString::fromLatin1(QCryptographicHash::hash(entry.id.toUtf8(), QCryptographicHash::Sha1).toHex());
    zipPath = QDir::temp().filePath(kArchivePrefix + key + u".zip"_s);
    runOffThread<std::shared_ptr<AddonSwap::Lock>>(
        this, [path = zipPath] { return claimArchive(path); },
        [this](std::shared_ptr<AddonSwap::Lock> claimed) {
            if (!claimed) {
                // Another launcher installs the same add-on now: its file stays.
                zipPath.clear();
                failCurrent(u"临时文件创建失败"_s);
                return;
            }
            archiveLock = std::move(claimed);
            fromCdn = current.url.startsWith(u"https://"_s) && UpdateChecker::isAllowedDownloadUrl(current.url);
            emit progressText(u"正在下载: %1"_s.arg(current.name));
            if (fromCdn)
                beginDownload(QUrl(current.url), false);
            else
                beginDownload(fileServerUrl(current.path), true);
        });
}

void AddonCenter::beginDownload(const QUrl& url, bool withKey)
{
    if (stopForClose())
        return;
    if (StartHold::defer(this, [this, url, withKey] { beginDownload(url, withKey); }))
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
        discardArchiveFile();
        // The list's size is what went wrong first, whatever the file server
        // then answers.
        sizeMismatch = sizeMismatch || download->failure() == Download::Failure::TooLarge;
        if (fromCdn) {
            fromCdn = false;
            emit progressText(u"CDN 下载失败，改走文件服务器…"_s);
            beginDownload(fileServerUrl(current.path), true);
            return;
        }
        // A hop refused is refused again at the next try.
        const bool sentAway = download->failure() == Download::Failure::RedirectRefused
            || download->failure() == Download::Failure::TooManyRedirects;
        failCurrent(sizeMismatch ? kSizeMismatch
                : sentAway       ? u"插件包地址被转到不受信任的位置，请联系管理员"_s
                                 : u"下载失败，请检查网络后重试"_s);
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

// Moves the temporary archive out of its name and deletes it on a worker:
// removing a few hundred megabytes holds the disk for a fifth of a second,
// which the window must not stand still for. The name is free at once for
// the next download of the same add-on; a kill before the delete leaves a
// file that no lock holds, which the next start removes.
void AddonCenter::discardArchiveFile()
{
    if (zipPath.isEmpty() || !QFileInfo::exists(zipPath))
        return;
    const QString doomed = QDir::temp().filePath(kArchivePrefix + u"gone-"_s + randomTag() + u".zip"_s);
    if (!kestal::platform::renameWithoutCopy(zipPath.toStdString(), doomed.toStdString())) {
        QFile::remove(zipPath);
        return;
    }
    inBackground([doomed] { QFile::remove(doomed); });
}

void AddonCenter::dropArchive()
{
    // Without the lock the name may be another install's by now.
    if (archiveLock)
        discardArchiveFile();
    archiveLock.reset();
}

void AddonCenter::runTool(const QStringList& tarArguments, const QStringList& sevenArguments, int limitMs,
    void (AddonCenter::*step)(), const QString& exitFailure,
    const std::function<void(const QString& output, bool seven)>& succeeded)
{
    if (stopForClose())
        return;
    if (StartHold::defer(
            this, [=, this] { runTool(tarArguments, sevenArguments, limitMs, step, exitFailure, succeeded); }))
        return;
    auto* process = new QProcess(this);
    toolProcess = process;
    const bool seven = useSevenZip;
    process->setProgram(extractorPath());
    process->setArguments(seven ? sevenArguments : tarArguments);
    // A launcher killed mid-install must not leave the tool writing into the
    // stage that the next start cleans up.
    kestal::platform::endWithLauncher(*process);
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
    FaultPoint::reached("addon-listing");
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
    // Made off this thread: its lock is flushed to the disk, behind the
    // archive just written.
    runOffThread<MadeStage>(
        this,
        [dir = gameDir] {
            std::unique_ptr<AddonSwap::Lock> lock;
            MadeStage made;
            made.path = AddonSwap::makeStage(dir, &lock);
            made.lock = std::move(lock);
            return made;
        },
        [this](MadeStage made) {
            if (made.path.isEmpty()) {
                dropArchive();
                failCurrent(u"解压失败(tar/7za 均失败, 目录无写权限或磁盘满)"_s);
                return;
            }
            stagePath = made.path;
            stageLock = std::move(made.lock);
            runTool({ u"-xf"_s, zipPath, u"-C"_s, stagePath },
                { u"x"_s, u"-y"_s, u"-bd"_s, u"-o"_s + stagePath, zipPath }, kExtractLimitMs,
                &AddonCenter::startExtract, u"解压失败(tar/7za 均失败, 目录无写权限或磁盘满)"_s,
                [this](const QString&, bool) { placeExtracted(); });
        });
}

// What an install extracted goes off this thread, with its lock once it is
// gone: it may be hundreds of megabytes in many files.
void AddonCenter::dropStage()
{
    if (!stagePath.isEmpty())
        inBackground(stageRemoval(stagePath, std::move(stageLock)));
    stagePath.clear();
    stageLock.reset();
}

// A killed install, uninstall or clear is finished or undone, and what it
// left goes, before the page reads the record.
void AddonCenter::settleLeftovers()
{
    if (gameDir.isEmpty()) {
        backgroundDone();
        return;
    }
    runOffThread<void>(
        this, [dir = gameDir] { AddonSwap::settle(dir); },
        [this] {
            emit leftoversSettled();
            backgroundDone();
        });
}

void AddonCenter::placeExtracted()
{
    if (stopForClose())
        return;
    if (StartHold::defer(this, [this] { placeExtracted(); }))
        return;
    // Past this point only the swap holds the staging folder.
    dropArchive();
    AddonSwap::Plan plan;
    plan.kind = AddonSwap::Kind::Install;
    plan.gameDir = gameDir;
    plan.target = targetOf(current);
    plan.oldNames = listedDirs;
    // Its folders are the names it puts in place.
    plan.record = { current.id, current.version, {}, targetOf(current), {} };
    const QString stage = stagePath;
    stagePath.clear();
    swapOffThread(this, plan, stage, std::move(stageLock), [this](AddonSwap::Outcome outcome) {
        switch (outcome) {
        case AddonSwap::Outcome::Done:
            finishCurrent(true, QString());
            break;
        case AddonSwap::Outcome::Unsafe:
            failCurrent(u"插件包格式不安全(./打包)，已取消安装"_s);
            break;
        case AddonSwap::Outcome::NotMoved:
            failCurrent(kNotMovedInstall);
            break;
        case AddonSwap::Outcome::NotRecorded:
            failCurrent(u"安装记录保存失败，请检查游戏目录是否可写"_s);
            break;
        }
    });
}

QList<AddonInstalled> AddonCenter::installedList() const
{
    return AddonSwap::readRegistry(gameDir);
}

AddonInstalled AddonCenter::findInstalled(const QString& id) const
{
    for (const AddonInstalled& r : installedList()) {
        if (r.id == id)
            return r;
    }
    return {};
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
    AddonSwap::Plan plan;
    plan.kind = AddonSwap::Kind::Uninstall;
    plan.gameDir = gameDir;
    // The recorded target wins: the manifest may no longer list the add-on.
    plan.target = record.target == AddonSwap::defaultTarget() || AddonSwap::isSpecialDir(record.target)
        ? record.target
        : targetOf(entry);
    plan.oldNames = record.dirs;
    plan.record.id = id;
    busy = true;
    swapOffThread(
        this, plan, QString(), nullptr, [this, id, legacy = record.dirs.isEmpty()](AddonSwap::Outcome outcome) {
            busy = false;
            QString message;
            if (outcome == AddonSwap::Outcome::NotMoved)
                message = kNotMovedRemoval;
            else if (legacy)
                message = u"该插件为旧格式记录（无目录信息），请手动删除残留目录"_s;
            emit uninstalled(id, message);
        });
}

void AddonCenter::clearAll()
{
    if (busy) {
        emit progressText(u"插件安装中，请稍后再清除"_s);
        return;
    }
    AddonSwap::Plan plan;
    plan.kind = AddonSwap::Kind::Clear;
    plan.gameDir = gameDir;
    plan.target = AddonSwap::defaultTarget();
    busy = true;
    swapOffThread(this, plan, QString(), nullptr, [this](AddonSwap::Outcome outcome) {
        busy = false;
        if (outcome == AddonSwap::Outcome::NotMoved) {
            emit progressText(kNotMovedRemoval);
            return;
        }
        emit cleared();
    });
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

// The install's staging folder and archive go, and so does whatever else
// this center still does in the game or the temporary folder, before
// `report` tells of its end: whoever hears of it may look at those folders.
void AddonCenter::endInstall(const std::function<void()>& report)
{
    dropStage();
    dropArchive();
    whenQuiet([this, report] {
        busy = false;
        report();
    });
}

void AddonCenter::finishCurrent(bool ok, const QString& message)
{
    endInstall([this, ok, message, id = current.id, name = current.name] {
        emit installFinished(id, ok, message);
        if (ok)
            emit progressText(u"安装完成: %1"_s.arg(name));
        else
            emit progressText(u"失败: %1 — %2"_s.arg(name, message));
        emit progressBytes(0, 0);
    });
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
    endInstall([this, id = current.id] { emit installFinished(id, false, QString()); });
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
    runOffThread<LocalCopy>(
        this,
        [path, local] {
            LocalCopy out;
            // Without the lock a live install elsewhere reads the copy now.
            out.lock = claimArchive(local);
            if (out.lock) {
                QFile::remove(local);
                out.copied = QFile::copy(path, local);
            }
            return out;
        },
        [this, local](LocalCopy out) {
            archiveLock = std::move(out.lock);
            takeLocalCopy(local, out.copied);
        });
}

void AddonCenter::takeLocalCopy(const QString& local, bool copied)
{
    if (!copied) {
        endInstall([this, id = current.id] {
            emit installFinished(id, false, u"本地包复制失败，安装终止"_s);
            emit progressText(u"失败: %1 → 本地包复制失败，安装终止"_s.arg(id));
        });
        return;
    }
    current.version = u"localtest"_s;
    listedDirs.clear();
    zipPath = local;
    fromCdn = false;
    startListZip();
}
