// The process-wide settings the launcher runs under: which event loop Qt
// runs on every thread, how promptly the heap gives memory back, how long
// Qt's shared threads stay idle. The benches that measure the launcher's
// windows take the same, so their figures are those of the launcher.
#pragma once

namespace launcherruntime {

// Call first in main(), before the application object exists and before any
// other thread runs. The shared thread pool's setting is made as the
// application object is made (at once if one exists already).
void prepare();

} // namespace launcherruntime
