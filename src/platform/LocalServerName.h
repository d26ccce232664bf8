// Where a local server of the launcher can be reached, and whom it belongs
// to. On Linux a local socket is a file: in a folder others may write to,
// another user can take its name first and answer in our place, or plant
// something at the path so we cannot listen at all; and its whole path must
// fit in 108 bytes, which a deep TMPDIR leaves no room for. Windows' pipe
// names have no such limit.
#pragma once

#include <cstdint>
#include <string>

namespace kestal::platform {

// The name to listen on and connect to for `key`, in the form QLocalServer
// and QLocalSocket take. On Linux a full path in a folder that is this
// user's alone: the session's runtime folder, else a folder of ours that
// this call makes in the temporary folder or, where that has no room, in
// /tmp; never a name others may take. Two launchers of one user with the
// same environment get the same name; other users get other folders. Empty
// when no such folder can be had (what is there is another user's, a link,
// open to others, or not a folder). On Windows `key` itself.
std::string localServerName(const std::string& key);

// Whether the process at the other end of the connected local socket
// `descriptor` (QLocalSocket::socketDescriptor()) runs as this user. False
// when that cannot be told.
bool localPeerIsThisUser(std::intptr_t descriptor);

} // namespace kestal::platform
