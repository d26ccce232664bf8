#include "support/DevService.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QTimer>

namespace {

constexpr int kCallIdleMs = 30000;
constexpr int kCallLimitMs = 90000;

} // namespace

QString DevService::binaryPath()
{
    return qEnvironmentVariable("KESTAL_DEVSERVICE");
}

QSslConfiguration DevService::sslConfiguration()
{
    // Reading the system's roots takes a while; tests ask for this often.
    static const QSslConfiguration configuration = [] {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> ca
            = QSslCertificate::fromPath(qEnvironmentVariable("KESTAL_DEV_KEY_DIR") + QStringLiteral("/ca.pem"));
        c.setCaCertificates(QSslConfiguration::systemCaCertificates() + ca);
        return c;
    }();
    return configuration;
}

DevService::DevService(const QStringList& args, int readyTimeoutMs)
{
    const QString binary = binaryPath();
    if (binary.isEmpty()) {
        m_error = QStringLiteral("KESTAL_DEVSERVICE is not set");
        return;
    }
    // Service logs go straight to the test's output; our open stdin pipe
    // tells the service when this process is gone.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A sanitizer tree runs the dev tree's service, built without the
    // sanitizer: a library preloaded for the programs under test (the
    // ThreadSanitizer tree's clone shim, linked against its runtime) would
    // bring that runtime into the service and crash it at start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    m_process.setProcessEnvironment(environment);
    m_process.start(binary, QStringList { QStringLiteral("--exit-on-stdin-eof") } + args);
    if (!m_process.waitForStarted(readyTimeoutMs)) {
        m_error = QStringLiteral("cannot start ") + binary + QStringLiteral(": ") + m_process.errorString();
        return;
    }
    const QDeadlineTimer deadline(readyTimeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            if (!m_process.canReadLine()) {
                m_error = QStringLiteral("no ready line from the dev service");
                return;
            }
            break;
        }
        m_process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
    }
    const QByteArray line = m_process.readLine().trimmed();
    m_readyLine = QJsonDocument::fromJson(line).object();
    if (!m_readyLine.value(QStringLiteral("ready")).toBool()) {
        m_error = QStringLiteral("dev service not ready: ") + QString::fromUtf8(line);
        return;
    }
    m_control = m_readyLine.value(QStringLiteral("control")).toString();
    const QJsonObject areas = m_readyLine.value(QStringLiteral("areas")).toObject();
    for (auto it = areas.begin(); it != areas.end(); ++it)
        m_areas.insert(it.key(), it.value().toString());
    m_ready = true;
}

DevService::~DevService()
{
    stop();
}

void DevService::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

QString DevService::address(const QString& area) const
{
    return m_areas.value(area);
}

QUrl DevService::baseUrl(const QString& area, const QString& scheme) const
{
    const QString a = address(area);
    return a.isEmpty() ? QUrl() : QUrl(scheme + QStringLiteral("://") + a);
}

QString DevService::controlUrl() const
{
    return QStringLiteral("http://") + m_control;
}

DevService::Reply DevService::call(const QByteArray& method, const QString& path, const QByteArray& body)
{
    Reply result;
    if (!m_ready)
        return result;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(controlUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A state of tens of megabytes goes both ways through a debug build of
    // the service; on two loaded cores that takes far longer than a knob.
    request.setTransferTimeout(kCallIdleMs);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCallLimitMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    delete reply;
    return result;
}

QJsonObject DevService::knob(const QJsonObject& definition)
{
    return QJsonDocument::fromJson(call("POST", QStringLiteral("/knob"), QJsonDocument(definition).toJson()).body)
        .object();
}

QJsonArray DevService::received(const QString& area)
{
    const QString path = area.isEmpty() ? QStringLiteral("/received") : QStringLiteral("/received?area=") + area;
    return QJsonDocument::fromJson(call("GET", path).body).array();
}

QJsonObject DevService::setState(const QString& area, const QJsonObject& patch)
{
    return QJsonDocument::fromJson(call("POST", QStringLiteral("/state/") + area, QJsonDocument(patch).toJson()).body)
        .object();
}

QJsonObject DevService::state(const QString& area)
{
    return QJsonDocument::fromJson(call("GET", QStringLiteral("/state/") + area).body).object();
}

bool DevService::reset()
{
    return call("POST", QStringLiteral("/reset")).status == 200;
}
