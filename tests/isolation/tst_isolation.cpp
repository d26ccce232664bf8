// support/isolate gives each test its own loopback and its own folders. The
// test starts two twins through it at once; each binds the same fixed ports
// and holds them until it has seen, through a folder outside both
// namespaces, that the other holds them too. Without isolation the second
// bind fails; run one after the other, a twin never sees its partner.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// What a held test does inside its namespace: says where its private root
// is, then waits to be ended (a minute at most, so nothing outlives a run).
int runHeld(const QString& said)
{
    if (!touch(said + QStringLiteral(".part"), qEnvironmentVariable("KESTAL_TEST_ROOT").toUtf8())
        || !QFile::rename(said + QStringLiteral(".part"), said))
        return 1;
    QThread::sleep(60);
    return 0;
}

} // namespace

class TestIsolation : public QObject {
    Q_OBJECT
private slots:
    void twinsHoldTheSameFixedPortsAtOnce();
    void anEndedRunLeavesNoFolder_data();
    void anEndedRunLeavesNoFolder();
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

// A run ended from outside, by a TERM to the isolating script alone or by
// Ctrl-C to its whole process group as a terminal sends it, ends with that
// signal and removes its private root (a demo's is gigabytes apparent).
void TestIsolation::anEndedRunLeavesNoFolder_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("TERM to the script") << QStringLiteral("TERM") << false;
    QTest::newRow("Ctrl-C to the group") << QStringLiteral("INT") << true;
}

void TestIsolation::anEndedRunLeavesNoFolder()
{
    QFETCH(QString, signal);
    QFETCH(bool, wholeGroup);
    QTemporaryDir meeting;
    QVERIFY(meeting.isValid());
    const QString said = meeting.filePath(QStringLiteral("root"));
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    // A group of its own, as a terminal's job has: the group's signal
    // reaches nothing of this test.
    run.start(QStringLiteral("setsid"),
        { QStringLiteral(KESTAL_ISOLATE), QCoreApplication::applicationFilePath(), QStringLiteral("--held"), said });
    QVERIFY(run.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(said); }, kPartnerWaitMs));
    const QString root = QString::fromUtf8(contentOf(said));
    QVERIFY(!root.isEmpty() && QFileInfo::exists(root));

    const QString pid = QString::number(run.processId());
    QCOMPARE(QProcess::execute(QStringLiteral("kill"),
                 { QStringLiteral("-s"), signal, QStringLiteral("--"), wholeGroup ? u'-' + pid : pid }),
        0);
    QVERIFY(run.waitForFinished(kPartnerWaitMs));
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QVERIFY2(!QFileInfo::exists(root), qPrintable(root));
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--held") == 0) {
        QCoreApplication app(argc, argv);
        return runHeld(QString::fromLocal8Bit(argv[2]));
    }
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
