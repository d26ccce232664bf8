// POSIX backend of SocketHalfClose: shutdown(2) of the writing side.
#include "platform/SocketHalfClose.h"

#include <sys/socket.h>

namespace kestal::platform {

bool halfCloseSocket(std::intptr_t descriptor)
{
    if (descriptor < 0)
        return false;
    return ::shutdown(static_cast<int>(descriptor), SHUT_WR) == 0;
}

} // namespace kestal::platform
