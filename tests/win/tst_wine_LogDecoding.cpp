// The match log collector of the Windows build on a Chinese Windows (code
// page 936, which its test sets through Wine's locale): a player name that a
// server logs in UTF-8 (current games) and one it logs in GBK (older games)
// both reach the match events as written, where the system's own decoding
// garbles the UTF-8 one.
#include "stats/MatchLogCollector.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kUtf8Name("\xE5\xB0\x8F\xE6\x98\x8E"); // 小明
const QByteArray kGbkName("\xD0\xA1\xC3\xF7");

QByteArray datagram(const QByteArray& name)
{
    return QByteArray("\xFF\xFF\xFF\xFF"
                      "log L 12/14/2026 - 20:01:19: \"")
        + name + "<2><STEAM_ID_LAN><>\" joined team \"TERRORIST\"\n" + '\0';
}

} // namespace

class TestWineLogDecoding : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(GetACP(), 936u);
        // What the collector met before it read UTF-8 first.
        QVERIFY(QString::fromLocal8Bit(kUtf8Name) != u"小明"_s);
        QCOMPARE(QString::fromLocal8Bit(kGbkName), u"小明"_s);
    }

    void namesInBothEncodings()
    {
        MatchLogCollector collector;
        QSignalSpy events(&collector, &MatchLogCollector::eventReceived);
        QVERIFY(collector.start(nullptr));
        QUdpSocket server;
        server.writeDatagram(datagram(kUtf8Name), QHostAddress::LocalHost, collector.localPort());
        server.writeDatagram(datagram(kGbkName), QHostAddress::LocalHost, collector.localPort());
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 20000);
        for (const QList<QVariant>& e : events)
            QCOMPARE(e.at(0).value<MatchEvent>().actor.name, u"小明"_s);
    }
};

QTEST_GUILESS_MAIN(TestWineLogDecoding)
#include "tst_wine_LogDecoding.moc"
