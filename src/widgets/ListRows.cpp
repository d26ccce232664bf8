#include "widgets/ListRows.h"

#include "widgets/FreedMemory.h"

namespace listrows {

void shrunk(int before, int after)
{
    // A few hundred rows are not worth a walk over the heap.
    constexpr int kLongList = 1000;
    if (before < kLongList || after >= before / 2)
        return;
    freedmemory::giveBackSoon();
}

} // namespace listrows
