// What Qt 6.4 does with a request's raw headers when a server redirects it to
// another host, and how the download step judges such hops. The first case is a probe
// of the library; it stays as a regression test for its finding.
#include "MiniHttpServer.h"

#include "base/Deployment.h"
#include "gamefiles/Download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestRedirectProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Deployment d = Deployment::builtIn();
        d.allowedDownloadHosts = { u"127.0.0.11"_s, u"127.0.0.12"_s };
        QVERIFY(Deployment::overrideForTest(d));
    }

    // Finding with Qt 6.4.2: the default policy follows a plain-HTTP 302 to a
    // different host and sends X-Wow-Key there unchanged.
    void qtForwardsRawHeadersAcrossHosts()
    {
        MiniHttpServer other;
        QVERIFY(other.listen(QHostAddress(u"127.0.0.3"_s)));
        other.setHandler([](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = "elsewhere";
            return r;
        });
        MiniHttpServer origin;
        QVERIFY(origin.listen(QHostAddress(u"127.0.0.1"_s)));
        const QByteArray location = (other.origin() + u"/moved"_s).toUtf8();
        origin.setHandler([location](const MiniHttpServer::Request&) { return MiniHttpServer::redirect(location); });

        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(origin.origin() + u"/api/files/x"_s));
        request.setRawHeader("X-Wow-Key", "probe-key");
        QNetworkReply* reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        reply->deleteLater();

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("elsewhere"));
        QCOMPARE(other.requests().size(), 1);
        QCOMPARE(other.requests().first().headers.value("x-wow-key"), QByteArray("probe-key"));
    }

    // What the old redirect guard relied on: with UserVerifiedRedirectPolicy Qt asks
    // before each hop, and an abort in the handler keeps the other host
    // unasked.
    void userVerifiedPolicyAsksFirst()
    {
        MiniHttpServer other;
        QVERIFY(other.listen(QHostAddress(u"127.0.0.3"_s)));
        MiniHttpServer origin;
        QVERIFY(origin.listen(QHostAddress(u"127.0.0.1"_s)));
        const QByteArray location = (other.origin() + u"/moved"_s).toUtf8();
        origin.setHandler([location](const MiniHttpServer::Request&) { return MiniHttpServer::redirect(location); });

        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(origin.origin() + u"/api/files/x"_s));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setRawHeader("X-Wow-Key", "probe-key");
        QNetworkReply* reply = nam.get(request);
        QList<QUrl> asked;
        connect(reply, &QNetworkReply::redirected, this, [&asked, reply](const QUrl& to) {
            asked << to;
            reply->abort();
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        reply->deleteLater();
        QCOMPARE(asked, QList<QUrl>({ QUrl(QString::fromUtf8(location)) }));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QTest::qWait(100);
        QCOMPARE(other.requests().size(), 0);
    }

    void judgeRedirect_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("carriesKey");
        QTest::addColumn<int>("decision");
        using D = Download::RedirectDecision;
        QTest::newRow("same origin keeps key")
            << u"https://127.0.0.11/api/files/a"_s << u"https://127.0.0.11/b"_s << true << int(D::Follow);
        QTest::newRow("allowed host drops key")
            << u"https://127.0.0.11/api/files/a"_s << u"https://127.0.0.12/a"_s << true << int(D::ReissueWithoutKey);
        QTest::newRow("refused host with key")
            << u"https://127.0.0.11/api/files/a"_s << u"https://127.0.0.13/a"_s << true << int(D::Refuse);
        QTest::newRow("downgrade same host")
            << u"https://127.0.0.11/api/files/a"_s << u"http://127.0.0.11/a"_s << true << int(D::Refuse);
        QTest::newRow("other port same host")
            << u"https://127.0.0.11/api/files/a"_s << u"https://127.0.0.11:8443/a"_s << true << int(D::Refuse);
        QTest::newRow("cdn to allowed") << u"https://127.0.0.12/a"_s << u"https://127.0.0.11/a"_s << false
                                        << int(D::Follow);
        QTest::newRow("cdn to refused") << u"https://127.0.0.12/a"_s << u"https://198.51.100.7/a"_s << false
                                        << int(D::Refuse);
        QTest::newRow("loopback cdn to other")
            << u"http://127.0.0.1:8080/a"_s << u"http://127.0.0.3:8080/a"_s << false << int(D::Refuse);
    }

    void judgeRedirect()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, carriesKey);
        QFETCH(int, decision);
        QCOMPARE(int(Download::judgeRedirect(QUrl(from), QUrl(to), carriesKey)), decision);
    }
};

QTEST_GUILESS_MAIN(TestRedirectProbe)
#include "tst_RedirectProbe.moc"
