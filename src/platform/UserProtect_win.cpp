// Windows backend of UserProtect: DPAPI for the current user.
#include "platform/UserProtect.h"
#include "platform/WinSupport.h"

#include <dpapi.h>

#include <limits>

namespace kestal::platform {
namespace {

// DPAPI hands its output in LocalAlloc'ed memory.
void localFree(BYTE* p)
{
    ::LocalFree(p);
}
BYTE* nullBytes()
{
    return nullptr;
}
using LocalBytes = win::Owner<BYTE*, localFree, nullBytes>;

DATA_BLOB blobOf(ByteView v)
{
    static BYTE empty = 0; // DPAPI wants a pointer even for no bytes
    return { static_cast<DWORD>(v.size()), v.empty() ? &empty : const_cast<BYTE*>(v.data()) };
}

constexpr std::size_t kMaxSize = std::numeric_limits<DWORD>::max() / 2;

} // namespace

std::optional<Bytes> protectForUser(ByteView plain, const std::string& description)
{
    if (plain.size() > kMaxSize || !win::isValidUtf8(description))
        return std::nullopt;
    DATA_BLOB in = blobOf(plain);
    const std::wstring desc = win::toUtf16(description);
    DATA_BLOB out {};
    if (!::CryptProtectData(&in, desc.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    LocalBytes owner(out.pbData);
    return Bytes(out.pbData, out.pbData + out.cbData);
}

std::optional<Bytes> unprotectForUser(ByteView blob)
{
    if (blob.empty() || blob.size() > kMaxSize)
        return std::nullopt;
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB out {};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    LocalBytes owner(out.pbData);
    Bytes plain(out.pbData, out.pbData + out.cbData);
    if (out.pbData)
        ::SecureZeroMemory(out.pbData, out.cbData);
    return plain;
}

} // namespace kestal::platform
