// Giving memory that the heap has freed back to the system: after start-up a
// good part of the heap's pages hold nothing but freed temporaries (decoded
// pictures, a worker's parse), which the allocator keeps resident otherwise.
#pragma once

#include <cstddef>

namespace kestal::platform {

// Returns the heap's free pages to the system; does nothing where the
// allocator offers no such call. It walks every part of the heap, holding
// each while it walks it: on a heap of a hundred megabytes that takes a good
// part of a second, so a caller with a window runs it on another thread.
void releaseFreedHeap();

// Has the heap give memory back promptly, for good: a block of 4 MiB or
// more is mapped on its own and unmapped when freed, and a free end of a heap
// past 256 KiB goes back when memory is freed next to it. Left alone, the
// allocator raises both limits to the size of the largest block freed so far
// (up to 32 MiB), so after a few answers of megabytes every thread's heap
// keeps that much resident; and every network manager carries its transfers
// on a thread of its own, with a heap of its own. Small blocks freed go back
// into their heap's free space at once, also those of another thread's heap
// (a list parsed on a worker and dropped by the window). Call once, early,
// before other threads run; does nothing where the allocator has no such
// limits.
void returnFreedBlocksPromptly();

// While one lives, a heap keeps a free end of up to 4 MiB instead: a bulk
// download's buffers of a megabyte or two then stay in their heap from one
// read to the next, where given back after each read they would be mapped
// and zeroed again, which doubled the download's processor time. Counted
// across threads; does nothing unless returnFreedBlocksPromptly() was called.
class BulkTransferHeap {
public:
    BulkTransferHeap();
    ~BulkTransferHeap();
    BulkTransferHeap(const BulkTransferHeap&) = delete;
    BulkTransferHeap& operator=(const BulkTransferHeap&) = delete;
};

// Takes the pages of read-only data that the program's own file maps in (the
// fonts built into it) out of the resident set: they come back from the file
// only where they are read again. Memory that is not such a mapping, or that
// was ever written, is left as it is.
void releaseReadOnlyPages(const void* data, std::size_t size);

} // namespace kestal::platform
