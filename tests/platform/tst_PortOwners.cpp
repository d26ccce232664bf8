// Who holds a TCP port: the readers of the Windows tools' output (English and
// Chinese Windows) and the Linux backend on a real listener.
#include "platform/PortOwners.h"
#include "platform/Processes.h"

#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using Pids = std::vector<std::uint32_t>;
Q_DECLARE_METATYPE(Pids)

class tst_PortOwners : public QObject {
    Q_OBJECT

private slots:
    void netstat_data();
    void netstat();
    void tasklist_data();
    void tasklist();
    void ownListener();
};

void tst_PortOwners::netstat_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Pids>("pids");
    const QByteArray head = "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State"
                            "           PID\r\n";
    QTest::newRow("listening") << head
            + "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       4321\r\n"
                               << Pids { 4321 };
    QTest::newRow("chinese") << QByteArray(
        "\r\n活动连接\r\n\r\n  协议  本地地址          外部地址        状态           PID\r\n"
        "  TCP    127.0.0.1:15888        0.0.0.0:0              侦听            77\r\n"
        "  TCP    127.0.0.1:15888        127.0.0.1:50000        已建立          78\r\n")
                             << Pids { 77 };
    QTest::newRow("other address or port") << head
            + "  TCP    0.0.0.0:15888          0.0.0.0:0              LISTENING       5\r\n"
              "  TCP    127.0.0.1:158880       0.0.0.0:0              LISTENING       6\r\n"
              "  TCP    127.0.0.1:1588         0.0.0.0:0              LISTENING       7\r\n"
                                           << Pids {};
    QTest::newRow("state and field count") << head
            + "  TCP    127.0.0.1:15888        127.0.0.1:1            ESTABLISHED     8\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       9 x\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              listening       10\r\n"
                                           << Pids {};
    QTest::newRow("pid forms") << head
            + "\tTCP\t127.0.0.1:15888\t0.0.0.0:0\tLISTENING\t0\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       -3\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       1a\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       12\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       12\r\n"
              "  TCP    127.0.0.1:15888        0.0.0.0:0              LISTENING       11\r\n"
                               << Pids { 12, 11 };
    QTest::newRow("empty") << QByteArray() << Pids {};
}

void tst_PortOwners::netstat()
{
    QFETCH(QByteArray, text);
    QFETCH(Pids, pids);
    QCOMPARE(kestal::platform::parseNetstatListeners(text.toStdString(), "127.0.0.1:15888"), pids);
}

void tst_PortOwners::tasklist_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("csv row") << QByteArray("\"easytier-core.exe\",\"4321\",\"Console\",\"1\",\"12,345 K\"\r\n")
                             << QByteArray("easytier-core.exe");
    QTest::newRow("chinese name") << QByteArray("\"联机组件.exe\",\"9\",\"Console\",\"1\",\"1 K\"\r\n")
                                  << QByteArray("联机组件.exe");
    QTest::newRow("no match, english") << QByteArray(
        "INFO: No tasks are running which match the specified criteria.\r\n")
                                       << QByteArray();
    QTest::newRow("no match, chinese") << QByteArray("信息: 没有运行的任务匹配指定标准。\r\n") << QByteArray();
    QTest::newRow("one quote") << QByteArray("\"broken") << QByteArray();
}

void tst_PortOwners::tasklist()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, image);
    QCOMPARE(QByteArray::fromStdString(kestal::platform::parseTasklistImage(text.toStdString())), image);
}

void tst_PortOwners::ownListener()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const std::string address = "127.0.0.1:" + std::to_string(server.serverPort());
    QCOMPARE(kestal::platform::listeningProcesses(address, 4000ms), Pids { kestal::platform::currentProcessId() });
    QVERIFY(kestal::platform::listeningProcesses("127.0.0.2:" + std::to_string(server.serverPort()), 4000ms).empty());
    const QString image
        = QString::fromStdString(kestal::platform::processImageName(kestal::platform::currentProcessId(), 3000ms));
    QCOMPARE(image, QStringLiteral("tst_platform_PortOwners"));
    server.close();
    QVERIFY(kestal::platform::listeningProcesses(address, 4000ms).empty());
}

QTEST_GUILESS_MAIN(tst_PortOwners)
#include "tst_PortOwners.moc"
