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
    if (offthread::closeAll())
        return status;
    // The shared pool's work is what the end waits for (an add-on's files
    // being moved): it still ends first.
    QThreadPool::globalInstance()->waitForDone();
    qInfo("[关闭] 后台任务仍在运行, 不做清理直接结束进程");
    AppConfig::userSettings().sync();
    std::fflush(nullptr);
    kestal::platform::endThisProcess(status);
}

} // namespace launcherruntime
