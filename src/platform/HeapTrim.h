// Giving memory that the heap has freed back to the system: after start-up a
// good part of the heap's pages hold nothing but freed temporaries (decoded
// pictures, a worker's parse), which the allocator keeps resident otherwise.
#pragma once

namespace kestal::platform {

// Returns the heap's free pages to the system. Cheap enough to call after a
// burst of work; does nothing where the allocator offers no such call.
void releaseFreedHeap();

} // namespace kestal::platform
