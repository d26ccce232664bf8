// Two copies of this test run at the same time, each through support/isolate:
// both must get the fixed relay port, a loopback alias and private folders.
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class TestIsolation : public QObject {
    Q_OBJECT
private slots:
    void fixedPortIsOurs();
    void privateFolders();
};

void TestIsolation::fixedPortIsOurs()
{
    QTcpServer relay;
    QVERIFY2(relay.listen(QHostAddress(QStringLiteral("127.0.0.1")), 3724), qPrintable(relay.errorString()));
    QTcpServer alias;
    QVERIFY2(alias.listen(QHostAddress(QStringLiteral("127.0.0.10")), 443), qPrintable(alias.errorString()));

    // Hold the ports long enough for the twin to overlap, and prove that
    // loopback really carries traffic (a namespace without "lo" up accepts
    // listen() and then refuses every connection).
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 2500) {
        QTcpSocket client;
        client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), 3724);
        QVERIFY2(client.waitForConnected(2000), qPrintable(client.errorString()));
        QVERIFY(relay.waitForNewConnection(2000));
        delete relay.nextPendingConnection();
        QTest::qWait(250);
    }
}

void TestIsolation::privateFolders()
{
    const QString root = qEnvironmentVariable("KESTAL_TEST_ROOT");
    QVERIFY(!root.isEmpty());
    QVERIFY(QDir::homePath().startsWith(root));
    QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(root));
    QVERIFY(qEnvironmentVariable("TMPDIR").startsWith(root));
}

QTEST_GUILESS_MAIN(TestIsolation)
#include "tst_isolation.moc"
