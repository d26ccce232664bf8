// Reading and writing whole files of the game client's folder (the realm
// lists, WTF/Config.wtf, the add-on files and the add-on lists), so that a
// failed write never leaves a player's file cut short.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ClientFileWriter {
public:
    // Points where tests make file operations fail: CI runs as root, which
    // ignores file permissions.
    enum class Op {
        Open, // the file itself cannot be opened (locked, read-only)
        Write, // the write comes out short
        Commit, // the finished file cannot replace the old one
        Stage, // no new file can be made beside it (a read-only folder)
        Read, // an existing file cannot be read
    };
    using FaultHook = std::function<bool(const QString& path, Op op)>;

    // Writes the file whole through a temporary file that replaces it, so a
    // failure leaves the old one. Only where no temporary file can be made
    // beside an existing file is that file written in place.
    static bool writeWhole(const QString& path, const QByteArray& bytes);
    // The file's content; empty when it does not exist. False when it exists
    // but cannot be read whole.
    static bool readIfPresent(const QString& path, QByteArray* content);

    // Dev builds only; the hook answers true to make the operation fail.
    static bool setFaultHookForTest(FaultHook hook);

private:
    static bool fault(const QString& path, Op op);
    static bool writeInPlace(const QString& path, const QByteArray& bytes);
};
