// Whether a file-system entry leads elsewhere: a symbolic link, or on Windows
// any reparse point (junctions and mount points included), which Qt's
// directory walk does not treat as links.
#pragma once

#include <string>

namespace kestal::platform {

// True for a symbolic link or reparse point at `utf8Path` itself (the entry
// is not followed). False when it is neither or cannot be examined.
bool isLinkOrReparsePoint(const std::string& utf8Path);

// What removeWithoutFollowing did.
struct TreeRemoval {
    bool existed = false;
    // The entry itself was a link or reparse point: only the link went, or
    // was to go; what it leads to is untouched.
    bool wasLink = false;
    bool ok = true;
    // The first entry that stayed, and the system's own words for why (in
    // the system's language). Empty when everything went.
    std::string failedPath;
    std::string reason;
};

// Removes the entry at `utf8Path` and, when it is a real folder, everything
// in it. A link or reparse point (a junction, a mount point), at the top or
// anywhere below, is removed as a link and never entered: a folder a player
// linked in from elsewhere keeps every file. A missing entry is no failure.
TreeRemoval removeWithoutFollowing(const std::string& utf8Path);

} // namespace kestal::platform
