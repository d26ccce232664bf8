// Relay benchmark: a 100 MB transfer and round trips of 100-byte packets,
// each over a direct loopback connection, through socat, and through the
// launcher's relay (GameLink on this program's main thread, otherwise idle),
// the three taking turns round by round so that load from other work on the
// machine falls on all of them alike. Then the same with 10 and 50
// connections at once (the 100 MB split among them, the round trips too),
// socat and the relay taking turns.
// The stand-in gateway (a sink on 3730, an echo on 8086) runs on a thread of
// its own, the clients on others.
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

namespace {

const QString kGateway = u"127.0.0.3"_s;
constexpr qint64 kBulkBytes = 100LL * 1024 * 1024;
constexpr int kPacket = 100;
constexpr int kWarmup = 500;
constexpr int kSamples = 10000;
constexpr int kSingleRounds = 7;
constexpr quint16 kSocatBulk = 4724;
constexpr quint16 kSocatEcho = 5085;
constexpr int kConcurrency[] = { 10, 50 };
constexpr int kConcurrentRounds = 5;

// The gateway's two ports: 3730 counts bytes and answers one byte once the
// transfer its first 8 bytes announce (big-endian) is in; 8086 echoes.
class Gateway : public QObject {
public:
    bool start()
    {
        sink = new QTcpServer(this);
        echo = new QTcpServer(this);
        if (!sink->listen(QHostAddress(kGateway), 3730) || !echo->listen(QHostAddress(kGateway), 8086))
            return false;
        connect(sink, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = sink->nextPendingConnection()) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                auto* count = new qint64(0);
                connect(s, &QTcpSocket::readyRead, s, [s, count] {
                    if (*count == 0 && s->bytesAvailable() < 8)
                        return;
                    if (*count == 0) {
                        char header[8];
                        s->read(header, 8);
                        // The announced size, counted down to the reply.
                        *count = -qFromBigEndian<qint64>(header);
                    }
                    *count += s->skip(s->bytesAvailable());
                    if (*count >= 0) {
                        s->write("D");
                        s->flush();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, [s, count] {
                    delete count;
                    s->deleteLater();
                });
            }
        });
        connect(echo, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = echo->nextPendingConnection()) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->write(s->readAll());
                    s->flush();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return true;
    }

private:
    QTcpServer* sink = nullptr;
    QTcpServer* echo = nullptr;
};

struct Figures {
    double mbPerS = 0;
    double p50Us = 0;
    double p99Us = 0;
};

// Sends `bytes` to the sink over a connected socket and waits for its reply.
bool sendBulk(QTcpSocket& socket, qint64 bytes)
{
    char header[8];
    qToBigEndian<qint64>(bytes, header);
    socket.write(header, 8);
    const QByteArray chunk(1024 * 1024, 'x');
    for (qint64 sent = 0; sent < bytes; sent += chunk.size()) {
        socket.write(chunk.constData(), std::min<qint64>(chunk.size(), bytes - sent));
        while (socket.bytesToWrite() > 4 * chunk.size())
            socket.waitForBytesWritten(5000);
    }
    while (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(5000);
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
    QElapsedTimer timer;
    for (int i = 0; i < warmup + samples; ++i) {
        timer.start();
        socket.write(packet);
        socket.flush();
        qint64 got = 0;
        while (got < kPacket) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000))
                return false;
            got += socket.skip(socket.bytesAvailable());
        }
        if (i >= warmup)
            out.push_back(timer.nsecsElapsed() / 1000.0);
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

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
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

QProcess* startSocat(quint16 listen, quint16 target)
{
    auto* p = new QProcess;
    p->setProgram(u"socat"_s);
    p->setArguments(
        { u"-b"_s, u"131072"_s, u"TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,nodelay,backlog=128"_s.arg(listen),
            u"TCP:%1:%2,nodelay"_s.arg(kGateway).arg(target) });
    p->start();
    p->waitForStarted(3000);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED")) {
        // The relay's ports are fixed: measure in a network namespace of our own.
        QCoreApplication app(argc, argv);
        QProcess isolated;
        isolated.setProcessChannelMode(QProcess::ForwardedChannels);
        isolated.start(QStringLiteral(KESTAL_ISOLATE_SCRIPT), { QCoreApplication::applicationFilePath() });
        isolated.waitForFinished(-1);
        return isolated.exitCode();
    }

    QCoreApplication app(argc, argv);
    QThread gatewayThread;
    Gateway gateway;
    gateway.moveToThread(&gatewayThread);
    gatewayThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        &gateway, [&] { listening = gateway.start(); }, Qt::BlockingQueuedConnection);

    GameLink* link = GameLink::instance();
    link->setUpstreams({ kGateway }, kGateway);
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
    QMetaObject::invokeMethod(
        &gateway, [&] { gateway.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    gatewayThread.quit();
    gatewayThread.wait();
    return rc;
}
