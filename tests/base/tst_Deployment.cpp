// The deployment record of a build whose settings were typed in Chinese: this
// program is built against the values header the build makes of such
// settings (tests/base/CMakeLists.txt), so it sees them as Kestal.exe would.
#include "base/Deployment.h"
#include "gameaccess/SuffixPosFilter.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

class tst_Deployment : public QObject {
    Q_OBJECT

private slots:
    void addressesAsTyped_data();
    void addressesAsTyped();
    void listsAsTyped();
    void mailSuffixShown();
};

void tst_Deployment::addressesAsTyped_data()
{
    const Deployment d = Deployment::builtIn();
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("asciiHost");
    QTest::addColumn<QString>("path");
    QTest::newRow("hub") << d.hubBaseUrl() << u"xn--unup4y.example.com"_s << QString();
    QTest::newRow("game site") << d.gameSiteBaseUrl() << u"xn--unup4y.example.com"_s << QString();
    QTest::newRow("file server") << d.fileServerUrl << u"xn--5nqy36c.example.com"_s << u"/下载"_s;
    QTest::newRow("product site") << d.productSiteUrl << u"xn--kbt444f.example.com"_s << QString();
    QTest::newRow("relay") << d.relayUrl() << u"xn--fiqv10j.example.com"_s << QString();
}

// The host each address reaches is the one typed, in the form a resolver is
// asked for: lower case, without the final dot, which would stay in the name
// the server's certificate is checked against.
void tst_Deployment::addressesAsTyped()
{
    QFETCH(QString, address);
    QFETCH(QString, asciiHost);
    QFETCH(QString, path);
    const QUrl url(address, QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.host(QUrl::EncodeUnicode), asciiHost);
    QCOMPARE(url.path(), path);
}

void tst_Deployment::listsAsTyped()
{
    const Deployment d = Deployment::builtIn();
    QCOMPARE(d.serviceDomain, u"游戏.example.com"_s);
    QCOMPARE(d.cdnHosts, (QStringList { u"cdn.example.com"_s, u"下载.example.com"_s }));
    QCOMPARE(d.mailDomain, u"邮件.example.com"_s);
}

// The register page's mail field ends with the mail domain as typed.
void tst_Deployment::mailSuffixShown()
{
    QLineEdit field;
    SuffixPosFilter::attach(&field, Deployment::builtIn().mailDomain);
    const QList<QLabel*> labels = field.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), u"@邮件.example.com"_s);
}

QTEST_MAIN(tst_Deployment)
#include "tst_Deployment.moc"
