// Work handed to another thread's event loop, in a form ThreadSanitizer can
// follow.
//
// Qt's event queue runs a posted job after its post under a lock inside Qt,
// which the sanitizer cannot see: left alone, it takes the job's own captures
// (written by the poster, read and freed by the receiver) and whatever the
// poster set up before for races. So each job carries a flag of its own: its
// last move, into the call Qt queues, releases it once every byte of that call
// is written, and the receiver acquires it before it runs or frees the job.
// That is the order Qt keeps, made visible, and no more: a job does not order
// anything beyond its own hand-over, so a race in the code around it is still
// reported.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace handover {

template <typename Job> class Sealed {
public:
    explicit Sealed(Job job)
        : job(std::move(job))
    {
        seal();
    }
    Sealed(Sealed&& other)
        : job(std::move(other.job))
    {
        seal();
    }
    // A pool takes its jobs as a std::function, which copies: each copy is
    // sealed as it is made.
    Sealed(const Sealed& other) requires std::copy_constructible<Job> : job(other.job) { seal(); }
    Sealed& operator=(const Sealed&) = delete;
    Sealed& operator=(Sealed&&) = delete;
    // Also where Qt drops a job it never ran (its receiver gone first).
    ~Sealed() { gate.load(std::memory_order_acquire); }

    void operator()()
    {
        gate.load(std::memory_order_acquire);
        job();
    }

private:
    void seal() { gate.store(true, std::memory_order_release); }

    Job job;
    std::atomic_bool gate { false };
};

// Runs job on the thread of `to`, after everything posted there before it;
// never, once `to` is gone.
template <typename Job> void post(QObject* to, Job job)
{
    QMetaObject::invokeMethod(to, Sealed<Job>(std::move(job)), Qt::QueuedConnection);
}

// Runs job on one of pool's threads, after everything posted there before
// it; Qt's pool hands its jobs over under a lock of its own too.
template <typename Job> void start(QThreadPool& pool, Job job)
{
    pool.start(std::function<void()>(Sealed<Job>(std::move(job))));
}

// Runs fn on the thread of context and waits for it to finish. Gives up, and
// returns false, once giveUp says so while it waits; fn then never runs, so
// it may refer to the caller's locals. Never call it on context's own thread.
inline bool callAndWait(
    QObject* context, const std::function<void()>& fn, const std::function<bool()>& giveUp = [] { return false; })
{
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool cancelled = false;
    };
    auto state = std::make_shared<State>();
    // fn refers to the caller's locals: it runs under the state's lock, and
    // never once the caller has given up waiting.
    post(context, [state, fn] {
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled)
                return;
            fn();
            state->done = true;
        }
        state->cv.notify_all();
    });
    // A slice short enough for giveUp to be heard soon.
    constexpr std::chrono::milliseconds kSlice { 50 };
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        if (giveUp()) {
            state->cancelled = true;
            return false;
        }
        state->cv.wait_for(lock, kSlice);
    }
    return true;
}

} // namespace handover
