#include "base/WebPicture.h"

#include "base/BoundedReply.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtEndian>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace webpicture {

namespace {

// Qt converts and smooth-scales a picture of more than 2^17 pixels in strips
// on its global pool, and the thread that asked waits for them. Pictures are
// handled here in tiles below that, so their work stays on the thread that
// does it.
constexpr int kTilePixels = 1 << 16;
constexpr int kTileWidth = 1 << 14;

QImage::Format displayFormat(const QImage& picture)
{
    return picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// `rows` rows of `source` from `y`, in `format`, converted a tile at a time.
QImage convertedRows(const QImage& source, int y, int rows, QImage::Format format)
{
    const int width = source.width();
    if (width <= kTileWidth)
        return source.copy(0, y, width, rows).convertToFormat(format);
    QImage out(width, rows, format);
    if (out.isNull())
        return {};
    for (int x = 0; x < width; x += kTileWidth) {
        const int w = std::min(kTileWidth, width - x);
        const QImage part = source.copy(x, y, w, rows).convertToFormat(format);
        if (part.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(out.scanLine(r) + qsizetype(x) * 4, part.constScanLine(r), size_t(w) * 4);
    }
    return out;
}

// `source` at `target` (no larger), each target pixel the mean of the source
// pixels it covers, in the display format.
QImage shrink(const QImage& source, const QSize& target)
{
    const QImage::Format format = displayFormat(source);
    const int sw = source.width();
    const int sh = source.height();
    const int dw = std::clamp(target.width(), 1, sw);
    const int dh = std::clamp(target.height(), 1, sh);
    const int band = std::max(1, kTilePixels / std::min(sw, kTileWidth));
    if (dw == sw && dh == sh && source.format() == format)
        return source;
    QImage out(dw, dh, format);
    if (out.isNull())
        return {};
    if (dw == sw && dh == sh) {
        for (int y = 0; y < sh; y += band) {
            const int rows = std::min(band, sh - y);
            const QImage part = convertedRows(source, y, rows, format);
            if (part.isNull())
                return {};
            for (int r = 0; r < rows; ++r)
                std::memcpy(out.scanLine(y + r), part.constScanLine(r), size_t(sw) * 4);
        }
        return out;
    }
    std::vector<int> column(static_cast<size_t>(sw));
    std::vector<quint32> perColumn(size_t(dw), 0);
    for (int x = 0; x < sw; ++x) {
        column[size_t(x)] = int(qint64(x) * dw / sw);
        ++perColumn[size_t(column[size_t(x)])];
    }
    std::vector<quint64> sums(size_t(dw) * 4, 0);
    int outRow = 0;
    quint32 rowsIn = 0;
    auto flush = [&] {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(outRow));
        for (int x = 0; x < dw; ++x) {
            const quint64 n = quint64(perColumn[size_t(x)]) * rowsIn;
            const quint64* s = &sums[size_t(x) * 4];
            line[x] = qRgba(int(s[0] / n), int(s[1] / n), int(s[2] / n), int(s[3] / n));
        }
        std::fill(sums.begin(), sums.end(), 0);
        rowsIn = 0;
    };
    for (int y = 0; y < sh; y += band) {
        const int rows = std::min(band, sh - y);
        const QImage part = convertedRows(source, y, rows, format);
        if (part.isNull())
            return {};
        for (int r = 0; r < rows; ++r) {
            const int to = int(qint64(y + r) * dh / sh);
            if (to != outRow) {
                flush();
                outRow = to;
            }
            const auto* line = reinterpret_cast<const QRgb*>(part.constScanLine(r));
            for (int x = 0; x < sw; ++x) {
                quint64* s = &sums[size_t(column[size_t(x)]) * 4];
                const QRgb p = line[x];
                s[0] += qRed(p);
                s[1] += qGreen(p);
                s[2] += qBlue(p);
                s[3] += qAlpha(p);
            }
            ++rowsIn;
        }
    }
    flush();
    return out;
}

// The size at which the JPEG decoder scales by itself (by n/8, n from 1 to
// 8, the least n that still covers `target`). Asked for exactly that, Qt's
// reader has nothing left to scale.
QSize jpegReadSize(const QSize& full, const QSize& target)
{
    const double factor = std::min(double(full.width()) / target.width(), double(full.height()) / target.height());
    const int n = std::clamp(qCeil(8 / factor), 1, 8);
    return { (full.width() * n + 7) / 8, (full.height() * n + 7) / 8 };
}

} // namespace

Shown onPage(int width)
{
    return { QSize(width, width * 8), true };
}

Shown asAvatar(int side)
{
    const qreal ratio = qGuiApp ? std::max<qreal>(1, qGuiApp->devicePixelRatio()) : 1;
    const int pixels = qCeil(side * ratio);
    return { QSize(pixels, pixels), false, kMaxAvatarDecodingBytes };
}

QSize shownSize(const QSize& full, const Shown& shown)
{
    if (full.isEmpty() || shown.bound.isEmpty())
        return full;
    if (!shown.keepAspect)
        return full.boundedTo(shown.bound);
    if (full.width() <= shown.bound.width() && full.height() <= shown.bound.height())
        return full;
    const double factor
        = std::min(double(shown.bound.width()) / full.width(), double(shown.bound.height()) / full.height());
    return { std::max(1, qRound(full.width() * factor)), std::max(1, qRound(full.height() * factor)) };
}

void prepare(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "identity");
}

QNetworkReply* watch(QNetworkReply* reply, qint64 maxBytes)
{
    return boundedreply::watch(reply, { u"[picture]"_s, maxBytes, kDeadlineMs, kStallMs });
}

namespace {

// What a picture's headers say its decoder will make, read by hand: Qt's
// readers report the size an icon's directory or a GIF's first frame claims,
// not what they allocate. The reader is then told which decoder to take, so
// the one that decodes is the one whose headers were read.
struct Anatomy {
    QByteArray format;
    // The picture as decoded whole.
    QSize full;
    // The bytes a pixel takes as the decoder makes the whole picture.
    int bytesPerPixel = 4;
    // Whether the decoder makes it at the shown size by itself: Qt's PNG
    // reader, row by row, for an 8-bit picture in colour or with alpha that
    // is not interlaced; libjpeg by an eighth to a whole.
    bool scalesWhileReading = false;
    // What the decoder holds beside the picture it makes: a progressive or
    // multi-scan JPEG's coefficients, a GIF frame's backing, an icon's copy
    // of its PNG or its masks.
    qint64 besides = 0;
};

quint32 big32(const uchar* p)
{
    return qFromBigEndian<quint32>(p);
}

quint16 big16(const uchar* p)
{
    return qFromBigEndian<quint16>(p);
}

quint32 little32(const uchar* p)
{
    return qFromLittleEndian<quint32>(p);
}

quint16 little16(const uchar* p)
{
    return qFromLittleEndian<quint16>(p);
}

// The PNG in `data[from, to)`.
bool readPng(const uchar* data, qint64 from, qint64 to, Anatomy& a)
{
    // The signature, then the header chunk: width, height, bit depth, colour
    // type, compression, filter, interlace.
    if (to - from < 33 || std::memcmp(data + from, "\x89PNG\r\n\x1a\n", 8) != 0
        || std::memcmp(data + from + 12, "IHDR", 4) != 0)
        return false;
    const uchar* h = data + from + 16;
    const quint32 width = big32(h);
    const quint32 height = big32(h + 4);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    const int depth = h[8];
    const int colourType = h[9];
    const bool interlaced = h[12] != 0;
    // A grey picture with a transparent shade comes out in 32 bits.
    bool transparentShade = false;
    for (qint64 at = from + 8; at + 8 <= to;) {
        const quint32 length = big32(data + at);
        const uchar* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        transparentShade = transparentShade || std::memcmp(type, "tRNS", 4) == 0;
        at += qint64(length) + 12;
    }
    a.format = "png";
    a.full = QSize(int(width), int(height));
    a.scalesWhileReading = !interlaced && depth == 8 && (colourType == 2 || colourType == 4 || colourType == 6);
    if (depth == 16)
        a.bytesPerPixel = 8;
    else if (colourType == 3 || (colourType == 0 && !transparentShade))
        a.bytesPerPixel = 1;
    else
        a.bytesPerPixel = 4;
    return true;
}

bool readJpeg(const uchar* data, qint64 size, Anatomy& a)
{
    struct Component {
        int h = 1;
        int v = 1;
    };
    QList<Component> components;
    bool progressive = false;
    qint64 at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff)
            return false;
        const uchar marker = data[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        const int length = big16(data + at + 2);
        const uchar* segment = data + at + 4;
        if (length < 2 || at + 2 + length > size)
            return false;
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            // Baseline, extended and progressive frames, Huffman or
            // arithmetic coded, are what libjpeg decodes.
            if (marker != 0xc0 && marker != 0xc1 && marker != 0xc2 && marker != 0xc9 && marker != 0xca)
                return false;
            if (!components.isEmpty() || length < 8)
                return false;
            progressive = marker == 0xc2 || marker == 0xca;
            const int height = big16(segment + 1);
            const int width = big16(segment + 3);
            const int count = segment[5];
            if (width == 0 || height == 0 || count < 1 || count > 4 || length < 8 + 3 * count)
                return false;
            for (int c = 0; c < count; ++c) {
                const Component component { segment[6 + 3 * c + 1] >> 4, segment[6 + 3 * c + 1] & 15 };
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4)
                    return false;
                components.append(component);
            }
            a.full = QSize(width, height);
        } else if (marker == 0xda) {
            // The first scan: libjpeg keeps every coefficient of the picture
            // when it does not bring all components at once.
            if (components.isEmpty() || length < 3)
                return false;
            const bool multiScan = progressive || segment[0] < components.size();
            if (multiScan) {
                int hMax = 1;
                int vMax = 1;
                for (const Component& c : std::as_const(components)) {
                    hMax = std::max(hMax, c.h);
                    vMax = std::max(vMax, c.v);
                }
                auto blocks = [](qint64 pixels, int factor, int max) {
                    const qint64 count = (pixels * factor + 8 * max - 1) / (8 * max);
                    return (count + factor - 1) / factor * factor;
                };
                for (const Component& c : std::as_const(components)) {
                    // 64 coefficients of two bytes a block.
                    a.besides += blocks(a.full.width(), c.h, hMax) * blocks(a.full.height(), c.v, vMax) * 128;
                }
            }
            a.format = "jpeg";
            a.scalesWhileReading = true;
            return true;
        }
        at += 2 + length;
    }
    return false;
}

bool readGif(const uchar* data, qint64 size, Anatomy& a)
{
    if (size < 13)
        return false;
    const int screenWidth = little16(data + 6);
    const int screenHeight = little16(data + 8);
    qint64 at = 13;
    if (data[10] & 0x80)
        at += 3 * (qint64(1) << ((data[10] & 7) + 1));
    int disposal = 0;
    while (at < size) {
        if (data[at] == 0x21 && at + 2 < size) {
            if (data[at + 1] == 0xf9 && data[at + 2] == 4 && at + 3 < size)
                disposal = (data[at + 3] >> 2) & 7;
            at += 2;
            while (at < size && data[at] != 0)
                at += data[at] + 1;
            ++at;
        } else if (data[at] == 0x2c && at + 9 <= size) {
            const int left = little16(data + at + 1);
            const int top = little16(data + at + 3);
            const int width = little16(data + at + 5);
            const int height = little16(data + at + 7);
            // Qt makes the whole screen, or the frame's reach when it finds
            // the screen absurd beside the frame.
            a.format = "gif";
            a.full = QSize(std::max(screenWidth, left + width), std::max(screenHeight, top + height));
            if (a.full.isEmpty())
                return false;
            // A frame to be restored keeps a copy of what it covers.
            if (disposal == 3)
                a.besides = qint64(std::min(width, a.full.width())) * std::min(height, a.full.height()) * 4;
            return true;
        } else {
            return false;
        }
    }
    return false;
}

// An icon or a cursor: Qt decodes its first entry, a PNG whole or a bitmap
// of at most 256 pixels a side.
bool readIcon(const uchar* data, qint64 size, Anatomy& a)
{
    if (size < 22 || little16(data) != 0 || little16(data + 4) == 0)
        return false;
    const int type = little16(data + 2);
    const uchar* entry = data + 6;
    const qint64 bytes = little32(entry + 8);
    const qint64 offset = little32(entry + 12);
    if (offset < 22 || offset + bytes > size || bytes < 40)
        return false;
    if (readPng(data, offset, offset + bytes, a)) {
        a.scalesWhileReading = false;
        a.besides = bytes;
    } else {
        const uchar* header = data + offset;
        const qint64 width = entry[0] ? entry[0] : qint32(little32(header + 4));
        const qint64 height = entry[1] ? entry[1] : qint32(little32(header + 8)) / 2;
        if (width <= 0 || height <= 0 || width > 256 || height > 256)
            return false;
        a.full = QSize(int(width), int(height));
        a.bytesPerPixel = 4;
        // Its mask, and the picture once more as the mask is applied.
        a.besides = width * height * 5;
    }
    a.format = type == 2 ? "cur" : "ico";
    return true;
}

// The formats whose readers allocate what their header names, and no more
// than eight bytes a pixel.
bool readPlain(const QByteArray& bytes, Anatomy& a)
{
    static const QList<QByteArray> plain { "bmp", "ppm", "pgm", "pbm", "xbm", "xpm" };
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (!plain.contains(format))
        return false;
    a.format = format;
    a.full = reader.size();
    a.bytesPerPixel = format.startsWith('p') ? 8 : 4;
    return !a.full.isEmpty();
}

qint64 bytesOf(const QSize& size, int perPixel = 4)
{
    return size.isValid() ? qint64(size.width()) * size.height() * perPixel : 0;
}

// How a picture is read: what its decoder makes and the memory that takes
// with what it holds beside, and the size kept.
struct Plan {
    Anatomy anatomy;
    QSize read;
    QSize target;
    Cost cost;
};

// False when the bytes are no picture whose cost can be told, or it would
// cost more than `shown` allows.
bool plan(const QByteArray& bytes, const Shown& shown, Plan& out)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    Anatomy& a = out.anatomy;
    bool known = false;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        known = readPng(data, 0, size, a);
    else if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        known = readJpeg(data, size, a);
    else if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        known = readGif(data, size, a);
    else if (size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0)
        known = readIcon(data, size, a);
    else
        known = readPlain(bytes, a);
    if (!known || bytesOf(a.full, 1) > kMaxPixels)
        return false;
    out.target = shownSize(a.full, shown);
    out.read = a.full;
    qint64 readBytes = bytesOf(a.full, a.bytesPerPixel);
    if (out.target != a.full && a.scalesWhileReading) {
        out.read = a.format == "jpeg" ? jpegReadSize(a.full, out.target) : out.target;
        readBytes = bytesOf(out.read);
    }
    // The picture as read, what its decoder holds beside, the picture kept,
    // and the decoder's rows of the full width.
    out.cost.bytes = readBytes + a.besides + bytesOf(out.target) + qint64(a.full.width()) * 16;
    out.cost.full = a.full;
    return out.cost.bytes <= shown.maxDecodingBytes;
}

} // namespace

QImage decodeNow(const QByteArray& bytes, const Shown& shown)
{
    Plan p;
    if (!plan(bytes, shown, p))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // The decoder whose headers were read, and no other.
    QImageReader reader(&buffer, p.anatomy.format);
    reader.setAutoDetectImageFormat(false);
    if (p.read != p.anatomy.full) {
        reader.setScaledSize(p.read);
        // Anything the JPEG decoder leaves over is scaled below; the reader's
        // own smooth scaling would go to Qt's pool.
        if (p.anatomy.format == "jpeg")
            reader.setQuality(0);
    }
    QImage picture;
    if (!reader.read(&picture))
        return {};
    // What the plan did not foresee is not kept.
    if (bytesOf(picture.size()) > bytesOf(p.read))
        return {};
    return shrink(picture, picture.size() == p.read ? p.target : shownSize(picture.size(), shown));
}

Cost decodingCost(const QByteArray& bytes, const Shown& shown)
{
    Plan p;
    return plan(bytes, shown, p) ? p.cost : Cost();
}

} // namespace webpicture
