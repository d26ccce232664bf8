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
class QUrl;

namespace webpicture {

// The largest picture reply taken in: a photo for a page comes well within a
// few MiB, and a body past it is refused before it costs more memory.
inline constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

// The largest avatar reply: avatars are uploaded as a 192-pixel square of a
// few hundred kilobytes at most.
inline constexpr qint64 kMaxAvatarBytes = 2 * 1024 * 1024;

// The longest a picture may take from its request to its last byte, and the
// longest its reply may send nothing: a host that sends all but the last
// bytes of a picture and then holds it open gives its place up after this
// long, not after the whole deadline.
inline constexpr int kDeadlineMs = 30000;
inline constexpr int kStallMs = 5000;

// The most memory decoding one picture may take, counted as its decoder
// allocates it, whatever its header or container claims: a few kilobytes can
// name a picture that its decoder makes whole (an interlaced or 16-bit PNG,
// a GIF's screen, the PNG inside an icon) or a progressive JPEG whose
// coefficients libjpeg keeps for the whole picture. Pictures that can be
// decoded at their shown size (PNGs of 8 bits a channel, sequential JPEGs)
// cost little however large; one that costs more than its use allows is
// refused, shown as its placeholder. A page's picture may take the whole
// decoding budget; an avatar is small and must cost little (about a
// thousand-pixel square read whole).
inline constexpr qint64 kMaxPageDecodingBytes = 32 * 1024 * 1024;
inline constexpr qint64 kMaxAvatarDecodingBytes = 4 * 1024 * 1024;

// The most pixels a picture may have, whatever it costs: its decoder works
// through all of them, however few it keeps, and a few kilobytes can name a
// billion. A phone's photo of 32 megapixels (a ticket's attachment) fits.
inline constexpr qint64 kMaxPixels = 32 * 1024 * 1024;

// What all pictures together may do at once. Downloads over every host: each
// counts for what it may still bring (its cap until its reply announces its
// length, then that length) until it ends, and those counts may come to
// kMaxHeldBytes together. Those that are no avatars (a page's or a ticket's
// pictures) take at most kMaxLargeDownloads places and kMaxLargeHeldBytes,
// so avatars still come while large pictures arrive; the downloads from one
// host take at most kMaxDownloadsPerHost places and kMaxHostHeldBytes, so a
// host that holds its replies open never holds the others' pictures back.
// The bodies that wait for their decodes are counted apart, and hold no
// download's place: only while they come to kMaxHeldBytes does no download
// start, nor a large one while large pictures' come to kMaxLargeHeldBytes.
inline constexpr int kMaxDownloads = 6;
inline constexpr int kMaxLargeDownloads = 4;
inline constexpr int kMaxDownloadsPerHost = 3;
inline constexpr qint64 kMaxHeldBytes = 32 * 1024 * 1024;
inline constexpr qint64 kMaxLargeHeldBytes = 24 * 1024 * 1024;
inline constexpr qint64 kMaxHostHeldBytes = 16 * 1024 * 1024;

// Decodes: those that cost little (an avatar, a small picture) take a lane of
// their own, so they never wait behind large ones; the others run at most
// kMaxDecodes at once, taking kMaxDecodingBytes together. A small decode
// costs at most kMaxSmallDecodingBytes and works through at most
// kMaxSmallPixels and reads at most kMaxSmallFileBytes (its time): an avatar
// that names a huge picture and can be read at its shown size costs little
// memory but seconds of work, and so may a file far larger than its pixels
// need (a decoder inflates or walks all of it); those take the large lane.
// An uploaded avatar is a file of 200 KiB at most.
inline constexpr int kMaxDecodes = 2;
inline constexpr qint64 kMaxDecodingBytes = kMaxPageDecodingBytes;
inline constexpr qint64 kMaxSmallDecodingBytes = kMaxAvatarDecodingBytes;
inline constexpr qint64 kMaxSmallPixels = 2048 * 2048;
inline constexpr qint64 kMaxSmallFileBytes = 256 * 1024;

// The most scans a JPEG may hold: a progressive one has about ten, and each
// costs its decoder a pass over every block of the picture, however little
// it brings.
inline constexpr int kMaxJpegScans = 64;

// The formats a use's pictures come in, told by their first bytes whatever
// their address says. A page's pictures are an announcement's (PNG, JPEG,
// GIF) or a ticket's attachment, which the player picked among PNG, JPEG and
// BMP; avatars are uploaded as PNG or JPEG. Every other format Qt can read
// (icons, XPM, the portable maps, SVG...) is refused: its reader's cost is
// nobody's need.
enum Format : quint8 {
    Png = 1,
    Jpeg = 2,
    Gif = 4,
    Bmp = 8,
};
inline constexpr quint8 kPageFormats = Png | Jpeg | Gif | Bmp;
inline constexpr quint8 kAvatarFormats = Png | Jpeg;

// The size a picture is shown at: it is decoded to fit `bound`, never above
// its own size. A page's picture keeps its proportions; an avatar is drawn
// stretched into its square, so each of its sides is bounded on its own.
struct Shown {
    QSize bound;
    bool keepAspect = true;
    // The most its decoding may take; a picture that needs more is refused.
    qint64 maxDecodingBytes = kMaxPageDecodingBytes;
    // The formats taken; a picture in another is refused.
    quint8 formats = kPageFormats;
};

// A page's picture at most `width` pixels wide and eight times that high: a
// long picture keeps its width, a strip of ten thousand pixels is narrowed.
Shown onPage(int width);
// An avatar drawn as a square of `side` pixels, at the screen's pixel ratio,
// within an avatar's decoding cost.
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
// picture in a format `shown` takes, or its decoding would cost more than
// `shown` allows or cannot be told from its headers. Runs on any thread and never hands work to Qt's
// global pool.
QImage decodeNow(const QByteArray& bytes, const Shown& shown);

// What decodeNow takes for `bytes`: the memory its decoder allocates at once
// with what is kept, and the size of the picture it works through, whatever
// it keeps (its time). Nothing for a picture it refuses.
struct Cost {
    qint64 bytes = 0;
    QSize full;
    qint64 pixels() const { return full.isValid() ? qint64(full.width()) * full.height() : 0; }
};
Cost decodingCost(const QByteArray& bytes, const Shown& shown);
inline qint64 decodingBytes(const QByteArray& bytes, const Shown& shown)
{
    return decodingCost(bytes, shown).bytes;
}

// `done` gets the picture on the GUI thread (null on any failure), and never
// runs once `context` is gone.
using Done = std::function<void(const QImage& picture)>;

// GETs `request` (prepared as above) through `manager` when the budget has
// room, watched with `maxBytes`, and decodes the body of a 200 answer. The
// reply is the manager's: a manager that goes takes its downloads and their
// pictures with it, and a context that goes ends its download.
void fetch(QObject* context, QNetworkAccessManager* manager, QNetworkRequest request, qint64 maxBytes,
    const Shown& shown, Done done);

// The same for a request to `url` that its owner sends itself when its turn
// comes; when it sends none (returns null), `done` never runs. A reply it has
// watched with bounds of its own keeps them, and `maxBytes` is what it may
// hold.
using Send = std::function<QNetworkReply*()>;
void fetch(QObject* context, const QUrl& url, Send send, qint64 maxBytes, const Shown& shown, Done done);

// Decodes bytes that came another way.
void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done);

// Reads the picture file at `path` (nothing when it is larger than
// `maxBytes`) and decodes it.
void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, Done done);

// The same, with what the file was: when it was last written (seconds since
// the epoch, 0 without a file) and the size of the picture it holds.
struct FileFacts {
    qint64 modifiedSecs = 0;
    QSize fullSize;
};
using DoneWithFile = std::function<void(const QImage& picture, const FileFacts& file)>;
void loadFile(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, DoneWithFile done);

// Writes `picture` to `path` as PNG, replacing the file whole. Files are read
// and written in the order asked, so a load after a store reads what it wrote.
void store(const QImage& picture, const QString& path);

// What the pipeline did at most at once since the last reset.
struct Peaks {
    int downloads = 0;
    int largeDownloads = 0;
    // From any one host.
    int hostDownloads = 0;
    qint64 heldBytes = 0;
    int decodes = 0;
    qint64 decodingBytes = 0;
};
Peaks peaksForTest();
void resetPeaksForTest();
// Large decodes wait to start while held, as on a machine whose decoders
// are slow; small ones go on.
void holdLargeDecodesForTest(bool held);
// True when no picture waits, downloads or decodes, and no answer is due.
bool isIdleForTest();

} // namespace webpicture
