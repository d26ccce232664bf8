// A FileSync run against in-process servers: the plan, the version cache,
// the CDN and file-server channels, the checks and the replacement.
#include "SyncWorld.h"

#include "base/AppClosing.h"
#include "base/Deployment.h"
#include "base/StartHold.h"
#include "gamefiles/FileSync.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace syncworld;

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7) % 251);
    return data;
}

bool logHas(const QString& needle)
{
    const QStringList lines = logLines();
    for (const QString& line : lines) {
        if (line.contains(needle))
            return true;
    }
    return false;
}

// The run syncs the world's game folder against its file server.
void syncAgainst(World& world)
{
    Deployment d = Deployment::builtIn();
    d.fileServerUrl = world.fileServer.origin();
    Deployment::overrideForTest(d);
    QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, world.local(u"Wow.exe"_s));
}

// Two files: the first from the CDN, whose handler the case sets, the second
// from the file server.
void serveTwoFiles(World& world, const QByteArray& first)
{
    world.serve(u"Data/a.bin"_s, first, true, world.cdn.origin() + u"/a"_s);
    world.serve(u"Data/b.bin"_s, "second");
}

} // namespace

class TestFileSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QCoreApplication::setApplicationName(u"Kestal"_s);
        installLogCapture();
    }

    void init()
    {
        QVERIFY(AppClosing::resetForTest());
        clearLog();
        qunsetenv("VANTOR_FS_BUDGET_MS");
        qunsetenv("VANTOR_FS_MANIFEST");
        QFile::remove(FileSync::versionCachePath());
        FileSync::instance()->setManifestDeadlineMs(30000);
    }

    void parseManifest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: dropped
        QTest::addColumn<QString>("onWindows"); // the Windows build's reading
        const auto both = [](const char* name, const QString& path, const QString& expected) {
            QTest::newRow(name) << path << expected << expected;
        };
        both("plain", u"Data/patch.MPQ"_s, u"Data/patch.MPQ"_s);
        both("backslash", u"Data\\patch.MPQ"_s, u"Data/patch.MPQ"_s);
        both("doubled, trailing, blanks", u"  Data//sub/x.txt/ "_s, u"Data/sub/x.txt"_s);
        both("dot dot", u"Data/../../x"_s, QString());
        both("dot", u"./x"_s, QString());
        both("leading slash", u"/etc/passwd"_s, QString());
        both("leading backslash", u"\\x"_s, QString());
        both("drive letter", u"C:/x"_s, QString());
        both("blank", u"   "_s, QString());
        // The system would open "Wow.exe" and write the answer into it.
        both("NUL", QString(u"Wow.exe"_s + QChar(0) + u".x"_s), QString());
        both("control character", QString(u"Data/a"_s + QChar(1) + u"b"_s), QString());
        both("line feed", u"Data/a\nb"_s, QString());
        both("tab at the end", u"Wow.exe\t"_s, QString());
        both("DEL", QString(u"a"_s + QChar(0x7f)), QString());
        both("C1 control", QString(u"a"_s + QChar(0x85)), QString());
        both("device-like but longer", u"Data/console.txt"_s, u"Data/console.txt"_s);
        both("COM10 is a name", u"COM10"_s, u"COM10"_s);
        QTest::newRow("device") << u"CON"_s << u"CON"_s << QString();
        QTest::newRow("device with extension") << u"Data/nul.txt"_s << u"Data/nul.txt"_s << QString();
        QTest::newRow("numbered device") << u"Logs/Com1.log"_s << u"Logs/Com1.log"_s << QString();
        QTest::newRow("printer port") << u"LPT9"_s << u"LPT9"_s << QString();
        QTest::newRow("console input") << u"CONIN$"_s << u"CONIN$"_s << QString();
        QTest::newRow("device, blank before dot") << u"AUX .txt"_s << u"AUX .txt"_s << QString();
        QTest::newRow("stream") << u"Data/patch.MPQ:evil"_s << u"Data/patch.MPQ:evil"_s << QString();
        QTest::newRow("trailing dot") << u"Wow.exe."_s << u"Wow.exe."_s << QString();
        QTest::newRow("blank before slash") << u"Data /x.txt"_s << u"Data /x.txt"_s << QString();
    }

    void parseManifest()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QFETCH(QString, onWindows);
        QCOMPARE(FileSync::normalisedPath(path, true), onWindows);
        const QJsonObject manifest { { u"version"_s, 7.9 },
            { u"managed_files"_s,
                QJsonArray {
                    QJsonObject { { u"path"_s, path }, { u"md5"_s, u" ABCDEF "_s }, { u"size"_s, 12.7 } } } } };
        FileSync* sync = FileSync::instance();
#ifdef Q_OS_WIN
        expected = onWindows;
#endif
        QCOMPARE(sync->parseManifest(QJsonDocument(manifest).toJson()), !expected.isEmpty());
        QCOMPARE(sync->manifestVersion(), 7);
        if (expected.isEmpty())
            return;
        QCOMPARE(sync->managedFiles().size(), 1);
        const FileSync::ManagedFile& f = sync->managedFiles().first();
        QCOMPARE(f.path, expected);
        QCOMPARE(f.md5, u"abcdef"_s);
        QCOMPARE(f.size, qint64(12));
    }

    void parseManifestUrlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::newRow("allowed host") << u"https://127.0.0.12/x.bin"_s << true;
        QTest::newRow("loopback with port") << u"http://127.0.0.1:8000/x.bin"_s << true;
        QTest::newRow("localhost") << u"http://LOCALHOST:9/x"_s << true;
        QTest::newRow("foreign") << u"https://198.51.100.7/x.bin"_s << false;
        QTest::newRow("allowed host with port") << u"https://127.0.0.12:8443/x.bin"_s << false;
    }

    void parseManifestUrlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, kept);
        Deployment::overrideForTest(Deployment::builtIn());
        const QJsonObject manifest { { u"managed_files"_s,
            QJsonArray {
                QJsonObject { { u"path"_s, u"a"_s }, { u"size"_s, 1 }, { u"url"_s, QString(u" "_s + url) } } } } };
        FileSync* sync = FileSync::instance();
        QVERIFY(sync->parseManifest(QJsonDocument(manifest).toJson()));
        QCOMPARE(sync->manifestVersion(), 0);
        QCOMPARE(sync->managedFiles().first().url, kept ? url : QString());
    }

    // Missing, stale and current files; the next run rides the version cache.
    void syncBringsFolderUpToDate()
    {
        World world;
        QVERIFY(world.ready());
        const QByteArray mpq = pattern(300000, 'a');
        const QByteArray added = "a new file\n";
        const QByteArray resized = pattern(5000, 'r');
        const QByteArray current = "already right\n";
        world.serve(u"Data/patch-k.MPQ"_s, mpq);
        world.serve(u"Interface/added.txt"_s, added);
        world.serve(u"Data/resized.bin"_s, resized);
        world.serve(u"current.txt"_s, current);
        QVERIFY(writeFile(world.local(u"Data/patch-k.MPQ"_s), pattern(300000, 'z'))); // same size, other bytes
        QVERIFY(writeFile(world.local(u"Data/resized.bin"_s), "short"));
        QVERIFY(writeFile(world.local(u"current.txt"_s), current));
        QVERIFY(writeFile(world.local(u"Cache/WDB/enUS/creature.wdb"_s), "x"));
        QVERIFY(writeFile(world.local(u"WDB/zhCN/item.wdb"_s), "x"));
        QVERIFY(writeFile(world.local(u"Cache/WDB/enUS/sub/keep.wdb"_s), "x"));
        QVERIFY(writeFile(world.local(u"Cache/WDB/enUS/.keep"_s), "x"));

        Outcome out = runSync(world);
        QVERIFY(out.done);
        QCOMPARE(out.texts.first(), u"正在核对游戏文件..."_s);
        QVERIFY(out.texts.contains(u"正在更新游戏文件 (1/4): Data/patch-k.MPQ"_s));
        QVERIFY(out.texts.contains(u"正在更新游戏文件 (3/4): Data/resized.bin"_s));
        QCOMPARE(out.texts.last(), u"游戏文件更新完成"_s);
        QVERIFY(out.updated && !out.failed && out.mpqChanged && !out.budgetHit);
        QVERIFY(!FileSync::instance()->running.load());
        QVERIFY(!FileSync::instance()->lastRunSkipped());

        QCOMPARE(readFile(world.local(u"Data/patch-k.MPQ"_s)), mpq);
        QCOMPARE(readFile(world.local(u"Interface/added.txt"_s)), added);
        QCOMPARE(readFile(world.local(u"Data/resized.bin"_s)), resized);
        QCOMPARE(filesEnding(world.gameFolder(), u".part"_s), QStringList());
        QCOMPARE(filesEnding(world.gameFolder(), u".old"_s), QStringList());
        QCOMPARE(world.fileServerPaths(),
            QStringList({ u"Data/patch-k.MPQ"_s, u"Interface/added.txt"_s, u"Data/resized.bin"_s }));

        // The WDB purge takes plain files only.
        QVERIFY(!QFile::exists(world.local(u"Cache/WDB/enUS/creature.wdb"_s)));
        QVERIFY(!QFile::exists(world.local(u"WDB/zhCN/item.wdb"_s)));
        QVERIFY(QFile::exists(world.local(u"Cache/WDB/enUS/sub/keep.wdb"_s)));
        QVERIFY(QFile::exists(world.local(u"Cache/WDB/enUS/.keep"_s)));

        QCOMPARE(readFile(FileSync::versionCachePath()), "7\n" + world.gameFolder().toUtf8());

        // Same version, same folder: sizes only, so a same-size change goes
        // unseen, and the cache, already right, is not written again.
        QVERIFY(writeFile(world.local(u"current.txt"_s), "alREADY right\n"));
        const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        {
            QFile cache(FileSync::versionCachePath());
            QVERIFY(cache.open(QIODevice::ReadWrite) && cache.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        world.fileServer.clearRequests();
        clearLog();
        out = runSync(world);
        QVERIFY(out.done);
        QVERIFY(logHas(u"version cache 命中(v"_s));
        QCOMPARE(out.texts, QStringList({ u"正在核对游戏文件..."_s, u"游戏文件已是最新"_s }));
        QVERIFY(!out.updated && !out.failed && !out.mpqChanged && !out.budgetHit);
        QCOMPARE(world.fileServerPaths(), QStringList());
        QCOMPARE(QFileInfo(FileSync::versionCachePath()).lastModified().toUTC(), longAgo);
    }

    // The cache belongs to the folder it was written for; the old one-number
    // form reads as a miss.
    void versionCacheMiss_data()
    {
        QTest::addColumn<QByteArray>("cache");
        QTest::newRow("old form") << QByteArray("7");
        QTest::newRow("other folder") << QByteArray("7\n/some/other/client");
        QTest::newRow("other version") << QByteArray("6\n%F");
    }

    void versionCacheMiss()
    {
        QFETCH(QByteArray, cache);
        World world;
        QVERIFY(world.ready());
        world.serve(u"current.txt"_s, "already right\n");
        QVERIFY(writeFile(world.local(u"current.txt"_s), "alREADY right\n"));
        cache.replace("%F", world.gameFolder().toUtf8());
        QVERIFY(writeFile(FileSync::versionCachePath(), cache));

        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QVERIFY(logHas(u"version cache 版本不符"_s));
        QVERIFY(out.updated && !out.failed);
        QCOMPARE(readFile(world.local(u"current.txt"_s)), QByteArray("already right\n"));
    }

    // Every way a CDN can let us down ends with the file server's copy, and
    // the file key never leaves the file server.
    void cdnFallsBackToFileServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("404") << u"404"_s << u"下载失败( CDN ):"_s;
        QTest::newRow("wrong content") << u"wrong"_s << u"CDN 内容 MD5 不符, 回退文件服:"_s;
        QTest::newRow("stall") << u"stall"_s << u"CDN 5s 无进度, abort 回退文件服:"_s;
        QTest::newRow("dropped") << u"drop"_s << u"下载失败( CDN ):"_s;
        QTest::newRow("redirect elsewhere") << u"redirect"_s << u"重定向被拒绝:"_s;
        QTest::newRow("endless body") << u"endless"_s << u"下载超出清单大小, abort:"_s;
    }

    void cdnFallsBackToFileServer()
    {
        QFETCH(QString, mode);
        QFETCH(QString, logLine);
        World world;
        QVERIFY(world.ready());
        const QByteArray content = pattern(200000, 'c');
        const QByteArray elsewhere = (world.other.origin() + u"/x"_s).toUtf8();
        world.cdn.setHandler([mode, content, elsewhere](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = content;
            if (mode == u"404"_s)
                r.status = 404;
            else if (mode == u"wrong"_s)
                r.body = pattern(200000, 'w');
            else if (mode == u"stall"_s)
                r.stallAfter = 1000;
            else if (mode == u"drop"_s)
                r.dropAfter = 1000;
            else if (mode == u"redirect"_s)
                r = MiniHttpServer::redirect(elsewhere);
            else if (mode == u"endless"_s)
                r.endless = true;
            return r;
        });
        world.other.setHandler([content](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = content;
            return r;
        });
        world.serve(u"Data/cdn.bin"_s, content, true, world.cdn.origin() + u"/cdn/Data/cdn.bin"_s);

        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QVERIFY2(logHas(logLine), qPrintable(logLines().join(u'\n')));
        QVERIFY(out.updated && !out.failed);
        QCOMPARE(readFile(world.local(u"Data/cdn.bin"_s)), content);
        QCOMPARE(world.fileServerPaths(), QStringList(u"Data/cdn.bin"_s));
        QCOMPARE(world.cdn.requests().size(), 1);
        QVERIFY(!world.cdn.requests().first().hasHeader("x-wow-key"));
        QCOMPARE(world.other.requests().size(), 0);
    }

    void cdnServesWithoutFileServer()
    {
        World world;
        QVERIFY(world.ready());
        const QByteArray content = pattern(100000, 'g');
        world.cdn.setHandler([content](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = content;
            return r;
        });
        world.serve(u"g.bin"_s, content, true, world.cdn.origin() + u"/g.bin"_s);
        const Outcome out = runSync(world);
        QVERIFY(out.done && out.updated && !out.failed);
        QCOMPARE(readFile(world.local(u"g.bin"_s)), content);
        QCOMPARE(world.fileServerPaths(), QStringList());
    }

    // A file the file server cannot deliver fails the run, leaves the target
    // as it was and clears the version cache; no ".part" stays in the game
    // folder, neither the empty one of an answer without the file nor what
    // a cut transfer wrote.
    void fileServerFailure_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("status 500") << u"500"_s << u"双通道均失败"_s;
        QTest::newRow("wrong content") << u"wrong"_s << u"MD5 校验不符"_s;
        QTest::newRow("redirect elsewhere") << u"redirect"_s << u"双通道均失败"_s;
        QTest::newRow("empty body") << u"empty"_s << u"双通道均失败"_s;
        QTest::newRow("endless body") << u"endless"_s << u"下载超出清单大小, abort:"_s;
    }

    void fileServerFailure()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        World world;
        QVERIFY(world.ready());
        world.serve(u"x.bin"_s, pattern(4000, 'n'));
        QVERIFY(writeFile(world.local(u"x.bin"_s), "old"));
        QVERIFY(writeFile(FileSync::versionCachePath(), "7\n" + world.gameFolder().toUtf8()));
        MiniHttpServer::Reply r;
        if (mode == u"500"_s)
            r.status = 500;
        else if (mode == u"wrong"_s)
            r.body = pattern(4000, 'q');
        else if (mode == u"redirect"_s)
            r = MiniHttpServer::redirect((world.other.origin() + u"/x.bin"_s).toUtf8());
        else if (mode == u"endless"_s)
            r.endless = true;
        world.overrideFileServer(u"x.bin"_s, r);

        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QVERIFY(!out.updated && out.failed && !out.budgetHit);
        QCOMPARE(out.texts.last(), u"游戏文件部分更新失败, 下次登录自动重试"_s);
        QVERIFY(logHas(u"文件失败(跳过继续):"_s) && logHas(reason));
        QCOMPARE(readFile(world.local(u"x.bin"_s)), QByteArray("old"));
        QVERIFY(!QFile::exists(FileSync::versionCachePath()));
        QCOMPARE(world.other.requests().size(), 0);
        QCOMPARE(filesEnding(world.gameFolder(), u".part"_s), QStringList());
    }

    // Empty managed files can be created, and names with URL metacharacters
    // reach the file server as one path.
    void emptyFilesAndEncodedNames()
    {
        World world;
        QVERIFY(world.ready());
        world.serve(u"empty/with-md5.txt"_s, QByteArray());
        world.serve(u"empty/no-md5.txt"_s, QByteArray());
        QJsonArray files = world.manifest().value(u"managed_files"_s).toArray();
        QJsonObject noMd5 = files[1].toObject();
        noMd5.remove(u"md5"_s);
        files[1] = noMd5;
        world.manifest().insert(u"managed_files"_s, files);
        world.serve(u"Data/a#b%c?d.txt"_s, "odd name");

        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QVERIFY2(out.updated && !out.failed, qPrintable(logLines().join(u'\n')));
        QVERIFY(QFileInfo(world.local(u"empty/with-md5.txt"_s)).isFile());
        QVERIFY(QFileInfo(world.local(u"empty/no-md5.txt"_s)).isFile());
        QCOMPARE(readFile(world.local(u"Data/a#b%c?d.txt"_s)), QByteArray("odd name"));
        bool encoded = false;
        const auto requests = world.fileServer.requests();
        for (const auto& r : requests)
            encoded |= r.target == "/api/files/Data/a%23b%25c%3Fd.txt";
        QVERIFY(encoded);
    }

    // A skipped check never reads as up to date, and touches nothing.
    void manifestUnusable_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("empty") << QByteArray() << QString() << QString();
        QTest::newRow("not json") << QByteArray("<html>") << QString() << QString();
        QTest::newRow("array") << QByteArray("[1,2]") << QString() << QString();
        QTest::newRow("nothing kept") << QByteArray(R"({"version":3,"managed_files":[{"path":"../x"}]})") << QString()
                                      << QString();
        // Ended at 32 MiB, long before the 30 s deadline.
        QTest::newRow("endless") << QByteArray(R"({"version":3,"managed_files":[)") << u"endless"_s
                                 << u"清单超过 32 MiB, abort"_s;
        // Never silent for the 10 s idle limit, yet never done.
        QTest::newRow("trickle") << QByteArray(R"({"version":3,"managed_files":[]})") << u"trickle"_s
                                 << u"ms 总闸到点, abort"_s;
    }

    void manifestUnusable()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, delivery);
        QFETCH(QString, logLine);
        World world;
        QVERIFY(world.ready());
        world.setManifestBody(body);
        if (!delivery.isEmpty()) {
            MiniHttpServer::Reply r;
            r.body = body;
            r.endless = delivery == u"endless"_s;
            r.trickleMs = delivery == u"trickle"_s ? 200 : 0;
            world.overrideFileServer(u"manifest.json"_s, r);
            if (r.trickleMs > 0)
                FileSync::instance()->setManifestDeadlineMs(1500);
        }
        QVERIFY(writeFile(FileSync::versionCachePath(), "3\nkeep"));
        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QCOMPARE(out.texts, QStringList({ u"正在核对游戏文件..."_s, u"游戏文件清单不可达, 本次跳过核对"_s }));
        QVERIFY(!out.updated && !out.failed && !out.mpqChanged && !out.budgetHit);
        QVERIFY(FileSync::instance()->lastRunSkipped());
        QCOMPARE(FileSync::instance()->lastSkipMessage(), u"游戏文件清单不可达, 本次跳过核对"_s);
        QCOMPARE(readFile(FileSync::versionCachePath()), QByteArray("3\nkeep"));
        if (!logLine.isEmpty())
            QVERIFY2(logHas(logLine), qPrintable(logLines().join(u'\n')));
    }

    // A loopback override is used as given and never gets the key; any other
    // foreign address is refused in favour of the file server.
    void manifestOverride()
    {
        World world;
        QVERIFY(world.ready());
        world.cdn.setHandler([](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = R"({"version":0,"managed_files":[{"path":"Wow.exe","size":11}]})";
            return r;
        });
        qputenv("VANTOR_FS_MANIFEST", u"http://localhost:%1/m.json"_s.arg(world.cdn.port()).toUtf8());
        Outcome out = runSync(world);
        QVERIFY(out.done && !out.failed && !FileSync::instance()->lastRunSkipped());
        QCOMPARE(world.cdn.requests().size(), 1);
        QVERIFY(!world.cdn.requests().first().hasHeader("x-wow-key"));
        QVERIFY(world.fileServer.requests().isEmpty());
        QVERIFY(!QFile::exists(FileSync::versionCachePath())); // version 0 writes no cache

        qputenv("VANTOR_FS_MANIFEST", "https://198.51.100.7/m.json");
        out = runSync(world);
        QVERIFY(out.done);
        QVERIFY(logHas(u"VANTOR_FS_MANIFEST 非白名单/回环, 忽略:"_s));
        QCOMPARE(world.fileServer.requests().size(), 1);
    }

    // Names that would reach another file than they say are never opened:
    // "Wow.exe" followed by a NUL would be the game itself.
    void hostilePathsTouchNothing()
    {
        World world;
        QVERIFY(world.ready());
        const QString nul = u"Wow.exe"_s + QChar(0) + u".x"_s;
        world.serve(nul, "<html>error page</html>");
        world.serve(u"ok.txt"_s, "fine");
        const Outcome out = runSync(world);
        QVERIFY(out.done && out.updated && !out.failed);
        QCOMPARE(readFile(world.local(u"Wow.exe"_s)), QByteArray("fake client"));
        QCOMPARE(world.fileServerPaths(), QStringList(u"ok.txt"_s));
    }

    // A listed name that is a folder on disk fails alone; the folder is not
    // moved aside and nothing is fetched for it.
    void folderUnderTheTargetName()
    {
        World world;
        QVERIFY(world.ready());
        world.serve(u"Interface/AddOns"_s, "not a folder");
        world.serve(u"ok.txt"_s, "fine");
        QVERIFY(writeFile(world.local(u"Interface/AddOns/Mine/Mine.toc"_s), "## mine"));
        const Outcome out = runSync(world);
        QVERIFY(out.done && out.failed && out.updated);
        QVERIFY(logHas(u"目标不是普通文件"_s));
        QCOMPARE(readFile(world.local(u"Interface/AddOns/Mine/Mine.toc"_s)), QByteArray("## mine"));
        QVERIFY(!QFileInfo::exists(world.local(u"Interface/AddOns.old"_s)));
        QCOMPARE(world.fileServerPaths(), QStringList(u"ok.txt"_s));
    }

    // What a killed replacement leaves is put right before the plan: a
    // target moved aside comes back, an old copy beside a current target goes.
    void crashLeftovers_data()
    {
        QTest::addColumn<QByteArray>("target"); // "-": missing
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("moved aside, current") << QByteArray("-") << QByteArray("current!") << false;
        QTest::newRow("moved aside, stale") << QByteArray("-") << QByteArray("stale!!!") << true;
        QTest::newRow("old copy beside current") << QByteArray("current!") << QByteArray("stale!!!") << false;
    }

    void crashLeftovers()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, old);
        QFETCH(bool, fetched);
        World world;
        QVERIFY(world.ready());
        world.serve(u"Data/a.MPQ"_s, "current!");
        if (target != "-")
            QVERIFY(writeFile(world.local(u"Data/a.MPQ"_s), target));
        QVERIFY(writeFile(world.local(u"Data/a.MPQ.old"_s), old));
        const Outcome out = runSync(world);
        QVERIFY(out.done && !out.failed);
        QCOMPARE(out.updated, fetched);
        QCOMPARE(readFile(world.local(u"Data/a.MPQ"_s)), QByteArray("current!"));
        QVERIFY(!QFileInfo::exists(world.local(u"Data/a.MPQ.old"_s)));
        QCOMPARE(world.fileServerPaths(), fetched ? QStringList(u"Data/a.MPQ"_s) : QStringList());
    }

    void budgetUsedUp()
    {
        World world;
        QVERIFY(world.ready());
        world.serve(u"x.bin"_s, "new");
        // The budget counts from the run's start: a manifest answered 50 ms
        // late has spent the 1 ms before the first file is planned, on an
        // idle machine as on a busy one.
        MiniHttpServer::Reply late;
        late.body = QJsonDocument(world.manifest()).toJson(QJsonDocument::Compact);
        late.delayMs = 50;
        world.overrideFileServer(u"manifest.json"_s, late);
        QVERIFY(writeFile(FileSync::versionCachePath(), "7\n" + world.gameFolder().toUtf8()));
        qputenv("VANTOR_FS_BUDGET_MS", "1");
        const Outcome out = runSync(world);
        QVERIFY(out.done);
        QVERIFY(!out.updated && !out.failed && !out.mpqChanged && out.budgetHit);
        QCOMPARE(out.texts.last(), u"部分文件未更新, 已跳过(下次登录重试)"_s);
        QCOMPARE(world.fileServerPaths(), QStringList());
        QVERIFY(!QFile::exists(world.local(u"x.bin"_s)));
        QVERIFY(!QFile::exists(FileSync::versionCachePath()));
    }

    void secondStartIsIgnored()
    {
        World world;
        QVERIFY(world.ready());
        world.serve(u"x.bin"_s, "new");
        bool secondCalled = false;
        syncAgainst(world);
        int firstDone = 0;
        QStringList firstTexts;
        FileSync::instance()->startAsync(
            [&](const QString& t) { firstTexts << t; }, [&](bool, bool, bool, bool) { ++firstDone; });
        FileSync::instance()->startAsync(
            [&](const QString&) { secondCalled = true; }, [&](bool, bool, bool, bool) { secondCalled = true; });
        QTRY_COMPARE_WITH_TIMEOUT(firstDone, 1, 20000);
        QVERIFY(!secondCalled);
        QCOMPARE(firstTexts.last(), u"游戏文件更新完成"_s);
    }

    // The launcher starts closing while the first file is on its way (here:
    // as its CDN answers). The file in hand ends as it would, and then the
    // run stops: no fallback to the file server, no next file, nothing left
    // half-written, no report to a window that is going.
    void closingStopsBeforeTheNextStep_data()
    {
        QTest::addColumn<int>("cdnStatus");
        QTest::addColumn<bool>("firstPlaced");
        QTest::newRow("answered: the next file is not asked for") << 200 << true;
        QTest::newRow("refused: no fallback to the file server") << 404 << false;
    }

    void closingStopsBeforeTheNextStep()
    {
        QFETCH(int, cdnStatus);
        QFETCH(bool, firstPlaced);
        World world;
        QVERIFY(world.ready());
        const QByteArray first = pattern(300000, 'a');
        world.cdn.setHandler([cdnStatus, first](const MiniHttpServer::Request&) {
            AppClosing::begin();
            MiniHttpServer::Reply r;
            r.status = cdnStatus;
            r.body = cdnStatus == 200 ? first : QByteArray("gone");
            return r;
        });
        serveTwoFiles(world, first);

        syncAgainst(world);
        QStringList texts;
        bool reported = false;
        FileSync::instance()->startAsync(
            [&texts](const QString& text) { texts << text; }, [&reported](bool, bool, bool, bool) { reported = true; });
        QTRY_VERIFY_WITH_TIMEOUT(!FileSync::instance()->running.load(), 20000);
        QVERIFY(!reported);
        QCOMPARE(texts.size(), 2); // the start and the first file, nothing after
        QVERIFY2(logHas(u"登录器关闭"_s), qPrintable(logLines().join(u'\n')));
        QCOMPARE(world.cdn.requests().size(), 1);
        QCOMPARE(world.fileServerPaths(), QStringList());
        QCOMPARE(QFile::exists(world.local(u"Data/a.bin"_s)), firstPlaced);
        QVERIFY(!QFile::exists(world.local(u"Data/b.bin"_s)));
        QTRY_COMPARE(filesEnding(world.gameFolder(), u".part"_s), QStringList());
        // Nor does a new run start.
        FileSync::instance()->startAsync(nullptr, nullptr);
        QVERIFY(!FileSync::instance()->running.load());
    }

    // A close or a sign-out is asked while the first file comes (here: as
    // its CDN answers): the next file's transfer waits for the answer. A no
    // lets the run go on to its end; a yes to the close ends it there.
    void questionHoldsTheNextTransfer_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("no: the run goes on") << false;
        QTest::newRow("yes to the close: the run ends") << true;
    }

    void questionHoldsTheNextTransfer()
    {
        QFETCH(bool, closed);
        World world;
        QVERIFY(world.ready());
        const QByteArray first = pattern(1000, 'a');
        std::unique_ptr<StartHold::Question> asked;
        world.cdn.setHandler([&asked, first](const MiniHttpServer::Request&) {
            asked = std::make_unique<StartHold::Question>();
            MiniHttpServer::Reply r;
            r.body = first;
            return r;
        });
        serveTwoFiles(world, first);
        syncAgainst(world);
        bool reported = false;
        FileSync::instance()->startAsync(nullptr, [&reported](bool, bool, bool, bool) { reported = true; });

        QTRY_COMPARE_WITH_TIMEOUT(StartHold::waitingSteps(), 1, 20000);
        QVERIFY(QFile::exists(world.local(u"Data/a.bin"_s)));
        QTest::qWait(300);
        QCOMPARE(world.fileServerPaths(), QStringList());
        if (closed)
            AppClosing::begin();
        asked.reset();

        QTRY_VERIFY_WITH_TIMEOUT(!FileSync::instance()->running.load(), 20000);
        QCOMPARE(reported, !closed);
        QCOMPARE(world.fileServerPaths(), closed ? QStringList() : QStringList { u"Data/b.bin"_s });
        QCOMPARE(QFile::exists(world.local(u"Data/b.bin"_s)), !closed);
    }

    // Watched from another thread through the whole run, the target is only
    // ever the old file, absent, or the checked new one.
    void targetNeverHoldsPartialFile()
    {
        World world;
        QVERIFY(world.ready());
        const QByteArray oldContent = pattern(4 << 20, 'o');
        const QByteArray newContent = pattern(4 << 20, 'n');
        world.cdn.setHandler([](const MiniHttpServer::Request&) {
            MiniHttpServer::Reply r;
            r.body = pattern(4 << 20, 'w');
            return r;
        });
        world.serve(u"Data/big.MPQ"_s, newContent, true, world.cdn.origin() + u"/big"_s);
        const QString target = world.local(u"Data/big.MPQ"_s);
        QVERIFY(writeFile(target, oldContent));

        const QByteArray oldMd5 = md5Hex(oldContent);
        const QByteArray newMd5 = md5Hex(newContent);
        std::atomic_bool stop { false };
        std::atomic_int bad { 0 };
        std::atomic_int looks { 0 };
        std::thread watcher([&] {
            while (!stop.load()) {
                QFile f(target);
                if (f.open(QIODevice::ReadOnly)) {
                    const QByteArray digest = md5Hex(f.readAll());
                    if (digest != oldMd5 && digest != newMd5)
                        ++bad;
                }
                ++looks;
            }
        });
        // How many looks fit into the run depends on the machine (a sanitizer
        // build reads and hashes slowly): start the run once the watcher has
        // looked, and require a look that ended after the run began.
        QTRY_VERIFY_WITH_TIMEOUT(looks.load() >= 1, 10000);
        const int before = looks.load();
        const Outcome out = runSync(world);
        stop = true;
        watcher.join();
        QVERIFY(out.done && out.updated && !out.failed);
        QCOMPARE(bad.load(), 0);
        QVERIFY(looks.load() > before);
        QCOMPARE(readFile(target), newContent);
    }
};

QTEST_GUILESS_MAIN(TestFileSync)
#include "tst_FileSync.moc"
