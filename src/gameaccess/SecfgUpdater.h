// Start-up's refresh of kestal.secfg from the game site: a new file is stored
// as received, once the reader accepts it, and read at the next start.
#pragma once

#include <QByteArray>
#include <QString>

class QObject;

class SecfgUpdater {
public:
    enum class Outcome {
        Ignored, // no usable answer
        Mismatch, // data does not hash to version
        Unreadable, // the secure-configuration reader refuses the new file
        AlreadyCurrent, // the file on disk is that version
        Written,
        WriteFailed,
    };

    // Signed GET "/api/secfg"; the reply is handled on `context`'s thread
    // and written next to the program.
    static void request(QObject* context);

    static Outcome handleReply(bool ok, int status, const QByteArray& body, const QString& targetPath);
};
