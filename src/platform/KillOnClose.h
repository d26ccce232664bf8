// Children that must not outlive the launcher, however it ends: a job object
// with kill-on-close on Windows, a parent-death signal on Linux.
#pragma once

class QProcess;

namespace kestal::platform {

// Makes `process`, not yet started, end when the launcher ends, by a crash or
// a hard kill too. On Windows the child starts suspended and runs once it is
// in the launcher's kill-on-close job, whose handle the launcher holds for its
// whole life. On Linux the child gets SIGKILL when the thread that started it
// ends: start it from a thread that lasts as long as the launcher (the GUI
// thread). Replaces a start modifier set on `process` before.
void endWithLauncher(QProcess& process);

} // namespace kestal::platform
