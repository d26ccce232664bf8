#include "base/LauncherRuntime.h"

#include "base/AppConfig.h"
#include "base/OffThread.h"
#include "platform/EventLoop.h"
#include "platform/HeapTrim.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>

namespace launcherruntime {

namespace {

constexpr int kSharedPoolGraceMs = 500;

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

int finish(int status)
{
    const bool lanesStopped = offthread::closeAll();
    // The shared pool's work (an add-on's files being moved, a password's
    // key derived, a heap walk) gets a grace of its own, never more: the
    // application object's end would wait for it for good. A move cut here
    // is cut as by a kill, which the add-on swap's journal finishes or
    // undoes at the next start.
    const bool poolDone = QThreadPool::globalInstance()->waitForDone(kSharedPoolGraceMs);
    if (lanesStopped && poolDone)
        return status;
    qInfo("[关闭] 后台任务仍在运行, 不做清理直接结束进程");
    AppConfig::userSettings().sync();
    std::fflush(nullptr);
    kestal::platform::endThisProcess(status);
}

} // namespace launcherruntime
