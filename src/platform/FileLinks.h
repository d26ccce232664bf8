// Whether a file-system entry leads elsewhere: a symbolic link, or on Windows
// any reparse point (junctions and mount points included), which Qt's
// directory walk does not treat as links.
#pragma once

#include <string>

namespace kestal::platform {

// True for a symbolic link or reparse point at `utf8Path` itself (the entry
// is not followed). False when it is neither or cannot be examined.
bool isLinkOrReparsePoint(const std::string& utf8Path);

} // namespace kestal::platform
