// The one way web and peer pictures come in: a queue of downloads started
// while the budget has room, decodes on threads of their own behind a budget
// of their own (those that cost little in a lane of their own), and the
// avatar files read and written on one more thread, in the order asked.
// Those threads are lanes that the application's end never waits for: a
// decode under way is left to the process's end.
#include "base/BoundedReply.h"
#include "base/OffThread.h"
#include "base/WebPicture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <algorithm>
#include <memory>

namespace webpicture {

namespace {

// Decodes that cost little run as they come, a few at once, each within
// kMaxSmallDecodingBytes. The others take turns in the order they came, each
// when the memory it needs fits beside those running; none needs more than
// the whole budget, since a picture that would is refused. Shared with the
// decodes under way, which may outlive the pipeline.
class DecodeBudget {
public:
    enum class Lane { Small, Large };

    void acquire(Lane lane, qint64 bytes)
    {
        QMutexLocker lock(&m_mutex);
        if (lane == Lane::Large) {
            const quint64 ticket = m_next++;
            while (ticket != m_serving || (m_largeRunning > 0 && m_largeUsed + bytes > kMaxDecodingBytes))
                m_turn.wait(&m_mutex);
            ++m_serving;
            ++m_largeRunning;
            m_largeUsed += bytes;
            m_turn.wakeAll();
        }
        ++m_running;
        m_used += bytes;
        m_peakRunning = std::max(m_peakRunning, m_running);
        m_peakUsed = std::max(m_peakUsed, m_used);
        // A decoder that is slow to start: it holds its place and its memory
        // meanwhile, as a slow decode does.
        while (lane == Lane::Large && m_largeHeld)
            m_turn.wait(&m_mutex);
    }

    void release(Lane lane, qint64 bytes)
    {
        QMutexLocker lock(&m_mutex);
        if (lane == Lane::Large) {
            --m_largeRunning;
            m_largeUsed -= bytes;
            m_turn.wakeAll();
        }
        --m_running;
        m_used -= bytes;
    }

    void holdLarge(bool held)
    {
        QMutexLocker lock(&m_mutex);
        m_largeHeld = held;
        m_turn.wakeAll();
    }

    void peaks(Peaks& into)
    {
        QMutexLocker lock(&m_mutex);
        into.decodes = m_peakRunning;
        into.decodingBytes = m_peakUsed;
    }

    void resetPeaks()
    {
        QMutexLocker lock(&m_mutex);
        m_peakRunning = m_running;
        m_peakUsed = m_used;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_turn;
    quint64 m_next = 0;
    quint64 m_serving = 0;
    bool m_largeHeld = false;
    int m_largeRunning = 0;
    qint64 m_largeUsed = 0;
    int m_running = 0;
    qint64 m_used = 0;
    int m_peakRunning = 0;
    qint64 m_peakUsed = 0;
};

struct Job {
    QPointer<QObject> context;
    Send send;
    // The origin it downloads from; empty for bytes already here.
    QString host;
    qint64 maxBytes = 0;
    Shown shown;
    DoneWithFile done;
    FileFacts file;
    // The part of the downloads' budget this job has while it downloads:
    // what its reply may still bring (its cap, then the length its reply
    // announces).
    qint64 held = 0;
    // Its body, from its download's end until it is decoded.
    qint64 body = 0;
    bool large = false;
    bool downloading = false;
    // While it downloads: its key among the pipeline's downloads.
    quint64 downloadId = 0;
};
using JobPtr = std::shared_ptr<Job>;

QString hostOf(const QUrl& url)
{
    const int port = url.port(url.scheme() == u"https" ? 443 : 80);
    return url.scheme() + u"://" + url.host() + u':' + QString::number(port);
}

DoneWithFile withoutFile(Done done)
{
    return [done = std::move(done)](const QImage& picture, const FileFacts&) { done(picture); };
}

// Closed as the application ends (or the pipeline before it), and never
// deleted: a job under way then may still hand a large decode over, to a
// lane that drops it.
struct Lanes {
    // One thread for large decodes where there are only two cores: the GUI
    // thread keeps one to itself. Small ones take moments.
    int decoders = std::clamp(QThread::idealThreadCount() - 1, 1, kMaxDecodes);
    offthread::Lane small { decoders, QThread::LowPriority, 2000 };
    offthread::Lane large { decoders, QThread::LowPriority, 2000 };
    offthread::Lane files { 1, QThread::InheritPriority, 2000 };

    void close()
    {
        small.close();
        large.close();
        files.close();
    }
};

Lanes& lanes()
{
    static Lanes* all = [] {
        auto* l = new Lanes;
        for (offthread::Lane* lane : { &l->small, &l->large, &l->files })
            offthread::closeAtExit(*lane);
        return l;
    }();
    return *all;
}

class Pipeline : public QObject {
public:
    // Whatever waits is dropped and what runs is not waited for: once the
    // lanes are closed, nothing is posted into the pipeline any more.
    ~Pipeline() override { lanes().close(); }

    static Pipeline* instance()
    {
        static Pipeline* pipeline = [] {
            // The lanes close at the application's end, before the pipeline
            // goes or as it goes, whichever post routine comes first.
            lanes();
            auto* p = new Pipeline;
            qAddPostRoutine([] { delete instance(); });
            return p;
        }();
        return pipeline;
    }

    void fetch(QObject* context, const QUrl& url, Send send, qint64 maxBytes, const Shown& shown, Done done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->send = std::move(send);
        job->host = hostOf(url);
        job->maxBytes = maxBytes;
        job->shown = shown;
        job->done = withoutFile(std::move(done));
        job->large = shown.maxDecodingBytes > kMaxAvatarDecodingBytes;
        ++m_jobs;
        m_waiting.append(job);
        pump();
    }

    void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->shown = shown;
        job->done = withoutFile(std::move(done));
        job->large = shown.maxDecodingBytes > kMaxAvatarDecodingBytes;
        ++m_jobs;
        // Already in memory: counted, but not held back.
        keepBody(job, bytes.size());
        startDecode(job, bytes);
    }

    void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, DoneWithFile done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->shown = shown;
        job->done = std::move(done);
        job->large = shown.maxDecodingBytes > kMaxAvatarDecodingBytes;
        ++m_jobs;
        const quint64 id = offThread(job);
        QObject* pipeline = this;
        lanes().files.start([pipeline, id, path, maxBytes](const offthread::Cancel&) {
            QByteArray bytes;
            QFile file(path);
            qint64 modifiedSecs = 0;
            if (file.open(QIODevice::ReadOnly)) {
                modifiedSecs = QFileInfo(file).lastModified().toSecsSinceEpoch();
                if (file.size() <= maxBytes)
                    bytes = file.read(maxBytes);
            }
            lanes().files.post(pipeline, [pipeline, id, bytes, modifiedSecs] {
                auto* self = static_cast<Pipeline*>(pipeline);
                const JobPtr job = self->m_offThread.take(id);
                job->file.modifiedSecs = modifiedSecs;
                if (bytes.isEmpty() || !job->context) {
                    self->finish(job, {});
                    return;
                }
                self->keepBody(job, bytes.size());
                self->startDecode(job, bytes);
            });
        });
    }

    void store(const QImage& picture, const QString& path)
    {
        lanes().files.start([picture, path](const offthread::Cancel&) {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG"))
                file.commit();
        });
    }

    Peaks peaks()
    {
        Peaks p;
        m_budget->peaks(p);
        p.downloads = m_peakDownloads;
        p.largeDownloads = m_peakLargeDownloads;
        p.hostDownloads = m_peakHostDownloads;
        p.heldBytes = m_peakHeld;
        return p;
    }

    bool isIdle() const { return m_jobs == 0 && !m_pumpScheduled; }

    void holdLargeDecodes(bool held) { m_budget->holdLarge(held); }

    void resetPeaks()
    {
        m_budget->resetPeaks();
        m_peakDownloads = m_downloads;
        m_peakLargeDownloads = m_largeDownloads;
        m_peakHostDownloads = 0;
        for (const Host& host : std::as_const(m_hosts))
            m_peakHostDownloads = std::max(m_peakHostDownloads, host.downloads);
        m_peakHeld = m_held;
    }

private:
    struct Host {
        int downloads = 0;
        qint64 held = 0;
    };

    void hold(const JobPtr& job, qint64 bytes)
    {
        const qint64 change = bytes - job->held;
        m_held += change;
        if (job->large)
            m_largeHeld += change;
        if (!job->host.isEmpty()) {
            Host& host = m_hosts[job->host];
            host.held += change;
            if (host.held == 0 && host.downloads == 0)
                m_hosts.remove(job->host);
        }
        job->held = bytes;
        m_peakHeld = std::max(m_peakHeld, m_held);
    }

    void keepBody(const JobPtr& job, qint64 bytes)
    {
        const qint64 change = bytes - job->body;
        m_bodies += change;
        if (job->large)
            m_largeBodies += change;
        job->body = bytes;
    }

    bool fits(const Job& job) const
    {
        const Host host = m_hosts.value(job.host);
        if (m_downloads >= kMaxDownloads || host.downloads >= kMaxDownloadsPerHost)
            return false;
        if (job.large && m_largeDownloads >= kMaxLargeDownloads)
            return false;
        // Bodies that wait for slow decodes hold no place of a download, but
        // more are not fetched to wait beside them.
        if (m_bodies >= kMaxHeldBytes || (job.large && m_largeBodies >= kMaxLargeHeldBytes))
            return false;
        if (m_held == 0)
            return true;
        if (m_held + job.maxBytes > kMaxHeldBytes || host.held + job.maxBytes > kMaxHostHeldBytes)
            return false;
        return !job.large || m_largeHeld + job.maxBytes <= kMaxLargeHeldBytes;
    }

    // Starts what waits, in order, as far as the budget has room; one that
    // does not fit lets smaller ones behind it go.
    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        for (qsizetype i = 0; i < m_waiting.size();) {
            const JobPtr job = m_waiting.at(i);
            if (!job->context) {
                m_waiting.removeAt(i);
                --m_jobs;
                continue;
            }
            if (!fits(*job)) {
                ++i;
                continue;
            }
            m_waiting.removeAt(i);
            startDownload(job);
        }
        m_pumping = false;
    }

    void startDownload(const JobPtr& job)
    {
        ++m_downloads;
        m_peakDownloads = std::max(m_peakDownloads, m_downloads);
        if (job->large) {
            ++m_largeDownloads;
            m_peakLargeDownloads = std::max(m_peakLargeDownloads, m_largeDownloads);
        }
        Host& host = m_hosts[job->host];
        ++host.downloads;
        m_peakHostDownloads = std::max(m_peakHostDownloads, host.downloads);
        job->downloading = true;
        hold(job, job->maxBytes);
        QNetworkReply* reply = job->send();
        if (!reply) {
            job->done = {};
            endDownload(job, {});
            return;
        }
        watch(reply, job->maxBytes);
        // The reply's connections name the job by a number, never hold it:
        // Qt may drop them on its network thread, and the job, its callback
        // and what that holds must go on this one.
        const quint64 id = ++m_lastDownload;
        job->downloadId = id;
        m_downloading.insert(id, job);
        // A picture that announces its length can bring no more: the rest of
        // its cap goes back to the budget.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, id, reply] {
            const JobPtr job = m_downloading.value(id);
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (job && known && status == 200 && announced >= 0 && announced < job->held) {
                hold(job, announced);
                schedulePump();
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this, id, reply] {
            if (const JobPtr job = m_downloading.value(id))
                onDownloaded(job, reply);
        });
        // A manager that goes takes its replies with it, and their pictures:
        // its owner is going (perhaps in the middle of its destructor).
        connect(reply, &QObject::destroyed, this, [this, id] {
            const JobPtr job = m_downloading.value(id);
            if (!job)
                return;
            job->done = {};
            endDownload(job, {});
        });
        connect(job->context.data(), &QObject::destroyed, reply, &QNetworkReply::abort);
    }

    void onDownloaded(const JobPtr& job, QNetworkReply* reply)
    {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status == 200 && !boundedreply::wasCut(reply);
        endDownload(job, ok ? boundedreply::bodyOf(reply) : QByteArray());
    }

    void endDownload(const JobPtr& job, const QByteArray& body)
    {
        job->downloading = false;
        m_downloading.remove(job->downloadId);
        --m_downloads;
        if (job->large)
            --m_largeDownloads;
        --m_hosts[job->host].downloads;
        // What the download held goes back as it ends: a body waiting for its
        // decode holds no other picture's download back.
        hold(job, 0);
        if (body.isEmpty() || !job->context) {
            finish(job, {});
            return;
        }
        keepBody(job, body.size());
        startDecode(job, body);
        schedulePump();
    }

    // A job whose work is on a lane, named there by a number: the job, its
    // callback and what that holds go on this thread, never on a lane's.
    quint64 offThread(const JobPtr& job)
    {
        const quint64 id = ++m_lastOffThread;
        m_offThread.insert(id, job);
        return id;
    }

    // Each picture's headers are read first in the small lane, in one pass
    // over its bytes, and those that cost little are decoded there: they
    // never wait behind large ones, nor behind a file that takes long to
    // read. The work holds the budget itself, and names the pipeline only
    // as where its answer goes: the lanes post nothing once closed, which
    // they are before the pipeline goes.
    void startDecode(const JobPtr& job, const QByteArray& bytes)
    {
        const Shown shown = job->shown;
        const quint64 id = offThread(job);
        QObject* pipeline = this;
        lanes().small.start([pipeline, id, budget = m_budget, bytes, shown](const offthread::Cancel&) {
            const Cost cost = decodingCost(bytes, shown);
            if (cost.bytes == 0) {
                decoded(lanes().small, pipeline, id, {}, cost);
                return;
            }
            if (cost.bytes <= kMaxSmallDecodingBytes && cost.pixels() <= kMaxSmallPixels
                && bytes.size() <= kMaxSmallFileBytes) {
                decodeIn(DecodeBudget::Lane::Small, *budget, pipeline, id, bytes, shown, cost);
                return;
            }
            lanes().large.start([pipeline, id, budget, bytes, shown, cost](const offthread::Cancel&) {
                decodeIn(DecodeBudget::Lane::Large, *budget, pipeline, id, bytes, shown, cost);
            });
        });
    }

    static void decodeIn(DecodeBudget::Lane lane, DecodeBudget& budget, QObject* pipeline, quint64 id,
        const QByteArray& bytes, const Shown& shown, Cost cost)
    {
        budget.acquire(lane, cost.bytes);
        const QImage picture = decodeNow(bytes, shown);
        budget.release(lane, cost.bytes);
        decoded(lane == DecodeBudget::Lane::Small ? lanes().small : lanes().large, pipeline, id, picture, cost);
    }

    static void decoded(offthread::Lane& from, QObject* pipeline, quint64 id, const QImage& picture, Cost cost)
    {
        from.post(pipeline, [pipeline, id, picture, cost] {
            auto* self = static_cast<Pipeline*>(pipeline);
            const JobPtr job = self->m_offThread.take(id);
            job->file.fullSize = cost.full;
            self->finish(job, picture);
        });
    }

    // Gives the job's bytes back to the budget and its picture to its owner.
    void finish(const JobPtr& job, const QImage& picture)
    {
        hold(job, 0);
        keepBody(job, 0);
        --m_jobs;
        const DoneWithFile done = std::exchange(job->done, {});
        if (job->context && done)
            done(picture, job->file);
        schedulePump();
    }

    // Later, from the event loop: a manager that is being destroyed must not
    // be sent a new request from inside its destructor.
    void schedulePump()
    {
        if (std::exchange(m_pumpScheduled, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pumpScheduled = false;
                pump();
            },
            Qt::QueuedConnection);
    }

    QHash<quint64, JobPtr> m_downloading;
    quint64 m_lastDownload = 0;
    QHash<quint64, JobPtr> m_offThread;
    quint64 m_lastOffThread = 0;
    const std::shared_ptr<DecodeBudget> m_budget = std::make_shared<DecodeBudget>();
    QList<JobPtr> m_waiting;
    QHash<QString, Host> m_hosts;
    int m_downloads = 0;
    int m_largeDownloads = 0;
    qint64 m_held = 0;
    qint64 m_largeHeld = 0;
    qint64 m_bodies = 0;
    qint64 m_largeBodies = 0;
    bool m_pumping = false;
    bool m_pumpScheduled = false;
    // Jobs asked for whose answer is still due.
    int m_jobs = 0;
    int m_peakDownloads = 0;
    int m_peakLargeDownloads = 0;
    int m_peakHostDownloads = 0;
    qint64 m_peakHeld = 0;
};

} // namespace

void fetch(QObject* context, const QUrl& url, Send send, qint64 maxBytes, const Shown& shown, Done done)
{
    Pipeline::instance()->fetch(context, url, std::move(send), maxBytes, shown, std::move(done));
}

void fetch(QObject* context, QNetworkAccessManager* manager, QNetworkRequest request, qint64 maxBytes,
    const Shown& shown, Done done)
{
    prepare(request);
    QPointer<QNetworkAccessManager> sender(manager);
    Pipeline::instance()->fetch(
        context, request.url(),
        [sender, request]() -> QNetworkReply* { return sender ? sender->get(request) : nullptr; }, maxBytes, shown,
        std::move(done));
}

void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done)
{
    Pipeline::instance()->decode(bytes, context, shown, std::move(done));
}

void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, Done done)
{
    Pipeline::instance()->load(path, maxBytes, context, shown, withoutFile(std::move(done)));
}

void loadFile(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, DoneWithFile done)
{
    Pipeline::instance()->load(path, maxBytes, context, shown, std::move(done));
}

void store(const QImage& picture, const QString& path)
{
    Pipeline::instance()->store(picture, path);
}

Peaks peaksForTest()
{
    return Pipeline::instance()->peaks();
}

void resetPeaksForTest()
{
    Pipeline::instance()->resetPeaks();
}

void holdLargeDecodesForTest(bool held)
{
    Pipeline::instance()->holdLargeDecodes(held);
}

bool isIdleForTest()
{
    return Pipeline::instance()->isIdle();
}

} // namespace webpicture
