#include "platform/EventLoop.h"

namespace kestal::platform {

void chooseEventLoop()
{
    // Windows has one loop, and it already wakes a thread once.
}

} // namespace kestal::platform
