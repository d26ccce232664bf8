#include "platform/HeapTrim.h"

#include <cstdint>
#include <cstdlib> // defines __GLIBC__ on glibc systems
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

#if defined(__GLIBC__)
constexpr int kMapLimit = 4 * 1024 * 1024;
// A free end past this goes back; 4 MiB here kept a couple of megabytes in
// each network thread's heap that once carried a long list, a dozen of them
// once the hub's pages were open.
constexpr int kTrimLimit = 256 * 1024;

std::mutex g_bulkLock;
int g_bulkTransfers = 0;
bool g_limitsSet = false;
#endif

} // namespace

void returnFreedBlocksPromptly()
{
#if defined(__GLIBC__)
    std::lock_guard<std::mutex> held(g_bulkLock);
    // Setting either limit also stops the allocator from moving them.
    mallopt(M_MMAP_THRESHOLD, kMapLimit);
    mallopt(M_TRIM_THRESHOLD, g_bulkTransfers > 0 ? kMapLimit : kTrimLimit);
    g_limitsSet = true;
    // Small blocks freed go straight back into their heap's free space
    // rather than into lists of their own that are merged only later: merged
    // by the walk of releaseFreedHeap into the free end of a worker's heap,
    // they stayed resident, as the walk leaves that end of a worker's heap
    // alone. (The per-thread caches of small blocks stay.)
    mallopt(M_MXFAST, 0);
#endif
}

BulkTransferHeap::BulkTransferHeap()
{
#if defined(__GLIBC__)
    std::lock_guard<std::mutex> held(g_bulkLock);
    if (++g_bulkTransfers == 1 && g_limitsSet)
        mallopt(M_TRIM_THRESHOLD, kMapLimit);
#endif
}

BulkTransferHeap::~BulkTransferHeap()
{
#if defined(__GLIBC__)
    std::lock_guard<std::mutex> held(g_bulkLock);
    if (--g_bulkTransfers == 0 && g_limitsSet)
        mallopt(M_TRIM_THRESHOLD, kTrimLimit);
#endif
}

namespace {

// Whether [begin, end) lies in one mapping of a file that is readable, not
// writable, and holds no page of its own (no copy made by a write): dropping
// such pages loses nothing, the next read brings them back from the file.
bool isCleanFileMapping(std::uintptr_t begin, std::uintptr_t end)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    bool suitable = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream header(line);
        std::string perms, offset, device;
        unsigned long inode = 0;
        if (header >> std::hex >> from >> dash >> to >> perms >> offset >> device >> std::dec >> inode && dash == '-') {
            if (inside)
                return false; // the range runs past its mapping
            inside = from <= begin && end <= to;
            suitable = inside && perms.size() >= 2 && perms[0] == 'r' && perms[1] == '-' && inode != 0;
            continue;
        }
        if (inside && line.rfind("Anonymous:", 0) == 0) {
            std::istringstream value(line.substr(10));
            unsigned long kb = 1;
            value >> kb;
            return suitable && kb == 0;
        }
    }
    return false;
}

} // namespace

void releaseReadOnlyPages(const void* data, std::size_t size)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!data || size == 0 || pageSize <= 0)
        return;
    const auto page = std::uintptr_t(pageSize);
    // Only whole pages inside the range: the neighbours may be someone else's.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end <= begin || !isCleanFileMapping(begin, end))
        return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace kestal::platform
