// Where the launcher's log lines go, in UTF-8.
#pragma once

namespace Diagnostics {

// From now on the log lines that Qt sends to the standard error stream (a
// console, or QT_FORCE_STDERR_LOGGING) are written as UTF-8, not in the
// system's ANSI code page, where every Chinese character becomes "?" unless
// the system is set to a Chinese code page. Lines that go elsewhere (the
// debugger on Windows) are left to Qt. Does nothing where Qt already writes
// UTF-8.
void useUtf8();

} // namespace Diagnostics
