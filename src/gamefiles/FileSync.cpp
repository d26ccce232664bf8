#include "gamefiles/FileSync.h"

#include "base/AppClosing.h"
#include "base/ClientPath.h"
#include "base/Deployment.h"
#include "base/StartHold.h"
#include "gamefiles/Download.h"
#include "gamefiles/FileSyncWork.h"
#include "gamefiles/StreamingMd5.h"
#include "hub/UpdateChecker.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kDefaultBudgetMs = 300000;
constexpr qint64 kSyncHashChunk = 262144;
constexpr int kManifestIdleMs = 10000;

const QString kNoFolderText = u"未找到游戏目录, 跳过文件核对"_s;
const QString kManifestUnusableText = u"游戏文件清单不可达, 本次跳过核对"_s;

// A name Windows would open as something else: a device (also with an
// extension, "NUL.txt"), a stream of another file ("a:b"), or a name whose
// trailing dots or blanks Windows drops ("Wow.exe." is "Wow.exe").
bool isWindowsAlias(const QString& part)
{
    if (part.contains(u':') || part.endsWith(u'.') || part.endsWith(u' '))
        return true;
    QString base = part.section(u'.', 0, 0);
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    static const QStringList devices { u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s, u"CONIN$"_s, u"CONOUT$"_s };
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(u"COM"_s) || base.startsWith(u"LPT"_s))) {
        const QChar n = base.at(3);
        return (n >= u'1' && n <= u'9') || n == QChar(0xB9) || n == QChar(0xB2) || n == QChar(0xB3);
    }
    return false;
}

} // namespace

FileSync* FileSync::instance()
{
    static FileSync* sync = new FileSync;
    return sync;
}

FileSync::FileSync(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_workerThread(new QThread(this))
    , m_worker(new QObject)
{
    // One thread for all of the runs' file work, so a run of 20,000 files
    // does not start 20,000 threads.
    m_workerThread->setObjectName(u"filesync-work"_s);
    m_worker->moveToThread(m_workerThread);
    m_workerThread->start();
}

QString FileSync::defaultManifestUrl()
{
    return Deployment::current().fileServerUrl + u"/api/files/manifest.json"_s;
}

QString FileSync::versionCachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/launcherqzv/manifest_ver.cache"_s;
}

QUrl FileSync::fileServerUrlFor(const QString& path)
{
    QString encoded;
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts) {
        if (!encoded.isEmpty())
            encoded += u'/';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(part));
    }
    return QUrl(Deployment::current().fileServerUrl + u"/api/files/"_s + encoded, QUrl::StrictMode);
}

QString FileSync::normalisedPath(const QString& raw, bool windowsNames)
{
    // The system reads a name only up to a NUL ("Wow.exe\0.x" opens
    // "Wow.exe"), and no other control character belongs in a file name.
    for (const QChar c : raw) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    QString path = raw;
    path.replace(u'\\', u'/');
    path = path.trimmed();
    if (path.isEmpty() || path.startsWith(u'/'))
        return {};
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter())
        return {};
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == u"."_s || part == u".."_s)
            return {};
        if (windowsNames && isWindowsAlias(part))
            return {};
    }
    return parts.join(u'/');
}

bool FileSync::isLoopbackHost(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    return host == u"127.0.0.1"_s || host == u"::1"_s || host == u"localhost"_s;
}

QString FileSync::fileMd5(const QString& path)
{
    return StreamingMd5::hexOfFile(path, kSyncHashChunk);
}

bool FileSync::parseManifest(const QByteArray& body)
{
    const FileSyncWork::Manifest manifest = FileSyncWork::parseManifest(body);
    m_files = manifest.files;
    m_manifestVersion = manifest.version;
    return !m_files.isEmpty();
}

void FileSync::startAsync(ProgressFn progress, DoneFn done)
{
    if (AppClosing::underway() || running.exchange(true))
        return;
    m_progress = std::move(progress);
    m_done = std::move(done);
    m_updated = m_failed = m_mpqChanged = m_budgetHit = false;
    m_skipped = false;
    m_skipMessage.clear();
    m_files.clear();
    m_gameFolder.clear();
    m_index = 0;
    m_budgetMs = kDefaultBudgetMs;
    ++m_generation;

    bool ok = false;
    const qint64 budget = qEnvironmentVariable("VANTOR_FS_BUDGET_MS").toLongLong(&ok, 10);
    if (ok && budget >= 1)
        m_budgetMs = budget;

    m_runClock.start();
    if (m_progress)
        m_progress(u"正在核对游戏文件..."_s);

    const QString wowPath = ClientPath::stored();
    onWorker([wowPath] { return FileSyncWork::findGameFolder(wowPath); },
        [this](const QString& folder) { onGameFolder(folder); });
}

void FileSync::onGameFolder(const QString& folder)
{
    if (folder.isEmpty()) {
        qDebug() << "[FileSync] 未定位游戏目录, 跳过核对";
        m_skipped = true;
        m_skipMessage = kNoFolderText;
        if (m_progress)
            m_progress(kNoFolderText);
        finishRun();
        return;
    }
    m_gameFolder = folder;
    fetchManifest();
}

void FileSync::fetchManifest()
{
    if (stopForClose())
        return;
    if (StartHold::defer(this, [this, generation = m_generation] {
            if (generation == m_generation)
                fetchManifest();
        }))
        return;
    QUrl url(defaultManifestUrl());
    if (qEnvironmentVariableIsSet("VANTOR_FS_MANIFEST")) {
        const QString candidate = QString::fromLocal8Bit(qgetenv("VANTOR_FS_MANIFEST"));
        const QUrl parsed(candidate);
        if (isLoopbackHost(parsed) || UpdateChecker::isAllowedDownloadUrl(candidate))
            url = parsed;
        else
            qWarning() << "[FileSync] VANTOR_FS_MANIFEST 非白名单/回环, 忽略:" << candidate;
    }
    qDebug() << "[FileSync] 拉清单:" << url.toString();

    Download::Request request;
    request.url = url;
    // Only the file server's own host ever sees the key, so a loopback
    // override never does.
    request.withFileKey = Download::sameHost(url, QUrl(Deployment::current().fileServerUrl));
    // Silence and a trickle both end in the fail-open skip, and so does a
    // manifest too large to be one.
    request.idleTimeoutMs = kManifestIdleMs;
    request.overallTimeoutMs = m_manifestDeadlineMs;
    request.maxBytes = kMaxManifestBytes;
    request.headers = { { "Cache-Control", "no-cache" }, { "Pragma", "no-cache" } };
    m_manifestBody.close();
    m_manifestBody.setData(QByteArray());
    m_manifestBody.open(QIODevice::WriteOnly);
    m_download = new Download(m_network, this);
    connect(m_download, &Download::finished, this, &FileSync::onManifestFinished);
    m_download->start(request, &m_manifestBody);
}

void FileSync::onManifestFinished()
{
    Download* download = m_download;
    m_download = nullptr;
    download->deleteLater();
    m_manifestBody.close();
    QByteArray body = m_manifestBody.data();
    m_manifestBody.setData(QByteArray());
    if (download->failure() == Download::Failure::TooLarge)
        qWarning() << "[FileSync] 清单超过" << (kMaxManifestBytes >> 20) << "MiB, abort";
    else if (download->failure() == Download::Failure::OverallTimeout)
        qWarning() << "[FileSync] 清单" << m_manifestDeadlineMs << "ms 总闸到点, abort";
    if (!download->succeeded() || download->httpStatus() != 200 || body.isEmpty()) {
        manifestUnusable();
        return;
    }
    // Parsing and the version cache are file and CPU work that grows with
    // the manifest: off this thread.
    const QString folder = m_gameFolder;
    onWorker([body, folder] { return FileSyncWork::prepare(body, folder); },
        [this](const FileSyncWork::Prepared& prepared) {
            m_files = prepared.manifest.files;
            m_manifestVersion = prepared.manifest.version;
            if (m_files.isEmpty()) {
                manifestUnusable();
                return;
            }
            m_versionCacheHit = prepared.cacheHit;
            nextFile();
        });
}

void FileSync::manifestUnusable()
{
    qWarning() << "[FileSync] 清单不可达/解析失败, 跳过核对(fail-open)";
    m_files.clear();
    m_skipped = true;
    m_skipMessage = kManifestUnusableText;
    if (m_progress)
        m_progress(kManifestUnusableText);
    finishRun();
}

void FileSync::nextFile()
{
    if (stopForClose())
        return;
    // Always through the worker and back, so a long row of failing files
    // is a loop of events, never a recursion.
    const QList<ManagedFile> files = m_files;
    const int index = m_index;
    const QString folder = m_gameFolder;
    const bool cacheHit = m_versionCacheHit;
    const QElapsedTimer clock = m_runClock;
    const qint64 budget = m_budgetMs;
    onWorker([=] { return FileSyncWork::plan(files, index, folder, cacheHit, clock, budget); },
        [this](const FileSyncWork::PlanStep& step) {
            m_index = step.index;
            switch (step.action) {
            case FileSyncWork::PlanStep::Finish:
                finishRun();
                return;
            case FileSyncWork::PlanStep::BudgetUsedUp:
                m_budgetHit = true;
                qWarning() << "[FileSync] 整轮预算" << m_budgetMs << "ms 耗尽, 跳过剩余" << (m_files.size() - m_index)
                           << "个文件(下次登录重试)";
                finishRun();
                return;
            case FileSyncWork::PlanStep::NotAFile:
                m_current = m_files.at(m_index);
                fileFailed(u"目标不是普通文件"_s);
                return;
            case FileSyncWork::PlanStep::Fetch:
                startDownload(m_files.at(m_index));
                return;
            }
        });
}

void FileSync::fileFailed(const QString& reason)
{
    m_failed = true;
    qWarning() << "[FileSync] 文件失败(跳过继续):" << m_current.path << reason;
    ++m_index;
    nextFile();
}

// The launcher is closing: the run ends here, before anything new goes out.
// Nobody is told (the window that shows the run is going), and the version
// cache stays as it was, so the next run checks what this one left out.
bool FileSync::stopForClose()
{
    if (!AppClosing::underway())
        return false;
    qDebug() << "[FileSync] 登录器关闭, 核对停止于第" << (m_index + 1) << "个文件";
    // Drops the results still on their way from the worker.
    ++m_generation;
    m_progress = nullptr;
    m_done = nullptr;
    running.store(false);
    return true;
}

void FileSync::finishRun()
{
    const bool listed = !m_files.isEmpty();
    const bool failedOrBudget = m_failed || m_budgetHit;
    const bool cacheHit = m_versionCacheHit;
    const int version = m_manifestVersion;
    const QString folder = m_gameFolder;
    const bool mpqChanged = m_mpqChanged;
    // The cache commit flushes to the disk, which right after hundreds of
    // megabytes of downloads can take the better part of a second.
    onWorker(
        [=] {
            FileSyncWork::finish(listed, failedOrBudget, cacheHit, version, folder, mpqChanged);
            return true;
        },
        [this](bool) {
            DoneFn done = std::move(m_done);
            m_done = nullptr;
            running.exchange(false);

            // A skipped check has already said why; it must not read as up to date.
            if (m_progress && !m_skipped) {
                if (m_budgetHit)
                    m_progress(u"部分文件未更新, 已跳过(下次登录重试)"_s);
                else if (m_failed)
                    m_progress(u"游戏文件部分更新失败, 下次登录自动重试"_s);
                else if (m_updated)
                    m_progress(u"游戏文件更新完成"_s);
                else
                    m_progress(u"游戏文件已是最新"_s);
            }
            qDebug() << "[FileSync] 完成: updated" << m_updated << "failed" << m_failed << "mpqChanged" << m_mpqChanged
                     << "budgetHit" << m_budgetHit;
            if (done)
                done(m_updated, m_failed, m_mpqChanged, m_budgetHit);
        });
}
