#include "base/LauncherRuntime.h"

#include "platform/EventLoop.h"
#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace launcherruntime {

namespace {

void keepIdlePoolThreadsBriefly()
{
    // Qt spreads large picture work (the backgrounds' grain) over a thread
    // per core, and its pool keeps each idle thread, with its stack, for
    // 30 s; a burst of painting needs them for far less.
    QThreadPool::globalInstance()->setExpiryTimeout(1000);
}

} // namespace

void prepare()
{
    kestal::platform::chooseEventLoop();
    kestal::platform::returnFreedBlocksPromptly();
    qAddPreRoutine(&keepIdlePoolThreadsBriefly);
}

} // namespace launcherruntime
