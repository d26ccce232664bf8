// What both relay benchmarks share: the stand-in gateway, socat beside the
// relay, and percentiles.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace relaybench {

using namespace Qt::StringLiterals;

inline const QString kGateway = u"127.0.0.3"_s;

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
                // A gateway is a program of its own: its reads should not pay
                // the launcher's heap limits, which the bench sets for the
                // relay. Qt keeps a read block this small from one read to
                // the next, where it would make and free one as large as all
                // that waits.
                s->setReadBufferSize(16 * 1024);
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

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The gateway on a thread of its own, so none of its work lands on the
// threads being measured.
class GatewayThread {
public:
    bool start()
    {
        gateway.moveToThread(&thread);
        thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(
            &gateway, [this, &listening] { listening = gateway.start(); }, Qt::BlockingQueuedConnection);
        return listening;
    }
    ~GatewayThread()
    {
        if (!thread.isRunning())
            return;
        QThread* home = QCoreApplication::instance()->thread();
        QMetaObject::invokeMethod(
            &gateway, [this, home] { gateway.moveToThread(home); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

private:
    QThread thread;
    Gateway gateway;
};

// One round trip of `packet` over a connected socket whose peer echoes, in
// microseconds; -1 when the echo does not come within 5 s.
inline double roundTripUs(QTcpSocket& socket, const QByteArray& packet)
{
    QElapsedTimer timer;
    timer.start();
    socket.write(packet);
    socket.flush();
    qint64 got = 0;
    while (got < packet.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000))
            return -1;
        got += socket.skip(socket.bytesAvailable());
    }
    return timer.nsecsElapsed() / 1000.0;
}

// The machine's load as uptime prints it.
inline QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : u"?"_s;
}

// The relay's ports are fixed: a benchmark measures in network and process
// namespaces of its own. Runs the program again there with its arguments and
// returns its exit code.
inline int runIsolated(int argc, char** argv, const QString& isolateScript)
{
    QCoreApplication app(argc, argv);
    QProcess isolated;
    isolated.setProcessChannelMode(QProcess::ForwardedChannels);
    isolated.start(isolateScript, QStringList { QCoreApplication::applicationFilePath() } + app.arguments().mid(1));
    isolated.waitForFinished(-1);
    return isolated.exitCode();
}

// socat relaying 127.0.0.1:listen to the gateway's port, a process per
// connection.
inline QProcess* startSocat(quint16 listen, quint16 target)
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

} // namespace relaybench
