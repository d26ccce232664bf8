// The platform's entry: everything happens in qMain.
#include "app/Startup.h"

#ifdef __MINGW32__
namespace {
// With mingw, a thread's thread_local objects are destroyed after its
// emulated TLS has been freed. QRegularExpression keeps its JIT stack in one,
// so a thread that matched a pattern crashes or hangs when it ends (the
// enter worker after every launch, the heartbeat thread at shut-down).
// Without the JIT no such object is made. Set before anything compiles a
// pattern: static initialisation runs before the entry shim calls qMain.
const bool kRegexJitOff = qputenv("QT_ENABLE_REGEXP_JIT", "0");
} // namespace
#endif

#ifdef QT_NEEDS_QMAIN
// Windows (mingw): Qt's entry shim is the process entry and calls qMain
// itself; a main defined here would be renamed qMain by Qt's headers and call
// itself for ever. The shim comes from a library the linker reads after ours,
// so this reference is what keeps qMain in the program.
[[gnu::used]] static int (*const kEntry)(int, char**) = &qMain;
#else
int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
#endif
