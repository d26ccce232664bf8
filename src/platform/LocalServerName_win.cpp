#include "platform/LocalServerName.h"

#include "platform/WinSupport.h"

#include <vector>

namespace kestal::platform {

namespace {

// The user a process token runs as, or nothing when it cannot be read.
std::vector<BYTE> tokenUser(HANDLE process)
{
    win::Handle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, token.out()))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER))
        return {};
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

} // namespace

std::string localServerName(const std::string& key)
{
    // Qt makes "\\.\pipe\<key>" of it: no temporary folder, and up to 256
    // characters.
    return key;
}

bool localPeerIsThisUser(std::intptr_t descriptor)
{
    // Pipe names are shared by every session of the machine: whoever made
    // the pipe first serves it, whichever user that is.
    const auto pipe = reinterpret_cast<HANDLE>(descriptor);
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE)
        return false;
    ULONG serverPid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverPid) || serverPid == 0)
        return false;
    const win::Handle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid));
    if (!server)
        return false;
    const std::vector<BYTE> theirs = tokenUser(server.get());
    const std::vector<BYTE> ours = tokenUser(::GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return false;
    return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
               reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid)
        != FALSE;
}

} // namespace kestal::platform
