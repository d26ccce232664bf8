// Ending only the sending direction of a connected TCP socket. Qt's sockets
// close both ways at once, and a socket closed while input is still arriving
// makes the system reset the connection, which throws away whatever the peer
// had not read yet. Half-closing lets the peer read to the end first.
#pragma once

#include <cstdint>

namespace kestal::platform {

// Ends the sending direction of the connected socket `descriptor` (Qt's
// socketDescriptor()): what is already queued still goes out, followed by the
// end of the stream; receiving goes on. False when it is not a connected
// socket.
bool halfCloseSocket(std::intptr_t descriptor);

} // namespace kestal::platform
