// Winsock backend of the half-close under Wine: the peer reads everything
// that was sent and then the end of the stream, while the half-closed side
// still receives.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "platform/SocketHalfClose.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

using namespace kestal::platform;

namespace {

struct Winsock {
    Winsock()
    {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (ok)
            WSACleanup();
    }
    bool ok = false;
};

// A connected pair over loopback: `a` connected out, `b` accepted.
struct Pair {
    Pair()
    {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            closesocket(listener);
            return;
        }
        a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            b = accept(listener, nullptr, nullptr);
        closesocket(listener);
    }
    ~Pair()
    {
        if (a != INVALID_SOCKET)
            closesocket(a);
        if (b != INVALID_SOCKET)
            closesocket(b);
    }
    SOCKET a = INVALID_SOCKET;
    SOCKET b = INVALID_SOCKET;
};

// Everything until the end of the stream (or an error, or 10 s of silence:
// an end that never comes fails instead of hanging).
std::string readToEnd(SOCKET s)
{
    const DWORD limitMs = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
    std::string out;
    char buffer[65536];
    for (;;) {
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return n == 0 ? out : out + "<error>";
        out.append(buffer, std::size_t(n));
    }
}

bool sendAll(SOCKET s, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int n = send(s, bytes.data() + at, int(bytes.size() - at), 0);
        if (n <= 0)
            return false;
        at += std::size_t(n);
    }
    return true;
}

} // namespace

TEST_CASE("the peer reads everything, then the end; the half-closed side still receives")
{
    Winsock winsock;
    REQUIRE(winsock.ok);
    Pair pair;
    REQUIRE(pair.b != INVALID_SOCKET);

    // Unread by the peer when the half-close is asked for: it still arrives.
    std::string bulk(64 * 1024, '\0');
    for (std::size_t i = 0; i < bulk.size(); ++i)
        bulk[i] = char((i * 131 + i / 7) & 0xff);
    REQUIRE(sendAll(pair.a, bulk));
    CHECK(halfCloseSocket(std::intptr_t(pair.a)));
    CHECK(readToEnd(pair.b) == bulk);

    // Sending is over for `a`, receiving is not.
    CHECK(send(pair.a, "x", 1, 0) == SOCKET_ERROR);
    REQUIRE(sendAll(pair.b, "after the half-close"));
    CHECK(halfCloseSocket(std::intptr_t(pair.b)));
    CHECK(readToEnd(pair.a) == "after the half-close");
}

TEST_CASE("a descriptor that is no connected socket is refused")
{
    Winsock winsock;
    REQUIRE(winsock.ok);
    CHECK_FALSE(halfCloseSocket(-1));
    SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    CHECK_FALSE(halfCloseSocket(std::intptr_t(unconnected)));
    closesocket(unconnected);
}
