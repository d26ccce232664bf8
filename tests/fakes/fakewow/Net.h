// The little of the system the stand-in game client needs: non-blocking TCP
// sockets, waits that end early when the program is told to stop, and
// leaving the test runner's terminal. POSIX sockets and signals on Linux,
// Winsock and a console control handler on Windows.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace fakenet {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

enum class Wait { Ready, TimedOut, Terminated, Failed };

// Once, first thing: the socket library and the stop request (SIGTERM,
// SIGINT, SIGHUP; Ctrl+C, Ctrl+Break and console close on Windows).
bool startUp();
void watchForStop();
bool stopRequested();
// The same stop asked from inside the program (its window closed), from any
// thread.
void requestStop();

std::int64_t processId();

bool isIpv4(const QByteArray& text);

// A non-blocking connection under way; kNoSocket with `error` set when it
// failed at once.
Socket connectTo(const QByteArray& ipv4, std::uint16_t port, QByteArray* error);
// After connectTo reported writable: empty when connected, else the reason.
QByteArray connectError(Socket s);
void setNoDelay(Socket s);
void closeSocket(Socket s);

// Waits until `s` is readable (or writable), the time runs out (timeoutMs < 0
// waits for ever) or a stop is requested.
Wait waitFor(Socket s, bool forWrite, int timeoutMs);

// Bytes sent, 0 when the call would block, -1 on failure.
long long sendSome(Socket s, const char* data, std::size_t size);
// Bytes read, 0 at the end of the stream, -1 when the call would block,
// -2 on failure.
long long receiveSome(Socket s, char* buffer, std::size_t size);

// Sleeps; false when a stop was requested.
bool pause(int ms);

// Points the standard streams away from whoever started us (a detached child
// that keeps a test runner's pipes open holds the test open).
void detachFromTerminal();

} // namespace fakenet
