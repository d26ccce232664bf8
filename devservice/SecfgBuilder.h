#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Produces kestal.secfg files: "KSSC", version 1 and the entry count (both
// 16-bit little-endian), each entry as a one-byte name length, the scrambled
// name, a 16-bit little-endian value length and the scrambled value, then
// the first 16 bytes of the SHA-256 of everything before them. Scrambling
// XORs byte i of each name and each value with byte (i mod 32) of the table.
class SecfgBuilder {
public:
    // Empty when an entry breaks the format's limits (1-16 entries, names of
    // 1-32 bytes, values of 1-512 bytes) or the table is not 32 bytes.
    static QByteArray build(const QList<QPair<QString, QString>>& entries, const QByteArray& secFileKey);
    static QByteArray scramble(const QByteArray& field, const QByteArray& secFileKey);
};
