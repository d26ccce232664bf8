#include "gameaccess/TlsConfig.h"

#include "app/Deployment.h"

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

    // Read the authority once per path; tests may point the deployment elsewhere.
    static QMutex mutex;
    static QString loadedPath;
    static QList<QSslCertificate> devCa;
    QMutexLocker lock(&mutex);
    if (loadedPath != caPath) {
        devCa = QSslCertificate::fromPath(caPath, QSsl::Pem);
        loadedPath = caPath;
        if (devCa.isEmpty())
            qWarning() << "[TLS] dev certificate authority not readable:" << caPath;
    }
    // setCaCertificates with the system roots: adding to the default
    // configuration would silently drop them.
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + devCa);
    return config;
}
