// Pictures for the tests of web pictures and avatars, made cheaply however
// many pixels they name, as a hostile one takes little to send: PNGs of any
// size, depth and interlacing made row by row (one that names 5792 by 5792
// pixels, just under Qt's own decode limit, takes a moment and little memory
// to make), and GIFs, icons and JPEGs put together by hand, one flat colour,
// whose headers make their decoders allocate what a real file of that size
// would.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace testpictures {

// A zlib stream written piece by piece.
class Deflater {
public:
    explicit Deflater(int level) { deflateInit(&m_z, level); }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void feed(const char* in, qint64 size, int flush)
    {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        m_z.avail_in = uInt(size);
        do {
            m_z.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
            m_z.avail_out = uInt(m_buffer.size());
            deflate(&m_z, flush);
            m_out.append(m_buffer.constData(), m_buffer.size() - qsizetype(m_z.avail_out));
        } while (m_z.avail_out == 0);
    }
    // The whole stream, ended.
    QByteArray finish()
    {
        feed(nullptr, 0, Z_FINISH);
        return m_out;
    }

private:
    z_stream m_z {};
    QByteArray m_buffer = QByteArray(1 << 16, '\0');
    QByteArray m_out;
};

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += QByteArray(type, 4) + data;
    const quint32 crc
        = quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4)));
    QByteArray tail(4, '\0');
    qToBigEndian<quint32>(crc, tail.data());
    return chunk + tail;
}

// A PNG of `width` x `height` in one colour (RGB, or RGBA with `alpha`; a
// palette of that one colour with `palette`; with `grey` its red as grey),
// 8 or 16 bits a channel, optionally interlaced. Every row is the same, so
// the deflate stream stays small.
inline QByteArray png(int width, int height, quint32 rgba = 0xff406080u, bool alpha = false, bool interlaced = false,
    bool palette = false, int depth = 8, bool grey = false)
{
    const int channels = palette ? 1 : grey ? (alpha ? 2 : 1) : alpha ? 4 : 3;
    const int sampleBytes = depth == 16 && !palette ? 2 : 1;
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = char(sampleBytes * 8);
    header[9] = char(palette ? 3 : grey ? (alpha ? 4 : 0) : alpha ? 6 : 2);
    header[12] = char(interlaced ? 1 : 0);
    const char colour[4] = { char(rgba >> 16), char(rgba >> 8), char(rgba), char(rgba >> 24) };
    const char greyPixel[2] = { colour[0], colour[3] };
    const char* pixel = grey ? greyPixel : colour;

    Deflater deflater(1);
    auto rows = [&](int w, int h) {
        if (w <= 0 || h <= 0)
            return;
        const int pixelBytes = channels * sampleBytes;
        QByteArray row(1 + qsizetype(w) * pixelBytes, '\0');
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                for (int b = 0; b < sampleBytes; ++b)
                    row[1 + qsizetype(x) * pixelBytes + c * sampleBytes + b] = palette ? '\0' : pixel[c];
            }
        }
        for (int y = 0; y < h; ++y)
            deflater.feed(row.constData(), row.size(), Z_NO_FLUSH);
    };
    if (!interlaced) {
        rows(width, height);
    } else {
        // The seven passes of Adam7: first column and row, then steps.
        const int pass[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
            { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
        for (const auto& p : pass)
            rows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    }
    const QByteArray deflated = deflater.finish();

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    if (palette) {
        png += pngChunk("PLTE", QByteArray(colour, 3));
        if (alpha)
            png += pngChunk("tRNS", QByteArray(colour + 3, 1));
    }
    png += pngChunk("IDAT", deflated);
    png += pngChunk("IEND", QByteArray());
    return png;
}

// A PNG of `width` x `height` whose compressed rows run on for `extra` more
// bytes of zeros, a thousand of them in about one byte of the file.
inline QByteArray pngRunningOn(int width, int height, qint64 extra)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = char(8);
    header[9] = char(2);
    Deflater deflater(9);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 left = qint64(height) * (1 + 3 * qint64(width)) + extra; left > 0; left -= zeros.size())
        deflater.feed(zeros.constData(), std::min<qint64>(left, zeros.size()), Z_NO_FLUSH);
    const QByteArray deflated = deflater.finish();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    return png + pngChunk("IHDR", header) + pngChunk("IDAT", deflated) + pngChunk("IEND", QByteArray());
}

// `png` with `chunks` after its header, where text, profiles and private
// chunks stand.
inline QByteArray withChunks(const QByteArray& png, const QList<QByteArray>& chunks)
{
    QByteArray out = png.left(33);
    for (const QByteArray& chunk : chunks)
        out += chunk;
    return out + png.mid(33);
}

namespace detail {

inline void putLittle16(QByteArray& out, int value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

inline void putBig16(QByteArray& out, int value)
{
    out += char((value >> 8) & 0xff);
    out += char(value & 0xff);
}

inline QByteArray jpegSegment(uchar marker, const QByteArray& data)
{
    QByteArray out;
    out += char(0xff);
    out += char(marker);
    putBig16(out, int(data.size()) + 2);
    return out + data;
}

} // namespace detail

// A GIF whose logical screen is `width` x `height` and whose one frame is a
// single pixel in its corner: its decoder makes the whole screen.
inline QByteArray gifScreen(int width, int height)
{
    using detail::putLittle16;
    QByteArray gif("GIF89a");
    putLittle16(gif, width);
    putLittle16(gif, height);
    // A global table of two colours, background 0, no aspect ratio.
    gif += char(0x80);
    gif += char(0);
    gif += char(0);
    gif += QByteArray("\x40\x60\x80\x00\x00\x00", 6);
    // The frame: one pixel at 0,0, no table of its own.
    gif += char(0x2c);
    putLittle16(gif, 0);
    putLittle16(gif, 0);
    putLittle16(gif, 1);
    putLittle16(gif, 1);
    gif += char(0);
    // LZW with 2-bit codes: clear (4), colour 0, end (5), in 3-bit codes.
    gif += char(2);
    gif += char(2);
    gif += char(0x44);
    gif += char(0x01);
    gif += char(0);
    gif += char(0x3b);
    return gif;
}

// An icon (or with `cursor` a cursor) whose one directory entry says
// `entrySide` pixels square (256 written as 0) and holds `image`, a PNG or a
// bitmap's header and pixels.
inline QByteArray icon(const QByteArray& image, int entrySide = 256, bool cursor = false)
{
    using detail::putLittle16;
    QByteArray ico;
    putLittle16(ico, 0);
    putLittle16(ico, cursor ? 2 : 1);
    putLittle16(ico, 1);
    ico += char(entrySide >= 256 ? 0 : entrySide);
    ico += char(entrySide >= 256 ? 0 : entrySide);
    ico += char(0);
    ico += char(0);
    putLittle16(ico, cursor ? 0 : 1);
    putLittle16(ico, cursor ? 0 : 32);
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(image.size()), size.data());
    QByteArray offset(4, '\0');
    qToLittleEndian<quint32>(quint32(6 + 16), offset.data());
    return ico + size + offset + image;
}

// A JPEG of `width` x `height` in flat grey, with three components (luma at
// `lumaSampling` times the chroma's resolution each way: 1 is 4:4:4, 2 is
// 4:2:0) or one. Progressive, it holds only its first scan, the DC
// coefficients, which is still a whole picture; sequential, its components
// come in one scan, or with `scanEach` in a scan each. Every coefficient is
// zero, coded in one bit, so the file stays small.
inline QByteArray jpeg(
    int width, int height, bool progressive, int lumaSampling = 1, bool scanEach = false, int components = 3)
{
    using detail::jpegSegment;
    using detail::putBig16;
    const int hMax = components == 3 ? lumaSampling : 1;
    QByteArray jpeg("\xff\xd8", 2);
    jpeg += jpegSegment(0xdb, char(0) + QByteArray(64, char(1)));
    QByteArray frame;
    frame += char(8);
    putBig16(frame, height);
    putBig16(frame, width);
    frame += char(components);
    for (int c = 0; c < components; ++c) {
        frame += char(c + 1);
        frame += char(c == 0 ? (hMax << 4 | hMax) : 0x11);
        frame += char(0);
    }
    jpeg += jpegSegment(progressive ? 0xc2 : 0xc0, frame);
    // One code of one bit in each table: DC difference 0, AC end of block.
    QByteArray tables;
    for (const char kind : { char(0x00), char(0x10) }) {
        tables += kind;
        tables += char(1);
        tables += QByteArray(15, '\0');
        tables += char(0);
    }
    jpeg += jpegSegment(0xc4, tables);

    const int bitsPerBlock = progressive ? 1 : 2;
    auto blocks = [](int pixels, int factor, int max) { return ((pixels * factor + max - 1) / max + 7) / 8; };
    auto scan = [&](const QList<int>& which, qint64 bits) {
        QByteArray header;
        header += char(which.size());
        for (const int c : which) {
            header += char(c + 1);
            header += char(0);
        }
        header += char(0);
        header += char(progressive ? 0 : 63);
        header += char(0);
        jpeg += jpegSegment(0xda, header);
        // Zero bits, the last byte padded with ones.
        jpeg += QByteArray(bits / 8, '\0');
        if (bits % 8)
            jpeg += char(0xff >> (bits % 8));
    };
    if (components == 1 || (scanEach && !progressive)) {
        for (int c = 0; c < components; ++c) {
            const int factor = c == 0 ? hMax : 1;
            scan({ c }, qint64(blocks(width, factor, hMax)) * blocks(height, factor, hMax) * bitsPerBlock);
        }
    } else {
        const qint64 mcus = qint64((width + 8 * hMax - 1) / (8 * hMax)) * ((height + 8 * hMax - 1) / (8 * hMax));
        scan({ 0, 1, 2 }, mcus * (hMax * hMax + 2) * bitsPerBlock);
    }
    jpeg += QByteArray("\xff\xd9", 2);
    return jpeg;
}

// An 8-bit bitmap of `width` x `height` in one colour of its palette, its
// rows packed in runs (RLE8), so that one of millions of pixels stays small.
inline QByteArray bmp(int width, int height)
{
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 255) {
            rows += char(std::min(255, width - x));
            rows += char(0);
        }
        rows += QByteArray("\x00\x00", 2);
    }
    rows += QByteArray("\x00\x01", 2);
    auto little32 = [](qint64 value) {
        QByteArray out(4, '\0');
        qToLittleEndian<quint32>(quint32(value), out.data());
        return out;
    };
    const int headers = 14 + 40 + 4;
    QByteArray info = little32(40) + little32(width) + little32(height);
    info += QByteArray("\x01\x00\x08\x00", 4) + little32(1) + little32(rows.size());
    info += little32(2835) + little32(2835) + little32(1) + little32(1);
    return "BM" + little32(headers + rows.size()) + little32(0) + little32(headers) + info
        + QByteArray("\x80\x60\x40\x00", 4) + rows;
}

// `jpeg`, progressive, with `count` more scans of its first component's AC
// coefficients that bring nothing: libjpeg takes each, with a warning, as a
// pass over every block of the picture.
inline QByteArray withEmptyScans(const QByteArray& jpeg, int count)
{
    const QByteArray scan("\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00", 10);
    QByteArray scans;
    scans.reserve(qsizetype(count) * scan.size());
    for (int i = 0; i < count; ++i)
        scans += scan;
    return jpeg.left(jpeg.size() - 2) + scans + jpeg.right(2);
}

// `jpeg` with `count` segments of `marker` holding `data` after its start,
// where EXIF data, colour profiles and comments stand.
inline QByteArray withSegments(const QByteArray& jpeg, uchar marker, int count, const QByteArray& data)
{
    const QByteArray segment = detail::jpegSegment(marker, data);
    QByteArray out = jpeg.left(2);
    out.reserve(jpeg.size() + qsizetype(count) * segment.size());
    for (int i = 0; i < count; ++i)
        out += segment;
    return out + jpeg.mid(2);
}

} // namespace testpictures
