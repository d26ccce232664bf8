// FileSync and the download step against kestal-devservice at the dev
// addresses: the file server (127.0.0.11) with its key, the CDN (127.0.0.12),
// and a third host (127.0.0.13) that a refused redirect must never reach.
// Redirect chains cross hosts here, where the download policy lets them.
#include "MiniHttpServer.h"
#include "SyncWorld.h"

#include "gameaccess/SecConfig.h"
#include "gamefiles/Download.h"
#include "gamefiles/FileSync.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace syncworld;

namespace {

QByteArray bytes(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 11) % 239);
    return data;
}

QString b64(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

struct Run {
    bool done = false;
    bool updated = false;
    bool failed = false;
};

Run syncOnce(const QString& gameFolder)
{
    QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, QString(gameFolder + u"/Wow.exe"_s));
    auto run = std::make_shared<Run>();
    FileSync::instance()->startAsync([](const QString&) {},
        [run](bool updated, bool failed, bool, bool) {
            run->done = true;
            run->updated = updated;
            run->failed = failed;
        });
    // The caller reads run.done to tell an ended run from one that hung.
    if (!QTest::qWaitFor([run] { return run->done; }, 60000))
        qWarning("the sync did not end within a minute");
    return *run;
}

QJsonObject redirectKnob(const QString& area, const QString& path, const QString& location, int count = 1)
{
    return { { u"area"_s, area }, { u"path"_s, path }, { u"action"_s, u"tamper"_s }, { u"mode"_s, u"redirect"_s },
        { u"location"_s, location }, { u"count"_s, count } };
}

QStringList pathsOf(const QJsonArray& records)
{
    QStringList out;
    for (const QJsonValue& v : records)
        out << v.toObject().value(u"path"_s).toString();
    return out;
}

} // namespace

class TestFileSyncService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QCoreApplication::setApplicationName(u"Kestal"_s);
        installLogCapture();
    }

    void keyGoesToTheFileServerOnly()
    {
        DevService svc({ u"--areas"_s, u"files,cdn"_s });
        QVERIFY2(svc.isReady(), qPrintable(svc.error()));
        QCOMPARE(svc.address(u"files"_s), u"127.0.0.11:443"_s);
        QCOMPARE(svc.address(u"cdn"_s), u"127.0.0.12:443"_s);
        MiniHttpServer far;
        QVERIFY(far.listenTls(QHostAddress(u"127.0.0.13"_s), testenv::devKeyDir(), 443));

        QTemporaryDir game;
        QVERIFY(writeFile(game.filePath(u"Wow.exe"_s), "client"));
        const QByteArray mpq = bytes(700000, 'm');
        const QByteArray toc = "## Title: x\n";
        const QByteArray redir = bytes(90000, 'r');
        const QByteArray current = "current\n";
        QVERIFY(writeFile(game.filePath(u"Data/patch-k.MPQ"_s), bytes(700000, 'o')));
        QVERIFY(writeFile(game.filePath(u"current.txt"_s), current));

        const QJsonArray managed {
            QJsonObject { { u"path"_s, u"Data/patch-k.MPQ"_s }, { u"base64"_s, b64(mpq) },
                { u"url"_s, u"https://127.0.0.12/cdn/patch-k.MPQ"_s } },
            QJsonObject { { u"path"_s, u"Interface/x.toc"_s }, { u"text"_s, QString::fromUtf8(toc) },
                { u"url"_s, u"https://127.0.0.12/cdn/x.toc"_s } },
            QJsonObject { { u"path"_s, u"Data/redir.bin"_s }, { u"base64"_s, b64(redir) } },
            QJsonObject { { u"path"_s, u"current.txt"_s }, { u"text"_s, QString::fromUtf8(current) } },
        };
        QJsonObject answer = svc.setState(
            u"files"_s, { { u"manifest_merge"_s, QJsonObject { { u"version"_s, 3 } } }, { u"managed"_s, managed } });
        QVERIFY2(answer.value(u"ok"_s).toBool(true), qPrintable(QJsonDocument(answer).toJson()));
        svc.setState(u"cdn"_s,
            { { u"files"_s,
                QJsonObject { { u"/cdn/patch-k.MPQ"_s, b64(mpq) }, { u"/cdn/redir.bin"_s, b64(redir) } } } });
        // Wrong bytes from the CDN once; the file server hands redir.bin on to the CDN.
        QVERIFY(
            svc.knob({ { u"area"_s, u"cdn"_s }, { u"path"_s, u"/cdn/patch-k.MPQ"_s }, { u"action"_s, u"tamper"_s } })
                .value(u"ok"_s)
                .toBool());
        QVERIFY(svc.knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/Data/redir.bin"_s },
                             { u"action"_s, u"tamper"_s }, { u"mode"_s, u"redirect"_s },
                             { u"location"_s, u"https://127.0.0.12/cdn/redir.bin"_s } })
                    .value(u"ok"_s)
                    .toBool());

        Run run = syncOnce(game.path());
        QVERIFY(run.done);
        QVERIFY2(run.updated && !run.failed, qPrintable(logLines().join(u'\n')));
        QCOMPARE(readFile(game.filePath(u"Data/patch-k.MPQ"_s)), mpq);
        QCOMPARE(readFile(game.filePath(u"Interface/x.toc"_s)), toc);
        QCOMPARE(readFile(game.filePath(u"Data/redir.bin"_s)), redir);

        const QByteArray key = vtq::sec::fileKey().toUtf8();
        const QJsonArray fileRecords = svc.received(u"files"_s);
        QCOMPARE(pathsOf(fileRecords),
            QStringList({ u"/api/files/manifest.json"_s, u"/api/files/Data/patch-k.MPQ"_s,
                u"/api/files/Interface/x.toc"_s, u"/api/files/Data/redir.bin"_s }));
        for (const QJsonValue& v : fileRecords)
            QCOMPARE(v.toObject().value(u"headers"_s).toObject().value(u"x-wow-key"_s).toString().toUtf8(), key);
        const QJsonArray cdnRecords = svc.received(u"cdn"_s);
        QCOMPARE(pathsOf(cdnRecords), QStringList({ u"/cdn/patch-k.MPQ"_s, u"/cdn/x.toc"_s, u"/cdn/redir.bin"_s }));
        for (const QJsonValue& v : cdnRecords)
            QVERIFY(!v.toObject().value(u"headers"_s).toObject().contains(u"x-wow-key"_s));

        // Unchanged version, same folder: the manifest alone is fetched.
        clearLog();
        run = syncOnce(game.path());
        QVERIFY(run.done && !run.updated && !run.failed);
        QCOMPARE(svc.received(u"files"_s).size(), fileRecords.size() + 1);
        QCOMPARE(svc.received(u"cdn"_s).size(), cdnRecords.size());

        // Redirects to a host outside the download policy are not followed,
        // from the CDN or from the file server.
        svc.setState(u"files"_s,
            { { u"manifest_merge"_s, QJsonObject { { u"version"_s, 4 } } },
                { u"managed"_s,
                    QJsonArray { QJsonObject { { u"path"_s, u"Data/far.bin"_s }, { u"text"_s, u"far"_s },
                        { u"url"_s, u"https://127.0.0.12/cdn/far.bin"_s } } } } });
        svc.setState(u"cdn"_s, { { u"files_merge"_s, QJsonObject { { u"/cdn/far.bin"_s, b64("far") } } } });
        for (const QString& area : { u"cdn"_s, u"files"_s }) {
            QVERIFY(svc.knob({ { u"area"_s, area },
                                 { u"path"_s, area == u"cdn"_s ? u"/cdn/far.bin"_s : u"/api/files/Data/far.bin"_s },
                                 { u"action"_s, u"tamper"_s }, { u"mode"_s, u"redirect"_s },
                                 { u"location"_s, u"https://127.0.0.13/far.bin"_s } })
                        .value(u"ok"_s)
                        .toBool());
        }
        run = syncOnce(game.path());
        QVERIFY(run.done && run.failed && !run.updated);
        QVERIFY(!QFile::exists(game.filePath(u"Data/far.bin"_s)));
        QCOMPARE(far.requests().size(), 0);
    }

    // A probe of the library: over HTTP/1.1 with TLS and connections kept
    // alive, Qt 6.4.2's own following of a two-hop chain delivers the body
    // here, but now and then sends a hop's request a second time on the kept
    // connection (3 to 5 requests over six runs). The loss of the body after
    // the second hop was seen against nginx and is not reproduced here; the
    // download step sends each hop once itself (redirectChains).
    void qtOwnRedirects()
    {
        DevService svc({ u"--areas"_s, u"files,cdn"_s });
        QVERIFY2(svc.isReady(), qPrintable(svc.error()));
        svc.setState(u"cdn"_s, { { u"files"_s, QJsonObject { { u"/cdn/payload"_s, b64("the file") } } } });
        QVERIFY(svc.knob(redirectKnob(u"cdn"_s, u"/h2"_s, u"/h1"_s)).value(u"ok"_s).toBool());
        QVERIFY(svc.knob(redirectKnob(u"cdn"_s, u"/h1"_s, u"/cdn/payload"_s)).value(u"ok"_s).toBool());
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(u"https://127.0.0.12/h2"_s));
        request.setSslConfiguration(DevService::sslConfiguration());
        QNetworkReply* reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        reply->deleteLater();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), QByteArray("the file"));
        // Three requests are the chain; more are Qt sending a hop again.
        const qsizetype sent = svc.received(u"cdn"_s).size();
        QVERIFY(sent >= 3);
        qInfo() << "requests Qt sent for a chain of two hops:" << sent;
    }

    // Chains across the file server and the CDN: every hop a fresh request,
    // the key on the file server's hops only until the chain first leaves
    // it (a chain that comes back gets no key, and the file server refuses
    // it), at most five hops, and never a refused host.
    void redirectChains_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QJsonArray>("knobs");
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QStringList>("route"); // "files:/path" or "cdn:/path", in order
        const QString fs = u"https://127.0.0.11"_s;
        const QString cdn = u"https://127.0.0.12"_s;
        using F = Download::Failure;
        QTest::newRow("1 hop, file server to CDN")
            << fs + u"/api/files/one"_s
            << QJsonArray { redirectKnob(u"files"_s, u"/api/files/one"_s, cdn + u"/cdn/payload"_s) } << int(F::None)
            << true << QStringList { u"files:/api/files/one"_s, u"cdn:/cdn/payload"_s };
        QTest::newRow("2 hops on the CDN")
            << cdn + u"/h2"_s
            << QJsonArray { redirectKnob(u"cdn"_s, u"/h2"_s, u"/h1"_s),
                   redirectKnob(u"cdn"_s, u"/h1"_s, cdn + u"/cdn/payload"_s) }
            << int(F::None) << true << QStringList { u"cdn:/h2"_s, u"cdn:/h1"_s, u"cdn:/cdn/payload"_s };
        QTest::newRow("3 hops") << fs + u"/api/files/a"_s
                                << QJsonArray { redirectKnob(u"files"_s, u"/api/files/a"_s, u"/api/files/b"_s),
                                       redirectKnob(u"files"_s, u"/api/files/b"_s, cdn + u"/h1"_s),
                                       redirectKnob(u"cdn"_s, u"/h1"_s, cdn + u"/cdn/payload"_s) }
                                << int(F::None) << true
                                << QStringList { u"files:/api/files/a"_s, u"files:/api/files/b"_s, u"cdn:/h1"_s,
                                       u"cdn:/cdn/payload"_s };
        QTest::newRow("file server, CDN, file server")
            << fs + u"/api/files/payload"_s
            << QJsonArray { redirectKnob(u"files"_s, u"/api/files/payload"_s, cdn + u"/bounce"_s),
                   redirectKnob(u"cdn"_s, u"/bounce"_s, fs + u"/api/files/payload"_s) }
            << int(F::Network) << false
            << QStringList { u"files:/api/files/payload"_s, u"cdn:/bounce"_s, u"files:/api/files/payload"_s };
        QTest::newRow("loop") << cdn + u"/la"_s
                              << QJsonArray { redirectKnob(u"cdn"_s, u"/la"_s, fs + u"/api/files/lb"_s, -1),
                                     redirectKnob(u"files"_s, u"/api/files/lb"_s, cdn + u"/la"_s, -1) }
                              << int(F::TooManyRedirects) << false
                              << QStringList { u"cdn:/la"_s, u"files:/api/files/lb"_s, u"cdn:/la"_s,
                                     u"files:/api/files/lb"_s, u"cdn:/la"_s, u"files:/api/files/lb"_s };
        QTest::newRow("to a refused host")
            << fs + u"/api/files/far"_s
            << QJsonArray { redirectKnob(u"files"_s, u"/api/files/far"_s, u"https://127.0.0.13/far"_s) }
            << int(F::RedirectRefused) << false << QStringList { u"files:/api/files/far"_s };
    }

    void redirectChains()
    {
        QFETCH(QString, start);
        QFETCH(QJsonArray, knobs);
        QFETCH(int, failure);
        QFETCH(bool, delivered);
        QFETCH(QStringList, route);
        DevService svc({ u"--areas"_s, u"files,cdn"_s });
        QVERIFY2(svc.isReady(), qPrintable(svc.error()));
        MiniHttpServer far;
        QVERIFY(far.listenTls(QHostAddress(u"127.0.0.13"_s), testenv::devKeyDir(), 443));
        const QByteArray payload = bytes(150000, 'p');
        svc.setState(u"files"_s,
            { { u"managed"_s,
                QJsonArray { QJsonObject { { u"path"_s, u"payload"_s }, { u"base64"_s, b64(payload) } } } } });
        svc.setState(u"cdn"_s, { { u"files"_s, QJsonObject { { u"/cdn/payload"_s, b64(payload) } } } });
        for (const QJsonValue& knob : knobs)
            QVERIFY(svc.knob(knob.toObject()).value(u"ok"_s).toBool());

        Download::Request request;
        request.url = QUrl(start);
        request.withFileKey = true;
        const Fetched fetched = fetch(request);
        QCOMPARE(int(fetched.failure), failure);
        QCOMPARE(fetched.succeeded, delivered);
        QCOMPARE(fetched.body, delivered ? payload : QByteArray());

        // The order of hops across the two areas, with the key where it belongs.
        QStringList actual;
        const QString key = vtq::sec::fileKey();
        const QJsonArray records = svc.received();
        bool stayed = true;
        for (const QJsonValue& v : records) {
            const QJsonObject record = v.toObject();
            const QString area = record.value(u"area"_s).toString();
            actual << area + u':' + record.value(u"path"_s).toString();
            stayed = stayed && area == u"files"_s;
            const QJsonObject headers = record.value(u"headers"_s).toObject();
            QCOMPARE(headers.value(u"x-wow-key"_s).toString(), stayed ? key : QString());
            QCOMPARE(headers.value(u"accept-encoding"_s).toString(), u"identity"_s);
        }
        QCOMPARE(actual, route);
        QCOMPARE(far.requests().size(), 0);
    }

    // A real server's hostile answers to a whole run: an endless body for a
    // small file is cut at its listed size, and a highly compressible file
    // from a server that compresses for clients asking for it arrives as
    // stored.
    void hostileAnswers()
    {
        DevService svc({ u"--areas"_s, u"files,cdn"_s });
        QVERIFY2(svc.isReady(), qPrintable(svc.error()));
        QTemporaryDir game;
        QVERIFY(writeFile(game.filePath(u"Wow.exe"_s), "client"));
        const QByteArray zeros(20 << 20, '\0');
        const QByteArray small = bytes(1000, 's');
        const QJsonObject state = svc.setState(u"files"_s,
            { { u"manifest_merge"_s, QJsonObject { { u"version"_s, 9 } } },
                { u"managed"_s,
                    QJsonArray { QJsonObject { { u"path"_s, u"Data/zeros.bin"_s }, { u"base64"_s, b64(zeros) } },
                        QJsonObject { { u"path"_s, u"small.bin"_s }, { u"base64"_s, b64(small) } } } } });
        // Else the run below checks the service's own default files.
        QVERIFY2(state.value(u"managed"_s).toArray().size() == 2, "the files were not set");
        QVERIFY(svc.knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/Data/zeros.bin"_s },
                             { u"action"_s, u"tamper"_s }, { u"mode"_s, u"gzip"_s } })
                    .value(u"ok"_s)
                    .toBool());
        QVERIFY(svc.knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/small.bin"_s },
                             { u"action"_s, u"tamper"_s }, { u"mode"_s, u"endless"_s } })
                    .value(u"ok"_s)
                    .toBool());

        clearLog();
        const Run run = syncOnce(game.path());
        QVERIFY2(run.done && run.updated && run.failed, qPrintable(logLines().join(u'\n')));
        QVERIFY(readFile(game.filePath(u"Data/zeros.bin"_s)) == zeros);
        QVERIFY(!QFile::exists(game.filePath(u"small.bin"_s)));
        QVERIFY(!QFile::exists(game.filePath(u"small.bin.part"_s)));
        const QStringList log = logLines();
        QVERIFY(log.filter(u"下载超出清单大小, abort:"_s).size() == 1);

        // A manifest that trickles in, never silent for long, is given up at
        // its deadline and the check skipped.
        QVERIFY(svc.knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/manifest.json"_s },
                             { u"action"_s, u"tamper"_s }, { u"mode"_s, u"trickle"_s }, { u"bytes"_s, 1 },
                             { u"ms"_s, 200 } })
                    .value(u"ok"_s)
                    .toBool());
        FileSync::instance()->setManifestDeadlineMs(1500);
        clearLog();
        const Run trickled = syncOnce(game.path());
        FileSync::instance()->setManifestDeadlineMs(30000);
        QVERIFY(trickled.done && !trickled.updated && !trickled.failed);
        QVERIFY(FileSync::instance()->lastRunSkipped());
        QCOMPARE(logLines().filter(u"ms 总闸到点, abort"_s).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileSyncService)
#include "tst_FileSyncService.moc"
