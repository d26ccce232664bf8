// support/isolate gives each test its own loopback and its own folders. The
// test starts two twins through it at once; each binds the same fixed ports
// and holds them until it has seen, through a folder outside both
// namespaces, that the other holds them too. Without isolation the second
// bind fails; run one after the other, a twin never sees its partner.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int kPartnerWaitMs = 20000;

bool touch(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a twin does inside its namespace; the exit code and stderr are its
// verdict.
int runTwin(const QString& me, const QString& partner, const QString& meeting)
{
    auto fail = [](const QString& why) {
        qCritical("twin: %s", qPrintable(why));
        return 1;
    };
    const QString root = qEnvironmentVariable("KESTAL_TEST_ROOT");
    if (root.isEmpty() || !QDir::homePath().startsWith(root) || !qEnvironmentVariable("TMPDIR").startsWith(root)
        || !qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(root))
        return fail(QStringLiteral("HOME, TMPDIR or XDG_CONFIG_HOME is not below the private root"));

    QTcpServer relay;
    if (!relay.listen(QHostAddress(QStringLiteral("127.0.0.1")), 3724))
        return fail(QStringLiteral("3724: ") + relay.errorString());
    QTcpServer alias;
    if (!alias.listen(QHostAddress(QStringLiteral("127.0.0.10")), 443))
        return fail(QStringLiteral("127.0.0.10:443: ") + alias.errorString());
    // Loopback must carry traffic: a namespace without "lo" up accepts
    // listen() and then refuses every connection.
    QTcpSocket client;
    client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), 3724);
    if (!client.waitForConnected(5000) || !relay.waitForNewConnection(5000))
        return fail(QStringLiteral("loopback carries nothing: ") + client.errorString());

    // Holding both ports: say so, with the private root, and wait for the
    // partner to say the same.
    if (!touch(meeting + QStringLiteral("/holding-") + me, root.toUtf8()))
        return fail(QStringLiteral("cannot write to the meeting folder"));
    QElapsedTimer waited;
    waited.start();
    const QString partnerFile = meeting + QStringLiteral("/holding-") + partner;
    while (!QFile::exists(partnerFile)) {
        if (waited.elapsed() > kPartnerWaitMs)
            return fail(QStringLiteral("the partner never held the ports while this twin did"));
        QThread::msleep(20);
    }
    if (contentOf(partnerFile) == root.toUtf8())
        return fail(QStringLiteral("both twins share one private root"));
    // Still bound: both held the same ports at the same time.
    return relay.isListening() && alias.isListening() ? 0 : fail(QStringLiteral("lost the ports"));
}

} // namespace

class TestIsolation : public QObject {
    Q_OBJECT
private slots:
    void twinsHoldTheSameFixedPortsAtOnce();
};

void TestIsolation::twinsHoldTheSameFixedPortsAtOnce()
{
    QTemporaryDir meeting;
    QVERIFY(meeting.isValid());
    QProcess twins[2];
    const char* names[2] = { "a", "b" };
    for (int i = 0; i < 2; ++i) {
        twins[i].setProcessChannelMode(QProcess::ForwardedOutputChannel);
        twins[i].start(QStringLiteral(KESTAL_ISOLATE),
            { QCoreApplication::applicationFilePath(), QStringLiteral("--twin"), QString::fromLatin1(names[i]),
                QString::fromLatin1(names[1 - i]), meeting.path() });
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(twins[i].waitForFinished(kPartnerWaitMs + 10000));
        QVERIFY2(twins[i].exitStatus() == QProcess::NormalExit && twins[i].exitCode() == 0,
            twins[i].readAllStandardError().constData());
    }
    QVERIFY(QFile::exists(meeting.filePath(QStringLiteral("holding-a"))));
    QVERIFY(QFile::exists(meeting.filePath(QStringLiteral("holding-b"))));
}

int main(int argc, char** argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--twin") == 0) {
        QCoreApplication app(argc, argv);
        return runTwin(
            QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    TestIsolation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_isolation.moc"
