#include "base/Deployment.h"

#include "base/HostName.h"

#include "kestal_deployment_values.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace dv = kestal::deployment_values;

namespace {

QByteArray bytesOf(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QStringList stringList(const QJsonValue& value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& v : array)
        out << v.toString();
    return out;
}

// Applies the keys of a dev override file over `d`; unknown keys are ignored.
void applyOverrideFile(Deployment& d, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[Deployment] override file cannot be read: %s", qPrintable(path));
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    auto str = [&o](const char* key, QString& member) {
        if (o.contains(QLatin1String(key)))
            member = o.value(QLatin1String(key)).toString();
    };
    auto list = [&o](const char* key, QStringList& member) {
        if (o.contains(QLatin1String(key)))
            member = stringList(o.value(QLatin1String(key)));
    };
    str("serviceDomain", d.serviceDomain);
    str("relayServerHost", d.relayServerHost);
    str("fileServerUrl", d.fileServerUrl);
    list("cdnHosts", d.cdnHosts);
    list("allowedDownloadHosts", d.allowedDownloadHosts);
    str("discoveryHost", d.discoveryHost);
    list("gatewayCandidates", d.gatewayCandidates);
    str("privateGateway", d.privateGateway);
    str("productSiteUrl", d.productSiteUrl);
    str("mailDomain", d.mailDomain);
    str("voiceUrl", d.voiceUrl);
    str("mobileAppUrl", d.mobileAppUrl);
    str("devCaPemPath", d.devCaPemPath);
}

QStringList normalHosts(const QStringList& hosts)
{
    QStringList out;
    for (const QString& h : hosts)
        out << normalHostAndPort(h);
    return out;
}

// Every address in the one form of its host, so each URL built from a setting
// and each host compared with one uses the name the server's certificate
// holds, however the operator typed it.
void normalise(Deployment& d)
{
    d.serviceDomain = normalHostAndPort(d.serviceDomain);
    d.relayServerHost = normalHostAndPort(d.relayServerHost);
    d.fileServerUrl = normalUrl(d.fileServerUrl);
    d.cdnHosts = normalHosts(d.cdnHosts);
    d.allowedDownloadHosts = normalHosts(d.allowedDownloadHosts);
    d.discoveryHost = normalHostAndPort(d.discoveryHost);
    d.gatewayCandidates = normalHosts(d.gatewayCandidates);
    d.privateGateway = normalHostAndPort(d.privateGateway);
    d.productSiteUrl = normalUrl(d.productSiteUrl);
    d.mailDomain = normalHost(d.mailDomain);
    d.voiceUrl = normalUrl(d.voiceUrl);
    d.mobileAppUrl = normalUrl(d.mobileAppUrl);
}

struct Holder {
    QMutex mutex;
    bool initialised = false;
    Deployment values;
};

Holder& holder()
{
    static Holder h;
    return h;
}

} // namespace

Deployment Deployment::builtIn()
{
    // The settings are UTF-8 as typed (a host name in Chinese, say), the
    // lists too: QStringLiteral reads the source as UTF-8.
    Deployment d;
    d.serviceDomain = QString::fromUtf8(dv::kServiceDomain);
    d.relayServerHost = QString::fromUtf8(dv::kRelayServerHost);
    d.fileServerUrl = QString::fromUtf8(dv::kFileServerUrl);
    d.cdnHosts = QStringList KESTAL_CDN_HOSTS_LIST;
    d.allowedDownloadHosts = QStringList KESTAL_ALLOWED_DL_HOSTS_LIST;
    d.discoveryHost = QString::fromUtf8(dv::kDiscoveryHost);
    d.gatewayCandidates = QStringList KESTAL_GATEWAY_CANDIDATES_LIST;
    d.privateGateway = QString::fromUtf8(dv::kPrivateGateway);
    d.productSiteUrl = QString::fromUtf8(dv::kProductSiteUrl);
    d.mailDomain = QString::fromUtf8(dv::kMailDomain);
    d.voiceUrl = QString::fromUtf8(dv::kVoiceUrl);
    d.mobileAppUrl = QString::fromUtf8(dv::kMobileAppUrl);
    d.manifestRsaModulus = QByteArray::fromHex(QByteArray(dv::kManifestRsaModulusHex));
    d.tmPub = bytesOf(dv::kTmPub, sizeof dv::kTmPub);
    d.devCaPemPath = QString::fromLocal8Bit(dv::kDevCaPem);
    normalise(d);
    return d;
}

bool Deployment::isDevBuild()
{
    return KESTAL_DEV_BUILD != 0;
}

const Deployment& Deployment::current()
{
    Holder& h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.initialised) {
        h.values = builtIn();
        if (isDevBuild()) {
            const QString path = qEnvironmentVariable("KESTAL_DEPLOYMENT_OVERRIDE");
            if (!path.isEmpty()) {
                applyOverrideFile(h.values, path);
                normalise(h.values);
            }
        }
        h.initialised = true;
    }
    return h.values;
}

bool Deployment::overrideForTest(const Deployment& values)
{
    if (!isDevBuild())
        return false;
    Holder& h = holder();
    QMutexLocker lock(&h.mutex);
    h.values = values;
    normalise(h.values);
    h.initialised = true;
    return true;
}
