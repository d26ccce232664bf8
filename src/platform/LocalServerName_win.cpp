#include "platform/LocalServerName.h"

namespace kestal::platform {

std::string localServerName(const std::string& key)
{
    // Qt makes "\\.\pipe\<key>" of it: no temporary folder, and up to 256
    // characters.
    return key;
}

} // namespace kestal::platform
