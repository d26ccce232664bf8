#include "base/WebPicture.h"

#include "base/BoundedReply.h"
#include "base/OffThread.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace webpicture {

void prepare(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "identity");
}

QNetworkReply* watch(QNetworkReply* reply, qint64 maxBytes)
{
    return boundedreply::watch(reply, { u"[picture]"_s, maxBytes, kDeadlineMs });
}

QImage decodeNow(const QByteArray& bytes, int maxWidth)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // The size in the header is what the decoder allocates for; a picture
    // that names no size is left to Qt's own allocation limit.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > kMaxDecodedBytes)
        return {};
    QImage picture;
    if (!reader.read(&picture))
        return {};
    if (maxWidth > 0 && picture.width() > maxWidth)
        picture = picture.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    return picture;
}

void decode(const QByteArray& bytes, QObject* context, int maxWidth, std::function<void(const QImage&)> done)
{
    runOffThread<QImage>(
        context, [bytes, maxWidth] { return decodeNow(bytes, maxWidth); },
        [done = std::move(done)](const QImage& picture) { done(picture); });
}

} // namespace webpicture
