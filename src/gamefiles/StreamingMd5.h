// MD5 of content read in fixed-size chunks, so memory stays flat whatever
// the size of the file: the file synchroniser's checks and the cheat
// scanner's both hash this way.
#pragma once

#include <QString>

class QIODevice;

class StreamingMd5 {
public:
    // Lower-case hexadecimal MD5 of everything still to be read on `device`,
    // read `chunkSize` bytes at a time; empty when a read fails.
    static QString hexOf(QIODevice& device, qint64 chunkSize);
    // The same for the file at `path`; empty when it does not open.
    static QString hexOfFile(const QString& path, qint64 chunkSize);
};
