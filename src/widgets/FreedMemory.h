// Giving memory the interface let go of back to the system. The heap keeps
// freed blocks resident otherwise (rows of a long list, a hidden window's
// buffer) long after nothing uses them.
#pragma once

namespace freedmemory {

// Walks the heap on a worker a few seconds from now; calls made meanwhile
// fold into that one walk. Without an application object, walks at once.
void giveBackSoon();

} // namespace freedmemory
