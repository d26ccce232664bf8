// Where a local server of the launcher can be reached. On Linux a local
// socket is a file whose whole path must fit in 108 bytes; Qt puts it in the
// temporary folder, and a deep TMPDIR leaves no room for it: the server could
// not listen, and the next launcher, finding nobody, would end the running
// one as a stuck copy. Windows' pipe names have no such limit.
#pragma once

#include <string>

namespace kestal::platform {

// The name to listen on and connect to for `key`, in the form QLocalServer
// and QLocalSocket take: `key` itself while its socket fits in the temporary
// folder, otherwise a full path to it in a short folder that is this user's
// alone (the session's runtime folder, or one of ours under /tmp). Two
// launchers of one user with the same environment get the same name; other
// users get other folders. `key` itself when no such folder can be had.
std::string localServerName(const std::string& key);

} // namespace kestal::platform
