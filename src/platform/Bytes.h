// Byte buffers at the platform boundary: plain standard types, so the Windows
// backends need nothing but Win32 and the standard library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestal::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace kestal::platform
