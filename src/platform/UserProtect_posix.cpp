#include "platform/UserProtect.h"
namespace kestal::platform {
std::optional<Bytes> protectForUser(ByteView, const std::string&) { return std::nullopt; }
std::optional<Bytes> unprotectForUser(ByteView) { return std::nullopt; }
}
