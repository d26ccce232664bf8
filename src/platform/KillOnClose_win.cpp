// Windows backend of KillOnClose: one job object with kill-on-close for the
// launcher's life, and children put into it before they run.
#include "platform/KillOnClose.h"
#include "platform/WinSupport.h"

#include <QProcess>

#include <tlhelp32.h>

namespace kestal::platform {
namespace {

// Never closed: the system closes it when the launcher ends, however it
// ends, and that ends every process in it. Not inheritable, so no child
// holds it open.
HANDLE launcherJob()
{
    static const HANDLE job = [] {
        win::Handle created(::CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!created
            || !::SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return HANDLE(nullptr);
        return created.release();
    }();
    return job;
}

// A child started suspended has only its first thread.
void resumeThreads(DWORD pid)
{
    win::FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        win::Handle thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (thread)
            ::ResumeThread(thread.get());
    }
}

} // namespace

void endWithLauncher(QProcess& process)
{
    // Suspended until it is in the job, so not even a child it starts at
    // once can escape it.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_SUSPENDED; });
    QProcess* child = &process;
    QObject::connect(child, &QProcess::started, child, [child] {
        const DWORD pid = static_cast<DWORD>(child->processId());
        const HANDLE job = launcherJob();
        win::Handle handle(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
        if (job && handle)
            ::AssignProcessToJobObject(job, handle.get());
        // Runs whether or not the job took it: a child left out only loses
        // the guard, never its start.
        resumeThreads(pid);
    });
}

} // namespace kestal::platform
