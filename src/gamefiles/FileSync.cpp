#include "gamefiles/FileSync.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "gamelink/WowLauncher.h"
#include "hub/UpdateChecker.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kDefaultBudgetMs = 300000;
constexpr qint64 kMaxHashedSize = 524288000; // 500 MiB
constexpr qint64 kHashChunk = 262144;

const QString kNoFolderText = u"未找到游戏目录, 跳过文件核对"_s;
const QString kManifestUnusableText = u"游戏文件清单不可达, 本次跳过核对"_s;

bool isLoopbackHost(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    return host == u"127.0.0.1"_s || host == u"::1"_s || host == u"localhost"_s;
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
}

// A relative path with "/" between its parts, or empty when the entry must
// be dropped: absolute, drive-lettered, or stepping through "." or "..".
QString normalisedPath(QString path)
{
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
    }
    return parts.join(u'/');
}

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

} // namespace

FileSync* FileSync::instance()
{
    static FileSync* sync = new FileSync;
    return sync;
}

FileSync::FileSync(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_stallTimer(new QTimer(this))
    , m_deadlineTimer(new QTimer(this))
{
    m_stallTimer->setSingleShot(true);
    m_deadlineTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &FileSync::onStall);
    connect(m_deadlineTimer, &QTimer::timeout, this, &FileSync::onDeadline);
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

FileSync::RedirectDecision FileSync::judgeRedirect(const QUrl& from, const QUrl& to, bool carriesKey)
{
    // A hop inside the same origin changes nothing about who sees the key.
    if (from.scheme() == to.scheme() && sameHost(from, to) && from.port() == to.port())
        return RedirectDecision::Follow;
    if (!UpdateChecker::isAllowedDownloadUrl(to.toString(QUrl::FullyEncoded)))
        return RedirectDecision::Refuse;
    return carriesKey ? RedirectDecision::ReissueWithoutKey : RedirectDecision::Follow;
}

void FileSync::guardRedirects(QNetworkReply* reply, bool carriesKey, QUrl* reissue, bool* refused)
{
    *reissue = QUrl();
    *refused = false;
    // The reply already names the new address when it asks, so the hop we
    // come from is tracked here.
    auto hop = std::make_shared<QUrl>(reply->url());
    connect(reply, &QNetworkReply::redirected, this, [reply, hop, carriesKey, reissue, refused](const QUrl& to) {
        switch (judgeRedirect(*hop, to, carriesKey)) {
        case RedirectDecision::Follow:
            *hop = to;
            emit reply->redirectAllowed();
            return;
        case RedirectDecision::ReissueWithoutKey:
            *reissue = to;
            break;
        case RedirectDecision::Refuse:
            qWarning() << "[FileSync] 重定向被拒绝:" << to.host();
            *refused = true;
            break;
        }
        reply->abort();
    });
}

QString FileSync::fileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray chunk;
    for (;;) {
        chunk = file.read(kHashChunk);
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void FileSync::startAsync(ProgressFn progress, DoneFn done)
{
    if (running.exchange(true))
        return;
    m_progress = std::move(progress);
    m_done = std::move(done);
    m_updated = m_failed = m_mpqChanged = m_budgetHit = false;
    m_skipped = false;
    m_skipMessage.clear();
    m_files.clear();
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

    const QString wowPath = QSettings(u"Kestal"_s, u"Launcher"_s).value(u"wow_path"_s).toString();
    const quint32 generation = m_generation;
    std::thread([this, wowPath, generation] {
        QString exe;
        const QFileInfo given(wowPath);
        if (!wowPath.isEmpty() && given.exists() && given.isFile())
            exe = wowPath;
        else
            exe = WowLauncher::defaultWowPath();
        const QString folder = exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
        QMetaObject::invokeMethod(
            this, [this, folder, generation] { onGameFolder(folder, generation); }, Qt::QueuedConnection);
    }).detach();
}

void FileSync::onGameFolder(const QString& folder, quint32 generation)
{
    if (generation != m_generation || !running.load())
        return;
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
    QUrl url(defaultManifestUrl());
    if (qEnvironmentVariableIsSet("VANTOR_FS_MANIFEST")) {
        const QString candidate = QString::fromLocal8Bit(qgetenv("VANTOR_FS_MANIFEST"));
        const QUrl parsed(candidate);
        if (isLoopbackHost(parsed) || UpdateChecker::isAllowedDownloadUrl(candidate))
            url = parsed;
        else
            qWarning() << "[FileSync] VANTOR_FS_MANIFEST 非白名单/回环, 忽略:" << candidate;
    }
    const bool withKey = sameHost(url, QUrl(Deployment::current().fileServerUrl));
    qDebug() << "[FileSync] 拉清单:" << url.toString();
    sendManifestRequest(url, withKey);
}

void FileSync::sendManifestRequest(const QUrl& url, bool withKey)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    request.setSslConfiguration(TlsConfig::forClients());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    if (withKey)
        request.setRawHeader("X-Wow-Key", vtq::sec::fileKey().toUtf8());
    QNetworkReply* reply = m_network->get(request);
    guardRedirects(reply, withKey, &m_reissueUrl, &m_redirectRefused);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestFinished(reply); });
}

void FileSync::onManifestFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!m_reissueUrl.isEmpty()) {
        const QUrl next = m_reissueUrl;
        m_reissueUrl = QUrl();
        sendManifestRequest(next, false);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || status != 200 || body.isEmpty() || !parseManifest(body)) {
        manifestUnusable();
        return;
    }
    checkVersionCache();
    nextFile();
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

bool FileSync::parseManifest(const QByteArray& body)
{
    m_files.clear();
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    m_manifestVersion = truncated<qint32>(root.value(u"version"_s));
    const QJsonArray entries = root.value(u"managed_files"_s).toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject o = value.toObject();
        ManagedFile entry;
        entry.path = normalisedPath(o.value(u"path"_s).toString());
        if (entry.path.isEmpty())
            continue;
        entry.md5 = o.value(u"md5"_s).toString().trimmed().toLower();
        entry.size = truncated<qint64>(o.value(u"size"_s));
        entry.url = o.value(u"url"_s).toString().trimmed();
        if (!entry.url.isEmpty() && !isLoopbackHost(QUrl(entry.url))
            && !UpdateChecker::isAllowedDownloadUrl(entry.url)) {
            qDebug() << "[FileSync] url 非白名单/回环, 改走文件服:" << entry.url;
            entry.url.clear();
        }
        m_files.append(entry);
    }
    qDebug() << "[FileSync] 清单 v" << m_manifestVersion << "托管" << m_files.size() << "个文件";
    return !m_files.isEmpty();
}

void FileSync::checkVersionCache()
{
    m_versionCacheHit = false;
    if (m_manifestVersion < 1)
        return;
    QFile cache(versionCachePath());
    if (!cache.open(QIODevice::ReadOnly))
        return;
    // The cache names the folder it was written for: a hit for one client
    // folder says nothing about another.
    const QString content = QString::fromUtf8(cache.readAll()).trimmed();
    const QString expected = QString::number(m_manifestVersion) + u'\n' + m_gameFolder;
    if (content != expected) {
        qDebug() << "[FileSync] version cache 版本不符, 全量核对";
        return;
    }
    m_versionCacheHit = true;
    qDebug() << "[FileSync] version cache 命中(v" << m_manifestVersion << "), 逐文件跳过 MD5 只查存在+size";
}

void FileSync::nextFile()
{
    if (m_index >= m_files.size()) {
        finishRun();
        return;
    }
    if (m_runClock.elapsed() > m_budgetMs) {
        m_budgetHit = true;
        qWarning() << "[FileSync] 整轮预算" << m_budgetMs << "ms 耗尽, 跳过剩余" << (m_files.size() - m_index)
                   << "个文件(下次登录重试)";
    }
    if (m_budgetHit) {
        finishRun();
        return;
    }
    for (; m_index < m_files.size(); ++m_index) {
        const ManagedFile& entry = m_files.at(m_index);
        const QString local = targetPath(entry);
        const QFileInfo info(local);
        if (!info.exists() || !info.isFile() || info.size() != entry.size) {
            startDownload(entry);
            return;
        }
        if (!entry.md5.isEmpty() && !m_versionCacheHit) {
            if (entry.size <= kMaxHashedSize) {
                verifyLocalMd5(entry, local);
                return;
            }
            qDebug() << "[FileSync] 大文件跳过MD5(只看size):" << entry.path;
        }
    }
    finishRun();
}

void FileSync::verifyLocalMd5(const ManagedFile& entry, const QString& localPath)
{
    const quint32 generation = m_generation;
    std::thread([this, entry, localPath, generation] {
        const bool equal = fileMd5(localPath) == entry.md5;
        QMetaObject::invokeMethod(
            this, [this, entry, equal, generation] { onLocalMd5(entry, equal, generation); }, Qt::QueuedConnection);
    }).detach();
}

void FileSync::onLocalMd5(const ManagedFile& entry, bool equal, quint32 generation)
{
    if (generation != m_generation || !running.load())
        return;
    if (equal) {
        ++m_index;
        nextFile();
        return;
    }
    qDebug() << "[FileSync] MD5 不符, 需更新:" << entry.path;
    startDownload(entry);
}

void FileSync::fileFailed(const QString& reason)
{
    m_failed = true;
    qWarning() << "[FileSync] 文件失败(跳过继续):" << m_current.path << reason;
    ++m_index;
    nextFile();
}

void FileSync::finishRun()
{
    if (!m_files.isEmpty()) {
        if (m_failed || m_budgetHit) {
            QFile::remove(versionCachePath());
        } else if (m_manifestVersion >= 1) {
            const QString path = versionCachePath();
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Written whole and renamed, so a crash never leaves a cache
            // that half-matches.
            QSaveFile cache(path);
            if (cache.open(QIODevice::WriteOnly)) {
                cache.write(QByteArray::number(m_manifestVersion) + '\n' + m_gameFolder.toUtf8());
                cache.commit();
            }
        }
    }

    if (m_mpqChanged) {
        int deleted = 0;
        for (const QString& sub : { u"/Cache/WDB/zhCN"_s, u"/Cache/WDB/enUS"_s, u"/WDB/zhCN"_s, u"/WDB/enUS"_s }) {
            const QDir dir(m_gameFolder + sub);
            if (!dir.exists())
                continue;
            const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
            for (const QFileInfo& file : entries) {
                if (QFile::remove(file.absoluteFilePath()))
                    ++deleted;
            }
        }
        qDebug() << "[FileSync] MPQ 已变更, 清 WDB 缓存" << deleted << "个";
    }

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
}
