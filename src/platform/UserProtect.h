// Protecting secrets for the current user (Windows DPAPI; on Linux AES-256-GCM
// under a per-user random key kept 0600 in the user's config folder).
#pragma once

#include "platform/Bytes.h"

#include <optional>
#include <string>

namespace kestal::platform {

// Protects `plain` for the current user, no machine scope, no prompt
// (CRYPTPROTECT_UI_FORBIDDEN). `description` is UTF-8. nullopt on failure.
// Linux: the key is "<$XDG_CONFIG_HOME or ~/.config>/Kestal/protect.key",
// made on first use; a damaged key file (wrong size, not private, not ours)
// makes both calls fail and is never replaced. The description is
// authenticated inside the blob.
std::optional<Bytes> protectForUser(ByteView plain, const std::string& description);

// Reverses protectForUser. nullopt when the blob is damaged, belongs to another
// user or cannot be opened.
std::optional<Bytes> unprotectForUser(ByteView blob);

} // namespace kestal::platform
