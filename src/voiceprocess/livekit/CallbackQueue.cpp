#include "livekit/CallbackQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace livekit {

struct CallbackQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
};

CallbackQueue::CallbackQueue()
    : m_state(std::make_shared<State>())
{
    m_state->thread = std::thread([state = m_state] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->stopping)
                return;
            auto task = std::move(state->tasks.front());
            state->tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    });
}

CallbackQueue::~CallbackQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->tasks.clear();
    }
    m_state->wake.notify_all();
    if (isQueueThread())
        m_state->thread.detach();
    else
        m_state->thread.join();
}

void CallbackQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

bool CallbackQueue::isQueueThread() const
{
    return std::this_thread::get_id() == m_state->thread.get_id();
}

} // namespace livekit
