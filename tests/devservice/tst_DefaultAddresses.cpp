// The service's default address map, inside the test's own network namespace.
#include "support/DevService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

class TestDefaultAddresses : public QObject {
    Q_OBJECT
private slots:
    void gameSiteOnServiceDomain();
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

    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.10/api/secfg")));
    request.setSslConfiguration(DevService::sslConfiguration());
    request.setRawHeader("Authorization", "HMAC " + ts + '.' + nonce + '.' + sig);
    request.setRawHeader("X-Sig-Ver", "2");
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("success")).toBool(), true);
    delete reply;
}

QTEST_GUILESS_MAIN(TestDefaultAddresses)
#include "tst_DefaultAddresses.moc"
