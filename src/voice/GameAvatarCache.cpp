#include "GameAvatarCache.h"

#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/WebPicture.h"
#include "gameaccess/TlsConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAvatarTransferTimeoutMs = 8000;
constexpr qint64 kFreshSecs = 300;

QPixmap decode(const QByteArray& bytes)
{
    // The format is recognised by content, whatever the name or header says.
    const QImage image = QImage::fromData(bytes);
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

void GameAvatarCache::fetch(const QString& account, Done done)
{
    const qint64 now = Clock::nowSecs();
    if (const auto it = memory.constFind(account); it != memory.constEnd() && now - it->second < kFreshSecs) {
        done(it->first);
        return;
    }
    QFile file(diskPath(account));
    if (file.open(QIODevice::ReadOnly)) {
        const QPixmap picture = decode(file.readAll());
        if (!picture.isNull()) {
            memory.insert(account, { picture, now });
            done(picture);
        }
    }
    if (const auto it = lastTry.constFind(account); it != lastTry.constEnd()) {
        if (now - *it < kFreshSecs)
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
    webpicture::prepare(request);
    QNetworkReply* reply = webpicture::watch(network->get(request), webpicture::kMaxAvatarBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, account, done = std::move(done)]() mutable {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = boundedreply::bodyOf(reply);
        if (reply->error() != QNetworkReply::NoError || status != 200 || boundedreply::wasCut(reply)) {
            inFlight.remove(account);
            lastTry.insert(account, Clock::nowSecs());
            return;
        }
        // Decoded off the GUI thread; the account stays in flight until then.
        webpicture::decode(bytes, this, 0, [this, account, done = std::move(done)](const QImage& image) {
            inFlight.remove(account);
            const qint64 now = Clock::nowSecs();
            if (image.isNull()) {
                lastTry.insert(account, now);
                return;
            }
            const QPixmap picture = QPixmap::fromImage(image);
            memory.insert(account, { picture, now });
            picture.save(diskPath(account), "PNG");
            done(picture);
        });
    });
}
