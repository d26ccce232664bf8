// The one way web and peer pictures come in: a queue of downloads started
// while the budget has room, decodes on threads of its own behind a budget
// of their own, and the avatar files read and written on one more thread, in
// the order asked.
#include "base/BoundedReply.h"
#include "base/HandOver.h"
#include "base/WebPicture.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <memory>

namespace webpicture {

namespace {

// Decodes take turns in the order they came, each when the memory it needs
// fits beside those running; one that needs more than the whole budget runs
// alone.
class DecodeBudget {
public:
    void acquire(qint64 bytes)
    {
        QMutexLocker lock(&m_mutex);
        const quint64 ticket = m_next++;
        while (ticket != m_serving || (m_running > 0 && m_used + bytes > kMaxDecodingBytes))
            m_turn.wait(&m_mutex);
        ++m_serving;
        ++m_running;
        m_used += bytes;
        m_peakRunning = std::max(m_peakRunning, m_running);
        m_peakUsed = std::max(m_peakUsed, m_used);
        m_turn.wakeAll();
    }

    void release(qint64 bytes)
    {
        QMutexLocker lock(&m_mutex);
        --m_running;
        m_used -= bytes;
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
    int m_running = 0;
    qint64 m_used = 0;
    int m_peakRunning = 0;
    qint64 m_peakUsed = 0;
};

struct Job {
    QPointer<QObject> context;
    Send send;
    qint64 maxBytes = 0;
    Shown shown;
    Done done;
    // The part of the held bytes' budget this job has now: its cap while it
    // downloads, its body until it is decoded.
    qint64 held = 0;
    bool large = false;
    bool downloading = false;
    // While it downloads: its key among the pipeline's downloads.
    quint64 downloadId = 0;
};
using JobPtr = std::shared_ptr<Job>;

class Pipeline : public QObject {
public:
    Pipeline()
    {
        // One thread for decodes where there are only two cores: the GUI
        // thread keeps one to itself.
        m_decoders.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, kMaxDecodes));
        m_decoders.setExpiryTimeout(2000);
        m_decoders.setThreadPriority(QThread::LowPriority);
        m_files.setMaxThreadCount(1);
        m_files.setExpiryTimeout(2000);
    }

    ~Pipeline() override
    {
        // Whatever waits is dropped; what runs ends before the object does,
        // so nothing reports into it once it is gone.
        m_decoders.clear();
        m_files.clear();
        m_decoders.waitForDone();
        m_files.waitForDone();
    }

    static Pipeline* instance()
    {
        static Pipeline* pipeline = [] {
            auto* p = new Pipeline;
            qAddPostRoutine([] { delete instance(); });
            return p;
        }();
        return pipeline;
    }

    void fetch(QObject* context, Send send, qint64 maxBytes, const Shown& shown, Done done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->send = std::move(send);
        job->maxBytes = maxBytes;
        job->shown = shown;
        job->done = std::move(done);
        job->large = maxBytes > kMaxAvatarBytes;
        ++m_jobs;
        m_waiting.append(job);
        pump();
    }

    void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->shown = shown;
        job->done = std::move(done);
        ++m_jobs;
        // Already in memory: counted, but not held back.
        hold(job, bytes.size());
        startDecode(job, bytes);
    }

    void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, Done done)
    {
        auto job = std::make_shared<Job>();
        job->context = context;
        job->shown = shown;
        job->done = std::move(done);
        ++m_jobs;
        handover::start(m_files, [this, job, path, maxBytes] {
            QByteArray bytes;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.size() <= maxBytes)
                bytes = file.read(maxBytes);
            handover::post(this, [this, job, bytes] {
                if (bytes.isEmpty() || !job->context) {
                    finish(job, {});
                    return;
                }
                hold(job, bytes.size());
                startDecode(job, bytes);
            });
        });
    }

    void store(const QImage& picture, const QString& path)
    {
        handover::start(m_files, [picture, path] {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG"))
                file.commit();
        });
    }

    Peaks peaks()
    {
        Peaks p;
        m_budget.peaks(p);
        p.downloads = m_peakDownloads;
        p.heldBytes = m_peakHeld;
        return p;
    }

    bool isIdle() const { return m_jobs == 0 && !m_pumpScheduled; }

    void resetPeaks()
    {
        m_budget.resetPeaks();
        m_peakDownloads = m_downloads;
        m_peakHeld = m_held;
    }

private:
    void hold(const JobPtr& job, qint64 bytes)
    {
        m_held += bytes - job->held;
        if (job->large)
            m_largeHeld += bytes - job->held;
        job->held = bytes;
        m_peakHeld = std::max(m_peakHeld, m_held);
    }

    bool fits(const Job& job) const
    {
        if (m_downloads >= kMaxDownloads)
            return false;
        if (m_held == 0)
            return true;
        if (m_held + job.maxBytes > kMaxHeldBytes)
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
        if (body.isEmpty() || !job->context) {
            finish(job, {});
            return;
        }
        hold(job, body.size());
        startDecode(job, body);
        schedulePump();
    }

    void startDecode(const JobPtr& job, const QByteArray& bytes)
    {
        const Shown shown = job->shown;
        handover::start(m_decoders, [this, job, bytes, shown] {
            const qint64 cost = decodingBytes(bytes, shown);
            m_budget.acquire(cost);
            const QImage picture = decodeNow(bytes, shown);
            m_budget.release(cost);
            handover::post(this, [this, job, picture] { finish(job, picture); });
        });
    }

    // Gives the job's bytes back to the budget and its picture to its owner.
    void finish(const JobPtr& job, const QImage& picture)
    {
        hold(job, 0);
        --m_jobs;
        const Done done = std::exchange(job->done, {});
        if (job->context && done)
            done(picture);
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
    QThreadPool m_decoders;
    QThreadPool m_files;
    DecodeBudget m_budget;
    QList<JobPtr> m_waiting;
    int m_downloads = 0;
    qint64 m_held = 0;
    qint64 m_largeHeld = 0;
    bool m_pumping = false;
    bool m_pumpScheduled = false;
    // Jobs asked for whose answer is still due.
    int m_jobs = 0;
    int m_peakDownloads = 0;
    qint64 m_peakHeld = 0;
};

} // namespace

void fetch(QObject* context, Send send, qint64 maxBytes, const Shown& shown, Done done)
{
    Pipeline::instance()->fetch(context, std::move(send), maxBytes, shown, std::move(done));
}

void fetch(QObject* context, QNetworkAccessManager* manager, QNetworkRequest request, qint64 maxBytes,
    const Shown& shown, Done done)
{
    prepare(request);
    QPointer<QNetworkAccessManager> sender(manager);
    Pipeline::instance()->fetch(
        context, [sender, request]() -> QNetworkReply* { return sender ? sender->get(request) : nullptr; }, maxBytes,
        shown, std::move(done));
}

void decode(const QByteArray& bytes, QObject* context, const Shown& shown, Done done)
{
    Pipeline::instance()->decode(bytes, context, shown, std::move(done));
}

void load(const QString& path, qint64 maxBytes, QObject* context, const Shown& shown, Done done)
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

bool isIdleForTest()
{
    return Pipeline::instance()->isIdle();
}

} // namespace webpicture
