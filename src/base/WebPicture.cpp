#include "base/WebPicture.h"

#include "base/BoundedReply.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// A PNG's header: its bit depth, colour type and interlace method.
struct PngHeader {
    bool valid = false;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
};

PngHeader pngHeader(const QByteArray& bytes)
{
    // The signature, then the header chunk: width, height, bit depth,
    // colour type, compression, filter, interlace.
    PngHeader h;
    if (bytes.size() <= 28 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return h;
    h.valid = true;
    h.depth = uchar(bytes.at(24));
    h.colourType = uchar(bytes.at(25));
    h.interlaced = bytes.at(28) != 0;
    return h;
}

// Qt's PNG reader scales while it reads, row by row, only an 8-bit picture
// in colour or with alpha that is not interlaced; any other it reads whole.
bool scalesWhileReading(const PngHeader& h)
{
    return h.valid && !h.interlaced && h.depth == 8 && (h.colourType == 2 || h.colourType == 4 || h.colourType == 6);
}

// Bytes a pixel takes as Qt reads a picture whole: a 16-bit PNG takes eight,
// a grey or palette one (at most 8 bits) one; the others four at most.
int bytesPerPixel(const PngHeader& h)
{
    if (h.valid && h.depth == 16)
        return 8;
    if (h.valid && (h.colourType == 0 || h.colourType == 3))
        return 1;
    return 4;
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
    return { QSize(pixels, pixels), false };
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
    return boundedreply::watch(reply, { u"[picture]"_s, maxBytes, kDeadlineMs });
}

namespace {

// How a picture is read: its size as the header gives it, the size the
// decoder makes (the shown size where it scales while reading) and the
// memory that takes, and the size kept. `full` is invalid when the header
// names no size.
struct Plan {
    QSize full;
    QSize read;
    qint64 readBytes = 0;
    QSize target;
};

qint64 bytesOf(const QSize& size, int perPixel = 4)
{
    return size.isValid() ? qint64(size.width()) * size.height() * perPixel : 0;
}

// False when the picture would take more than kMaxDecodedBytes; the reader
// is then set up to read it as planned.
bool plan(QImageReader& reader, const QByteArray& bytes, const Shown& shown, Plan& out)
{
    // The size in the header is what the decoder allocates for; a picture
    // that names no size is left to Qt's own allocation limit.
    const PngHeader png = pngHeader(bytes);
    out.full = reader.size();
    if (bytesOf(out.full, std::max(4, bytesPerPixel(png))) > kMaxDecodedBytes)
        return false;
    out.target = shownSize(out.full, shown);
    out.read = out.full;
    out.readBytes = bytesOf(out.full, bytesPerPixel(png));
    if (out.full.isValid() && out.target != out.full) {
        const QByteArray format = reader.format();
        if (format == "png" && scalesWhileReading(png)) {
            out.read = out.target;
            out.readBytes = bytesOf(out.read);
            reader.setScaledSize(out.read);
        } else if (format == "jpeg") {
            out.read = jpegReadSize(out.full, out.target);
            out.readBytes = bytesOf(out.read);
            reader.setScaledSize(out.read);
            // Anything the decoder leaves over is scaled below; the reader's
            // own smooth scaling would go to Qt's pool.
            reader.setQuality(0);
        }
    }
    return true;
}

} // namespace

QImage decodeNow(const QByteArray& bytes, const Shown& shown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    Plan p;
    if (!plan(reader, bytes, shown, p))
        return {};
    QImage picture;
    if (!reader.read(&picture))
        return {};
    return shrink(picture, p.full.isValid() ? p.target : shownSize(picture.size(), shown));
}

qint64 decodingBytes(const QByteArray& bytes, const Shown& shown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    QImageReader reader(&buffer);
    Plan p;
    if (!plan(reader, bytes, shown, p))
        return 0;
    if (!p.full.isValid())
        return kMaxDecodedBytes;
    // The picture as read, the one kept, and the decoder's rows of the full
    // width.
    return p.readBytes + bytesOf(p.target) + qint64(p.full.width()) * 16;
}

} // namespace webpicture
