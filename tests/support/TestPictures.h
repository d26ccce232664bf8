// Pictures for the tests of web pictures and avatars: PNGs of any size made
// row by row, so one that names 5792 by 5792 pixels (just under the decode
// limit) takes a moment and little memory to make, as a hostile one takes
// little to send.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

namespace testpictures {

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

// An 8-bit PNG of `width` x `height` in one colour (RGB, or RGBA with
// `alpha`; a palette of that one colour with `palette`), optionally
// interlaced. Every row is the same, so the deflate stream stays small.
inline QByteArray png(int width, int height, quint32 rgba = 0xff406080u, bool alpha = false, bool interlaced = false,
    bool palette = false)
{
    const int channels = palette ? 1 : alpha ? 4 : 3;
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;
    header[9] = char(palette ? 3 : alpha ? 6 : 2);
    header[12] = char(interlaced ? 1 : 0);
    const char pixel[4] = { char(rgba >> 16), char(rgba >> 8), char(rgba), char(rgba >> 24) };

    z_stream z {};
    deflateInit(&z, 1);
    QByteArray deflated;
    QByteArray out(1 << 16, '\0');
    auto feed = [&](const QByteArray& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            deflated.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    };
    auto rows = [&](int w, int h) {
        if (w <= 0 || h <= 0)
            return;
        QByteArray row(1 + qsizetype(w) * channels, '\0');
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c)
                row[1 + qsizetype(x) * channels + c] = palette ? '\0' : pixel[c];
        }
        for (int y = 0; y < h; ++y)
            feed(row, Z_NO_FLUSH);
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
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&z);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    if (palette) {
        png += pngChunk("PLTE", QByteArray(pixel, 3));
        if (alpha)
            png += pngChunk("tRNS", QByteArray(pixel + 3, 1));
    }
    png += pngChunk("IDAT", deflated);
    png += pngChunk("IEND", QByteArray());
    return png;
}

} // namespace testpictures
