#pragma once

#include <string>
#include <string_view>

// The decimal number that names a member in both voice engines, derived from
// the SHA-256 of the text's bytes.
std::string voiceOpenId(std::string_view text);
