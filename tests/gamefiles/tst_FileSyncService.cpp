// FileSync against kestal-devservice at the dev addresses: the file server
// (127.0.0.11) with its key, the CDN (127.0.0.12), and a third host
// (127.0.0.13) that a refused redirect must never reach.
#include "MiniHttpServer.h"
#include "SyncWorld.h"

#include "gameaccess/SecConfig.h"
#include "gamefiles/FileSync.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QSettings>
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
    QTest::qWaitFor([run] { return run->done; }, 60000);
    return *run;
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
};

QTEST_GUILESS_MAIN(TestFileSyncService)
#include "tst_FileSyncService.moc"
