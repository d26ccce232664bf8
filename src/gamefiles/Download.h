// One GET of the launcher's downloads from the file server, a CDN or a host
// named in a manifest: the file key only where it belongs, redirects followed
// by hand and judged one hop at a time, the body streamed into a sink at most
// 1 MiB per event with a size cap, idle and overall time limits, and a Range
// to resume a file. It is meant to be the launcher's one way of fetching from
// these servers (game files and manifests, client volumes, setup programs,
// add-ons, fonts), so the rules above hold for every caller. A file is
// written on a thread of its own, so a disk that is slow to take the bytes
// never holds up the thread the download runs on.
//
// A download into a file runs whole on the shared download thread, with a
// network manager of its own there: Qt hands a reply what the socket holds
// in one piece when the server closes the connection, megabytes past the
// reply's buffer cap, and the thread that owns the reply takes all of it in
// one event. The caller's thread only sees the answer, the progress and the
// end; the object it holds mirrors the one on the download thread.
//
// Use: make one per download, call start() or startToFile() once, and read
// the outcome when finished() arrives; then deleteLater() it.
#pragma once

#include "platform/HeapTrim.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QTimer;

class Download : public QObject {
    Q_OBJECT

public:
    // What a redirect may do. The file key goes to the file server's host
    // alone, so a hop to another host never inherits it.
    enum class RedirectDecision { Follow, ReissueWithoutKey, Refuse };

    enum class Failure {
        None, // the last hop answered; see httpStatus() for what
        Network, // a transfer error; see networkError()
        IdleTimeout, // no body byte for idleTimeoutMs
        OverallTimeout, // the whole download, redirects included, took overallTimeoutMs
        TooLarge, // the body grew past maxBytes
        RedirectRefused, // a hop the judgement refused; see refusedRedirect()
        TooManyRedirects, // more than kMaxRedirects hops
        BadRange, // a 206 answer for bytes other than those asked for
        SinkFailed, // the sink took fewer bytes than it was given
        FileNotOpened, // startToFile() could not open the file; nothing was sent
        Aborted, // abort() was called
    };

    struct Request {
        QUrl url;
        // Send X-Wow-Key when the address is on the file server's host, and
        // on the hops after it while the chain stays on that host: once a
        // hop has left it, the next Location is a third party's, and the key
        // never comes back to that chain.
        bool withFileKey = false;
        // A file body of more bytes than this fails, at once when the answer
        // announces more; -1: no cap. Bodies that are not the file (an error
        // page, a redirect's) fail past kMaxDroppedBody.
        qint64 maxBytes = -1;
        // Milliseconds without a body byte before it fails; 0: no limit.
        int idleTimeoutMs = 0;
        // Milliseconds for the whole download with its redirects; 0: no limit.
        int overallTimeoutMs = 0;
        // Ask for "bytes=resumeFrom-". With startToFile() the file is appended
        // to, a 200 answer starts it over and a 206 for other bytes fails as
        // BadRange; with a sink both answers go to the sink, and the caller
        // judges them on responded().
        qint64 resumeFrom = 0;
        // Further request headers, sent on every hop.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Hash the body bytes as they are written, off the caller's thread
        // for a file; digest() gives the result.
        std::optional<QCryptographicHash::Algorithm> digest;
    };

    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kReadSlice = 1 << 20;
    static constexpr qint64 kMaxDroppedBody = 1 << 20;
    // Bytes handed to the file writer and not yet written, past which
    // reading waits for the disk.
    static constexpr qint64 kMaxUnwritten = 8 << 20;

    explicit Download(QNetworkAccessManager* network, QObject* parent = nullptr);
    ~Download() override;

    // Streams the body of a 200 answer into `sink`, which is open for writing
    // and stays the caller's. Bodies of other answers are read and dropped.
    void start(const Request& request, QIODevice* sink);
    // Streams into the file at `path`, truncated first (appended to with
    // resumeFrom). The transfer runs on the download thread (the manager
    // given to the constructor is not used); the file is opened, and
    // written, on a thread of its own;
    // when it does not open, nothing is sent and the download ends as
    // FileNotOpened. When finished() comes, the file is closed, so the
    // caller may remove it (only abort() does not wait for that): after an
    // answer every byte is in it, after a failure bytes not yet written are
    // dropped.
    void startToFile(const Request& request, const QString& path);
    // Ends the download as Aborted; finished() is emitted before it returns.
    void abort();

    bool isRunning() const { return m_running; }
    Failure failure() const { return m_failure; }
    // The transfer error of the last hop; OperationCanceledError after a
    // time limit, the size cap or abort().
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // HTTP status of the last hop's answer; 0 without one.
    int httpStatus() const { return m_status; }
    // A header of the last hop's answer (from responded() on); empty when absent.
    QByteArray responseHeader(const QByteArray& name) const;
    // The body size the answer being received announces; -1 when it names
    // none or is not the file.
    qint64 announcedBytes() const;
    // Body bytes given to the sink.
    qint64 bytesWritten() const { return m_written; }
    // The address of the last request sent.
    QUrl url() const { return m_url; }
    int redirects() const { return m_hops; }
    QUrl refusedRedirect() const { return m_refused; }
    // True when the last answer was a 200, or a 206 to a resume.
    bool succeeded() const;
    // With Request::digest, once finished(): the hash of the bytes given to
    // the sink or file (after a 206, of the appended part only).
    QByteArray digest() const { return m_digest; }

    // The judgement of one hop from `from` to `to`: the same origin keeps
    // what the request carries; another host must pass the download-URL
    // policy and then loses the key.
    static RedirectDecision judgeRedirect(const QUrl& from, const QUrl& to, bool carriesKey);
    // Whether two addresses name one host (decoded, in any case): the file
    // key goes to the file server's host alone.
    static bool sameHost(const QUrl& a, const QUrl& b);

signals:
    // Once the last hop's status and headers are known, before any body
    // byte reaches the sink or file; a receiver may abort() here. For a
    // file, only a receiver connected before the start holds the body back.
    void responded();
    // After each slice given to the sink, with the total so far.
    void received(qint64 bytesWritten);
    // Exactly once per start. Delete the object with deleteLater() only.
    void finished();

private:
    // A file written on the writer thread; shared with its queued jobs.
    struct FileSink;
    // What the download thread's copy reports to the caller's.
    struct State;

    void reset(const Request& request);
    void begin(const Request& request, const QUrl& fileServer, const QString& fileKey);
    void runToFile(const Request& request, const QString& path);
    void mirror(const QString& path);
    State state() const;
    void adopt(const State& state);
    void proceed();
    bool refuseOverAnnounced();
    void send(const QUrl& url, bool carriesKey);
    void toSink(const QByteArray& data);
    void complete();
    void onReadyRead();
    void drain();
    void onReplyFinished();
    void conclude();
    void fail(Failure failure);
    bool writable() const;
    void endReply();

    QNetworkAccessManager* m_network;
    // The copy on the download thread, ours to end (mirror side only).
    Download* m_engine = nullptr;
    // Lives on this thread; the copy's reports are dropped once it changes.
    std::shared_ptr<QObject> m_relay;
    // The file server's address and the key for it, taken once on the
    // caller's thread, where they are kept.
    QUrl m_fileServer;
    QString m_fileKey;
    // The copy waits after the answer until the caller has seen responded().
    bool m_holdAfterAnswer = false;
    bool m_held = false;
    bool m_mirrored = false;
    qint64 m_announced = -1;
    QTimer* m_idleTimer;
    QTimer* m_overallTimer;
    Request m_request;
    QSslConfiguration m_tls;
    QPointer<QIODevice> m_sink;
    std::shared_ptr<FileSink> m_file;
    // The network manager owns its replies and may be destroyed first (it is
    // often a sibling of this object under one parent).
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    QUrl m_refused;
    bool m_carriesKey = false;
    bool m_running = false;
    // Held while running: the heap keeps a download's buffers between reads.
    std::optional<kestal::platform::BulkTransferHeap> m_bulkHeap;
    bool m_replyFinished = false;
    bool m_drainQueued = false;
    Failure m_failure = Failure::None;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_responseHeaders;
    std::unique_ptr<QCryptographicHash> m_hash;
    QByteArray m_digest;
    qint64 m_hopBytes = 0;
    qint64 m_written = 0;
    int m_hops = 0;
};
