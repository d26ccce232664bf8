#include "Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fakenet {

namespace {

// A signal writes one byte here; every wait watches the read end.
int g_stopPipe[2] = { -1, -1 };
bool g_stopped = false;

void onSignal(int)
{
    const char c = 't';
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
}

} // namespace

bool startUp()
{
    ::signal(SIGPIPE, SIG_IGN);
    return ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void watchForStop()
{
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(sig, &sa, nullptr);
}

bool stopRequested()
{
    return g_stopped;
}

void requestStop()
{
    onSignal(0);
}

std::int64_t processId()
{
    return ::getpid();
}

bool isIpv4(const QByteArray& text)
{
    in_addr probe {};
    return ::inet_pton(AF_INET, text.constData(), &probe) == 1;
}

Socket connectTo(const QByteArray& ipv4, std::uint16_t port, QByteArray* error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return kNoSocket;
    }
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.constData(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        *error = std::strerror(errno);
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

QByteArray connectError(Socket s)
{
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(int(s), SOL_SOCKET, SO_ERROR, &soError, &len);
    return soError == 0 ? QByteArray() : QByteArray(std::strerror(soError));
}

void setNoDelay(Socket s)
{
    const int one = 1;
    ::setsockopt(int(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        ::close(int(s));
}

Wait waitFor(Socket s, bool forWrite, int timeoutMs)
{
    pollfd fds[2] = { { int(s), short(forWrite ? POLLOUT : POLLIN), 0 }, { g_stopPipe[0], POLLIN, 0 } };
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Wait::Failed;
        if (fds[1].revents) {
            g_stopped = true;
            return Wait::Terminated;
        }
        return n == 0 ? Wait::TimedOut : Wait::Ready;
    }
}

long long sendSome(Socket s, const char* data, std::size_t size)
{
    const ssize_t n = ::send(int(s), data, size, MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

long long receiveSome(Socket s, char* buffer, std::size_t size)
{
    const ssize_t n = ::recv(int(s), buffer, size, 0);
    if (n >= 0)
        return n;
    return (errno == EAGAIN || errno == EINTR) ? -1 : -2;
}

bool pause(int ms)
{
    pollfd fd { g_stopPipe[0], POLLIN, 0 };
    while (::poll(&fd, 1, ms) < 0 && errno == EINTR) { }
    if (fd.revents)
        g_stopped = true;
    return !g_stopped;
}

void detachFromTerminal()
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

} // namespace fakenet
