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

// Call last in main(), once every window is gone and while the application
// object still exists, with what main returns. Closes the lanes and pools
// the end does not wait for (offthread::closeAll()), gives the shared pool's
// work half a second, and returns `status`; where a job of any of them is
// still under way, which may be inside Qt, Qt's teardown would run under it
// (and the application object's end would wait for the shared pool's job
// however long it takes): the process then ends here with `status`, once
// the log and the settings are written.
int finish(int status);

} // namespace launcherruntime
