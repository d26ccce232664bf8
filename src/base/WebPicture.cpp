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
    return { QSize(pixels, pixels), false, kMaxAvatarDecodingBytes, kAvatarFormats };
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
// readers report the size a GIF's first frame claims, not what they
// allocate. The reader is then told which decoder to take, so the one that
// decodes is the one whose headers were read.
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
    // multi-scan JPEG's coefficients, a GIF frame's backing, the copy of a
    // file whose extras are dropped.
    qint64 besides = 0;
    // Whether the file holds parts that its decoder would read, unseen here,
    // without changing the picture: they are dropped before it decodes.
    bool hasExtras = false;
    // A PNG's rows as its decoder inflates them, filter bytes and all.
    qint64 pngRows = 0;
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

bool isChunk(const uchar* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Walks a PNG's chunks, each whole within the bytes there, to its end; with
// `clean`, writes the file again without its extras. libpng reads every
// chunk before and after the pixels, inflating compressed text and colour
// profiles whole, while Qt draws none of them: only the chunks it cannot do
// without and the transparency are kept. Their checksums are libpng's to
// check.
bool walkPng(const uchar* data, qint64 size, Anatomy& a, QByteArray* clean, bool* transparentShade = nullptr)
{
    qint64 keptFrom = 0;
    bool sawData = false;
    qint64 at = 8;
    for (;;) {
        if (at + 12 > size)
            return false;
        const quint32 length = big32(data + at);
        const uchar* type = data + at + 4;
        if (length > quint32(size - at - 12))
            return false;
        const qint64 next = at + 12 + qint64(length);
        if (isChunk(type, "IEND")) {
            if (clean)
                clean->append(reinterpret_cast<const char*>(data + keptFrom), next - keptFrom);
            break;
        }
        sawData = sawData || isChunk(type, "IDAT");
        if (isChunk(type, "tRNS")) {
            if (transparentShade)
                *transparentShade = true;
        } else if (!isChunk(type, "IHDR") && !isChunk(type, "PLTE") && !isChunk(type, "IDAT")) {
            // A chunk that a decoder must understand (its name's first letter
            // in capitals) and libpng does not: it would fail.
            if (!(type[0] & 0x20))
                return false;
            a.hasExtras = true;
            if (clean) {
                clean->append(reinterpret_cast<const char*>(data + keptFrom), at - keptFrom);
                keptFrom = next;
            }
        }
        at = next;
    }
    return sawData;
}

// How many bytes the rows of a PNG of `width` x `height` take inflated, at
// `bitsPerPixel`, with the filter byte of each row of each pass.
qint64 pngRowBytes(qint64 width, qint64 height, int bitsPerPixel, bool interlaced)
{
    auto rows
        = [bitsPerPixel](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
    if (!interlaced)
        return rows(width, height);
    // The seven passes of Adam7: first column and row, then steps.
    static const int passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
        { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    qint64 total = 0;
    for (const auto& p : passes)
        total += rows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    return total;
}

// Counts what a PNG's compressed rows inflate to without inflating them: the
// lengths of the literals and copies of its deflate stream, read across its
// data chunks. libpng inflates the whole stream, however far it runs past
// the rows, and a few bytes there can stand for a thousand times as many.
class InflatedLength {
public:
    enum class Result { Fits, TooLong, Broken };

    InflatedLength(const uchar* data, qint64 size, qint64 firstChunk)
        : m_data(data)
        , m_size(size)
        , m_chunk(firstChunk)
    {
    }

    // Whether the stream inflates to at most `limit` bytes.
    Result check(qint64 limit)
    {
        if (!enterChunk() || !need(16))
            return Result::Broken;
        const uint method = take(8);
        const uint flags = take(8);
        if ((method & 15) != 8 || (method * 256 + flags) % 31 != 0 || (flags & 0x20))
            return Result::Broken;
        qint64 total = 0;
        bool last = false;
        while (!last) {
            if (!need(3))
                return Result::Broken;
            last = take(1);
            const uint type = take(2);
            if (type == 0) {
                // Stored: the rest of this byte, then its length twice.
                take(m_count % 8);
                if (!need(32))
                    return Result::Broken;
                const uint length = take(16);
                if ((take(16) ^ 0xffff) != length)
                    return Result::Broken;
                total += length;
                if (total > limit)
                    return Result::TooLong;
                if (!skip(length))
                    return Result::Broken;
                continue;
            }
            if (type == 3 || (type == 2 && !readTables()) || (type == 1 && !fixedTables()))
                return Result::Broken;
            for (;;) {
                const int symbol = decode(m_lengths);
                if (symbol < 0)
                    return Result::Broken;
                if (symbol < 256) {
                    if (++total > limit)
                        return Result::TooLong;
                    continue;
                }
                if (symbol == 256)
                    break;
                static const quint16 base[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51,
                    59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
                static const quint8 extra[29]
                    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
                const int index = symbol - 257;
                if (index >= 29 || !need(extra[index]))
                    return Result::Broken;
                total += base[index] + take(extra[index]);
                const int distance = decode(m_distances);
                if (distance < 0 || distance >= 30 || !need(distance < 4 ? 0 : distance / 2 - 1))
                    return Result::Broken;
                take(distance < 4 ? 0 : distance / 2 - 1);
                if (total > limit)
                    return Result::TooLong;
            }
        }
        return Result::Fits;
    }

private:
    static constexpr int kFastBits = 9;

    // Canonical codes (RFC 1951): how many of each length and the symbols
    // in their order, and the codes of up to kFastBits bits looked up at
    // once as (symbol << 4) | length.
    struct Code {
        quint16 count[16] = {};
        quint16 symbol[320] = {};
        quint16 fast[1 << kFastBits] = {};
    };

    bool enterChunk()
    {
        // The chunk at m_chunk must be image data; its bytes run to its
        // checksum.
        if (m_chunk + 12 > m_size || !isChunk(m_data + m_chunk + 4, "IDAT"))
            return false;
        const qint64 length = big32(m_data + m_chunk);
        if (m_chunk + 12 + length > m_size)
            return false;
        m_at = m_chunk + 8;
        m_end = m_at + length;
        m_chunk = m_end + 4;
        return true;
    }

    // The next byte of the stream, from the next data chunk when this one
    // is spent; -1 at its end.
    int nextByte()
    {
        while (m_at >= m_end) {
            if (!enterChunk())
                return -1;
        }
        return m_data[m_at++];
    }

    bool need(int bits)
    {
        while (m_count < bits) {
            const int byte = nextByte();
            if (byte < 0)
                return false;
            m_bits |= quint64(byte) << m_count;
            m_count += 8;
        }
        return true;
    }

    uint take(int bits)
    {
        const uint value = uint(m_bits & ((quint64(1) << bits) - 1));
        m_bits >>= bits;
        m_count -= bits;
        return value;
    }

    bool skip(qint64 bytes)
    {
        // What the bit buffer holds is whole bytes once aligned.
        while (bytes > 0 && m_count >= 8) {
            take(8);
            --bytes;
        }
        while (bytes > 0) {
            if (m_at >= m_end && !enterChunk())
                return false;
            const qint64 step = std::min(bytes, m_end - m_at);
            m_at += step;
            bytes -= step;
        }
        return true;
    }

    static bool build(Code& code, const quint8* lengths, int n)
    {
        std::fill(std::begin(code.count), std::end(code.count), 0);
        std::fill(std::begin(code.fast), std::end(code.fast), 0);
        for (int i = 0; i < n; ++i)
            ++code.count[lengths[i]];
        code.count[0] = 0;
        int left = 1;
        for (int length = 1; length < 16; ++length) {
            left = left * 2 - code.count[length];
            if (left < 0)
                return false;
        }
        quint16 offsets[16] = {};
        quint16 next[16] = {};
        uint canonical = 0;
        for (int length = 1; length < 16; ++length) {
            offsets[length] = quint16(offsets[length - 1] + code.count[length - 1]);
            canonical = (canonical + code.count[length - 1]) << 1;
            next[length] = quint16(canonical);
        }
        for (int symbol = 0; symbol < n; ++symbol) {
            const int length = lengths[symbol];
            if (length == 0)
                continue;
            code.symbol[offsets[length]++] = quint16(symbol);
            const uint value = next[length]++;
            if (length > kFastBits)
                continue;
            uint reversed = 0;
            for (int b = 0; b < length; ++b)
                reversed |= ((value >> b) & 1) << (length - 1 - b);
            for (uint i = reversed; i < (1u << kFastBits); i += 1u << length)
                code.fast[i] = quint16(symbol << 4 | length);
        }
        return true;
    }

    int decode(const Code& code)
    {
        need(15);
        if (m_count > 0) {
            const quint16 entry = code.fast[m_bits & ((1u << kFastBits) - 1)];
            if (entry != 0) {
                if ((entry & 15) > m_count)
                    return -1;
                take(entry & 15);
                return entry >> 4;
            }
        }
        // A longer code, a bit at a time.
        int value = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length < 16; ++length) {
            if (m_count < 1)
                return -1;
            value |= int(take(1));
            const int count = code.count[length];
            if (value - count < first)
                return code.symbol[index + (value - first)];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return -1;
    }

    bool fixedTables()
    {
        quint8 lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 318, 5);
        return build(m_lengths, lengths, 288) && build(m_distances, lengths + 288, 30);
    }

    bool readTables()
    {
        if (!need(14))
            return false;
        const int literals = int(take(5)) + 257;
        const int distances = int(take(5)) + 1;
        const int codeLengths = int(take(4)) + 4;
        if (literals > 286 || distances > 30)
            return false;
        static const quint8 order[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
        quint8 lengths[320] = {};
        for (int i = 0; i < codeLengths; ++i) {
            if (!need(3))
                return false;
            lengths[order[i]] = quint8(take(3));
        }
        Code lengthCode;
        if (!build(lengthCode, lengths, 19))
            return false;
        std::fill(std::begin(lengths), std::end(lengths), 0);
        for (int i = 0; i < literals + distances;) {
            const int symbol = decode(lengthCode);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = quint8(symbol);
                continue;
            }
            int repeat = 0;
            quint8 value = 0;
            if (symbol == 16) {
                if (i == 0 || !need(2))
                    return false;
                value = lengths[i - 1];
                repeat = 3 + int(take(2));
            } else if (symbol == 17) {
                if (!need(3))
                    return false;
                repeat = 3 + int(take(3));
            } else {
                if (!need(7))
                    return false;
                repeat = 11 + int(take(7));
            }
            if (i + repeat > literals + distances)
                return false;
            while (repeat-- > 0)
                lengths[i++] = value;
        }
        return lengths[256] != 0 && build(m_lengths, lengths, literals)
            && build(m_distances, lengths + literals, distances);
    }

    const uchar* m_data;
    qint64 m_size;
    // The next chunk's start, and the current one's bytes.
    qint64 m_chunk;
    qint64 m_at = 0;
    qint64 m_end = 0;
    quint64 m_bits = 0;
    int m_count = 0;
    Code m_lengths;
    Code m_distances;
};

bool readPng(const uchar* data, qint64 size, Anatomy& a)
{
    // The signature, then the header chunk: width, height, bit depth, colour
    // type, compression, filter, interlace.
    if (size < 33 || big32(data + 8) != 13 || !isChunk(data + 12, "IHDR"))
        return false;
    const quint32 width = big32(data + 16);
    const quint32 height = big32(data + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    bool transparentShade = false;
    if (!walkPng(data, size, a, nullptr, &transparentShade))
        return false;
    const int depth = data[24];
    const int colourType = data[25];
    const bool interlaced = data[28] != 0;
    a.format = "png";
    a.full = QSize(int(width), int(height));
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    a.pngRows = pngRowBytes(width, height, channels * depth, interlaced);
    a.scalesWhileReading = !interlaced && depth == 8 && (colourType == 2 || colourType == 4 || colourType == 6);
    // What Qt 6's reader makes: a palette, or grey of 8 bits or less, in a
    // byte (with a transparent shade too); 16-bit grey in two; colour of 8
    // bits in four; colour of 16 bits, or 16-bit grey with alpha or a
    // transparent shade, in eight.
    if (colourType == 3 || (colourType == 0 && depth <= 8))
        a.bytesPerPixel = 1;
    else if (colourType == 0 && depth == 16 && !transparentShade)
        a.bytesPerPixel = 2;
    else
        a.bytesPerPixel = depth == 16 ? 8 : 4;
    if (a.hasExtras)
        a.besides += size;
    return true;
}

// Where the coded data of a JPEG's scan that starts at `at` ends: at the
// next marker. In it a 0xff byte is followed by a zero, a restart marker or
// more 0xff bytes.
qint64 endOfScan(const uchar* data, qint64 at, qint64 size)
{
    while (at < size) {
        const void* found = std::memchr(data + at, 0xff, size_t(size - at));
        if (!found)
            return size;
        at = static_cast<const uchar*>(found) - data;
        if (at + 1 >= size)
            return size;
        const uchar next = data[at + 1];
        if (next == 0xff)
            ++at;
        else if (next == 0x00 || (next >= 0xd0 && next <= 0xd7))
            at += 2;
        else
            return at;
    }
    return size;
}

// Markers that libjpeg or Qt's reader keep whole or read without changing
// the picture: comments, and application data other than JFIF's (APP0) and
// Adobe's (APP14), which say how the colours are coded. Qt keeps every
// comment, EXIF and colour profile segment as it reads the headers.
bool isJpegExtra(uchar marker)
{
    return marker == 0xfe || (marker >= 0xe1 && marker <= 0xef && marker != 0xee);
}

// Walks a JPEG's segments and scans to its end, counting the scans: libjpeg
// takes hundreds of thousands of empty ones, each a pass over the whole
// picture. With `clean`, writes the file again without its extras.
bool walkJpeg(const uchar* data, qint64 size, Anatomy& a, QByteArray* clean)
{
    struct Component {
        int h = 1;
        int v = 1;
    };
    QList<Component> components;
    bool progressive = false;
    int scans = 0;
    qint64 keptFrom = 0;
    qint64 at = 2;
    while (at + 2 <= size) {
        if (data[at] != 0xff)
            return false;
        const uchar marker = data[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // The end of the picture: its decoder reads no further.
        if (marker == 0xd9) {
            at += 2;
            break;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return false;
        const int length = big16(data + at + 2);
        const uchar* segment = data + at + 4;
        if (length < 2 || at + 2 + length > size)
            return false;
        const qint64 next = at + 2 + length;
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
            if (components.isEmpty() || length < 3 || ++scans > kMaxJpegScans)
                return false;
            // The first scan: libjpeg keeps every coefficient of the picture
            // when it does not bring all components at once.
            const bool multiScan = progressive || segment[0] < components.size();
            if (scans == 1 && multiScan) {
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
            at = endOfScan(data, next, size);
            continue;
        } else if (isJpegExtra(marker)) {
            a.hasExtras = true;
            if (clean) {
                clean->append(reinterpret_cast<const char*>(data + keptFrom), at - keptFrom);
                keptFrom = next;
            }
        }
        at = next;
    }
    if (clean)
        clean->append(reinterpret_cast<const char*>(data + keptFrom), std::min(at, size) - keptFrom);
    return scans > 0;
}

bool readJpeg(const uchar* data, qint64 size, Anatomy& a)
{
    if (!walkJpeg(data, size, a, nullptr))
        return false;
    a.format = "jpeg";
    a.scalesWhileReading = true;
    if (a.hasExtras)
        a.besides += size;
    return true;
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

// A Windows bitmap, in the core header's 16-bit sizes or the later headers'
// 32-bit ones (a negative height runs top down). Qt makes it whole, in at
// most four bytes a pixel; packed runs are read in one pass.
bool readBmp(const uchar* data, qint64 size, Anatomy& a)
{
    if (size < 26)
        return false;
    const quint32 header = little32(data + 14);
    qint64 width = 0;
    qint64 height = 0;
    if (header == 12) {
        width = little16(data + 18);
        height = little16(data + 20);
    } else if (header >= 40 && size >= 14 + 40) {
        width = qint32(little32(data + 18));
        height = std::abs(qint64(qint32(little32(data + 22))));
    } else {
        return false;
    }
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return false;
    a.format = "bmp";
    a.full = QSize(int(width), int(height));
    a.bytesPerPixel = 4;
    return true;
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
    // The format by the first bytes, among those the use takes.
    bool known = false;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        known = (shown.formats & Png) && readPng(data, size, a);
    else if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        known = (shown.formats & Jpeg) && readJpeg(data, size, a);
    else if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        known = (shown.formats & Gif) && readGif(data, size, a);
    else if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        known = (shown.formats & Bmp) && readBmp(data, size, a);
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
    // What the decoder would read unseen is dropped first.
    QByteArray clean;
    if (p.anatomy.hasExtras) {
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        Anatomy again;
        clean.reserve(bytes.size());
        const bool whole = p.anatomy.format == "png" ? walkPng(data, bytes.size(), again, &clean)
                                                     : walkJpeg(data, bytes.size(), again, &clean);
        if (!whole)
            return {};
    }
    const QByteArray& input = p.anatomy.hasExtras ? clean : bytes;
    // A PNG's rows must be all its compressed stream holds, give or take a
    // little: the rest would be inflated, unseen, after the picture.
    if (p.anatomy.format == "png") {
        const auto* data = reinterpret_cast<const uchar*>(input.constData());
        qint64 at = 8;
        while (at + 12 <= input.size() && !isChunk(data + at + 4, "IDAT"))
            at += 12 + qint64(big32(data + at));
        const qint64 rows = p.anatomy.pngRows;
        if (InflatedLength(data, input.size(), at).check(rows + rows / 64 + 1024) != InflatedLength::Result::Fits)
            return {};
    }
    QBuffer buffer;
    buffer.setData(input);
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
