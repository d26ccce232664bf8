// The dev service's voice rooms keep what members send in the request log,
// as its other areas keep their requests: a person following a run reads
// the voice room's joins and leaves beside the rest.
#include "support/DevService.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestVoiceLog : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> m_svc;

    QString ticket(const QString& room, const QString& identity)
    {
        const QJsonObject answer = m_svc->setState(
            u"voice"_s, { { u"knob"_s, u"ticket"_s }, { u"room"_s, room }, { u"identity"_s, identity } });
        if (answer.contains(u"error"_s))
            return {};
        return m_svc->state(u"voice"_s).value(u"ticket"_s).toString();
    }

    // Sends each message on one connection, waiting for the record of each.
    bool sendAll(QTcpSocket& socket, const QList<QJsonObject>& messages)
    {
        const QStringList address = m_svc->address(u"voice"_s).split(u':');
        socket.connectToHost(address.value(0), address.value(1).toUShort());
        if (!socket.waitForConnected(5000))
            return false;
        for (const QJsonObject& m : messages) {
            const qsizetype before = m_svc->received(u"voice"_s).size();
            socket.write(QJsonDocument(m).toJson(QJsonDocument::Compact) + '\n');
            if (!socket.waitForBytesWritten(5000))
                return false;
            if (!QTest::qWaitFor([&] { return m_svc->received(u"voice"_s).size() > before; }, 5000))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        m_svc = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"voice"_s, u"--addr"_s, u"voice=127.0.0.1:0"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    }

    void init() { QVERIFY(m_svc->reset()); }

    // What each message leaves in the log: its op, where it came from, the
    // member once known, and why the service refused it.
    void eachMessageIsRecorded_data()
    {
        QTest::addColumn<QString>("knob");
        QTest::addColumn<bool>("goodTicket");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("reason");
        QTest::newRow("admitted") << QString() << true << u"demo"_s << QString();
        QTest::newRow("forged ticket") << QString() << false << QString() << u"malformed ticket"_s;
        QTest::newRow("refused by a knob") << u"refuse_join"_s << true << QString() << u"refused by the service"_s;
    }

    void eachMessageIsRecorded()
    {
        QFETCH(QString, knob);
        QFETCH(bool, goodTicket);
        QFETCH(QString, identity);
        QFETCH(QString, reason);
        if (!knob.isEmpty())
            QVERIFY(!m_svc->setState(u"voice"_s, { { u"knob"_s, knob } }).contains(u"error"_s));
        const QString token = goodTicket ? ticket(u"room1"_s, u"demo"_s) : u"forged"_s;
        QVERIFY(!token.isEmpty());
        QTcpSocket socket;
        QList<QJsonObject> messages { { { u"op"_s, u"join"_s }, { u"token"_s, token } } };
        if (!identity.isEmpty())
            messages.append({ { u"op"_s, u"leave"_s } });
        QVERIFY(sendAll(socket, messages));

        const QJsonArray records = m_svc->received(u"voice"_s);
        QCOMPARE(records.size(), messages.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QJsonObject r = records.at(i).toObject();
            QCOMPARE(r.value(u"area"_s).toString(), u"voice"_s);
            QCOMPARE(r.value(u"kind"_s).toString(), messages.at(i).value(u"op"_s).toString());
            QCOMPARE(r.value(u"peer"_s).toString(), u"127.0.0.1"_s);
            QVERIFY(r.value(u"time"_s).toInteger() > 0);
            QCOMPARE(r.value(u"identity"_s).toString(), identity);
            QCOMPARE(r.value(u"room"_s).toString(), identity.isEmpty() ? QString() : u"room1"_s);
            QCOMPARE(r.value(u"reason"_s).toString(), reason);
        }
    }
};

QTEST_GUILESS_MAIN(TestVoiceLog)
#include "tst_VoiceLog.moc"
