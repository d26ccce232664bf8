#include "base/OffThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace offthread {

QThreadPool& listsThread()
{
    // Never deleted: deleting a pool waits for its jobs, and the program's
    // end waits for this one no longer than for a lane.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // Kept for good: a thread that ends leaves its heap to the next
        // thread made, whose own blocks would then pin the lists' pages.
        made->setExpiryTimeout(-1);
        closeAtExit(*made);
        return made;
    }();
    return *pool;
}

} // namespace offthread

namespace offthread {

struct Lane::State {
    std::mutex mutex;
    bool closed = false;
    // The cancels of jobs that may still run; those nobody holds any more
    // are swept out now and then.
    std::vector<std::weak_ptr<std::atomic_bool>> cancels;
    size_t sweepAt = 64;
    QThreadPool* pool = new QThreadPool;
};

namespace {

// Pools left with a job still running as their lane closed: never deleted,
// since deleting one waits for its jobs. The process's end ends them.
std::vector<QThreadPool*>& abandoned()
{
    static auto* pools = new std::vector<QThreadPool*>;
    return *pools;
}

std::mutex& exitLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// What the program's end closes: lanes, and pools that are never deleted.
struct AtExit {
    std::vector<Lane*> lanes;
    std::vector<QThreadPool*> pools;
    bool routine = false;
};

AtExit& atExit()
{
    static auto* closing = new AtExit;
    return *closing;
}

// Waits for what a closed pool still runs until `grace` is over; a pool
// left running is kept (deleting it would wait) and counted.
bool settle(QThreadPool* pool, const QDeadlineTimer& grace, bool owned)
{
    if (pool->waitForDone(int(std::max<qint64>(0, grace.remainingTime())))) {
        if (owned)
            delete pool;
        return true;
    }
    std::lock_guard lock(exitLock());
    abandoned().push_back(pool);
    return false;
}

bool closeEverything(bool poolsInGrace);

} // namespace

struct LaneCloser {
    static QThreadPool* shut(Lane& lane) { return lane.shut(); }
};

namespace {

void addRoutine()
{
    auto& closing = atExit();
    if (closing.routine)
        return;
    closing.routine = true;
    // For a program that never calls closeAll() itself, and so goes on to
    // tear Qt down: the pools' work is waited for, as their owners' end
    // did.
    qAddPostRoutine([] { closeEverything(false); });
}

} // namespace

Lane::Lane(int threads, QThread::Priority priority, int expiryMs)
    : m_state(std::make_shared<State>())
{
    m_state->pool->setMaxThreadCount(threads);
    m_state->pool->setExpiryTimeout(expiryMs);
    m_state->pool->setThreadPriority(priority);
}

Lane::~Lane()
{
    close();
    std::lock_guard lock(exitLock());
    auto& lanes = atExit().lanes;
    lanes.erase(std::remove(lanes.begin(), lanes.end(), this), lanes.end());
}

Cancel Lane::start(std::function<void(const Cancel&)> job, Cancel cancel)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed) {
            cancel.request();
            return cancel;
        }
        auto& cancels = m_state->cancels;
        if (cancels.size() >= m_state->sweepAt) {
            cancels.erase(std::remove_if(cancels.begin(), cancels.end(), [](const auto& c) { return c.expired(); }),
                cancels.end());
            m_state->sweepAt = std::max<size_t>(64, cancels.size() * 2);
        }
        cancels.push_back(cancel.m_flag);
        // Under the lock: close() takes the pool away.
        handover::start(*m_state->pool, [cancel, job = std::move(job)] { job(cancel); });
    }
    return cancel;
}

bool Lane::post(QObject* receiver, std::function<void()> fn)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed)
        return false;
    handover::post(receiver, std::move(fn));
    return true;
}

QThreadPool* Lane::shut()
{
    QThreadPool* pool = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return nullptr;
        m_state->closed = true;
        for (const auto& weak : m_state->cancels) {
            if (const auto flag = weak.lock())
                flag->store(true, std::memory_order_relaxed);
        }
        m_state->cancels.clear();
        pool = std::exchange(m_state->pool, nullptr);
    }
    pool->clear();
    return pool;
}

void Lane::close()
{
    if (QThreadPool* pool = shut())
        settle(pool, QDeadlineTimer(kGraceMs), true);
}

bool Lane::isClosed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

void closeAtExit(Lane& lane)
{
    std::lock_guard lock(exitLock());
    addRoutine();
    atExit().lanes.push_back(&lane);
}

void closeAtExit(QThreadPool& pool)
{
    std::lock_guard lock(exitLock());
    addRoutine();
    atExit().pools.push_back(&pool);
}

bool closeAll()
{
    return closeEverything(true);
}

namespace {

bool closeEverything(bool poolsInGrace)
{
    AtExit closing;
    {
        std::lock_guard lock(exitLock());
        closing.lanes.swap(atExit().lanes);
        closing.pools.swap(atExit().pools);
        // Those given after this are closed by the next application's end.
        atExit().routine = false;
    }
    // Every job is asked to stop and every queue emptied before the first
    // wait, so that the grace runs for all at once.
    std::vector<QThreadPool*> lanePools;
    for (Lane* lane : closing.lanes) {
        if (QThreadPool* pool = LaneCloser::shut(*lane))
            lanePools.push_back(pool);
    }
    for (QThreadPool* pool : closing.pools) {
        if (poolsInGrace)
            pool->clear();
    }
    const QDeadlineTimer grace(Lane::kGraceMs);
    for (QThreadPool* pool : lanePools)
        settle(pool, grace, true);
    for (QThreadPool* pool : closing.pools) {
        if (poolsInGrace)
            settle(pool, grace, false);
        else
            pool->waitForDone();
    }
    return !jobsLeftRunning();
}

} // namespace

bool jobsLeftRunning()
{
    std::lock_guard lock(exitLock());
    return !abandoned().empty();
}

} // namespace offthread
