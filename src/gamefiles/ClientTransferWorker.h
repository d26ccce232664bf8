// The client download's transfer of one volume at a time: the request, the
// body appended to the volume's partial file and added to its running MD5 as
// it arrives. It lives on a thread of its own, so the bytes and their hash
// never pass the dialog's event loop, which only hears how far the transfer
// is and how it ended.
// The dialog decides everything; each report names the transfer it belongs
// to, so that the dialog can drop those of a transfer it let go.
#pragma once

#include "gamefiles/Download.h"

#include <QCryptographicHash>
#include <QObject>

#include <atomic>
#include <memory>

class QFile;
class QNetworkAccessManager;

class ClientTransferWorker : public QObject {
    Q_OBJECT

public:
    // How the answer to a volume request is taken, before any of its body is
    // written: only an accepted answer reaches the file.
    enum class Answer {
        Accepted,
        ServerError, // neither 200 nor 206
        Misplaced, // a 206 for another start
        Incomplete, // a 206 without a usable range whose length is not the rest
        Unexpected, // a 200 to a resume, not of the volume's length
        StartOver, // a 200 to a resume with the whole volume
    };
    static Answer judge(
        int status, qint64 offset, qint64 volumeSize, const QByteArray& contentRange, const QByteArray& contentLength);

    // What the dialog and the worker share while one transfer runs.
    struct Shared {
        // Bytes written and hashed that the dialog has not taken yet.
        std::atomic<qint64> unreported { 0 };
        // A report of new bytes is on its way to the dialog.
        std::atomic_bool reportQueued { false };
        // The dialog let the transfer go: nothing more is written.
        std::atomic_bool cancelled { false };
    };

    // How a transfer ended. `md5` is the running hash handed to start(),
    // with every byte written added.
    struct Outcome {
        Answer answer = Answer::Accepted;
        int status = 0;
        Download::Failure failure = Download::Failure::None;
        qint64 written = 0;
        std::shared_ptr<QCryptographicHash> md5;
    };

    explicit ClientTransferWorker(QObject* parent = nullptr);
    ~ClientTransferWorker() override;

    // Everything below runs on the worker's thread (the dialog invokes it there).

    // Starts transfer `ticket` of a volume of `volumeSize` bytes from
    // `request.resumeFrom` on. `file` is the partial file, open for
    // appending and moved to this thread; the worker owns it from now on and
    // closes it before it reports the end. `md5` is the dialog's running
    // hash, the worker's until it comes back in the outcome.
    void start(int ticket, const Download::Request& request, qint64 volumeSize, QFile* file,
        const std::shared_ptr<QCryptographicHash>& md5, const std::shared_ptr<Shared>& shared);
    // Ends the running transfer, if any, and closes its file; its end is
    // still reported, under its ticket.
    void abort();

signals:
    // More bytes of the transfer are written (Shared::unreported).
    void received(int ticket);
    // The transfer has ended and its file is closed.
    void ended(int ticket, const ClientTransferWorker::Outcome& outcome);

private:
    qint64 append(const char* data, qint64 size);
    void end(Download* download);

    QNetworkAccessManager* m_network = nullptr;
    Download* m_download = nullptr;
    int m_ticket = 0;
    Answer m_answer = Answer::Accepted;
    std::unique_ptr<QFile> m_file;
    std::shared_ptr<QCryptographicHash> m_md5;
    std::shared_ptr<Shared> m_shared;
    qint64 m_written = 0;
};

Q_DECLARE_METATYPE(ClientTransferWorker::Outcome)
