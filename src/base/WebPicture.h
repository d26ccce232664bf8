// Pictures fetched from the web or sent by peers for the launcher's pages
// (announcement pictures, ticket pictures, avatars): the bounds on their
// replies, their decoding at the size they are shown, and the one pipeline
// that every such picture goes through, which bounds what all of them do
// together: downloads at once over all hosts, the bytes they hold until
// decoded, decodes at once and the memory those take. Decoding, scaling,
// and the avatar files' reads and writes run on threads of the pipeline's
// own, never on Qt's global pool: Qt's own smooth scaling and conversions
// on the GUI thread (the main window's background) wait for that pool.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;
class QString;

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
// gigabytes once decoded. Pictures are decoded at the size they are shown,
// so this bounds the header's size, not what is kept.
inline constexpr qint64 kMaxDecodedBytes = 128 * 1024 * 1024;

// What all pictures together may do at once. Downloads over every host: each
// holds up to its reply's cap until its picture is decoded, and the replies
// held may take kMaxHeldBytes together; those with a cap past an avatar's
// take kMaxLargeHeldBytes of it at most, so avatars still come while large
// pictures arrive. Decodes: kMaxDecodes at once, taking kMaxDecodingBytes
// together (one alone may take up to kMaxDecodedBytes).
inline constexpr int kMaxDownloads = 6;
inline constexpr qint64 kMaxHeldBytes = 32 * 1024 * 1024;
inline constexpr qint64 kMaxLargeHeldBytes = 24 * 1024 * 1024;
inline constexpr int kMaxDecodes = 2;
inline constexpr qint64 kMaxDecodingBytes = 32 * 1024 * 1024;

// The size a picture is shown at: it is decoded to fit `bound`, never above
// its own size. A page's picture keeps its proportions; an avatar is drawn
// stretched into its square, so each of its sides is bounded on its own.
struct Shown {
    QSize bound;
    bool keepAspect = true;
};

// A page's picture at most `width` pixels wide and eight times that high: a
// long picture keeps its width, a strip of ten thousand pixels is narrowed.
Shown onPage(int width);
// An avatar drawn as a square of `side` pixels, at the screen's pixel ratio.
Shown asAvatar(int side);

// The size `shown` keeps of a picture of `full` pixels.
QSize shownSize(const QSize& full, const Shown& shown);

// Asks for the bytes as stored: a compressed transfer encoding lets a small
// body expand without bound before anything counts it.
void prepare(QNetworkRequest& request);

// Watches a picture reply with the bounds above (or a cap of its own, for a
// service that stores larger pictures); read it with boundedreply::bodyOf.
QNetworkReply* watch(QNetworkReply* reply, qint64 maxBytes = kMaxBytes);

// The picture in `bytes` at its shown size, as a premultiplied or opaque
// 32-bit picture ready to be drawn; a null image when the bytes are not a
// picture or it would take more than kMaxDecodedBytes at full size. PNG and
// JPEG pictures are scaled while they are read, so only about the shown size
// is ever allocated. Runs on any thread and never hands work to Qt's global
// pool.
QImage decodeNow(const QByteArray& bytes, const Shown& shown);

// The memory decodeNow takes for `bytes` at its height; 0 for a picture it
// refuses at once.
qint64 decodingBytes(const QByteArray& bytes, const Shown& shown);

// `done` gets the picture on the GUI thread (null on any failure), and never
// runs once `context` is gone.
using Done = std::function<void(const QImage& picture)>;

// GETs `request` (prepared as above) through `manager` when the budget has
// room, watched with `maxBytes`, and decodes the body of a 200 answer. The
// reply is the manager's: a manager that goes takes its downloads and their
// pictures with it, and a context that goes ends its download.
void fetch(QObject* context, QNetworkAccessManager* manager, QNetworkRequest request, qint64 maxBytes,
    const Shown& shown, Done done);

// The same for a request its owner sends itself when its turn comes; when
// it sends none (returns null), `done` never runs. A reply it has watched
// with bounds of its own keeps them, and `maxBytes` is what it may hold.
using Send = std::function<QNetworkReply*()>;
void fetch(QObject* context, Send send, qint64 maxBytes, const Shown& shown, Done done);

// Decodes bytes that came another way.
void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done);

// Reads the picture file at `path` (nothing when it is larger than
// `maxBytes`) and decodes it.
void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, Done done);

// Writes `picture` to `path` as PNG, replacing the file whole. Files are read
// and written in the order asked, so a load after a store reads what it wrote.
void store(const QImage& picture, const QString& path);

// What the pipeline did at most at once since the last reset.
struct Peaks {
    int downloads = 0;
    qint64 heldBytes = 0;
    int decodes = 0;
    qint64 decodingBytes = 0;
};
Peaks peaksForTest();
void resetPeaksForTest();
// True when no picture waits, downloads or decodes, and no answer is due.
bool isIdleForTest();

} // namespace webpicture
