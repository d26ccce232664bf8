#include "platform/HeapTrim.h"

#include <windows.h>

namespace kestal::platform {

void releaseFreedHeap()
{
    // Coalesces the process heap's free blocks and decommits what it can.
    HeapCompact(GetProcessHeap(), 0);
}

void returnFreedBlocksPromptly()
{
    // The Windows heap keeps no such moving limits: its large blocks are
    // reserved on their own and released when freed.
}

BulkTransferHeap::BulkTransferHeap() = default;
BulkTransferHeap::~BulkTransferHeap() = default;

void releaseReadOnlyPages(const void* data, std::size_t size)
{
    if (!data || size == 0)
        return;
    // On pages that are not locked this only takes them out of the working
    // set; their content stays, and a read brings them back.
    VirtualUnlock(const_cast<void*>(data), size);
}

} // namespace kestal::platform
