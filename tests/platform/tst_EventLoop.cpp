// The event loop the program picks before its application object exists:
// Qt's own, not the glib-based one Qt takes by default where glib is present.
#include "platform/EventLoop.h"
#include "support/EventLoopCheck.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

class TestEventLoop : public QObject {
    Q_OBJECT

private slots:
    void everyThreadRunsQtsOwnLoop() { eventloopcheck::verifyQtsOwnLoopOnEveryThread(); }

    void aChoiceInTheEnvironmentStands_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("unset") << false << QByteArray() << QByteArray("1");
        QTest::newRow("set empty: glib wanted") << true << QByteArray() << QByteArray();
        QTest::newRow("set to 0") << true << QByteArray("0") << QByteArray("0");
    }

    void aChoiceInTheEnvironmentStands()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (set)
            qputenv("QT_NO_GLIB", before);
        else
            qunsetenv("QT_NO_GLIB");
        kestal::platform::chooseEventLoop();
        QVERIFY(qEnvironmentVariableIsSet("QT_NO_GLIB"));
        QCOMPARE(qgetenv("QT_NO_GLIB"), after);
    }
};

int main(int argc, char** argv)
{
    kestal::platform::chooseEventLoop();
    QCoreApplication app(argc, argv);
    TestEventLoop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EventLoop.moc"
