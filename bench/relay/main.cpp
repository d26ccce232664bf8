// Relay benchmark: a 100 MB transfer and round trips of 64-byte packets (as
// a game sends them), each over a direct loopback connection, through socat,
// and through the launcher's relay (GameLink's relay threads, the main thread
// otherwise idle), the three taking turns round by round so that load from
// other work on the machine falls on all of them alike. Then the same with 10
// and 50 connections at once (the 100 MB split among them, the round trips
// too), socat and the relay taking turns.
// The stand-in gateway (a sink on 3730, an echo on 8086) runs on a thread of
// its own, the clients on others.
// Run: bench_relay [--threads N]   (N relay threads; default: as the launcher chooses)
// bench/relay/run.sh runs it with the round trips under the window's load
// (bench_relay_load) and writes results.txt.
#include "RelayBench.h"

#include "base/LauncherRuntime.h"
#include "gamelink/GameLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <QtEndian>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace relaybench;

namespace {

constexpr qint64 kBulkBytes = 100LL * 1024 * 1024;
constexpr int kPacket = 64;
constexpr int kWarmup = 500;
constexpr int kSamples = 10000;
constexpr int kSingleRounds = 7;
constexpr quint16 kSocatBulk = 4724;
constexpr quint16 kSocatEcho = 5085;
constexpr int kConcurrency[] = { 10, 50 };
constexpr int kConcurrentRounds = 5;

struct Figures {
    double mbPerS = 0;
    double p50Us = 0;
    double p99Us = 0;
};

// The game stands for a program of its own, which the launcher's heap limits
// (set here for the relay) do not reach: it sends from a buffer it keeps, a
// piece at a time, and lets its socket hold no more than that piece, which Qt
// then keeps from one write to the next. Megabyte blocks copied into the
// socket and freed once sent went back to the system and were mapped again
// for each, and held the game (and so the relay, socat and the direct
// connection alike) to a small part of what a loopback carries.
constexpr qint64 kPiece = 16 * 1024;

// Sends `bytes` to the sink over a connected socket and waits for its reply.
bool sendBulk(QTcpSocket& socket, qint64 bytes)
{
    char header[8];
    qToBigEndian<qint64>(bytes, header);
    socket.write(header, 8);
    const QByteArray piece(kPiece, 'x');
    for (qint64 sent = 0; sent < bytes; sent += piece.size()) {
        socket.write(piece.constData(), std::min<qint64>(piece.size(), bytes - sent));
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(5000))
                return false;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(30000))
            return false;
    }
    return true;
}

double throughput(const QHostAddress& host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(5000))
        return -1;
    QElapsedTimer timer;
    timer.start();
    if (!sendBulk(socket, kBulkBytes))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    socket.disconnectFromHost();
    return kBulkBytes / (1024.0 * 1024.0) / seconds;
}

// Round trips of `samples` packets after `warmup` ones over a connected socket.
bool roundTripsOn(QTcpSocket& socket, int warmup, int samples, std::vector<double>& out)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray packet(kPacket, 'p');
    for (int i = 0; i < warmup + samples; ++i) {
        const double us = roundTripUs(socket, packet);
        if (us < 0)
            return false;
        if (i >= warmup)
            out.push_back(us);
    }
    return true;
}

std::vector<double> roundTrips(const QHostAddress& host, quint16 port)
{
    std::vector<double> out;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(5000) || !roundTripsOn(socket, kWarmup, kSamples, out))
        return {};
    socket.disconnectFromHost();
    return out;
}

// One transfer, then the round trips, over one connection each.
Figures measure(const QHostAddress& host, quint16 bulkPort, quint16 echoPort)
{
    Figures f;
    f.mbPerS = throughput(host, bulkPort);
    const std::vector<double> rtt = roundTrips(host, echoPort);
    f.p50Us = percentile(rtt, 0.50);
    f.p99Us = percentile(rtt, 0.99);
    return f;
}

// `n` connections at once, each on a thread of its own: together they send
// the 100 MB (aggregate throughput from their common start to the last
// reply), then together make the round trips, whose times are pooled.
Figures measureConcurrent(const QHostAddress& host, quint16 bulkPort, quint16 echoPort, int n)
{
    std::barrier bulkStart(n + 1), bulkDone(n + 1), rttStart(n);
    std::vector<std::vector<double>> times(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            QTcpSocket bulk;
            bulk.connectToHost(host, bulkPort);
            bool good = bulk.waitForConnected(5000);
            bulkStart.arrive_and_wait();
            good = good && sendBulk(bulk, kBulkBytes / n);
            bulkDone.arrive_and_wait();
            bulk.disconnectFromHost();
            QTcpSocket echo;
            echo.connectToHost(host, echoPort);
            good = echo.waitForConnected(5000) && good;
            rttStart.arrive_and_wait();
            good = good && roundTripsOn(echo, kWarmup / n, kSamples / n, times[size_t(i)]);
            echo.disconnectFromHost();
            ok[size_t(i)] = good;
        });
    }
    bulkStart.arrive_and_wait();
    QElapsedTimer timer;
    timer.start();
    bulkDone.arrive_and_wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    for (std::thread& t : threads)
        t.join();
    Figures f;
    if (std::count(ok.cbegin(), ok.cend(), 1) != n) {
        f.mbPerS = -1;
        return f;
    }
    f.mbPerS = double(kBulkBytes / n * n) / (1024.0 * 1024.0) / seconds;
    std::vector<double> pooled;
    for (const std::vector<double>& t : times)
        pooled.insert(pooled.end(), t.cbegin(), t.cend());
    f.p50Us = percentile(pooled, 0.50);
    f.p99Us = percentile(pooled, 0.99);
    return f;
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = QByteArray(argv[++i]).toInt();
        } else {
            std::fprintf(stderr, "usage: bench_relay [--threads N]\n");
            return 2;
        }
    }
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        return runIsolated(argc, argv, QStringLiteral(KESTAL_ISOLATE_SCRIPT));

    // The relay's threads run the launcher's event loop, with its heap limits.
    launcherruntime::prepare();
    QCoreApplication app(argc, argv);
    GatewayThread gateway;
    const bool listening = gateway.start();

    if (threads > 0 && !GameLink::setRelayThreadsForTest(threads)) {
        std::fprintf(stderr, "--threads needs a build of the dev deployment\n");
        return 2;
    }
    GameLink* link = GameLink::instance();
    link->setUpstreams({ kGateway }, kGateway);
    std::printf("# bench_relay relay_threads=%s load_at_start=%s\n",
        threads > 0 ? QByteArray::number(threads).constData() : "auto", qPrintable(loadAverage()));
    if (!listening || !link->startProxies()) {
        std::fprintf(stderr, "cannot bind the benchmark's ports\n");
        return 1;
    }
    QProcess* socatBulk = startSocat(kSocatBulk, 3730);
    QProcess* socatEcho = startSocat(kSocatEcho, 8086);
    QThread::msleep(300);

    int rc = 0;
    std::thread client([&] {
        std::printf("# one connection, %d rounds, direct, socat and the relay taking turns: a %lld MiB transfer "
                    "and %d round trips of %d bytes after %d warm-up each\n",
            kSingleRounds, kBulkBytes / (1024 * 1024), kSamples, kPacket, kWarmup);
        const char* names[] = { "direct", "socat", "relay" };
        const QHostAddress hosts[]
            = { QHostAddress(kGateway), QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost) };
        const quint16 bulkPorts[] = { 3730, kSocatBulk, 3724 };
        const quint16 echoPorts[] = { 8086, kSocatEcho, 8085 };
        std::vector<double> through[3], p50[3], p99[3], throughRatio, addedP50[2];
        // The side that goes first moves on each round.
        for (int round = 1; round <= kSingleRounds; ++round) {
            Figures f[3];
            for (int k = 0; k < 3; ++k) {
                const int side = (round - 1 + k) % 3;
                f[side] = measure(hosts[side], bulkPorts[side], echoPorts[side]);
                std::printf("%-7s conns=1 round=%d throughput_MiBps=%.0f rtt_p50_us=%.1f rtt_p99_us=%.1f\n",
                    names[side], round, f[side].mbPerS, f[side].p50Us, f[side].p99Us);
                std::fflush(stdout);
                if (f[side].mbPerS < 0 || f[side].p50Us < 0)
                    rc = 1;
                through[side].push_back(f[side].mbPerS);
                p50[side].push_back(f[side].p50Us);
                p99[side].push_back(f[side].p99Us);
            }
            throughRatio.push_back(f[2].mbPerS / f[1].mbPerS);
            addedP50[0].push_back(f[1].p50Us - f[0].p50Us);
            addedP50[1].push_back(f[2].p50Us - f[0].p50Us);
            std::printf("round=%d relay_vs_socat_throughput=%.2f\n", round, throughRatio.back());
        }
        for (int side = 0; side < 3; ++side) {
            std::printf("median  %s conns=1 throughput_MiBps=%.0f rtt_p50_us=%.1f rtt_p99_us=%.1f\n", names[side],
                median(through[side]), median(p50[side]), median(p99[side]));
        }
        const auto [lowest, highest] = std::minmax_element(throughRatio.cbegin(), throughRatio.cend());
        std::printf("conns=1 relay_vs_socat_throughput=%.2f (of the medians; per round median %.2f, %.2f to %.2f) "
                    "relay_vs_socat_rtt_p50=%.2f relay_vs_socat_rtt_p99=%.2f\n",
            median(through[2]) / median(through[1]), median(throughRatio), *lowest, *highest,
            median(p50[2]) / median(p50[1]), median(p99[2]) / median(p99[1]));
        std::printf("conns=1 added_rtt_p50_us (median of rounds, over direct): socat=%.1f relay=%.1f\n",
            median(addedP50[0]), median(addedP50[1]));
        std::fflush(stdout);
        for (const int n : kConcurrency) {
            std::printf("# %d connections at once, %d rounds, socat and the relay taking turns: %lld MiB in all, "
                        "%d round trips in all after %d warm-up\n",
                n, kConcurrentRounds, kBulkBytes / (1024 * 1024), kSamples / n * n, kWarmup / n * n);
            std::vector<double> through[2], p50[2], p99[2];
            for (int round = 1; round <= kConcurrentRounds; ++round) {
                for (int side = 0; side < 2; ++side) {
                    const Figures f = side == 0 ? measureConcurrent(QHostAddress::LocalHost, kSocatBulk, kSocatEcho, n)
                                                : measureConcurrent(QHostAddress::LocalHost, 3724, 8085, n);
                    std::printf("%-7s conns=%d round=%d throughput_MiBps=%.0f rtt_p50_us=%.1f rtt_p99_us=%.1f\n",
                        side == 0 ? "socat" : "relay", n, round, f.mbPerS, f.p50Us, f.p99Us);
                    std::fflush(stdout);
                    if (f.mbPerS < 0)
                        rc = 1;
                    through[side].push_back(f.mbPerS);
                    p50[side].push_back(f.p50Us);
                    p99[side].push_back(f.p99Us);
                }
            }
            for (int side = 0; side < 2; ++side) {
                std::printf("median  %s conns=%d throughput_MiBps=%.0f rtt_p50_us=%.1f rtt_p99_us=%.1f\n",
                    side == 0 ? "socat" : "relay", n, median(through[side]), median(p50[side]), median(p99[side]));
            }
            std::printf(
                "conns=%d relay_vs_socat_throughput=%.2f relay_vs_socat_rtt_p50=%.2f relay_vs_socat_rtt_p99=%.2f\n", n,
                median(through[1]) / median(through[0]), median(p50[1]) / median(p50[0]),
                median(p99[1]) / median(p99[0]));
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    for (QProcess* p : { socatBulk, socatEcho }) {
        p->kill();
        p->waitForFinished(2000);
        delete p;
    }
    std::printf("# load_at_end=%s\n", qPrintable(loadAverage()));
    return rc;
}
