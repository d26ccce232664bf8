#include "CheatScanner.h"

#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "gamefiles/FileSync.h"
#include "gamefiles/StreamingMd5.h"
#include "gamelink/GameLink.h"
#include "platform/FileLinks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr int kScanIntervalMs = 30000;
constexpr int kManifestIntervalMs = 300000;
constexpr int kManifestTransferTimeoutMs = 15000;
// As long as the file sync waits for the same list.
constexpr int kManifestDeadlineMs = 30000;
constexpr qint64 kScanMaxHashedSize = 67108864;
constexpr qint64 kScanHashChunk = 65536;

QMutex g_hooksMutex;
CheatScanner::FileHooks g_hooks;

CheatScanner::FileHooks hooks()
{
    QMutexLocker lock(&g_hooksMutex);
    return g_hooks;
}

std::unique_ptr<QIODevice> openForReading(const QString& path)
{
    if (const auto open = hooks().open)
        return open(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

bool removeFile(const QString& path)
{
    if (const auto remove = hooks().remove)
        return remove(path);
    return QFile::remove(path);
}

} // namespace

CheatScanner* CheatScanner::instance()
{
    static CheatScanner* scanner = new CheatScanner;
    return scanner;
}

CheatScanner::CheatScanner(QObject* parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
{
    manager->setTransferTimeout(kManifestTransferTimeoutMs);
    scanTimer.setInterval(Clock::interval(kScanIntervalMs));
    manifestTimer.setInterval(Clock::interval(kManifestIntervalMs));
    connect(&scanTimer, &QTimer::timeout, this, &CheatScanner::scanOnce);
    connect(&manifestTimer, &QTimer::timeout, this, &CheatScanner::refreshManifest);
    GameLink* link = GameLink::instance();
    connect(link, &GameLink::gameLaunched, this, &CheatScanner::startForLaunchedGame);
    connect(link, &GameLink::allGamesClosed, this, &CheatScanner::stop);
}

void CheatScanner::startForLaunchedGame()
{
    const QString exe = GameLink::instance()->lastGamePath();
    if (exe.isEmpty())
        return;
    start(QFileInfo(exe).absolutePath());
}

void CheatScanner::start(const QString& folder)
{
    if (!manifestLoaded)
        refreshManifest();
    gameDir = folder;
    failCounts.clear();
    if (!scanTimer.isActive())
        scanTimer.start();
    if (!manifestTimer.isActive())
        manifestTimer.start();
}

void CheatScanner::stop()
{
    gameDir.clear();
    scanTimer.stop();
    manifestTimer.stop();
    halted = false;
}

void CheatScanner::refreshManifest()
{
    QNetworkRequest request(QUrl(Deployment::current().fileServerUrl + u"/api/files/manifest.json"_s));
    request.setSslConfiguration(TlsConfig::forClients());
    request.setRawHeader("X-Wow-Key", vtq::sec::fileKey().toUtf8());
    // The file server's list, bounded as the file sync bounds it; a list cut
    // off is no list, and the last one stays.
    QNetworkReply* reply = boundedreply::watch(
        manager->get(request), { u"[files]"_s, FileSync::kMaxManifestBytes, kManifestDeadlineMs });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = boundedreply::bodyOf(reply);
        if (reply->error() != QNetworkReply::NoError || status != 200 || boundedreply::wasCut(reply))
            return;
        const QJsonObject manifest = QJsonDocument::fromJson(body).object();
        cheats.clear();
        manifestLoaded = true;
        const QJsonArray list = manifest.value(u"cheat_files"_s).toArray();
        for (const QJsonValue& v : list) {
            const QJsonObject entry = v.toObject();
            const QString name = entry.value(u"name"_s).toString().toLower();
            if (name.isEmpty())
                continue;
            const auto size = qint64(entry.value(u"size"_s).toDouble());
            cheats.insert(name, { entry.value(u"md5"_s).toString().toLower(), size });
        }
    });
}

bool CheatScanner::liesInside(const QString& path, const QString& canonicalRoot) const
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // A drive root ("D:/") already ends with the separator.
    const QString prefix = canonicalRoot.endsWith(u'/') ? canonicalRoot : canonicalRoot + u'/';
    return !canonical.isEmpty() && canonical.startsWith(prefix, cs);
}

void CheatScanner::scanOnce()
{
    if (gameDir.isEmpty() || cheats.isEmpty() || halted)
        return;
    // Deletions are limited to files whose real location is in the client
    // folder: a link or junction inside it must not lead them elsewhere.
    const QString root = QFileInfo(gameDir).canonicalFilePath();
    if (root.isEmpty())
        return;

    // Our own walk rather than a recursive QDirIterator, which on Windows
    // descends into junctions: those are not symbolic links to Qt.
    QStringList pending { gameDir };
    while (!pending.isEmpty()) {
        const QString dir = pending.takeLast();
        QDirIterator it(dir, { u"*"_s }, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        QStringList subdirs;
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || info.isJunction())
                continue;
            if (info.isDir()) {
                if (!kestal::platform::isLinkOrReparsePoint(QDir::toNativeSeparators(path).toStdString()))
                    subdirs << path;
                continue;
            }
            if (!cheats.contains(info.fileName().toLower()) || !liesInside(path, root))
                continue;
            const bool cheat = isCheat(info.fileName(), path);
            if (halted)
                return;
            if (!cheat)
                continue;
            if (removeFile(path)) {
                failCounts.remove(path);
                continue;
            }
            if (++failCounts[path] >= 2) {
                handleUndeletable(path);
                return;
            }
        }
        // Deepest-last, so a folder's own files come before its sub-folders.
        for (auto s = subdirs.crbegin(); s != subdirs.crend(); ++s)
            pending << *s;
    }

    for (auto it = failCounts.begin(); it != failCounts.end();) {
        if (QFileInfo::exists(it.key()))
            ++it;
        else
            it = failCounts.erase(it);
    }
}

bool CheatScanner::isCheat(const QString& fileName, const QString& fullPath)
{
    const auto listed = cheats.constFind(fileName.toLower());
    if (listed == cheats.cend())
        return false;
    const QString& digest = listed->first;
    const qint64 size = listed->second;
    const qint64 actual = QFileInfo(fullPath).size();
    if (size >= 1 && size != actual)
        return false;
    if (digest.isEmpty())
        return true;
    if (actual > kScanMaxHashedSize)
        return false;
    const std::unique_ptr<QIODevice> device = openForReading(fullPath);
    if (!device || !device->isOpen()) {
        if (++failCounts[fullPath] >= 2 && !halted)
            handleUndeletable(fullPath);
        return false;
    }
    // 64 KiB reads: a listed file may be up to 64 MiB and the walk runs on the
    // GUI thread every 30 s.
    return StreamingMd5::hexOf(*device, kScanHashChunk) == digest;
}

void CheatScanner::handleUndeletable(const QString& path)
{
    // One kill, one signal and one notice per halt, whichever path got here.
    if (halted)
        return;
    halted = true;
    scanTimer.stop();
    GameLink::instance()->killGames();
    emit cheatUndeletable(path);
}

QString CheatScanner::undeletableTitle()
{
    return u"安全提示"_s;
}

QString CheatScanner::undeletableText(const QString& path)
{
    return u"检测到无法移除的外挂文件：\n%1\n\n正在关闭游戏。严禁使用外挂，请删除该文件后重新启动游戏。"_s.arg(path);
}

bool CheatScanner::setFileHooksForTest(FileHooks hooks)
{
    if (!Deployment::isDevBuild())
        return false;
    QMutexLocker lock(&g_hooksMutex);
    g_hooks = std::move(hooks);
    return true;
}
