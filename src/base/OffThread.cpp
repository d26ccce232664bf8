#include "base/OffThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>
#include <vector>

namespace offthread {

namespace {

struct ListsThread {
    ListsThread()
    {
        pool.setMaxThreadCount(1);
        // Kept for good: a thread that ends leaves its heap to the next
        // thread made, whose own blocks would then pin the lists' pages.
        pool.setExpiryTimeout(-1);
    }
    QThreadPool pool;
};

Q_GLOBAL_STATIC(ListsThread, listsThreadHolder)

} // namespace

QThreadPool& listsThread()
{
    return listsThreadHolder()->pool;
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

std::vector<Lane*>& closingAtExit()
{
    static auto* lanes = new std::vector<Lane*>;
    return *lanes;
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
    auto& lanes = closingAtExit();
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

void Lane::close()
{
    QThreadPool* pool = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        m_state->closed = true;
        for (const auto& weak : m_state->cancels) {
            if (const auto flag = weak.lock())
                flag->store(true, std::memory_order_relaxed);
        }
        m_state->cancels.clear();
        pool = std::exchange(m_state->pool, nullptr);
    }
    pool->clear();
    if (pool->waitForDone(kGraceMs)) {
        delete pool;
        return;
    }
    std::lock_guard lock(exitLock());
    abandoned().push_back(pool);
}

bool Lane::isClosed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

void closeAtExit(Lane& lane)
{
    std::lock_guard lock(exitLock());
    auto& lanes = closingAtExit();
    if (lanes.empty()) {
        qAddPostRoutine([] {
            std::vector<Lane*> closing;
            {
                std::lock_guard lock(exitLock());
                closing.swap(closingAtExit());
            }
            for (Lane* l : closing)
                l->close();
        });
    }
    lanes.push_back(&lane);
}

} // namespace offthread
