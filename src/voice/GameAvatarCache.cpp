#include "GameAvatarCache.h"

#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/WebPicture.h"
#include "gameaccess/TlsConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAvatarTransferTimeoutMs = 8000;
constexpr qint64 kFreshSecs = 300;
// A disk copy this young, read at an account's first lookup of a run, stands
// for the picture without a new request: each start would otherwise fetch
// and decode the original again. Held in memory, it is refreshed as any
// picture whose 300 s are over.
constexpr qint64 kDiskFreshSecs = 24 * 3600;

QPixmap pixmapOf(const QImage& image)
{
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace

GameAvatarCache* voiceAvatars()
{
    static GameAvatarCache* cache = new GameAvatarCache;
    return cache;
}

GameAvatarCache::GameAvatarCache(QObject* parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
{
    network->setTransferTimeout(kAvatarTransferTimeoutMs);
}

QString GameAvatarCache::diskPath(const QString& account)
{
    static const QString folder = [] {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/avatars"_s;
        QDir().mkpath(dir);
        return dir;
    }();
    const QByteArray md5 = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Md5).toHex();
    return folder + u'/' + QString::fromLatin1(md5) + u".png"_s;
}

QPixmap GameAvatarCache::peek(const QString& account) const
{
    return memory.value(account).first;
}

void GameAvatarCache::store(const QString& account, const QPixmap& picture)
{
    keep(account, picture, Clock::nowSecs());
    lastTry.remove(account);
    if (!picture.isNull())
        webpicture::store(picture.toImage(), diskPath(account));
}

void GameAvatarCache::keep(const QString& account, const QPixmap& picture, qint64 now)
{
    memory.insert(account, { picture, now });
    const auto bytesOf = [](const QPixmap& p) { return qsizetype(p.width()) * p.height() * p.depth() / 8; };
    qsizetype total = 0;
    for (const auto& held : std::as_const(memory))
        total += bytesOf(held.first);
    while (total > budgetBytes && memory.size() > 1) {
        auto oldest = memory.end();
        for (auto it = memory.begin(); it != memory.end(); ++it) {
            if (it.key() != account && (oldest == memory.end() || it->second < oldest->second))
                oldest = it;
        }
        total -= bytesOf(oldest->first);
        memory.erase(oldest);
    }
}

void GameAvatarCache::fetch(const QString& account, Done done)
{
    const qint64 now = Clock::nowSecs();
    if (const auto it = memory.constFind(account); it != memory.constEnd() && now - it->second < kFreshSecs) {
        done(it->first);
        return;
    }
    // Lookups that come while the disk copy is read share its answer.
    QList<Done>& waiting = diskWaiting[account];
    waiting.append(std::move(done));
    if (waiting.size() == 1)
        readDisk(account);
}

void GameAvatarCache::readDisk(const QString& account)
{
    // A file left by an earlier version may hold the picture at any size:
    // it is decoded at the drawn size, with the limits of every picture, and
    // written again at that size.
    const auto held = memory.constFind(account);
    const bool wasHeld = held != memory.constEnd();
    const qint64 before = wasHeld ? held->first.cacheKey() : 0;
    webpicture::loadFile(diskPath(account), webpicture::kMaxBytes, this, webpicture::asAvatar(kShownSide),
        [this, account, before, wasHeld](const QImage& image, const webpicture::FileFacts& file) {
            QPixmap picture = pixmapOf(image);
            bool refresh = true;
            // A picture stored while the file was read is newer than the file.
            const auto held = memory.constFind(account);
            if (held != memory.constEnd() && held->first.cacheKey() != before) {
                picture = held->first;
            } else if (!picture.isNull()) {
                const qint64 now = Clock::nowSecs();
                keep(account, picture, now);
                refresh = wasHeld || now - file.modifiedSecs >= kDiskFreshSecs;
                if (file.fullSize != image.size())
                    webpicture::store(image, diskPath(account));
            }
            const QList<Done> waiting = diskWaiting.take(account);
            for (const Done& done : waiting) {
                if (!picture.isNull())
                    done(picture);
                if (refresh)
                    afterDisk(account, done);
            }
        });
}

void GameAvatarCache::afterDisk(const QString& account, Done done)
{
    if (const auto it = lastTry.constFind(account); it != lastTry.constEnd()) {
        if (Clock::nowSecs() - *it < kFreshSecs)
            return;
        lastTry.erase(it);
    }
    if (inFlight.contains(account))
        return;
    inFlight.insert(account);
    request(account, std::move(done));
}

void GameAvatarCache::request(const QString& account, Done done)
{
    QUrl url(Deployment::current().gameSiteBaseUrl() + u"/api/game-avatar?account="_s
        + QString::fromLatin1(QUrl::toPercentEncoding(account)));
    QNetworkRequest request(url);
    request.setTransferTimeout(kAvatarTransferTimeoutMs);
    request.setSslConfiguration(TlsConfig::forClients());
    // The account stays in flight until its picture is decoded.
    webpicture::fetch(this, network, request, webpicture::kMaxAvatarBytes, webpicture::asAvatar(kShownSide),
        [this, account, done = std::move(done)](const QImage& image) {
            inFlight.remove(account);
            const qint64 now = Clock::nowSecs();
            if (image.isNull()) {
                lastTry.insert(account, now);
                return;
            }
            const QPixmap picture = QPixmap::fromImage(image);
            keep(account, picture, now);
            webpicture::store(image, diskPath(account));
            done(picture);
        });
}
