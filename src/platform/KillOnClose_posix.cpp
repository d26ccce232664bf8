// Linux backend of KillOnClose: a parent-death signal set in the child.
#include "platform/KillOnClose.h"

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace kestal::platform {

void endWithLauncher(QProcess& process)
{
    const pid_t launcher = ::getpid();
    process.setChildProcessModifier([launcher] {
        // Runs in the child between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The launcher may have ended before the request was made; then
        // nobody would send the signal.
        if (::getppid() != launcher)
            ::_exit(127);
    });
}

} // namespace kestal::platform
