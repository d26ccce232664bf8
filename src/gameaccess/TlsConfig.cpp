#include "gameaccess/TlsConfig.h"

#include "base/Deployment.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSslCertificate>
#include <QWaitCondition>

#include <thread>

namespace {

class ReadyNotifier : public QObject {
    Q_OBJECT

signals:
    void ready();
};

struct TrustList {
    QMutex mutex;
    QWaitCondition built;
    QString caPath; // the dev CA the list is built, or being built, for
    bool building = false;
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
    const QList<QSslCertificate> devCa = QSslCertificate::fromPath(caPath, QSsl::Pem);
    if (devCa.isEmpty())
        qWarning() << "[TLS] dev certificate authority not readable:" << caPath;
    // setCaCertificates with the system roots: adding to the default
    // configuration would silently drop them.
    return QSslConfiguration::systemCaCertificates() + devCa;
}

// With the lock held: makes sure a list for `caPath` is built or on its way
// (tests may point the deployment at another authority).
void ensureStarted(TrustList& t, const QString& caPath, QMutexLocker<QMutex>& lock)
{
    Q_UNUSED(lock);
    if (t.caPath == caPath)
        return;
    while (t.building)
        t.built.wait(&t.mutex);
    t.join();
    t.caPath = caPath;
    t.building = true;
    t.worker = std::thread([caPath, build = t.builderForTest ? t.builderForTest : TlsConfig::Builder(buildList)] {
        QList<QSslCertificate> certificates = build(caPath);
        TrustList& list = trustList();
        {
            QMutexLocker done(&list.mutex);
            list.certificates = std::move(certificates);
            list.building = false;
            list.built.wakeAll();
        }
        emit list.notifier.ready();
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
    const QString caPath = devCaPath();
    if (caPath.isEmpty())
        return;
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    ensureStarted(t, caPath, lock);
}

QSslConfiguration TlsConfig::forClients()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString caPath = devCaPath();
    if (caPath.isEmpty())
        return config;
    TrustList& t = trustList();
    QMutexLocker lock(&t.mutex);
    ensureStarted(t, caPath, lock);
    while (t.building)
        t.built.wait(&t.mutex);
    config.setCaCertificates(t.certificates);
    return config;
}

void TlsConfig::whenReady(QObject* context, std::function<void()> then)
{
    const QString caPath = devCaPath();
    if (!caPath.isEmpty()) {
        TrustList& t = trustList();
        QMutexLocker lock(&t.mutex);
        ensureStarted(t, caPath, lock);
        if (t.building) {
            // Connected under the lock, so the worker's signal, sent after
            // it clears `building`, cannot slip past.
            QObject::connect(&t.notifier, &ReadyNotifier::ready, context, std::move(then), Qt::SingleShotConnection);
            return;
        }
    }
    then();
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
