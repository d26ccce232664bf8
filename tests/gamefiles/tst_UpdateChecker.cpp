// The download-URL policy and the dotted-version comparison.
#include "base/Deployment.h"
#include "hub/UpdateChecker.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestUpdateChecker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Two entries, one of them a name, so subdomains can be tried.
        Deployment d = Deployment::builtIn();
        d.allowedDownloadHosts = { u"cdn.example.test"_s, u"127.0.0.11"_s };
        QVERIFY(Deployment::overrideForTest(d));
    }

    void allowedDownloadUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("host") << u"https://cdn.example.test/a/b.zip?x=1#f"_s << true;
        QTest::newRow("subdomain") << u"https://eu.cdn.example.test/x"_s << true;
        QTest::newRow("capitals") << u"https://CDN.Example.TEST/x"_s << true;
        QTest::newRow("ip entry") << u"https://127.0.0.11/api/files/x"_s << true;
        QTest::newRow("glued") << u"https://evilcdn.example.test/x"_s << false;
        QTest::newRow("suffix as label") << u"https://cdn.example.test.evil.net/x"_s << false;
        QTest::newRow("http") << u"http://cdn.example.test/x"_s << false;
        QTest::newRow("port 443") << u"https://cdn.example.test:443/x"_s << false;
        QTest::newRow("user") << u"https://u@cdn.example.test/x"_s << false;
        QTest::newRow("user and password") << u"https://u:p@cdn.example.test/x"_s << false;
        QTest::newRow("backslash in path") << u"https://cdn.example.test\\x"_s << false;
        QTest::newRow("backslash in query") << u"https://cdn.example.test/x?a=\\b"_s << false;
        QTest::newRow("final dot") << u"https://cdn.example.test./x"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no scheme") << u"cdn.example.test/x"_s << false;
        QTest::newRow("relative") << u"/api/files/x"_s << false;
        QTest::newRow("other host") << u"https://127.0.0.12/x"_s << false;
        QTest::newRow("ip prefix") << u"https://1127.0.0.11/x"_s << false;
        // Qt gives up on these URLs yet still answers the host and port -1.
        QTest::newRow("port out of range") << u"https://cdn.example.test:99999/x"_s << false;
        QTest::newRow("port 65536") << u"https://cdn.example.test:65536/x"_s << false;
        QTest::newRow("port not a number") << u"https://cdn.example.test:abc/x"_s << false;
        QTest::newRow("negative port") << u"https://cdn.example.test:-1/x"_s << false;
    }

    void allowedDownloadUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(UpdateChecker::isAllowedDownloadUrl(url), allowed);
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.10 > 1.9") << u"1.10"_s << u"1.9"_s << true;
        QTest::newRow("1.9 < 1.10") << u"1.9"_s << u"1.10"_s << false;
        QTest::newRow("1.2 = 1.2.0") << u"1.2"_s << u"1.2.0"_s << false;
        QTest::newRow("1.2.0 = 1.2") << u"1.2.0"_s << u"1.2"_s << false;
        QTest::newRow("1.2.1 > 1.2") << u"1.2.1"_s << u"1.2"_s << true;
        QTest::newRow("2 > 1.9.9.9") << u"2"_s << u"1.9.9.9"_s << true;
        QTest::newRow("leading zero") << u"01.2"_s << u"1.1"_s << true;
        QTest::newRow("equal") << u"0.1.54"_s << u"0.1.54"_s << false;
        QTest::newRow("max part") << u"2147483647"_s << u"1"_s << true;
        QTest::newRow("five parts a") << u"1.2.3.4.5"_s << u"1"_s << false;
        QTest::newRow("five parts b") << u"2"_s << u"1.2.3.4.5"_s << false;
        QTest::newRow("empty a") << QString() << u"1"_s << false;
        QTest::newRow("empty b") << u"2"_s << QString() << false;
        QTest::newRow("empty part") << u"1..2"_s << u"1"_s << false;
        QTest::newRow("final dot") << u"2."_s << u"1"_s << false;
        QTest::newRow("sign") << u"+2"_s << u"1"_s << false;
        QTest::newRow("space") << u"2 "_s << u"1"_s << false;
        QTest::newRow("letter") << u"1.2-beta"_s << u"1.1"_s << false;
        QTest::newRow("too big") << u"2147483648"_s << u"1"_s << false;
        QTest::newRow("invalid b") << u"2"_s << u"1.x"_s << false;
    }

    void isNewer()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::isNewer(a, b), newer);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
