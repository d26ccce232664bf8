// The service's default address map, inside the test's own network namespace.
#include "support/DevService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

namespace {

struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QJsonObject json;
};

// One GET over TLS that trusts only the system roots and the dev authority.
Answer get(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request { QUrl(url) };
    request.setSslConfiguration(DevService::sslConfiguration());
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a { reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        QJsonDocument::fromJson(reply->readAll()).object() };
    delete reply;
    return a;
}

} // namespace

class TestDefaultAddresses : public QObject {
    Q_OBJECT
private slots:
    void gameSiteOnServiceDomain();
    void hubOnItsOwnAddress();
};

void TestDefaultAddresses::gameSiteOnServiceDomain()
{
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        QSKIP("binds 127.0.0.10:443; runs through support/isolate");
    DevService svc;
    QVERIFY2(svc.isReady(), qPrintable(svc.error()));
    QCOMPARE(svc.address(QStringLiteral("gamesite")), QStringLiteral("127.0.0.10:443"));

    // The launcher's base URL form: no port, the certificate names the IP.
    const QByteArray ts = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray nonce = "00112233aabbccdd";
    const QByteArray message = "GET\n/api/secfg\n" + ts + '\n' + nonce + '\n'
        + QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex();
    const QByteArray sig
        = QMessageAuthenticationCode::hash(message, "dev-hmac-signing-key-0123456789", QCryptographicHash::Sha256)
              .toHex();

    const Answer a = get(QStringLiteral("https://127.0.0.10/api/secfg"),
        { { "Authorization", "HMAC " + ts + '.' + nonce + '.' + sig }, { "X-Sig-Ver", "2" } });
    QCOMPARE(a.error, QNetworkReply::NoError);
    QCOMPARE(a.status, 200);
    QCOMPARE(a.json.value(QStringLiteral("success")).toBool(), true);
}

void TestDefaultAddresses::hubOnItsOwnAddress()
{
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        QSKIP("binds 127.0.0.15:443; runs through support/isolate");
    DevService svc;
    QVERIFY2(svc.isReady(), qPrintable(svc.error()));
    QCOMPARE(svc.address(QStringLiteral("hub")), QStringLiteral("127.0.0.15:443"));

    // The URL the dev kestal.json gives the launcher; the certificate names the address.
    QFile config(QStringLiteral(KESTAL_DEV_KESTAL_JSON));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QString base
        = QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("hubBaseUrl")).toString();
    QCOMPARE(base, QStringLiteral("https://127.0.0.15"));

    const Answer a = get(base + QStringLiteral("/api/releases/latest"));
    QCOMPARE(a.error, QNetworkReply::NoError);
    QCOMPARE(a.status, 200);
    QVERIFY(!a.json.value(QStringLiteral("version")).toString().isEmpty());
}

QTEST_GUILESS_MAIN(TestDefaultAddresses)
#include "tst_DefaultAddresses.moc"
