#include "gamefiles/Download.h"

#include "base/Deployment.h"
#include "base/HandOver.h"
#include "base/HostName.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "hub/UpdateChecker.h"

#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>

namespace {

constexpr int kWaitForDiskMs = 5;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A thread that runs until the process ends, and an object living on it to
// post work to.
QObject* startThread(const QString& name)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    thread->start();
    auto* object = new QObject;
    object->moveToThread(thread);
    return object;
}

// The one thread that writes every download's file, in the order given.
QObject* writer()
{
    static QObject* context = startThread(QStringLiteral("download-writer"));
    return context;
}

// The one thread that runs every download into a file, and the network
// manager they share there.
QObject* transfers()
{
    static QObject* context = startThread(QStringLiteral("download-transfer"));
    return context;
}

// An object of the calling thread for other threads to answer through,
// alive as long as one of their answers may still come; whichever thread
// lets go of it last, it is deleted on its own.
std::shared_ptr<QObject> makeRelay()
{
    return std::shared_ptr<QObject>(new QObject, [](QObject* o) { o->deleteLater(); });
}

// Only ever called on the transfer thread.
QNetworkAccessManager* transferNetwork()
{
    static QNetworkAccessManager* network = new QNetworkAccessManager(transfers());
    return network;
}

} // namespace

struct Download::State {
    Failure failure = Failure::None;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 announced = -1;
    qint64 written = 0;
    QUrl url;
    QUrl refused;
    int hops = 0;
    QByteArray digest;
};

struct Download::FileSink {
    QFile file;
    // Only ever touched by the writer's jobs.
    std::unique_ptr<QCryptographicHash> hash;
    QByteArray digest;
    std::atomic<qint64> unwritten { 0 };
    std::atomic_bool failed { false };
    std::atomic_bool dropped { false }; // a failure: what is still queued is not wanted

    // Runs `job` on the writer thread after everything queued before it.
    template <typename Job> static void queue(const std::shared_ptr<FileSink>& sink, Job job)
    {
        handover::post(writer(), [sink, job] { job(*sink); });
    }
};

Download::Download(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_idleTimer(new QTimer(this))
    , m_overallTimer(new QTimer(this))
{
    m_idleTimer->setSingleShot(true);
    m_overallTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { fail(Failure::IdleTimeout); });
    connect(m_overallTimer, &QTimer::timeout, this, [this] { fail(Failure::OverallTimeout); });
}

Download::~Download()
{
    endReply();
    if (m_file && m_running) {
        m_file->dropped = true;
        FileSink::queue(m_file, [](FileSink& sink) { sink.file.close(); });
    }
}

bool Download::sameHost(const QUrl& a, const QUrl& b)
{
    return normalHost(a.host(QUrl::FullyDecoded)) == normalHost(b.host(QUrl::FullyDecoded));
}

Download::RedirectDecision Download::judgeRedirect(const QUrl& from, const QUrl& to, bool carriesKey)
{
    // A hop inside the same origin changes nothing about who sees the key.
    if (from.scheme() == to.scheme() && sameHost(from, to) && from.port() == to.port())
        return RedirectDecision::Follow;
    if (!UpdateChecker::isAllowedDownloadUrl(to.toString(QUrl::FullyEncoded)))
        return RedirectDecision::Refuse;
    return carriesKey ? RedirectDecision::ReissueWithoutKey : RedirectDecision::Follow;
}

void Download::start(const Request& request, QIODevice* sink)
{
    begin(request, QUrl(Deployment::current().fileServerUrl), request.withFileKey ? vtq::sec::fileKey() : QString());
    m_sink = sink;
    // A file is hashed by its writer; a sink here, as its bytes pass.
    if (request.digest)
        m_hash = std::make_unique<QCryptographicHash>(*request.digest);
    send(request.url, request.withFileKey && sameHost(request.url, m_fileServer));
}

void Download::startToFile(const Request& request, const QString& path)
{
    reset(request);
    m_mirrored = true;
    m_announced = -1;
    m_fileServer = QUrl(Deployment::current().fileServerUrl);
    m_fileKey = request.withFileKey ? vtq::sec::fileKey() : QString();
    mirror(path);
}

// Starts the copy on the transfer thread and relays its reports here. The
// copy is deleted only through endReply(), so it is alive whenever this
// side posts to it.
void Download::mirror(const QString& path)
{
    auto* engine = new Download(nullptr);
    engine->m_fileServer = m_fileServer;
    engine->m_fileKey = m_fileKey;
    // Only a receiver that may still abort needs the copy to wait: every
    // other download goes on without a round trip through this thread.
    engine->m_holdAfterAnswer = isSignalConnected(QMetaMethod::fromSignal(&Download::responded));
    engine->moveToThread(transfers()->thread());
    m_engine = engine;
    const std::shared_ptr<QObject> relay = makeRelay();
    m_relay = relay;

    const QPointer<Download> self(this);
    const auto post = [self, relay](auto apply) {
        handover::post(relay.get(), [self, relay, apply] {
            if (self && self->m_relay == relay)
                apply(*self);
        });
    };
    connect(engine, &Download::responded, engine, [engine, post] {
        post([state = engine->state()](Download& d) {
            d.adopt(state);
            emit d.responded();
            if (d.m_engine && d.m_running) {
                Download* copy = d.m_engine;
                handover::post(copy, [copy] { copy->proceed(); });
            }
        });
    });
    connect(engine, &Download::received, engine, [post](qint64 written) {
        post([written](Download& d) {
            d.m_written = written;
            emit d.received(written);
        });
    });
    connect(engine, &Download::finished, engine, [engine, post] {
        post([state = engine->state()](Download& d) {
            d.adopt(state);
            d.endReply();
            d.complete();
        });
    });
    const Request request = m_request;
    handover::post(engine, [engine, request, path] {
        engine->m_network = transferNetwork();
        engine->runToFile(request, path);
    });
}

Download::State Download::state() const
{
    State s;
    s.failure = m_failure;
    s.networkError = m_networkError;
    s.status = m_status;
    s.headers = m_reply && m_status != 0 ? m_reply->rawHeaderPairs() : m_responseHeaders;
    s.announced = announcedBytes();
    s.written = m_written;
    s.url = m_url;
    s.refused = m_refused;
    s.hops = m_hops;
    s.digest = m_digest;
    return s;
}

void Download::adopt(const State& s)
{
    m_failure = s.failure;
    m_networkError = s.networkError;
    m_status = s.status;
    m_responseHeaders = s.headers;
    m_announced = s.announced;
    m_written = s.written;
    m_url = s.url;
    m_refused = s.refused;
    m_hops = s.hops;
    m_digest = s.digest;
}

void Download::proceed()
{
    m_holdAfterAnswer = false;
    if (!m_held)
        return;
    m_held = false;
    if (refuseOverAnnounced())
        return;
    if (!m_drainQueued)
        drain();
}

// An answer that announces more than the cap is refused before its body,
// not after the cap's worth of it; a receiver of responded() has judged the
// answer first, with its own verdict.
bool Download::refuseOverAnnounced()
{
    const qint64 announced = announcedBytes();
    if (m_request.maxBytes < 0 || announced < 0
        || (m_status == 206 ? m_request.resumeFrom : 0) + announced <= m_request.maxBytes)
        return false;
    fail(Failure::TooLarge);
    return true;
}

void Download::runToFile(const Request& request, const QString& path)
{
    begin(request, m_fileServer, m_fileKey);
    auto file = std::make_shared<FileSink>();
    file->file.setFileName(path);
    if (request.digest)
        file->hash = std::make_unique<QCryptographicHash>(*request.digest);
    m_file = file;
    // Opened, and emptied, in the writer's turn: creating a file can wait on
    // a busy disk, and an earlier download of the same file may still have
    // writes queued there. Nothing is sent before the file is open.
    QPointer<Download> self(this);
    const std::shared_ptr<QObject> relay = makeRelay();
    const bool resume = request.resumeFrom > 0;
    FileSink::queue(file, [self, file, relay, resume](FileSink& sink) {
        const bool opened = sink.file.open(
            resume ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
        handover::post(relay.get(), [self, file, relay, opened] {
            if (!self || !self->m_running || self->m_file != file)
                return;
            if (!opened) {
                self->m_failure = Failure::FileNotOpened;
                self->complete();
                return;
            }
            self->send(
                self->m_request.url, self->m_request.withFileKey && sameHost(self->m_request.url, self->m_fileServer));
        });
    });
}

void Download::reset(const Request& request)
{
    m_request = request;
    m_running = true;
    m_bulkHeap.emplace();
    m_failure = Failure::None;
    m_networkError = QNetworkReply::NoError;
    m_status = 0;
    m_responseHeaders.clear();
    m_written = 0;
    m_hops = 0;
    m_refused = QUrl();
    m_digest.clear();
    m_hash.reset();
}

void Download::begin(const Request& request, const QUrl& fileServer, const QString& fileKey)
{
    reset(request);
    m_fileServer = fileServer;
    m_fileKey = fileKey;
    // Before the clock starts: the first use may wait for the trust list,
    // which is no part of what the server takes.
    m_tls = TlsConfig::forClients();
    if (request.overallTimeoutMs > 0)
        m_overallTimer->start(request.overallTimeoutMs);
}

void Download::abort()
{
    fail(Failure::Aborted);
}

QByteArray Download::responseHeader(const QByteArray& name) const
{
    if (m_reply && m_status != 0)
        return m_reply->rawHeader(name);
    for (const auto& header : m_responseHeaders) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

qint64 Download::announcedBytes() const
{
    if (m_mirrored)
        return m_announced;
    if (!m_reply || !writable())
        return -1;
    bool ok = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok ? length : -1;
}

bool Download::succeeded() const
{
    return m_failure == Failure::None && (m_status == 200 || (m_status == 206 && m_request.resumeFrom > 0));
}

bool Download::writable() const
{
    if (!m_sink && !m_file)
        return false;
    return m_status == 200 || (m_status == 206 && m_request.resumeFrom > 0);
}

void Download::send(const QUrl& url, bool carriesKey)
{
    m_url = url;
    m_carriesKey = carriesKey;
    m_status = 0;
    m_responseHeaders.clear();
    m_hopBytes = 0;
    m_replyFinished = false;

    QNetworkRequest request(url);
    // Qt 6.4 loses the body after its own second hop, and would carry the key
    // along: every hop is judged and sent again here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(m_tls);
    // Bytes must arrive as stored: asked for gzip, Qt refuses highly
    // compressible files as decompression bombs.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto& header : std::as_const(m_request.headers))
        request.setRawHeader(header.first, header.second);
    if (carriesKey)
        request.setRawHeader("X-Wow-Key", m_fileKey.toUtf8());
    if (m_request.resumeFrom > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_request.resumeFrom) + '-');

    m_reply = m_network->get(request);
    // In time even though the reply exists already: a GET is handed to Qt's
    // network thread at once, and the new size is queued after it, before
    // the first byte is read. The cap holds only while the connection does:
    // a server that closes it while the socket still holds megabytes makes
    // Qt take them all and hand them over in one piece.
    m_reply->setReadBufferSize(kReadSlice);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (m_request.idleTimeoutMs > 0)
            m_idleTimer->start(m_request.idleTimeoutMs);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Download::onReplyFinished);
    if (m_request.idleTimeoutMs > 0)
        m_idleTimer->start(m_request.idleTimeoutMs);
}

void Download::onReadyRead()
{
    if (!m_drainQueued)
        drain();
}

// Takes at most one slice per event, so a reply holding megabytes never
// keeps the event loop for long; what is left comes on the next turn.
void Download::drain()
{
    m_drainQueued = false;
    if (!m_reply || m_held)
        return;
    if (m_status == 0) {
        m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_status == 200 && m_file && m_request.resumeFrom > 0) {
            // The server ignored the Range: the whole file comes again.
            FileSink::queue(m_file, [](FileSink& sink) {
                if (!sink.file.resize(0))
                    sink.failed = true;
                if (sink.hash)
                    sink.hash->reset();
            });
        } else if (m_status == 206 && m_file && m_request.resumeFrom > 0
            && !m_reply->rawHeader("Content-Range")
                    .trimmed()
                    .startsWith(QByteArray("bytes " + QByteArray::number(m_request.resumeFrom) + '-'))) {
            fail(Failure::BadRange);
            return;
        }
        if (m_status != 0 && !isRedirect(m_status)) {
            emit responded();
            if (!m_running)
                return; // a receiver ended the download
            if (m_holdAfterAnswer) {
                // Nothing reaches the file until the caller's side has seen
                // the answer: it may still abort.
                m_held = true;
                return;
            }
            if (refuseOverAnnounced())
                return;
        }
    }
    const qint64 available = m_reply->bytesAvailable();
    if (available > 0 && m_file && writable() && m_file->unwritten.load() > kMaxUnwritten) {
        // The disk is behind: leave the bytes with the reply, whose capped
        // buffer then holds the sender back. They did arrive, so the
        // connection is not idle.
        if (m_request.idleTimeoutMs > 0)
            m_idleTimer->start(m_request.idleTimeoutMs);
        m_drainQueued = true;
        QTimer::singleShot(kWaitForDiskMs, this, &Download::drain);
        return;
    }
    if (available > 0) {
        const QByteArray data = m_reply->read(qMin(available, kReadSlice));
        m_hopBytes += data.size();
        if (m_request.idleTimeoutMs > 0)
            m_idleTimer->start(m_request.idleTimeoutMs);
        // The cap is on the file; an error page or a redirect's own body is
        // only read to its end, and never for long.
        const qint64 before = m_status == 206 ? m_request.resumeFrom : 0;
        const qint64 cap = writable() ? m_request.maxBytes : kMaxDroppedBody;
        if (cap >= 0 && before + m_hopBytes > cap) {
            fail(Failure::TooLarge);
            return;
        }
        if (writable()) {
            toSink(data);
            if (!m_running)
                return;
            emit received(m_written);
            if (!m_reply)
                return; // a receiver ended the download
        }
    }
    if (m_reply->bytesAvailable() > 0) {
        m_drainQueued = true;
        QMetaObject::invokeMethod(this, &Download::drain, Qt::QueuedConnection);
        return;
    }
    if (m_replyFinished)
        conclude();
}

void Download::toSink(const QByteArray& data)
{
    if (m_file) {
        m_file->unwritten += data.size();
        FileSink::queue(m_file, [data](FileSink& sink) {
            if (!sink.dropped && !sink.failed && sink.file.write(data) != data.size())
                sink.failed = true;
            if (sink.hash && !sink.dropped)
                sink.hash->addData(data);
            sink.unwritten -= data.size();
        });
    } else if (m_sink->write(data) != data.size()) {
        fail(Failure::SinkFailed);
        return;
    } else if (m_hash) {
        m_hash->addData(data);
    }
    m_written += data.size();
}

void Download::onReplyFinished()
{
    m_replyFinished = true;
    if (!m_drainQueued)
        drain();
}

void Download::conclude()
{
    m_idleTimer->stop();
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_responseHeaders = m_reply->rawHeaderPairs();
    const QNetworkReply::NetworkError error = m_reply->error();
    const QUrl target = m_url.resolved(m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    endReply();

    if (isRedirect(m_status) && target != m_url && target.isValid()) {
        const RedirectDecision decision = judgeRedirect(m_url, target, m_carriesKey);
        if (m_hops < kMaxRedirects && decision != RedirectDecision::Refuse) {
            ++m_hops;
            // The key only ever stays on a hop within the origin that had it.
            send(target, m_carriesKey && decision == RedirectDecision::Follow);
            return;
        }
        m_refused = target;
        m_failure = m_hops >= kMaxRedirects ? Failure::TooManyRedirects : Failure::RedirectRefused;
        m_networkError
            = m_hops >= kMaxRedirects ? QNetworkReply::TooManyRedirectsError : QNetworkReply::InsecureRedirectError;
    } else {
        m_networkError = error;
        m_failure = error == QNetworkReply::NoError ? Failure::None : Failure::Network;
    }
    if (!m_file || m_failure != Failure::None) {
        complete();
        return;
    }
    // The answer is whole: finished() waits until the file is too. The
    // writer answers through a relay of this thread that it keeps alive
    // itself, since this object may be gone by then.
    QPointer<Download> self(this);
    const std::shared_ptr<FileSink> file = m_file;
    const std::shared_ptr<QObject> relay = makeRelay();
    FileSink::queue(file, [self, file, relay](FileSink& sink) {
        if (!sink.file.flush())
            sink.failed = true;
        sink.file.close();
        if (sink.hash)
            sink.digest = sink.hash->result();
        handover::post(relay.get(), [self, file, relay] {
            if (!self || !self->m_running || self->m_file != file)
                return;
            if (file->failed)
                self->m_failure = Failure::SinkFailed;
            else
                self->m_digest = file->digest;
            self->complete();
        });
    });
}

void Download::complete()
{
    m_running = false;
    m_bulkHeap.reset();
    m_idleTimer->stop();
    m_overallTimer->stop();
    if (m_hash && m_failure == Failure::None)
        m_digest = m_hash->result();
    if (m_file && m_failure != Failure::None) {
        m_file->dropped = true;
        // The end is told once the file is closed: a caller that removes
        // what a failure left must find it no longer open (Windows keeps an
        // open file), and a file opened after the failure is closed too.
        QPointer<Download> self(this);
        const std::shared_ptr<QObject> relay = makeRelay();
        FileSink::queue(m_file, [self, relay](FileSink& sink) {
            sink.file.close();
            handover::post(relay.get(), [self, relay] {
                if (self)
                    emit self->finished();
            });
        });
        return;
    }
    emit finished();
}

void Download::fail(Failure failure)
{
    if (!m_running)
        return;
    m_failure = failure;
    m_networkError = QNetworkReply::OperationCanceledError;
    endReply();
    complete();
}

// Also ends the transfer thread's copy of a file download.
void Download::endReply()
{
    if (m_engine) {
        Download* engine = std::exchange(m_engine, nullptr);
        m_relay.reset();
        handover::post(engine, [engine] {
            engine->disconnect();
            engine->abort();
            engine->deleteLater();
        });
    }
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_drainQueued = false;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}
