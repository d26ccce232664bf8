#include "Net.h"

// Winsock 2 before windows.h, which would bring the old Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace fakenet {

namespace {

// Set by the console control handler, which runs on a thread of its own:
// waits are cut into short slices that look at it.
std::atomic<bool> g_stopped { false };
constexpr int kSliceMs = 100;

BOOL WINAPI onConsoleEvent(DWORD)
{
    g_stopped = true;
    return TRUE;
}

QByteArray errorText(int code)
{
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
        0, text, sizeof text, nullptr);
    return n > 0 ? QByteArray(text, int(n)).trimmed() : "error " + QByteArray::number(code);
}

} // namespace

bool startUp()
{
    WSADATA data {};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void watchForStop()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return g_stopped;
}

void requestStop()
{
    g_stopped = true;
}

std::int64_t processId()
{
    return ::GetCurrentProcessId();
}

bool isIpv4(const QByteArray& text)
{
    in_addr probe {};
    return ::inet_pton(AF_INET, text.constData(), &probe) == 1;
}

Socket connectTo(const QByteArray& ipv4, std::uint16_t port, QByteArray* error)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = errorText(::WSAGetLastError());
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.constData(), &sa.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
        *error = errorText(::WSAGetLastError());
        ::closesocket(s);
        return kNoSocket;
    }
    return Socket(s);
}

QByteArray connectError(Socket s)
{
    int soError = 0;
    int len = sizeof soError;
    ::getsockopt(SOCKET(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
    return soError == 0 ? QByteArray() : errorText(soError);
}

void setNoDelay(Socket s)
{
    const BOOL one = TRUE;
    ::setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        ::closesocket(SOCKET(s));
}

Wait waitFor(Socket s, bool forWrite, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (g_stopped)
            return Wait::Terminated;
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                      .count();
            if (left <= 0)
                return Wait::TimedOut;
            slice = int(left < kSliceMs ? left : kSliceMs);
        }
        // A failed connect shows in the exception set, not the write set.
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(SOCKET(s), &ready);
        FD_SET(SOCKET(s), &failed);
        timeval tv { slice / 1000, (slice % 1000) * 1000 };
        const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
        if (n == SOCKET_ERROR)
            return Wait::Failed;
        if (n > 0)
            return Wait::Ready;
    }
}

long long sendSome(Socket s, const char* data, std::size_t size)
{
    const int n = ::send(SOCKET(s), data, int(size), 0);
    if (n != SOCKET_ERROR)
        return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long long receiveSome(Socket s, char* buffer, std::size_t size)
{
    const int n = ::recv(SOCKET(s), buffer, int(size), 0);
    if (n != SOCKET_ERROR)
        return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

bool pause(int ms)
{
    for (int waited = 0; waited < ms && !g_stopped; waited += kSliceMs)
        ::Sleep(DWORD(ms - waited < kSliceMs ? ms - waited : kSliceMs));
    return !g_stopped;
}

void detachFromTerminal()
{
    std::freopen("NUL", "r", stdin);
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
}

} // namespace fakenet
