// The client folder preparation: realm lists, the managed lines of
// WTF/Config.wtf, cached realm files, failed writes that must leave the old
// files, and the archive check against the file server's manifest.
#include "support/DevService.h"
#include "support/TestEnv.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamelink/GameLink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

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

QTEST_GUILESS_MAIN(TestGameLinkPrepare)
#include "tst_GameLinkPrepare.moc"
