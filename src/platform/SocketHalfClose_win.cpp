// Windows backend of SocketHalfClose: Winsock's shutdown of the sending side.
#include "platform/SocketHalfClose.h"

#include <winsock2.h>

namespace kestal::platform {

bool halfCloseSocket(std::intptr_t descriptor)
{
    const auto socket = static_cast<SOCKET>(descriptor);
    if (descriptor == -1 || socket == INVALID_SOCKET)
        return false;
    return ::shutdown(socket, SD_SEND) == 0;
}

} // namespace kestal::platform
