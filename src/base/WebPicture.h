// Pictures fetched from the web for the launcher's pages (announcement
// pictures, ticket pictures, avatars): the bounds on their replies and their
// decoding, which runs off the thread that shows them.
#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>

class QNetworkReply;
class QNetworkRequest;
class QObject;

namespace webpicture {

// The largest picture reply taken in: a photo for a page comes well within a
// few MiB, and a body past it is refused before it costs more memory.
inline constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

// The largest avatar reply: avatars are uploaded as a 192-pixel square of a
// few hundred kilobytes at most.
inline constexpr qint64 kMaxAvatarBytes = 2 * 1024 * 1024;

// The longest a picture may take from its request to its last byte.
inline constexpr int kDeadlineMs = 30000;

// The most memory a decoded picture may take, at four bytes a pixel: a
// phone's photo of up to 32 megapixels (a ticket's attachment) fits. A few
// kilobytes of PNG can name 30000 by 30000 pixels, which would take
// gigabytes once decoded.
inline constexpr qint64 kMaxDecodedBytes = 128 * 1024 * 1024;

// Asks for the bytes as stored: a compressed transfer encoding lets a small
// body expand without bound before anything counts it.
void prepare(QNetworkRequest& request);

// Watches a picture reply with the bounds above (or a cap of its own, for a
// service that stores larger pictures); read it with boundedreply::bodyOf.
QNetworkReply* watch(QNetworkReply* reply, qint64 maxBytes = kMaxBytes);

// The picture in `bytes`, scaled down to `maxWidth` with its proportions
// when it is wider (0: as it is); a null image when the bytes are not a
// picture or it would take more than kMaxDecodedBytes. Runs on any thread.
QImage decodeNow(const QByteArray& bytes, int maxWidth = 0);

// decodeNow on the thread pool; `done` gets the picture on the context's
// thread, and never runs once the context is gone.
void decode(const QByteArray& bytes, QObject* context, int maxWidth, std::function<void(const QImage&)> done);

} // namespace webpicture
