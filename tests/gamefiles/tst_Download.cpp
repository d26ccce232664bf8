// The shared download step against an in-process server: redirect chains and
// loops with the file key, the size cap, the idle and overall limits, bodies
// that must never reach the sink, the identity encoding, and resuming a file.
// Every case runs into a sink and into a file: a file download runs on the
// download thread and only its mirror lives here, so both must end alike.
// Hops to other hosts go through the download policy, which wants port 443:
// those run against the dev service (tst_FileSyncService).
#include "MiniHttpServer.h"
#include "SyncWorld.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/Download.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using syncworld::fetch;
using syncworld::Into;
using Result = syncworld::Fetched;

namespace {

Into into()
{
    QFETCH_GLOBAL(bool, toFile);
    return toFile ? Into::File : Into::Sink;
}

} // namespace

class TestDownload : public QObject {
    Q_OBJECT

    static void start(Download& download, const Download::Request& request, QIODevice* sink, const QString& path)
    {
        if (into() == Into::File)
            download.startToFile(request, path);
        else
            download.start(request, sink);
    }

    MiniHttpServer m_server;
    QByteArray m_payload = QByteArray(300000, 'p');

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::newRow("sink") << false;
        QTest::newRow("file") << true;
    }

    void initTestCase()
    {
        QVERIFY(m_server.listen(QHostAddress(u"127.0.0.2"_s)));
        // "/r/N" sends on to "/r/N-1" (every other hop with a relative
        // address), "/r/0" is the file; "/a" and "/b" send to each other.
        m_server.setHandler([this](const MiniHttpServer::Request& request) {
            const QByteArray path = request.target;
            if (path.startsWith("/r/")) {
                const int n = path.mid(3).toInt();
                if (n == 0) {
                    MiniHttpServer::Reply r;
                    r.body = m_payload;
                    return r;
                }
                const QByteArray next = "/r/" + QByteArray::number(n - 1);
                return MiniHttpServer::redirect(n % 2 ? next : m_server.origin().toUtf8() + next, n % 3 ? 302 : 307);
            }
            if (path == "/a")
                return MiniHttpServer::redirect("/b");
            if (path == "/b")
                return MiniHttpServer::redirect("/a", 301);
            MiniHttpServer::Reply r;
            r.status = 404;
            r.body = "<html>not here</html>";
            return r;
        });
    }

    void init()
    {
        Deployment d = Deployment::builtIn();
        d.fileServerUrl = m_server.origin();
        QVERIFY(Deployment::overrideForTest(d));
        m_server.clearRequests();
    }

    // Up to five hops are followed, each a fresh request that keeps the key
    // on the file server's own origin; a sixth, or a loop, fails with
    // nothing written.
    void redirectChains_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("redirects");
        using F = Download::Failure;
        QTest::newRow("no hop") << u"/r/0"_s << int(F::None) << 0;
        QTest::newRow("1 hop") << u"/r/1"_s << int(F::None) << 1;
        QTest::newRow("2 hops") << u"/r/2"_s << int(F::None) << 2;
        QTest::newRow("3 hops") << u"/r/3"_s << int(F::None) << 3;
        QTest::newRow("5 hops") << u"/r/5"_s << int(F::None) << 5;
        QTest::newRow("6 hops") << u"/r/6"_s << int(F::TooManyRedirects) << 5;
        QTest::newRow("loop") << u"/a"_s << int(F::TooManyRedirects) << 5;
    }

    void redirectChains()
    {
        QFETCH(QString, path);
        QFETCH(int, failure);
        QFETCH(int, redirects);
        Download::Request request;
        request.url = QUrl(m_server.origin() + path);
        request.withFileKey = true;
        request.digest = QCryptographicHash::Sha256;
        const Result r = fetch(request, into());
        QCOMPARE(int(r.failure), failure);
        QCOMPARE(r.redirects, redirects);
        QCOMPARE(r.finishedSignals, 1);
        QCOMPARE(r.body, failure == int(Download::Failure::None) ? m_payload : QByteArray());
        // Of the file alone, not of the redirects' bodies.
        QCOMPARE(r.digest,
            failure == int(Download::Failure::None) ? QCryptographicHash::hash(m_payload, QCryptographicHash::Sha256)
                                                    : QByteArray());
        QCOMPARE(r.bytesWritten, r.body.size());
        QCOMPARE(r.lastReceived, r.body.size());
        if (failure == int(Download::Failure::None))
            QCOMPARE(r.lengthOnReceived, QByteArray::number(m_payload.size()));
        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), redirects + 1);
        for (const auto& sent : requests) {
            QCOMPARE(sent.headers.value("x-wow-key"), vtq::sec::fileKey().toUtf8());
            QCOMPARE(sent.headers.value("accept-encoding"), QByteArray("identity"));
        }
    }

    // The key goes to the file server's host only, whatever the caller asks.
    void keyOnlyForTheFileServer()
    {
        Deployment d = Deployment::builtIn();
        d.fileServerUrl = u"https://127.0.0.11"_s;
        QVERIFY(Deployment::overrideForTest(d));
        Download::Request request;
        request.url = QUrl(m_server.origin() + u"/r/1"_s);
        request.withFileKey = true;
        const Result r = fetch(request, into());
        QCOMPARE(r.body, m_payload);
        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        for (const auto& sent : requests)
            QVERIFY(!sent.hasHeader("x-wow-key"));
    }

    // An error page or a redirect's own body is not the file.
    void onlyTheFileReachesTheSink()
    {
        Download::Request request;
        request.url = QUrl(m_server.origin() + u"/missing"_s);
        const Result r = fetch(request, into());
        QCOMPARE(r.failure, Download::Failure::Network);
        QCOMPARE(r.status, 404);
        QVERIFY(!r.succeeded);
        QCOMPARE(r.body, QByteArray());
    }

    // A body past the cap ends the download, however long the server goes
    // on; a length announced past it, before the first byte.
    void sizeCap_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("failure");
        QTest::addColumn<qint64>("written");
        QTest::newRow("endless body") << true << qint64(1000) << int(Download::Failure::TooLarge) << qint64(1000);
        QTest::newRow("announced one byte over")
            << false << qint64(299999) << int(Download::Failure::TooLarge) << qint64(0);
        QTest::newRow("exactly the cap") << false << qint64(300000) << int(Download::Failure::None) << qint64(300000);
    }

    void sizeCap()
    {
        QFETCH(bool, endless);
        QFETCH(qint64, cap);
        QFETCH(int, failure);
        QFETCH(qint64, written);
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        server.setHandler([this, endless](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = m_payload;
            r.endless = endless;
            return r;
        });
        Download::Request request;
        request.url = QUrl(server.origin() + u"/f"_s);
        request.maxBytes = cap;
        const Result r = fetch(request, into());
        QCOMPARE(int(r.failure), failure);
        QVERIFY(r.body.size() <= cap);
        QVERIFY(r.bytesWritten <= written);
        if (failure == int(Download::Failure::None))
            QCOMPARE(r.body, m_payload);
    }

    // Silence ends a download after the idle limit; a trickle that is never
    // silent for long ends at the overall limit; a slow but steady body
    // within both arrives whole.
    void timeLimits_data()
    {
        QTest::addColumn<int>("stallAfter");
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("overallMs");
        QTest::addColumn<int>("failure");
        using F = Download::Failure;
        QTest::newRow("silence") << 10 << 0 << 300 << 0 << int(F::IdleTimeout);
        QTest::newRow("trickle") << -1 << 50 << 3000 << 800 << int(F::OverallTimeout);
        QTest::newRow("steady") << -1 << 20 << 3000 << 0 << int(F::None);
    }

    void timeLimits()
    {
        QFETCH(int, stallAfter);
        QFETCH(int, trickleMs);
        QFETCH(int, idleMs);
        QFETCH(int, overallMs);
        QFETCH(int, failure);
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        const QByteArray body(40, 't');
        server.setHandler([=](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = body;
            r.stallAfter = stallAfter;
            r.trickleMs = trickleMs;
            r.trickleBytes = 2;
            return r;
        });
        Download::Request request;
        request.url = QUrl(server.origin() + u"/f"_s);
        request.idleTimeoutMs = idleMs;
        request.overallTimeoutMs = overallMs;
        const Result r = fetch(request, into());
        QCOMPARE(int(r.failure), failure);
        QCOMPARE(r.finishedSignals, 1);
        if (failure == int(Download::Failure::None))
            QCOMPARE(r.body, body);
        else
            QVERIFY(r.body.size() < body.size());
    }

    // Qt asks for gzip by itself and then refuses a highly compressible file
    // as a decompression bomb; the download step asks for the bytes as stored.
    void identityEncoding()
    {
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        const QByteArray zeros(20 << 20, '\0');
        server.setHandler([zeros](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = zeros;
            r.gzipWhenAsked = true;
            return r;
        });
        const QUrl url(server.origin() + u"/zeros.bin"_s);

        // Finding with Qt 6.4.2: a plain request gets gzip and fails.
        QNetworkAccessManager network;
        QNetworkReply* plain = network.get(QNetworkRequest(url));
        QSignalSpy plainDone(plain, &QNetworkReply::finished);
        QVERIFY(plainDone.wait(20000));
        plain->deleteLater();
        QVERIFY(server.requests().first().headers.value("accept-encoding").contains("gzip"));
        QCOMPARE(plain->error(), QNetworkReply::UnknownContentError);

        Download::Request request;
        request.url = url;
        const Result r = fetch(request, into());
        QCOMPARE(r.failure, Download::Failure::None);
        QCOMPARE(r.body.size(), zeros.size());
        QVERIFY(r.body == zeros);
    }

    // A resumed file keeps its head when the server answers the Range, starts
    // over when the server sends the whole file, and is left alone when the
    // server answers for other bytes; the digest covers what was written.
    void resume_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QByteArray>("hashed");
        QTest::newRow("206") << u"range"_s << QByteArray("0123456789") << true << QByteArray("456789");
        QTest::newRow("200 instead") << u"whole"_s << QByteArray("0123456789") << true << QByteArray("0123456789");
        QTest::newRow("other range") << u"wrong"_s << QByteArray("0123") << false << QByteArray();
    }

    void resume()
    {
        if (into() == Into::Sink)
            QSKIP("a file download only");
        QFETCH(QString, mode);
        QFETCH(QByteArray, expected);
        QFETCH(bool, succeeded);
        QFETCH(QByteArray, hashed);
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        server.setHandler([mode](const MiniHttpServer::Request& request) {
            MiniHttpServer::Reply r;
            if (mode == u"whole"_s) {
                r.body = "0123456789";
                return r;
            }
            const QByteArray asked = request.headers.value("range");
            const int from = mode == u"wrong"_s ? 2 : asked.mid(6, asked.indexOf('-') - 6).toInt();
            r.status = 206;
            r.body = QByteArray("0123456789").mid(from);
            r.headers.append(
                qMakePair(QByteArray("Content-Range"), QByteArray("bytes " + QByteArray::number(from) + "-9/10")));
            return r;
        });
        QTemporaryDir dir;
        const QString path = dir.filePath(u"vol.part"_s);
        QVERIFY(syncworld::writeFile(path, "0123"));

        QNetworkAccessManager network;
        Download download(&network);
        QSignalSpy finished(&download, &Download::finished);
        Download::Request request;
        request.url = QUrl(server.origin() + u"/vol"_s);
        request.resumeFrom = 4;
        request.digest = QCryptographicHash::Md5;
        download.startToFile(request, path);
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requests().first().headers.value("range"), QByteArray("bytes=4-"));
        QCOMPARE(download.succeeded(), succeeded);
        QCOMPARE(syncworld::readFile(path), expected);
        QCOMPARE(
            download.digest(), succeeded ? QCryptographicHash::hash(hashed, QCryptographicHash::Md5) : QByteArray());
    }

    // A file that cannot be opened ends the download before anything is sent.
    void fileThatCannotBeOpened()
    {
        if (into() == Into::Sink)
            QSKIP("a file download only");
        QTemporaryDir dir;
        QVERIFY(syncworld::writeFile(dir.filePath(u"Data"_s), "a file, not a folder"));
        QNetworkAccessManager network;
        Download download(&network);
        QSignalSpy finished(&download, &Download::finished);
        Download::Request request;
        request.url = QUrl(m_server.origin() + u"/r/0"_s);
        download.startToFile(request, dir.filePath(u"Data/x.part"_s));
        QVERIFY(finished.wait(10000));
        QCOMPARE(download.failure(), Download::Failure::FileNotOpened);
        QTest::qWait(100);
        QCOMPARE(m_server.requests().size(), 0);
    }

    void abortEndsOnce()
    {
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        server.setHandler([this](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = m_payload;
            r.stallAfter = 10;
            return r;
        });
        QNetworkAccessManager network;
        Download download(&network);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QTemporaryDir dir;
        QSignalSpy finished(&download, &Download::finished);
        Download::Request request;
        request.url = QUrl(server.origin() + u"/f"_s);
        start(download, request, &sink, dir.filePath(u"f.part"_s));
        QTRY_VERIFY(!server.requests().isEmpty());
        download.abort();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(download.failure(), Download::Failure::Aborted);
        QCOMPARE(download.networkError(), QNetworkReply::OperationCanceledError);
        QVERIFY(!download.isRunning());
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // A receiver of the answer may still refuse it: then no body byte reaches
    // the sink or the file, however much the server has sent meanwhile.
    void abortOnTheAnswer()
    {
        QNetworkAccessManager network;
        Download download(&network);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"f.part"_s);
        int status = 0;
        QByteArray length;
        connect(&download, &Download::responded, &download, [&] {
            status = download.httpStatus();
            length = download.responseHeader("Content-Length");
            // Long enough for the whole body to be in the socket.
            QThread::msleep(200);
            download.abort();
        });
        QSignalSpy received(&download, &Download::received);
        QSignalSpy finished(&download, &Download::finished);
        Download::Request request;
        request.url = QUrl(m_server.origin() + u"/r/0"_s);
        start(download, request, &sink, path);
        QVERIFY(finished.wait(10000));
        QCOMPARE(status, 200);
        QCOMPARE(length, QByteArray::number(m_payload.size()));
        QCOMPARE(download.failure(), Download::Failure::Aborted);
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(received.size(), 0);
        QCOMPARE(download.bytesWritten(), 0);
        QCOMPARE(sink.data(), QByteArray());
        QCOMPARE(syncworld::readFile(path), QByteArray());
    }

    // A file download given up half-way (its object deleted) leaves nothing
    // behind that spoils the next download of the same file.
    void deletedHalfWay()
    {
        if (into() == Into::Sink)
            QSKIP("a file download only");
        MiniHttpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        server.setHandler([this](const MiniHttpServer::Request& sent) {
            MiniHttpServer::Reply r;
            r.body = m_payload;
            if (sent.target == "/stall")
                r.stallAfter = 100000;
            return r;
        });
        QTemporaryDir dir;
        const QString path = dir.filePath(u"f.part"_s);
        QNetworkAccessManager network;
        Download::Request request;
        request.url = QUrl(server.origin() + u"/stall"_s);
        {
            Download first(&network);
            QSignalSpy received(&first, &Download::received);
            first.startToFile(request, path);
            QVERIFY(received.wait(10000));
        }
        Download second(&network);
        QSignalSpy finished(&second, &Download::finished);
        request.url = QUrl(server.origin() + u"/whole"_s);
        second.startToFile(request, path);
        QVERIFY(finished.wait(10000));
        QVERIFY(second.succeeded());
        QTest::qWait(200);
        QCOMPARE(syncworld::readFile(path), m_payload);
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_Download.moc"
