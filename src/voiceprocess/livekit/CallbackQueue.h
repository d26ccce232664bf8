#pragma once

#include <functional>
#include <memory>

namespace livekit {

// A thread of its own that runs posted tasks in order. Destroying the queue
// drops what has not run yet; destroying it from one of its own tasks is
// allowed (the thread then ends by itself after that task).
class CallbackQueue {
public:
    CallbackQueue();
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    void post(std::function<void()> task);
    bool isQueueThread() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace livekit
