// The dev builds' trust list is built on a thread of its own: start-up does
// not wait for it, requests from the GUI thread go out once it is there, and
// a request whose owner is gone by then never goes out.
#include "base/Deployment.h"
#include "community/GameProfileCache.h"
#include "gameaccess/TlsConfig.h"
#include "support/TestEnv.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

class tst_TlsConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    // First: it needs a list that nobody has started yet.
    void deferredRequestsWaitForPrepare();
    void listIsBuiltOffThreadAndRequestsWait();
    void forClientsWaitsForTheList();
    void gameSiteRequestsNeverWaitForTheList();
};

namespace {

// A builder that holds until the test lets it go, and notes where it ran.
struct GatedBuilder {
    QSemaphore gate;
    std::atomic<Qt::HANDLE> ranOn { nullptr };
    QList<QSslCertificate> list;
};

// Lets a held builder finish should the code under test wait for it on this
// thread, so the check after fails instead of hanging. It joins on every way
// out of a case: a failed check fails its case, not the whole program.
class SafetyNet {
public:
    explicit SafetyNet(QSemaphore& gate)
        : m_gate(gate)
        , m_thread([this] {
            if (!m_gate.tryAcquire(1, 20000)) {
                m_fired = true;
                m_gate.release(2);
            }
        })
    {
    }
    ~SafetyNet() { release(); }
    SafetyNet(const SafetyNet&) = delete;
    SafetyNet& operator=(const SafetyNet&) = delete;

    bool fired() const { return m_fired; }
    // The builder, and the net's own wait.
    void release()
    {
        if (!m_thread.joinable())
            return;
        m_gate.release(2);
        m_thread.join();
    }

private:
    QSemaphore& m_gate;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

void pointDevCaAt(const QString& path)
{
    Deployment d = Deployment::builtIn();
    d.devCaPemPath = path;
    QVERIFY(Deployment::overrideForTest(d));
}

} // namespace

void tst_TlsConfig::initTestCase()
{
    testenv::isolateUserFolders();
    if (!Deployment::isDevBuild())
        QSKIP("the trust list is built only in dev builds");
}

void tst_TlsConfig::cleanup()
{
    TlsConfig::setBuilderForTest({});
}

void tst_TlsConfig::deferredRequestsWaitForPrepare()
{
    const QList<QSslCertificate> list = QSslCertificate::fromPath(testenv::devKeyDir() + u"/ca.pem"_s);
    QCOMPARE(list.size(), 1);
    std::atomic<int> builds = 0;
    std::atomic<Qt::HANDLE> builtOn { nullptr };
    TlsConfig::setBuilderForTest([&](const QString&) {
        ++builds;
        builtOn = QThread::currentThreadId();
        return list;
    });
    pointDevCaAt(u"/dev-ca/deferred.pem"_s);
    TlsConfig::deferPreparation();

    // Held, and nothing built for it, however long the event loop runs.
    QStringList sent;
    QObject context;
    TlsConfig::whenReady(&context, [&] { sent << u"first"_s; });
    TlsConfig::whenReady(&context, [&] { sent << u"second"_s; });
    QTest::qWait(100);
    QVERIFY(sent.isEmpty());
    QCOMPARE(builds.load(), 0);

    // prepare() builds off this thread and lets them go, in their order.
    TlsConfig::prepare();
    QTRY_COMPARE(sent, (QStringList { u"first"_s, u"second"_s }));
    QCOMPARE(builds.load(), 1);
    QVERIFY(builtOn != QThread::currentThreadId());
    QCOMPARE(TlsConfig::forClients().caCertificates(), list);

    // Once prepared, a request goes out before whenReady returns.
    bool now = false;
    TlsConfig::whenReady(&context, [&] { now = true; });
    QVERIFY(now);
}

void tst_TlsConfig::listIsBuiltOffThreadAndRequestsWait()
{
    GatedBuilder builder;
    builder.list = QSslCertificate::fromPath(testenv::devKeyDir() + u"/ca.pem"_s);
    QCOMPARE(builder.list.size(), 1);
    TlsConfig::setBuilderForTest([&builder](const QString&) {
        builder.ranOn = QThread::currentThreadId();
        builder.gate.acquire();
        return builder.list;
    });
    // Should prepare() build on this thread, the safety net lets it finish
    // and the checks below fail instead of hanging.
    SafetyNet net(builder.gate);
    pointDevCaAt(u"/dev-ca/offthread.pem"_s);
    TlsConfig::prepare();
    QVERIFY2(!net.fired(), "prepare() waited for the list");

    QStringList sent;
    QObject context;
    TlsConfig::whenReady(&context, [&] {
        QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
        sent << u"first"_s;
    });
    int orphanSent = 0;
    {
        QObject gone;
        TlsConfig::whenReady(&gone, [&] { ++orphanSent; });
    }
    QVERIFY(sent.isEmpty());

    net.release();
    // Built (forClients waits for it without running events), while the
    // first request is still held: a later one must not overtake it.
    QCOMPARE(TlsConfig::forClients().caCertificates(), builder.list);
    TlsConfig::whenReady(&context, [&] { sent << u"later"_s; });
    QVERIFY(sent.isEmpty());
    QTRY_COMPARE(sent, (QStringList { u"first"_s, u"later"_s }));
    QVERIFY(builder.ranOn != nullptr);
    QVERIFY(builder.ranOn != QThread::currentThreadId());
    QTest::qWait(50);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(orphanSent, 0);

    // Once built, a request goes out before whenReady returns.
    bool now = false;
    TlsConfig::whenReady(&context, [&] { now = true; });
    QVERIFY(now);
}

void tst_TlsConfig::forClientsWaitsForTheList()
{
    GatedBuilder builder;
    builder.list = QSslCertificate::fromPath(testenv::devKeyDir() + u"/ca.pem"_s);
    TlsConfig::setBuilderForTest([&builder](const QString&) {
        builder.gate.acquire();
        return builder.list;
    });
    pointDevCaAt(u"/dev-ca/forclients.pem"_s);
    TlsConfig::prepare();
    // A worker thread's blocking request takes the list once it is there.
    std::thread releaser([&] {
        QThread::msleep(100);
        builder.gate.release();
    });
    const QList<QSslCertificate> trusted = TlsConfig::forClients().caCertificates();
    releaser.join();
    QCOMPARE(trusted, builder.list);

    // The real list: the system's roots and the dev authority beside them.
    TlsConfig::setBuilderForTest({});
    pointDevCaAt(testenv::devKeyDir() + u"/ca.pem"_s);
    const QList<QSslCertificate> real = TlsConfig::forClients().caCertificates();
    QVERIFY(real.contains(builder.list.constFirst()));
    QCOMPARE(real.size(), QSslConfiguration::systemCaCertificates().size() + 1);
}

// The server status asks the game site 1.5 s after start, while the list is
// still being built: the GUI thread goes on, and the request follows the list.
void tst_TlsConfig::gameSiteRequestsNeverWaitForTheList()
{
    GatedBuilder builder;
    builder.list = QSslCertificate::fromPath(testenv::devKeyDir() + u"/ca.pem"_s);
    TlsConfig::setBuilderForTest([&builder](const QString&) {
        builder.gate.acquire();
        return builder.list;
    });
    // Should the request wait for the list, the safety net lets the build
    // finish and the check below fails instead of hanging.
    SafetyNet net(builder.gate);
    pointDevCaAt(u"/dev-ca/gamesite.pem"_s);
    TlsConfig::prepare();
    QObject context;
    bool answered = false;
    GameProfileCache::kestalGet(
        u"/api/game-status"_s, &context, [&](bool, int, const QByteArray&) { answered = true; });
    QVERIFY2(!net.fired(), "the request waited for the list");
    QVERIFY(!answered);
    net.release();
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
}

QTEST_GUILESS_MAIN(tst_TlsConfig)
#include "tst_TlsConfig.moc"
