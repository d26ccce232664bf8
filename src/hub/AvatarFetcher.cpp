#include "hub/AvatarFetcher.h"

#include "base/WebPicture.h"
#include "hub/HubRequest.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

AvatarFetcher::AvatarFetcher(const QString& baseUrl, QObject* parent, int drawnSide)
    : QObject(parent)
    , baseUrl(baseUrl)
    // A manager of its own, as each hub client has: a long list asks for
    // every row's picture at once, and on its owner's manager those would
    // wait in front of the requests the player is waiting for.
    , manager(hubreq::ownNetwork(this))
    , cache(kBudgetBytes)
    , drawnSide(drawnSide)
{
}

void AvatarFetcher::fetch(int userId, const Callback& callback)
{
    if (userId < 1 || !callback)
        return;
    // Asked for, it becomes the most recently used.
    if (const QPixmap* hit = cache.object(userId)) {
        // A copy: the callback may clear the cache.
        const QPixmap picture = *hit;
        callback(userId, picture);
        return;
    }
    if (missing.contains(userId)) {
        callback(userId, QPixmap());
        return;
    }
    QList<Callback>& waiting = pending[userId];
    waiting.append(callback);
    if (waiting.size() > 1)
        return;

    // Public pictures: no token goes with them. Downloaded with the hub's
    // bounds (and a picture's stall limit), and decoded at the drawn size,
    // with every other picture's; callbacks that come meanwhile wait with
    // the others.
    QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, u"/api/users/%1/avatar"_s.arg(userId)));
    webpicture::prepare(request);
    webpicture::fetch(
        this, request.url(), [this, request] { return hubreq::guarded(manager->get(request), this); },
        hubreq::kMaxReplyBytes, webpicture::asAvatar(drawnSide),
        [this, userId](
            const QImage& image) { settle(userId, image.isNull() ? QPixmap() : QPixmap::fromImage(image)); });
}

void AvatarFetcher::settle(int userId, const QPixmap& picture)
{
    if (picture.isNull())
        missing.insert(userId);
    else
        cache.insert(userId, new QPixmap(picture), qsizetype(picture.width()) * picture.height() * picture.depth() / 8);

    const QList<Callback> waiting = pending.take(userId);
    for (const Callback& callback : waiting)
        callback(userId, picture);
}

void AvatarFetcher::clear()
{
    cache.clear();
    missing.clear();
    pending.clear();
}

void AvatarFetcher::setBudgetBytesForTest(qsizetype bytes)
{
    cache.setMaxCost(bytes);
}
