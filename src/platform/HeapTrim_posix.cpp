#include "platform/HeapTrim.h"

#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestal::platform {

void releaseFreedHeap()
{
#if defined(__GLIBC__)
    // Also walks the other threads' arenas and drops free pages in the
    // middle of the heap, not only at its top.
    malloc_trim(0);
#endif
}

} // namespace kestal::platform
