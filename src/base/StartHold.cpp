#include "base/StartHold.h"

#include <QDebug>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct HeldStep {
    QPointer<QObject> context;
    std::function<void()> step;
};

std::atomic_int g_openQuestions { 0 };
std::atomic_int g_heldWorkers { 0 };
// GUI thread only.
QList<HeldStep> g_heldSteps;

std::mutex g_holdMutex;
std::condition_variable g_holdReleased;

constexpr std::chrono::milliseconds kHoldWaitSlice { 50 };

void releaseQuestion()
{
    {
        // Under the lock, so a worker that has just found the hold active
        // is already waiting when the release is announced.
        std::lock_guard lock(g_holdMutex);
        if (g_openQuestions.fetch_sub(1) != 1)
            return;
    }
    g_holdReleased.notify_all();
    const QList<HeldStep> kept = std::exchange(g_heldSteps, {});
    if (!kept.isEmpty())
        qDebug().noquote() << "[StartHold] answered; held steps look again:" << kept.size();
    // Queued, in the order they came: each runs from the event loop, after
    // whatever the answer did, and never inside the question's own handler.
    for (const HeldStep& k : kept) {
        if (k.context)
            QMetaObject::invokeMethod(k.context, k.step, Qt::QueuedConnection);
    }
}

} // namespace

StartHold::Question::Question()
{
    std::lock_guard lock(g_holdMutex);
    g_openQuestions.fetch_add(1);
}

StartHold::Question::~Question()
{
    release();
}

void StartHold::Question::release()
{
    if (!std::exchange(held, false))
        return;
    releaseQuestion();
}

bool StartHold::active()
{
    return g_openQuestions.load() > 0;
}

bool StartHold::defer(QObject* context, std::function<void()> step)
{
    if (!active())
        return false;
    g_heldSteps.append({ context, std::move(step) });
    return true;
}

void StartHold::waitWhileActive(const std::function<bool()>& giveUp)
{
    std::unique_lock lock(g_holdMutex);
    if (g_openQuestions.load() == 0)
        return;
    g_heldWorkers.fetch_add(1);
    while (g_openQuestions.load() > 0 && !giveUp())
        g_holdReleased.wait_for(lock, kHoldWaitSlice);
    g_heldWorkers.fetch_sub(1);
}

int StartHold::waitingSteps()
{
    int kept = 0;
    for (const HeldStep& k : g_heldSteps)
        kept += k.context ? 1 : 0;
    return kept + g_heldWorkers.load();
}
