#include "platform/HeapTrim.h"

#include <windows.h>

namespace kestal::platform {

void releaseFreedHeap()
{
    // Coalesces the process heap's free blocks and decommits what it can.
    HeapCompact(GetProcessHeap(), 0);
}

} // namespace kestal::platform
