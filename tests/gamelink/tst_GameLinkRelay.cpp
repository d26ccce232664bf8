// The local relay on its fixed ports: busy ports, forwarding on both routes,
// forwarding while the GUI thread is held, the gateway's last bytes before a
// close, and rotation over the gateways.
// Runs isolated: it binds 127.0.0.1:3724/8085 and the gateways' ports.
#include "StandIns.h"
#include "support/TestEnv.h"

#include "gamelink/GameLink.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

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

QTEST_GUILESS_MAIN(TestGameLinkRelay)
#include "tst_GameLinkRelay.moc"
