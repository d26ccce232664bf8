#include "gameaccess/TlsConfig.h"

#include "base/Deployment.h"

#include <QMutex>
#include <QSslCertificate>

QSslConfiguration TlsConfig::forClients()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!Deployment::isDevBuild())
        return config;
    const QString caPath = Deployment::current().devCaPemPath;
    if (caPath.isEmpty())
        return config;

    // Build the list once per path (tests may point the deployment elsewhere):
    // reading the system roots costs around 100 ms, far too much for every
    // request made on the GUI thread.
    static QMutex mutex;
    static QString loadedPath;
    static QList<QSslCertificate> trusted;
    QMutexLocker lock(&mutex);
    if (loadedPath != caPath) {
        const QList<QSslCertificate> devCa = QSslCertificate::fromPath(caPath, QSsl::Pem);
        if (devCa.isEmpty())
            qWarning() << "[TLS] dev certificate authority not readable:" << caPath;
        // setCaCertificates with the system roots: adding to the default
        // configuration would silently drop them.
        trusted = QSslConfiguration::systemCaCertificates() + devCa;
        loadedPath = caPath;
    }
    config.setCaCertificates(trusted);
    return config;
}
