// Relay benchmark: a 100 MB transfer and round trips of 100-byte packets,
// each over a direct loopback connection, through socat, and through the
// launcher's relay (GameLink on this program's main thread, otherwise idle).
// The stand-in gateway (a sink on 3730, an echo on 8086) runs on a thread of
// its own, the client on another.
#include "gamelink/GameLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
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
constexpr int kThroughputRuns = 3;
constexpr quint16 kSocatBulk = 4724;
constexpr quint16 kSocatEcho = 5085;

// The gateway's two ports: 3730 counts bytes and answers one byte once the
// whole transfer is in; 8086 echoes.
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
                    *count += s->skip(s->bytesAvailable());
                    if (*count >= kBulkBytes) {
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

double throughput(const QHostAddress& host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(5000))
        return -1;
    const QByteArray chunk(1024 * 1024, 'x');
    QElapsedTimer timer;
    timer.start();
    for (qint64 sent = 0; sent < kBulkBytes; sent += chunk.size()) {
        socket.write(chunk);
        while (socket.bytesToWrite() > 4 * chunk.size())
            socket.waitForBytesWritten(5000);
    }
    while (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(5000);
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(30000))
            return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    socket.disconnectFromHost();
    return kBulkBytes / (1024.0 * 1024.0) / seconds;
}

std::vector<double> roundTrips(const QHostAddress& host, quint16 port)
{
    std::vector<double> out;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(5000))
        return out;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray packet(kPacket, 'p');
    QElapsedTimer timer;
    for (int i = 0; i < kWarmup + kSamples; ++i) {
        timer.start();
        socket.write(packet);
        socket.flush();
        qint64 got = 0;
        while (got < kPacket) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000))
                return {};
            got += socket.skip(socket.bytesAvailable());
        }
        if (i >= kWarmup)
            out.push_back(timer.nsecsElapsed() / 1000.0);
    }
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

Figures measure(const QHostAddress& host, quint16 bulkPort, quint16 echoPort)
{
    Figures f;
    std::vector<double> runs;
    for (int i = 0; i < kThroughputRuns; ++i)
        runs.push_back(throughput(host, bulkPort));
    std::sort(runs.begin(), runs.end());
    f.mbPerS = runs[runs.size() / 2];
    const std::vector<double> rtt = roundTrips(host, echoPort);
    f.p50Us = percentile(rtt, 0.50);
    f.p99Us = percentile(rtt, 0.99);
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-7s throughput_MiBps=%.0f rtt_p50_us=%.1f rtt_p99_us=%.1f\n", name, f.mbPerS, f.p50Us, f.p99Us);
    std::fflush(stdout);
}

QProcess* startSocat(quint16 listen, quint16 target)
{
    auto* p = new QProcess;
    p->setProgram(u"socat"_s);
    p->setArguments({ u"-b"_s, u"131072"_s, u"TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,nodelay"_s.arg(listen),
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
        std::printf("# %lld MiB transfer (median of %d), %d round trips of %d bytes after %d warm-up\n",
            kBulkBytes / (1024 * 1024), kThroughputRuns, kSamples, kPacket, kWarmup);
        const Figures direct = measure(QHostAddress(kGateway), 3730, 8086);
        print("direct", direct);
        const Figures socat = measure(QHostAddress::LocalHost, kSocatBulk, kSocatEcho);
        print("socat", socat);
        const Figures relay = measure(QHostAddress::LocalHost, 3724, 8085);
        print("relay", relay);
        std::printf("relay_added_rtt_p50_us=%.1f relay_added_rtt_p99_us=%.1f socat_added_rtt_p50_us=%.1f\n",
            relay.p50Us - direct.p50Us, relay.p99Us - direct.p99Us, socat.p50Us - direct.p50Us);
        std::printf("relay_vs_socat_throughput=%.2f\n", relay.mbPerS / socat.mbPerS);
        std::fflush(stdout);
        if (direct.mbPerS < 0 || socat.mbPerS < 0 || relay.mbPerS < 0)
            rc = 1;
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
