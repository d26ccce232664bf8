// Putting a finished file in place: its bytes flushed to the disk, then a
// rename that never copies and never overwrites. Qt's own rename falls back
// to copying the whole file whenever the system refuses the rename (a file
// that another program holds open on Windows), which for a multi-gigabyte
// archive means minutes of disk traffic on every retry.
#pragma once

#include <string>

namespace kestal::platform {

// Renames `fromUtf8` to `toUtf8`. Fails, leaving both names as they were,
// when `toUtf8` exists, when the source is held open against renaming, when
// the two lie on different volumes, or when a name holds a NUL character:
// it never copies and never replaces.
bool renameWithoutCopy(const std::string& fromUtf8, const std::string& toUtf8);

// Writes the file's data that the system still holds in memory to the disk,
// so a power loss after a later rename cannot leave the new name over blocks
// that were never written. False when the file cannot be opened or flushed.
bool flushToDisk(const std::string& utf8Path);

} // namespace kestal::platform
