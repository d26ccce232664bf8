#include "gameaccess/TlsConfig.h"

#include "base/Deployment.h"
#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSslCertificate>
#include <QSslSocket>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace {

class ReadyNotifier : public QObject {
    Q_OBJECT

signals:
    void ready();
};

struct TrustList {
    QMutex mutex;
    QWaitCondition built;
    bool started = false;
    // Requests are held until prepare() runs, even when the list is there.
    bool deferred = false;
    QString caPath; // the dev CA the list is built, or being built, for; empty: none
    bool building = false;
    // Requests held back that have not gone out yet; dropped ones count down
    // from wherever their context dies, so no lock for it.
    std::atomic<int> undelivered = 0;
    QList<QSslCertificate> certificates;
    TlsConfig::Builder builderForTest;
    std::thread worker;
    ReadyNotifier notifier;

    ~TrustList() { join(); }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }
};

TrustList& trustList()
{
    static TrustList list;
    return list;
}

// A program that ends at once (a second instance) must not leave the worker
// running while Qt tears its globals down.
void joinWorker()
{
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    while (t.building)
        t.built.wait(&t.mutex);
    t.join();
}

QString devCaPath()
{
    return Deployment::isDevBuild() ? Deployment::current().devCaPemPath : QString();
}

QList<QSslCertificate> buildList(const QString& caPath)
{
    if (caPath.isEmpty()) {
        // Nothing to add to Qt's own trust store: only load the TLS backend
        // and the TLS library here, which takes a while on first use.
        QSslSocket::supportsSsl();
        (void)QSslConfiguration::defaultConfiguration();
        return {};
    }
    const QList<QSslCertificate> devCa = QSslCertificate::fromPath(caPath, QSsl::Pem);
    if (devCa.isEmpty())
        qWarning() << "[TLS] dev certificate authority not readable:" << caPath;
    // setCaCertificates with the system roots: adding to the default
    // configuration would silently drop them.
    return QSslConfiguration::systemCaCertificates() + devCa;
}

// With the lock held: makes sure the preparation for `caPath` is done or
// under way (tests may point the deployment at another authority). Only
// prepare() hands it to a thread of its own; a request that finds nothing
// prepared does it at once, so it goes out when it used to.
void ensureStarted(TrustList& t, const QString& caPath, QMutexLocker<QMutex>& lock, bool onOwnThread = false)
{
    Q_UNUSED(lock);
    if (t.started && t.caPath == caPath)
        return;
    while (t.building)
        t.built.wait(&t.mutex);
    t.join();
    t.started = true;
    t.caPath = caPath;
    const TlsConfig::Builder build = t.builderForTest ? t.builderForTest : TlsConfig::Builder(buildList);
    if (!onOwnThread) {
        t.certificates = build(caPath);
        return;
    }
    t.building = true;
    t.worker = std::thread([caPath, build] {
        QList<QSslCertificate> certificates = build(caPath);
        // The parse leaves megabytes of freed temporaries in this thread's heap.
        kestal::platform::releaseFreedHeap();
        TrustList& list = trustList();
        QMutexLocker done(&list.mutex);
        list.certificates = std::move(certificates);
        list.building = false;
        // Under the lock: the held requests are queued before anyone can see
        // `building` cleared and queue a later one ahead of them. Their
        // contexts live on other threads, so this only posts events.
        emit list.notifier.ready();
        list.built.wakeAll();
    });
    static bool joinAtExit = false;
    if (!joinAtExit && QCoreApplication::instance()) {
        joinAtExit = true;
        qAddPostRoutine(joinWorker);
    }
}

} // namespace

void TlsConfig::prepare()
{
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    const QString caPath = devCaPath();
    // A blocking request may have built the list meanwhile: only the held
    // ones are left to let go. Not under the lock: those of this thread run
    // at once, and they take it.
    if (std::exchange(t.deferred, false) && t.started && !t.building && t.caPath == caPath) {
        lock.unlock();
        emit t.notifier.ready();
        return;
    }
    ensureStarted(t, caPath, lock, true);
}

void TlsConfig::deferPreparation()
{
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    if (!t.started)
        t.deferred = true;
}

QSslConfiguration TlsConfig::forClients()
{
    const QString caPath = devCaPath();
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    ensureStarted(t, caPath, lock);
    while (t.building)
        t.built.wait(&t.mutex);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caPath.isEmpty())
        config.setCaCertificates(t.certificates);
    return config;
}

void TlsConfig::whenReady(QObject* context, std::function<void()> then)
{
    if (!context)
        context = QCoreApplication::instance();
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    if (!t.deferred)
        ensureStarted(t, devCaPath(), lock);
    if (!t.deferred && !t.building && t.undelivered == 0) {
        lock.unlock();
        then();
        return;
    }
    // Held back: counted until it has run, or is dropped with its context,
    // so that a later request never overtakes it.
    ++t.undelivered;
    auto held = std::shared_ptr<void>(nullptr, [](void*) { --trustList().undelivered; });
    auto run = [then = std::move(then), held = std::move(held)]() mutable {
        then();
        held.reset();
    };
    if (t.building || t.deferred) {
        // Connected under the lock, so the worker's signal, sent after it
        // clears `building`, cannot slip past.
        QObject::connect(&t.notifier, &ReadyNotifier::ready, context, std::move(run), Qt::SingleShotConnection);
    } else {
        // The ones released before it are already queued on this thread.
        QMetaObject::invokeMethod(context, std::move(run), Qt::QueuedConnection);
    }
}

bool TlsConfig::setBuilderForTest(Builder build)
{
    if (!Deployment::isDevBuild())
        return false;
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    t.builderForTest = std::move(build);
    return true;
}

#include "TlsConfig.moc"
