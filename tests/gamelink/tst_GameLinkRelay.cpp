// The local relay on its fixed ports, in the launcher's own process settings:
// busy ports, forwarding on both routes, forwarding while the GUI thread is
// held, bulk transfers in memory of the relay's own, the gateway's last bytes
// before a close, a reset in the middle of a transfer, and rotation over the
// gateways.
// Runs isolated: it binds 127.0.0.1:3724/8085 and the gateways' ports.
#include "StandIns.h"
#include "support/TestEnv.h"

#include "support/ProcessMemory.h"

#include "base/LauncherRuntime.h"
#include "gamelink/GameLink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kGwA = u"127.0.0.3"_s;
const QString kGwB = u"127.0.0.4"_s;
const QString kGwC = u"127.0.0.5"_s;

bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

QByteArray pattern(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 7) & 0xff);
    return out;
}

#if defined(Q_OS_LINUX)
// Pages the relay's threads have been given fresh by the system so far (minor
// faults): memory taken anew, or given back and taken again. -1 without them.
qint64 relayThreadsFreshPages()
{
    qint64 pages = 0;
    int threads = 0;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + u"/comm"_s));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("gamelink-relay"))
            continue;
        QFile stat(tasks.filePath(tid + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        // The fields after the name: state, ppid, pgrp, session, tty, tpgid,
        // flags, then the minor faults.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 8)
            return -1;
        pages += fields.at(7).toLongLong();
        ++threads;
    }
    return threads > 0 ? pages : -1;
}
#endif

} // namespace

class TestGameLinkRelay : public QObject {
    Q_OBJECT

    GameLink* link = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        // Two relay threads: the connections then also pass from the
        // listeners' thread to the other one. The enter and end-to-end tests
        // run the launcher's single thread.
        QVERIFY(GameLink::setRelayThreadsForTest(2));
        link = GameLink::instance();
    }

    void busyPortFailsAndLeavesNothingOpen_data()
    {
        QTest::addColumn<quint16>("taken");
        QTest::newRow("3724 taken: route 1 never tried") << quint16(3724);
        QTest::newRow("8085 taken: 3724 closed again") << quint16(8085);
    }
    void busyPortFailsAndLeavesNothingOpen()
    {
        QFETCH(quint16, taken);
        {
            QTcpServer blocker;
            QVERIFY(blocker.listen(QHostAddress::LocalHost, taken));
            QElapsedTimer timer;
            timer.start();
            QVERIFY(!link->startProxies());
            // Five tries with a 200 ms pause after each: 1 s, more when a
            // loaded machine wakes the sleeper late (1.9 s seen on 2 busy cores).
            QVERIFY2(timer.elapsed() >= 950 && timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        }
        QCoreApplication::processEvents();
        QVERIFY(portFree(3724));
        QVERIFY(portFree(8085));
    }

    void startsOnceAndIsReused()
    {
        QVERIFY(link->startProxies());
        QVERIFY(!portFree(3724));
        QVERIFY(!portFree(8085));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(link->startProxies());
        // At once: well below the 1 s of a bind that has to be retried.
        QVERIFY2(timer.elapsed() < 900, qPrintable(QString::number(timer.elapsed())));
    }

    void forwardsBothRoutes_data()
    {
        QTest::addColumn<quint16>("local");
        QTest::addColumn<quint16>("gateway");
        QTest::newRow("logon") << quint16(3724) << quint16(3730);
        QTest::newRow("world") << quint16(8085) << quint16(8086);
    }
    void forwardsBothRoutes()
    {
        QFETCH(quint16, local);
        QFETCH(quint16, gateway);
        QVERIFY(link->startProxies());
        StandIns world;
        QVERIFY(world.sink(kGwA, gateway, { "hello from the gateway", false }));
        link->setUpstreams({ kGwA }, kGwA);

        QTcpSocket game;
        QByteArray got;
        connect(&game, &QTcpSocket::readyRead, this, [&] { got += game.readAll(); });
        game.connectToHost(QHostAddress::LocalHost, local);
        QVERIFY(game.waitForConnected(2000));
        // Sent before the relay's gateway connection is up.
        game.write("client id 42");
        QTRY_COMPARE(world.received(kGwA, gateway), QByteArray("client id 42"));
        QTRY_COMPARE(got, QByteArray("hello from the gateway"));
        game.disconnectFromHost();
        QTRY_COMPARE(link->openPairs(), 0);
    }

    // A game's packets do not wait for the window: while the GUI thread is
    // held (a long list refreshed, a large picture decoded), the game
    // connects and makes its round trips of small packets all the same.
    void forwardsWhileTheGuiThreadIsHeld()
    {
        QVERIFY(link->startProxies());
        StandIns world;
        StandIns::Sink echo;
        echo.echo = true;
        QVERIFY(world.sink(kGwA, 8086, echo));
        link->setUpstreams({ kGwA }, kGwA);

        constexpr int kTrips = 50;
        std::atomic_int done { 0 };
        std::atomic_bool broken { false };
        qint64 slowestUs = 0;
        std::thread game([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, 8085);
            if (!socket.waitForConnected(5000)) {
                broken.store(true);
                return;
            }
            const QByteArray packet(64, 'g');
            QElapsedTimer trip;
            for (int i = 0; i < kTrips; ++i) {
                trip.start();
                socket.write(packet);
                socket.waitForBytesWritten(5000);
                qint64 got = 0;
                while (got < packet.size()) {
                    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000)) {
                        broken.store(true);
                        return;
                    }
                    got += socket.skip(socket.bytesAvailable());
                }
                slowestUs = std::max(slowestUs, trip.nsecsElapsed() / 1000);
                done.fetch_add(1);
            }
        });
        // Held: no event of this thread is served until the game is done.
        const QDeadlineTimer limit(15000);
        while (done.load() < kTrips && !broken.load() && !limit.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int whileHeld = done.load();
        game.join();
        QCOMPARE(whileHeld, kTrips);
        // Far below any stall of a window; generous for a loaded machine.
        QVERIFY2(slowestUs < 300000, qPrintable(QString::number(slowestUs)));
    }

    // A game's bulk transfer goes through memory the relay keeps: under the
    // launcher's heap limits, blocks of hundreds of kilobytes made and freed
    // for each read went back to the system and were taken again for the
    // next, page by page. Also while the gateway reads slowly: the relay then
    // stops reading instead of buffering what the game still sends.
    void bulkTransferTakesNoFreshMemory_data()
    {
        QTest::addColumn<int>("readerPauseMs");
        QTest::newRow("gateway keeps up") << 0;
        QTest::newRow("gateway reads slowly") << 1;
    }
    void bulkTransferTakesNoFreshMemory()
    {
        QFETCH(int, readerPauseMs);
#if !defined(Q_OS_LINUX)
        QSKIP("reads each thread's page faults from /proc");
#else
        if (processmemory::kSanitizerAllocator)
            QSKIP("a sanitizer's allocator keeps to no heap limits");
        constexpr qint64 kChunk = 64 * 1024;
        constexpr qint64 kWarmUp = 4 << 20;
        constexpr qint64 kTotal = kWarmUp + (32 << 20);
        // 32 MiB taken afresh would be 8,192 pages.
        constexpr qint64 kFreshPagesAllowed = 256;
        QVERIFY(link->startProxies());
        link->setUpstreams({ kGwA }, kGwA);

        // The game and the gateway on threads of their own, blocking, with
        // buffers of their own.
        std::atomic_bool listening { false };
        std::atomic_bool broken { false };
        std::atomic<qint64> arrived { 0 };
        std::thread gateway([&] {
            QTcpServer server;
            if (!server.listen(QHostAddress(kGwA), 3730)) {
                broken.store(true);
                return;
            }
            listening.store(true);
            if (!server.waitForNewConnection(10000)) {
                broken.store(true);
                return;
            }
            QTcpSocket* socket = server.nextPendingConnection();
            std::vector<char> buffer(kChunk);
            while (arrived.load() < kTotal && !broken.load()) {
                if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000)) {
                    broken.store(true);
                    return;
                }
                arrived.fetch_add(socket->read(buffer.data(), kChunk));
                if (readerPauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(readerPauseMs));
            }
        });
        qint64 freshBefore = -1;
        qint64 freshAfter = -1;
        std::thread game([&] {
            while (!listening.load() && !broken.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, 3724);
            if (!socket.waitForConnected(5000)) {
                broken.store(true);
                return;
            }
            const std::vector<char> buffer(kChunk, 'b');
            qint64 sent = 0;
            const auto send = [&](qint64 upTo) {
                for (; sent < upTo && !broken.load(); sent += kChunk) {
                    socket.write(buffer.data(), kChunk);
                    while (socket.bytesToWrite() > 0 && !broken.load())
                        socket.waitForBytesWritten(1000);
                }
                while (arrived.load() < upTo && !broken.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            // What the first transfer makes once (the sockets' buffers, the
            // heap's first pages) is no fault of the relay's.
            send(kWarmUp);
            freshBefore = relayThreadsFreshPages();
            send(kTotal);
            freshAfter = relayThreadsFreshPages();
        });
        game.join();
        gateway.join();
        QVERIFY(!broken.load());
        QCOMPARE(arrived.load(), kTotal);
        QVERIFY(freshBefore >= 0 && freshAfter >= 0);
        QVERIFY2(freshAfter - freshBefore < kFreshPagesAllowed,
            qPrintable(u"%1 pages taken afresh"_s.arg(freshAfter - freshBefore)));
        QTRY_COMPARE(link->openPairs(), 0);
#endif
    }

    // The last bytes of one side arrive whole although that side closes at
    // once, also while the other side is still sending: closing the other
    // side outright then would reset the connection and drop its unread tail.
    void lastBytesSurviveTheClose_data()
    {
        QTest::addColumn<bool>("gatewayCloses");
        QTest::addColumn<bool>("otherKeepsSending");
        QTest::newRow("gateway sends and closes") << true << false;
        QTest::newRow("game sends and closes") << false << false;
        QTest::newRow("gateway sends and closes, the game keeps sending") << true << true;
        QTest::newRow("game sends and closes, the gateway keeps sending") << false << true;
    }
    void lastBytesSurviveTheClose()
    {
        QFETCH(bool, gatewayCloses);
        QFETCH(bool, otherKeepsSending);
        QVERIFY(link->startProxies());
        const QByteArray bulk = pattern(8 * 1024 * 1024);
        // Both ends on the stand-ins' thread, as separate programs would be:
        // each closes as a careful peer does, its sending side once all has
        // gone out, and reads on until the other end closes.
        StandIns world;
        QVERIFY(world.sink(
            kGwA, 3730, { gatewayCloses ? bulk : QByteArray(), gatewayCloses, !gatewayCloses && otherKeepsSending }));
        link->setUpstreams({ kGwA }, kGwA);
        const QString game = world.dial(u"127.0.0.1"_s, 3724,
            { gatewayCloses ? QByteArray() : bulk, !gatewayCloses, gatewayCloses && otherKeepsSending });

        if (gatewayCloses) {
            QTRY_VERIFY_WITH_TIMEOUT(world.closedFor(game), 20000);
            const QByteArray got = world.receivedBy(game);
            QCOMPARE(got.size(), bulk.size());
            QVERIFY(got == bulk);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(world.closedFor(game), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(world.received(kGwA, 3730).size(), bulk.size(), 10000);
            QVERIFY(world.received(kGwA, 3730) == bulk);
        }
        QTRY_COMPARE(link->openPairs(), 0);
    }

    // A side that resets its connection in the middle of a transfer ends the
    // pair: the other side, still sending, sees its connection end too, and
    // nothing is left open. The relay's sockets report the end of a stream
    // only to the read that meets it, never by a signal.
    void resetMidTransferEndsThePair_data()
    {
        QTest::addColumn<bool>("gatewayResets");
        QTest::newRow("the game resets while the gateway sends") << false;
        QTest::newRow("the gateway resets while the game sends") << true;
    }
    void resetMidTransferEndsThePair()
    {
        QFETCH(bool, gatewayResets);
        QVERIFY(link->startProxies());
        link->setUpstreams({ kGwA }, kGwA);
        StandIns world;
        const StandIns::Sink sender { {}, false, true };
        QTcpServer gateway;
        QTcpSocket game;
        QTcpSocket* resetting = &game;
        QString survivor = kGwA + u":3730"_s;
        if (gatewayResets) {
            QVERIFY(gateway.listen(QHostAddress(kGwA), 3730));
            survivor = world.dial(u"127.0.0.1"_s, 3724, sender);
            QVERIFY(gateway.waitForNewConnection(5000));
            resetting = gateway.nextPendingConnection();
        } else {
            QVERIFY(world.sink(kGwA, 3730, sender));
            game.connectToHost(QHostAddress::LocalHost, 3724);
            QVERIFY(game.waitForConnected(5000));
        }
        // Some of the transfer read, the rest left with the system: a socket
        // closed with bytes unread resets its connection.
        resetting->setReadBufferSize(16 * 1024);
        QTRY_VERIFY(resetting->bytesAvailable() > 0);
        resetting->abort();
        QTRY_VERIFY_WITH_TIMEOUT(world.closedFor(survivor), 10000);
        QTRY_COMPARE(link->openPairs(), 0);
    }

    void rotatesOverUnreachableGateways()
    {
        QVERIFY(link->startProxies());
        // Nothing listens on the gateways' relay ports: every connect is refused.
        link->setUpstreams({ kGwA, kGwB, kGwC }, kGwA);
        const QStringList expected { kGwB, kGwC, kGwA, kGwB };
        for (const QString& next : expected) {
            QTcpSocket game;
            game.connectToHost(QHostAddress::LocalHost, 3724);
            QVERIFY(game.waitForConnected(2000));
            QTRY_VERIFY(game.state() == QAbstractSocket::UnconnectedState);
            QTRY_COMPARE(link->currentUpstream(), next);
            QCOMPARE(link->heartbeatHost(), next);
        }
        QCOMPARE(link->upstreamOrder(), (QStringList { kGwB, kGwC, kGwA }));
    }

    void noRotationWithoutTheRule_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("current");
        QTest::newRow("one gateway") << QStringList { kGwA } << kGwA;
        QTest::newRow("current is not first") << QStringList { kGwA, kGwB } << kGwB;
    }
    void noRotationWithoutTheRule()
    {
        QFETCH(QStringList, order);
        QFETCH(QString, current);
        QVERIFY(link->startProxies());
        link->setUpstreams(order, current);
        QTcpSocket game;
        game.connectToHost(QHostAddress::LocalHost, 3724);
        QVERIFY(game.waitForConnected(2000));
        QTRY_VERIFY(game.state() == QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(link->openPairs(), 0);
        QCOMPARE(link->currentUpstream(), current);
        QCOMPARE(link->upstreamOrder(), order);
    }
};

int main(int argc, char** argv)
{
    // As the launcher runs: its event loop, its heap limits.
    launcherruntime::prepare();
    QCoreApplication app(argc, argv);
    TestGameLinkRelay test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_GameLinkRelay.moc"
