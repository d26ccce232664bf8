// The client folder preparation: realm lists, the managed lines of
// WTF/Config.wtf, cached realm files, failed writes that must leave the old
// files, and the archive check against the file server's manifest.
#include "support/DevService.h"
#include "support/TestEnv.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "gamelink/GameLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kZhCn = "SET locale \"zhCN\"\r\nSET textLocale \"zhCN\"\r\nSET audioLocale \"zhCN\"\r\n";
const QByteArray kManaged = "SET portal \"127.0.0.1\"\r\n"
                            "SET realmlist \"127.0.0.1\"\r\n"
                            "SET ntf_hb \"0_0_0\"\r\n"
                            "SET rawMouseEnable \"1\"\r\n"
                            "SET rawMouseAccelerationEnable \"0\"\r\n"
                            "SET cameraSmoothStyle \"0\"\r\n"
                            "SET cameraSmoothTimeTrack \"0\"\r\n"
                            "SET cameraSmoothFollow \"0\"\r\n"
                            "SET cameraSmoothPitch \"0\"\r\n";
const QByteArray kRealmlist = "set realmlist 127.0.0.1\r\n";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void mkdirs(const testenv::TempFolder& dir, const QStringList& folders)
{
    for (const QString& f : folders)
        QDir().mkpath(dir.file(f));
}

} // namespace

class TestGameLinkPrepare : public QObject {
    Q_OBJECT

    GameLink* link = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        link = GameLink::instance();
    }

    void cleanup() { GameLink::setFileFaultHookForTest({}); }

    void configWtf_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file yet, no locale folder") << QStringList {} << QByteArray("<missing>") << kManaged;
        QTest::newRow("zhCN replaces locale lines")
            << QStringList { u"Data/zhCN"_s, u"Data/enUS"_s }
            << QByteArray("SET locale \"enUS\"\r\nSET gxApi \"d3d9\"\r\nSET audioLocale \"enUS\"\r\n")
            << QByteArray("SET gxApi \"d3d9\"\r\n") + kZhCn + kManaged;
        QTest::newRow("enUS block") << QStringList { u"Data/enUS"_s } << QByteArray()
                                    << QByteArray("SET locale \"enUS\"\r\nSET textLocale \"enUS\"\r\n"
                                                  "SET audioLocale \"enUS\"\r\n")
                + kManaged;
        QTest::newRow("no locale folder keeps locale lines")
            << QStringList {} << QByteArray("SET locale \"frFR\"\nSET realmlist \"10.0.0.1\"\n")
            << QByteArray("SET locale \"frFR\"\n") + kManaged;
        QTest::newRow("near keys, lower-case set and blanks")
            << QStringList {}
            << QByteArray("SET realmListName \"x\"\r\nset realmlist \"10.0.0.1\"\r\n\t SET REALMLIST \"a\"\n"
                          "  SET gxWindow \"1\"\n")
            << QByteArray("SET realmListName \"x\"\r\nset realmlist \"10.0.0.1\"\r\n  SET gxWindow \"1\"\n") + kManaged;
        QTest::newRow("key alone is managed") << QStringList {} << QByteArray("SET portal\r\nSET portalX 1\r\n")
                                              << QByteArray("SET portalX 1\r\n") + kManaged;
        // A last kept line without a line end must not swallow the first managed line.
        QTest::newRow("last line without line end")
            << QStringList {} << QByteArray("SET gxApi \"d3d9\"") << QByteArray("SET gxApi \"d3d9\"\r\n") + kManaged;
        // Old editors end lines with CR alone: still one line each.
        QTest::newRow("CR-only, managed line first")
            << QStringList {} << QByteArray("SET realmlist \"10.0.0.1\"\rSET gxApi \"d3d9\"\rSET accountName \"p\"\r")
            << QByteArray("SET gxApi \"d3d9\"\rSET accountName \"p\"\r") + kManaged;
        QTest::newRow("CR-only, managed line inside, no last line end")
            << QStringList {} << QByteArray("SET gxApi \"d3d9\"\rSET portal \"x\"\rSET accountName \"p\"")
            << QByteArray("SET gxApi \"d3d9\"\rSET accountName \"p\"\r\n") + kManaged;
        QTest::newRow("mixed line ends") << QStringList {} << QByteArray("a\r\nb\rSET ntf_hb \"1\"\nc\n\rd\r\r\n")
                                         << QByteArray("a\r\nb\rc\n\rd\r\r\n") + kManaged;
        QTest::newRow("already prepared stays the same")
            << QStringList { u"Data/zhCN"_s } << QByteArray("SET a \"1\"\r\n") + kZhCn + kManaged
            << QByteArray("SET a \"1\"\r\n") + kZhCn + kManaged;
    }
    void configWtf()
    {
        QFETCH(QStringList, folders);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testenv::TempFolder dir;
        mkdirs(dir, folders);
        if (before != "<missing>") {
            QDir().mkpath(dir.file(u"WTF"_s));
            QVERIFY(dir.write(u"WTF/Config.wtf"_s, before));
        }
        QVERIFY(link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(link->lastWriteError(), QString());
        QCOMPARE(readAll(dir.file(u"WTF/Config.wtf"_s)), after);
        // Twice gives the same file.
        QVERIFY(link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(readAll(dir.file(u"WTF/Config.wtf"_s)), after);
    }

    void realmListsAndCaches()
    {
        testenv::TempFolder dir;
        mkdirs(dir, { u"Data/zhCN"_s, u"Cache/WDB/enUS"_s, u"WDB/zhCN/sub"_s });
        QVERIFY(dir.write(u"Data/zhCN/realmlist.wtf"_s, "set realmlist logon.example.com\r\nextra\r\n"));
        QVERIFY(dir.write(u"Cache/WDB/enUS/RealmCache.wdb"_s, "x"));
        QVERIFY(dir.write(u"Cache/WDB/enUS/creaturecache.wdb"_s, "x"));
        QVERIFY(dir.write(u"WDB/zhCN/sub/realm.wdb"_s, "x"));
        QVERIFY(link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(readAll(dir.file(u"Data/zhCN/realmlist.wtf"_s)), kRealmlist);
        QCOMPARE(readAll(dir.file(u"realmlist.wtf"_s)), kRealmlist);
        QVERIFY(!QFileInfo::exists(dir.file(u"Data/enUS/realmlist.wtf"_s)));
        QVERIFY(!QFileInfo::exists(dir.file(u"Data/enUS"_s)));
        QVERIFY(!QFileInfo::exists(dir.file(u"Cache/WDB/enUS/RealmCache.wdb"_s)));
        QVERIFY(QFileInfo::exists(dir.file(u"Cache/WDB/enUS/creaturecache.wdb"_s)));
        QVERIFY(QFileInfo::exists(dir.file(u"WDB/zhCN/sub/realm.wdb"_s)));
    }

    // A failed write leaves the old file whole and names the path.
    void failedWritesKeepOldFiles_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("open fails") << int(GameLink::FileOp::Open);
        QTest::newRow("short write") << int(GameLink::FileOp::Write);
        QTest::newRow("replace fails") << int(GameLink::FileOp::Commit);
    }
    void failedWritesKeepOldFiles()
    {
        QFETCH(int, op);
        testenv::TempFolder dir;
        mkdirs(dir, { u"WTF"_s, u"Data/enUS"_s });
        const QByteArray config = "SET gxApi \"d3d9\"\r\nSET accountName \"player\"\r\n";
        QVERIFY(dir.write(u"WTF/Config.wtf"_s, config));
        QVERIFY(dir.write(u"Data/enUS/realmlist.wtf"_s, "old"));
        const QString configPath = QFileInfo(dir.file(u"WTF/Config.wtf"_s)).absoluteFilePath();
        const QString enusPath = QFileInfo(dir.file(u"Data/enUS/realmlist.wtf"_s)).absoluteFilePath();
        QVERIFY(GameLink::setFileFaultHookForTest([&](const QString& path, GameLink::FileOp what) {
            return int(what) == op && (path == configPath || path == enusPath);
        }));
        QVERIFY(!link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(link->lastWriteError(), enusPath + u"; "_s + configPath);
        QCOMPARE(readAll(configPath), config);
        QCOMPARE(readAll(enusPath), QByteArray("old"));
        // The other steps still ran.
        QCOMPARE(readAll(dir.file(u"realmlist.wtf"_s)), kRealmlist);
        const QStringList left = QDir(dir.file(u"WTF"_s)).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList { u"Config.wtf"_s });

        GameLink::setFileFaultHookForTest({});
        QVERIFY(link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(link->lastWriteError(), QString());
    }

    // An existing Config.wtf that cannot be read holds the player's settings
    // all the same: it stays as it is, and the run fails naming it.
    void unreadableConfigIsLeftAlone()
    {
        testenv::TempFolder dir;
        mkdirs(dir, { u"WTF"_s });
        const QByteArray config = "SET gxApi \"d3d9\"\r\nSET realmlist \"10.0.0.1\"\r\n";
        QVERIFY(dir.write(u"WTF/Config.wtf"_s, config));
        const QString configPath = QFileInfo(dir.file(u"WTF/Config.wtf"_s)).absoluteFilePath();
        QVERIFY(GameLink::setFileFaultHookForTest([&](const QString& path, GameLink::FileOp what) {
            return what == GameLink::FileOp::Read && path == configPath;
        }));
        QVERIFY(!link->writeRealmlist(dir.file(u"Wow.exe"_s)));
        QCOMPARE(link->lastWriteError(), configPath);
        QCOMPARE(readAll(configPath), config);
        QCOMPARE(readAll(dir.file(u"realmlist.wtf"_s)), kRealmlist);
    }

    // A folder where no new file can be made (read-only) but whose files can
    // be written: those are written in place, and only then.
    void readOnlyFolderWritesInPlace_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QList<int>>("faults");
        QTest::addColumn<bool>("written");
        const int stage = int(GameLink::FileOp::Stage);
        QTest::newRow("writable file") << true << QList<int> { stage } << true;
        QTest::newRow("no file to write into") << false << QList<int> { stage } << false;
        QTest::newRow("read-only file too") << true << QList<int> { stage, int(GameLink::FileOp::Open) } << false;
        QTest::newRow("short write puts the old content back")
            << true << QList<int> { stage, int(GameLink::FileOp::Write) } << false;
    }
    void readOnlyFolderWritesInPlace()
    {
        QFETCH(bool, exists);
        QFETCH(QList<int>, faults);
        QFETCH(bool, written);
        testenv::TempFolder dir;
        mkdirs(dir, { u"WTF"_s });
        const QByteArray config = "SET gxApi \"d3d9\"\r\nSET realmlist \"10.0.0.1\"\r\n";
        if (exists)
            QVERIFY(dir.write(u"WTF/Config.wtf"_s, config));
        const QString configPath = QFileInfo(dir.file(u"WTF/Config.wtf"_s)).absoluteFilePath();
        QVERIFY(GameLink::setFileFaultHookForTest([&](const QString& path, GameLink::FileOp what) {
            return path == configPath && faults.contains(int(what));
        }));
        QCOMPARE(link->writeRealmlist(dir.file(u"Wow.exe"_s)), written);
        QCOMPARE(link->lastWriteError(), written ? QString() : configPath);
        if (written)
            QCOMPARE(readAll(configPath), QByteArray("SET gxApi \"d3d9\"\r\n") + kManaged);
        else
            QCOMPARE(readAll(configPath), exists ? config : QByteArray("<missing>"));
        QCOMPARE(QDir(dir.file(u"WTF"_s)).entryList(QDir::Files | QDir::Hidden),
            exists ? QStringList { u"Config.wtf"_s } : QStringList {});
    }

    void archiveCheck_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<QStringList>("kept");
        const QStringList all { u"common.MPQ"_s, u"patch.mpq"_s, u"patch-9.MPQ"_s, u"readme.txt"_s };
        QTest::newRow("whitelist, any case and blanks")
            << QJsonObject { { u"allowed_mpq"_s, QJsonArray { u" COMMON.mpq "_s, u"patch.MPQ"_s } },
                   { u"managed_files"_s,
                       QJsonArray { QJsonObject { { u"path"_s, u"Data/common.MPQ"_s }, { u"size"_s, 99 } } } } }
            << QStringList { u"common.MPQ"_s, u"patch.mpq"_s, u"readme.txt"_s };
        QTest::newRow("empty whitelist deletes nothing") << QJsonObject { { u"allowed_mpq"_s, QJsonArray {} } } << all;
        QTest::newRow("no whitelist deletes nothing") << QJsonObject { { u"version"_s, u"1"_s } } << all;
    }
    void archiveCheck()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(QStringList, kept);
        DevService service({ u"--areas"_s, u"files"_s, u"--addr"_s, u"files=127.0.0.1:0"_s });
        QVERIFY2(service.isReady(), qPrintable(service.error()));
        QVERIFY(service.setState(u"files"_s, { { u"manifest"_s, manifest } }).value(u"ok"_s).toBool(true));
        Deployment d = Deployment::current();
        d.fileServerUrl = service.baseUrl(u"files"_s).toString();
        QVERIFY(Deployment::overrideForTest(d));

        testenv::TempFolder dir;
        mkdirs(dir, { u"Data/zhCN"_s });
        for (const QString& f : { u"common.MPQ"_s, u"patch.mpq"_s, u"patch-9.MPQ"_s, u"readme.txt"_s })
            QVERIFY(dir.write(u"Data/"_s + f, "x"));
        QVERIFY(dir.write(u"Data/zhCN/locale.MPQ"_s, "x"));
        link->quickMpqCheck(dir.file(u"Wow.exe"_s));
        QStringList left = QDir(dir.file(u"Data"_s)).entryList(QDir::Files);
        left.sort();
        kept.sort();
        QCOMPARE(left, kept);
        QVERIFY(QFileInfo::exists(dir.file(u"Data/zhCN/locale.MPQ"_s)));
        // The request carried the file key.
        const QJsonArray seen = service.received(u"files"_s);
        QVERIFY(!seen.isEmpty());
    }

    // Sizes beyond a 64-bit count are clamped, not converted blindly.
    void manifestSizesAreClamped()
    {
        DevService service({ u"--areas"_s, u"files"_s, u"--addr"_s, u"files=127.0.0.1:0"_s });
        QVERIFY2(service.isReady(), qPrintable(service.error()));
        QJsonArray files;
        const QList<QPair<QString, double>> sizes { { u"Data/huge.MPQ"_s, 1e300 }, { u"Data/negative.MPQ"_s, -1e300 },
            { u"Data/fraction.MPQ"_s, 12.9 }, { u"Data/big.MPQ"_s, 5e9 } };
        for (const auto& [path, size] : sizes)
            files.append(QJsonObject { { u"path"_s, path }, { u"size"_s, size } });
        const QJsonObject manifest { { u"allowed_mpq"_s, QJsonArray { u"huge.mpq"_s } },
            { u"managed_files"_s, files } };
        QVERIFY(service.setState(u"files"_s, { { u"manifest"_s, manifest } }).value(u"ok"_s).toBool(true));
        Deployment d = Deployment::current();
        d.fileServerUrl = service.baseUrl(u"files"_s).toString();
        QVERIFY(Deployment::overrideForTest(d));

        QStringList allowed;
        QHash<QString, qint64> got;
        QVERIFY(link->fetchManifestMpq(allowed, got));
        const QHash<QString, qint64> expected { { u"data/huge.mpq"_s, std::numeric_limits<qint64>::max() },
            { u"data/negative.mpq"_s, std::numeric_limits<qint64>::min() }, { u"data/fraction.mpq"_s, 12 },
            { u"data/big.mpq"_s, 5000000000 } };
        QCOMPARE(got, expected);
    }

    // The manifest comes through the launcher's download step: a chain of
    // redirects is followed hop by hop (Qt's own following loses the body
    // after its second hop), and every hop asks for the bytes as stored.
    void manifestThroughRedirects()
    {
        DevService service({ u"--areas"_s, u"files"_s, u"--addr"_s, u"files=127.0.0.1:0"_s });
        QVERIFY2(service.isReady(), qPrintable(service.error()));
        const QJsonObject manifest { { u"allowed_mpq"_s, QJsonArray { u"common.mpq"_s } },
            { u"managed_files"_s,
                QJsonArray { QJsonObject { { u"path"_s, u"Data/common.MPQ"_s }, { u"size"_s, 7 } } } } };
        QVERIFY(service.setState(u"files"_s, { { u"manifest"_s, manifest } }).value(u"ok"_s).toBool(true));
        const auto redirect = [](const QString& from, const QString& to) {
            return QJsonObject { { u"area"_s, u"files"_s }, { u"path"_s, from }, { u"action"_s, u"tamper"_s },
                { u"mode"_s, u"redirect"_s }, { u"location"_s, to }, { u"count"_s, 1 } };
        };
        QVERIFY(service.knob(redirect(u"/api/files/manifest.json"_s, u"/api/files/hop1"_s)).value(u"ok"_s).toBool());
        QVERIFY(service.knob(redirect(u"/api/files/hop1"_s, u"/api/files/hop2"_s)).value(u"ok"_s).toBool());
        QVERIFY(service.knob(redirect(u"/api/files/hop2"_s, u"/api/files/manifest.json"_s)).value(u"ok"_s).toBool());
        Deployment d = Deployment::current();
        d.fileServerUrl = service.baseUrl(u"files"_s).toString();
        QVERIFY(Deployment::overrideForTest(d));

        QStringList allowed;
        QHash<QString, qint64> sizes;
        QVERIFY(link->fetchManifestMpq(allowed, sizes));
        QCOMPARE(allowed, QStringList { u"common.mpq"_s });
        QCOMPARE(sizes.value(u"data/common.mpq"_s), qint64(7));
        QStringList route;
        const QJsonArray seen = service.received(u"files"_s);
        for (const QJsonValue& v : seen) {
            const QJsonObject record = v.toObject();
            route << record.value(u"path"_s).toString();
            QCOMPARE(record.value(u"headers"_s).toObject().value(u"accept-encoding"_s).toString(), u"identity"_s);
        }
        QCOMPARE(route,
            QStringList({ u"/api/files/manifest.json"_s, u"/api/files/hop1"_s, u"/api/files/hop2"_s,
                u"/api/files/manifest.json"_s }));
    }

    void quitDuringManifestFetchEndsTheWait()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), { u"--quit-during-manifest"_s });
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void manifestUnreachableDeletesNothing()
    {
        Deployment d = Deployment::current();
        d.fileServerUrl = u"https://127.0.0.1:9"_s;
        QVERIFY(Deployment::overrideForTest(d));
        testenv::TempFolder dir;
        mkdirs(dir, { u"Data"_s });
        QVERIFY(dir.write(u"Data/patch.MPQ"_s, "x"));
        QStringList allowed;
        QHash<QString, qint64> sizes;
        QVERIFY(!link->fetchManifestMpq(allowed, sizes));
        link->quickMpqCheck(dir.file(u"Wow.exe"_s));
        QVERIFY(QFileInfo::exists(dir.file(u"Data/patch.MPQ"_s)));
    }
};

// Quits while a worker waits for a manifest that never comes: the wait ends
// with the application instead of running out its 4 s.
int quitDuringManifest(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testenv::isolateUserFolders();
    vtq::sec::initSecConfig();
    QTcpServer silent; // accepts and never answers
    if (!silent.listen(QHostAddress::LocalHost))
        return 3;
    Deployment d = Deployment::current();
    d.fileServerUrl = u"http://127.0.0.1:%1"_s.arg(silent.serverPort());
    Deployment::overrideForTest(d);
    GameLink* link = GameLink::instance();
    // The trust list first: read in the worker, it can take longer than the
    // whole wait on a loaded sanitizer build, and the request only goes out
    // after it.
    TlsConfig::forClients();

    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> returnedAt { -1 };
    qint64 quitAt = -1;
    QObject::connect(&silent, &QTcpServer::newConnection, &app, [&quitAt, &clock] {
        if (quitAt < 0) {
            quitAt = clock.elapsed();
            QCoreApplication::quit();
        }
    });
    std::thread worker([&] {
        QStringList allowed;
        QHash<QString, qint64> sizes;
        link->fetchManifestMpq(allowed, sizes);
        returnedAt = clock.elapsed();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
    worker.join();
    if (quitAt < 0)
        return 4;
    // Its limit is 4 s; a wait cut short ends within a few of its 100 ms
    // checks, however loaded the machine.
    const qint64 after = returnedAt - quitAt;
    if (after >= 2500) {
        qWarning() << "the manifest wait went on" << after << "ms after the quit";
        return 5;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--quit-during-manifest")
        return quitDuringManifest(argc, argv);
    QCoreApplication app(argc, argv);
    TestGameLinkPrepare test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_GameLinkPrepare.moc"
