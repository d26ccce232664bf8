// Giving memory that the heap has freed back to the system: after start-up a
// good part of the heap's pages hold nothing but freed temporaries (decoded
// pictures, a worker's parse), which the allocator keeps resident otherwise.
#pragma once

#include <cstddef>

namespace kestal::platform {

// Returns the heap's free pages to the system. Cheap enough to call after a
// burst of work; does nothing where the allocator offers no such call.
void releaseFreedHeap();

// Takes the pages of read-only data that the program's own file maps in (the
// fonts built into it) out of the resident set: they come back from the file
// only where they are read again. Memory that is not such a mapping, or that
// was ever written, is left as it is.
void releaseReadOnlyPages(const void* data, std::size_t size);

} // namespace kestal::platform
