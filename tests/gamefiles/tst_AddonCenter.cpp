// The add-on center against the dev file server (127.0.0.11:443, isolated):
// a catalogue and zip archives made here with bsdtar, installed, updated and
// removed in a real client folder, the archives and entries it refuses, slow
// and oversized downloads, lists that are no list, local archives and what
// killed installs leave behind (installs in a second copy of this program).
#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonSwap.h"
#include "platform/Extractor.h"
#include "platform/FileLock.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSysInfo>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A zip of the folders and files in `files` (relative name → content);
// `links` adds symbolic links (name → target); `rename` is a bsdtar "-s"
// rule that gives entries names no folder could have.
QByteArray makeZip(
    const QMap<QString, QByteArray>& files, const QMap<QString, QString>& links = {}, const QString& rename = {})
{
    QTemporaryDir dir;
    QStringList tops;
    for (auto it = files.begin(); it != files.end(); ++it) {
        testenv::writeFile(dir.filePath(u"in/"_s + it.key()), it.value());
        const QString top = it.key().section(u'/', 0, 0);
        if (!tops.contains(top))
            tops << top;
    }
    QDir().mkpath(dir.filePath(u"in"_s));
    for (auto it = links.begin(); it != links.end(); ++it) {
        QFile::link(it.value(), dir.filePath(u"in/"_s + it.key()));
        tops << it.key();
    }
    QStringList args { u"-a"_s, u"-c"_s, u"-f"_s, dir.filePath(u"a.zip"_s) };
    if (!rename.isEmpty())
        args << u"-s"_s << rename;
    args << u"-C"_s << dir.filePath(u"in"_s) << tops;
    QProcess::execute(u"bsdtar"_s, args);
    return testenv::readFile(dir.filePath(u"a.zip"_s));
}

// The most of an archive of under 1000 bytes that the center takes.
constexpr int zipBound()
{
    return 1000 + (64 << 10);
}

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QJsonObject entry(const QString& id, const QString& version, const QString& path, const QByteArray& archive)
{
    return { { u"id"_s, id }, { u"name"_s, QString(u"插件 "_s + id) }, { u"version"_s, version }, { u"path"_s, path },
        { u"sha256"_s, sha256(archive) }, { u"size"_s, double(archive.size()) } };
}

struct Result {
    bool ok = false;
    QString message;
};

// Runs `begin` and waits for the install it starts to end.
Result awaitInstall(AddonCenter& center, const std::function<void()>& begin)
{
    QSignalSpy done(&center, &AddonCenter::installFinished);
    begin();
    if (done.isEmpty() && !done.wait(30000))
        return { false, u"timeout"_s };
    return { done.first().at(1).toBool(), done.first().at(2).toString() };
}

Result installOne(AddonCenter& center, const AddonEntry& e)
{
    return awaitInstall(center, [&] { center.install(e); });
}

Result installLocal(AddonCenter& center, const QString& path)
{
    return awaitInstall(center, [&] { center.installLocalFile(path, u"addontest"_s); });
}

// The second copy of this program: installs the local archive into the game
// folder with the given tar, whose extraction is meant never to end, and
// waits to be killed.
int holdInstall(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kestal::platform::setExtractorPathsForTest(std::string(argv[4]), std::string());
    AddonCenter center;
    center.gameDir = QString::fromLocal8Bit(argv[2]);
    center.installLocalFile(QString::fromLocal8Bit(argv[3]), u"held"_s);
    return app.exec();
}

} // namespace

class TestAddonCenter : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;

    // Publishes the catalogue and its archives on the file server.
    void publish(const QJsonArray& single, const QMap<QString, QByteArray>& archives, const QJsonArray& allinone = {})
    {
        QJsonArray managed { QJsonObject { { u"path"_s, u"addons/manifest.json"_s }, { u"listed"_s, false },
            { u"text"_s,
                QString::fromUtf8(
                    QJsonDocument(QJsonObject { { u"single"_s, single }, { u"allinone"_s, allinone } }).toJson()) } } };
        for (auto it = archives.begin(); it != archives.end(); ++it) {
            managed.append(QJsonObject { { u"path"_s, QString(u"addons/"_s + it.key()) }, { u"listed"_s, false },
                { u"base64"_s, QString::fromLatin1(it.value().toBase64()) } });
        }
        QVERIFY(svc->setState(u"files"_s, { { u"managed"_s, managed } }).value(u"ok"_s).toBool(true));
    }

    QList<AddonEntry> catalogue(AddonCenter& center)
    {
        QSignalSpy ready(&center, &AddonCenter::manifestReady);
        center.refreshManifest();
        if (!ready.wait(20000))
            return {};
        return center.entries;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"files,cdn"_s });
        QVERIFY2(svc->isReady(), qPrintable(svc->error()));
    }

    void parsesCatalogue()
    {
        const QByteArray zip = makeZip({ { u"A/a.toc"_s, "a" } });
        QJsonObject noName { { u"id"_s, u"x"_s } };
        QJsonObject noSha { { u"id"_s, u"p"_s }, { u"name"_s, u"P"_s }, { u"pending"_s, false } };
        QJsonObject special = entry(u"f"_s, u"1"_s, u"f.zip"_s, zip);
        special.insert(u"installNotes"_s, QJsonObject { { u"specialDir"_s, u" Fonts "_s } });
        QJsonObject escaping = entry(u"g"_s, u"1"_s, u"g.zip"_s, zip);
        escaping.insert(u"installNotes"_s, QJsonObject { { u"specialDir"_s, u"../Fonts"_s } });
        publish({ noName, noSha, special, escaping }, {}, { entry(u"all"_s, u"1"_s, u"all.zip"_s, zip) });
        AddonCenter center;
        const QList<AddonEntry> list = catalogue(center);
        QStringList ids;
        for (const AddonEntry& e : list)
            ids << e.id + u':' + e.specialDir + u':' + (e.pending ? u"pending"_s : u""_s)
                    + (e.allinone ? u":all"_s : u""_s);
        QCOMPARE(ids, (QStringList { u"all:::all"_s, u"p::pending"_s, u"f:Fonts:"_s, u"g::"_s }));
    }

    // A fresh service publishes a catalogue whose archives pass the
    // center's checks and install, so the demo's add-on page works.
    void freshServiceCatalogueInstalls()
    {
        QVERIFY(svc->reset());
        QTemporaryDir game;
        AddonCenter center;
        center.gameDir = game.path();
        const QList<AddonEntry> list = catalogue(center);
        QStringList ids;
        for (const AddonEntry& e : list) {
            QVERIFY2(!e.pending, qPrintable(e.id));
            ids << e.id + (e.allinone ? u":all"_s : QString());
        }
        QCOMPARE(ids, (QStringList { u"kestalui:all"_s, u"kestalmeter"_s, u"kestalbags"_s }));
        for (const AddonEntry& e : list) {
            const Result r = installOne(center, e);
            QVERIFY2(r.ok, qPrintable(e.id + u": "_s + r.message));
        }
        const QString addons = game.filePath(u"Interface/AddOns"_s);
        for (const QString& toc : { u"KestalMeter/KestalMeter.toc"_s, u"KestalBags/KestalBags.toc"_s,
                 u"KestalUI/KestalUI.toc"_s, u"KestalUI_Config/KestalUI_Config.toc"_s })
            QVERIFY2(testenv::readFile(addons + u'/' + toc).startsWith("## Interface:"), qPrintable(toc));
        QCOMPARE(center.installedList().size(), 3);
    }

    // Install, update (the old version's names removed), uninstall.
    void installsUpdatesAndRemoves()
    {
        QTemporaryDir game;
        const QString addons = game.filePath(u"Interface/AddOns"_s);
        QVERIFY(testenv::writeFile(addons + u"/Other/keep.toc"_s, "player's own"));
        const QByteArray v1 = makeZip({ { u"Alpha/Alpha.toc"_s, "1" }, { u"Beta/Beta.toc"_s, "1" } });
        const QByteArray v2 = makeZip({ { u"Alpha/Alpha.toc"_s, "2" }, { u"Gamma/Gamma.toc"_s, "2" } });
        publish({ entry(u"pack"_s, u"1.0"_s, u"pack 1.zip"_s, v1) }, { { u"pack 1.zip"_s, v1 } });
        AddonCenter center;
        center.gameDir = game.path();
        QList<AddonEntry> list = catalogue(center);
        QCOMPARE(list.size(), 1);
        Result r = installOne(center, list.first());
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(testenv::readFile(addons + u"/Alpha/Alpha.toc"_s), "1"_ba);
        QVERIFY(QFileInfo::exists(addons + u"/Beta/Beta.toc"_s));

        publish({ entry(u"pack"_s, u"2.0"_s, u"pack#2.zip"_s, v2) }, { { u"pack#2.zip"_s, v2 } });
        list = catalogue(center);
        r = installOne(center, list.first());
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(testenv::readFile(addons + u"/Alpha/Alpha.toc"_s), "2"_ba);
        QVERIFY(QFileInfo::exists(addons + u"/Gamma/Gamma.toc"_s));
        QVERIFY(!QFileInfo::exists(addons + u"/Beta"_s));
        // The record names what the update put there, and nothing else: a
        // later uninstall must not remove a "Beta" someone else has by then.
        const AddonInstalled record = center.findInstalled(u"pack"_s);
        QCOMPARE(record.version, u"2.0"_s);
        QCOMPARE(QSet<QString>(record.dirs.begin(), record.dirs.end()), (QSet<QString> { u"Alpha"_s, u"Gamma"_s }));
        QCOMPARE(record.target, u"Interface/AddOns"_s);
        // The archive was fetched with the file key, its name encoded.
        bool keyed = false;
        for (const QJsonValue& v : svc->received(u"files"_s)) {
            const QJsonObject o = v.toObject();
            if (o.value(u"path"_s).toString() == u"/api/files/addons/pack%232.zip"_s)
                keyed
                    = o.value(u"headers"_s).toObject().contains(u"x-wow-key"_s) && o.value(u"status"_s).toInt() == 200;
        }
        QVERIFY(keyed);

        // The manifest no longer lists it: uninstall still uses the recorded target.
        publish({}, {});
        catalogue(center);
        QSignalSpy removed(&center, &AddonCenter::uninstalled);
        center.uninstall(u"pack"_s);
        QVERIFY(removed.wait(20000));
        QCOMPARE(removed.first().at(1).toString(), QString());
        QVERIFY(!QFileInfo::exists(addons + u"/Alpha"_s));
        QVERIFY(!QFileInfo::exists(addons + u"/Gamma"_s));
        QVERIFY(QFileInfo::exists(addons + u"/Other/keep.toc"_s));
        QVERIFY(center.installedList().isEmpty());
        const QStringList left
            = QDir(game.filePath(u"KestalAddons"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList { u"installed.txt"_s });
    }

    void refusesUnsafeInput_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("wrongSha");
        QTest::addColumn<bool>("noSha");
        QTest::addColumn<QString>("message");
        const QByteArray good = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        const QString audit = u"插件包未通过完整性审核"_s;
        const QString unsafe = u"插件包格式不安全(./打包)，已取消安装"_s;
        QTest::newRow("no sha256") << u"a"_s << u"1"_s << good << false << true << audit;
        QTest::newRow("id with a bar") << u"a|b"_s << u"1"_s << good << false << false << audit;
        QTest::newRow("version that would record ..") << u"a"_s << u"1|.."_s << good << false << false << audit;
        QTest::newRow("id with a line break") << u"a\nb"_s << u"1"_s << good << false << false << audit;
        QTest::newRow("sha256 differs") << u"a"_s << u"1"_s << good << true << false
                                        << u"校验失败(SHA256不匹配)，已中止"_s;
        QTest::newRow("entry named ../") << u"a"_s << u"1"_s
                                         << makeZip({ { u"Alpha/a.toc"_s, "x" }, { u"evil"_s, "x" } }, {},
                                                u"|^evil|../evil|"_s)
                                         << false << false << unsafe;
        // Listed as a plain name, extracted as a link: only the staging walk sees it.
        QTest::newRow("symbolic link entry")
            << u"a"_s << u"1"_s << makeZip({ { u"Alpha/a.toc"_s, "x" } }, { { u"Link"_s, u"../../../../outside"_s } })
            << false << false << unsafe;
        QTest::newRow("empty archive") << u"a"_s << u"1"_s << QByteArray("PK\x05\x06" + QByteArray(18, '\0')) << false
                                       << false << u"插件包是空的，已取消安装"_s;
    }

    void refusesUnsafeInput()
    {
        QFETCH(QString, id);
        QFETCH(QString, version);
        QFETCH(QByteArray, archive);
        QFETCH(bool, wrongSha);
        QFETCH(bool, noSha);
        QFETCH(QString, message);
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        QVERIFY(testenv::writeFile(gameDir + u"/Interface/AddOns/Alpha/Alpha.toc"_s, "old"));
        QVERIFY(testenv::writeFile(gameDir + u"/KestalAddons/installed.txt"_s, "a|0.9|Alpha|Interface/AddOns\n"));
        publish({}, { { u"a.zip"_s, archive } });
        AddonCenter center;
        center.gameDir = gameDir;
        AddonEntry e;
        e.id = id;
        e.name = u"A"_s;
        e.version = version;
        e.path = u"a.zip"_s;
        e.size = noSha ? 0 : archive.size();
        e.sha256 = noSha ? QString() : wrongSha ? QString(64, u'0') : sha256(archive).toUpper();
        const Result r = installOne(center, e);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        QVERIFY(!center.isBusy());
        // The old version and its record are untouched, nothing landed beside the game.
        QCOMPARE(testenv::readFile(gameDir + u"/Interface/AddOns/Alpha/Alpha.toc"_s), "old"_ba);
        QCOMPARE(testenv::readFile(gameDir + u"/KestalAddons/installed.txt"_s), "a|0.9|Alpha|Interface/AddOns\n"_ba);
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { u"game"_s });
        QCOMPARE(QDir(gameDir + u"/KestalAddons"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { u"installed.txt"_s });
    }

    // An install tells of its end only once nothing the center started in
    // the game folder is still at it: here the start's settling, which waits
    // behind another swap until the refused archive's end has come.
    void endsAfterItsWorkInTheGameFolder()
    {
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        QVERIFY(testenv::writeFile(gameDir + u"/KestalAddons/installed.txt"_s, "a|0.9|Alpha|Interface/AddOns\n"));
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        publish({}, { { u"a.zip"_s, zip } });
        // A swap in another game folder, holding every swap of this process
        // back until its report returns.
        QSemaphore entered;
        QSemaphore release;
        std::thread other([&] {
            AddonSwap::Plan plan;
            plan.kind = AddonSwap::Kind::Uninstall;
            plan.gameDir = root.filePath(u"other"_s);
            plan.target = AddonSwap::defaultTarget();
            plan.record.id = u"x"_s;
            AddonSwap::run(plan, QString(), nullptr, [&](AddonSwap::Outcome) {
                entered.release();
                release.acquire();
            });
        });
        const auto joined = qScopeGuard([&] {
            release.release();
            other.join();
        });
        QVERIFY(entered.tryAcquire(1, 30000));

        AddonCenter center;
        center.gameDir = gameDir;
        QSignalSpy settled(&center, &AddonCenter::leftoversSettled);
        // Let go once the install has come to its end, the moment after the check.
        connect(&center, &AddonCenter::progressText, &center, [&](const QString& text) {
            if (text == u"正在校验 (SHA256)…"_s)
                QTimer::singleShot(0, &center, [&] { release.release(); });
        });
        qsizetype settledAtEnd = -1;
        QStringList leftAtEnd;
        connect(&center, &AddonCenter::installFinished, &center, [&] {
            settledAtEnd = settled.size();
            leftAtEnd = QDir(gameDir + u"/KestalAddons"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        });
        AddonEntry e;
        e.id = u"a"_s;
        e.name = u"A"_s;
        e.version = u"1"_s;
        e.path = u"a.zip"_s;
        e.size = zip.size();
        e.sha256 = QString(64, u'0');
        const Result r = installOne(center, e);
        QCOMPARE(r.message, u"校验失败(SHA256不匹配)，已中止"_s);
        QCOMPARE(settledAtEnd, 1);
        QCOMPARE(leftAtEnd, QStringList { u"installed.txt"_s });
    }

    // A system tar that is missing or fails hands the step over to 7za where
    // there is one; without 7za the install ends with the failing step's text.
    void extractorFailures_data()
    {
        QTest::addColumn<QString>("tar");
        QTest::addColumn<bool>("sevenZip");
        QTest::addColumn<QString>("message");
        const QString fails = u"#!/bin/sh\nexit 2\n"_s;
        const QString listsOnly = u"#!/bin/sh\n[ \"$1\" = -tf ] && exec bsdtar \"$@\"\nexit 2\n"_s;
        QTest::newRow("tar missing, 7za takes over") << QString() << true << QString();
        QTest::newRow("tar fails, 7za takes over") << fails << true << QString();
        QTest::newRow("tar extraction fails, 7za takes over") << listsOnly << true << QString();
        QTest::newRow("tar missing, no 7za") << QString() << false << u"无法启动解压工具(tar/7za)，安装中止"_s;
        QTest::newRow("listing fails, no 7za") << fails << false << u"解压失败(包损坏或目录无写权限)"_s;
        QTest::newRow("extraction fails, no 7za")
            << listsOnly << false << u"解压失败(tar/7za 均失败, 目录无写权限或磁盘满)"_s;
    }

    void extractorFailures()
    {
        QFETCH(QString, tar);
        QFETCH(bool, sevenZip);
        QFETCH(QString, message);
        const QString sevenZipPath = QStandardPaths::findExecutable(u"7za"_s);
        if (sevenZip && sevenZipPath.isEmpty())
            QSKIP("7za (p7zip-full) is not installed");
        QTemporaryDir root;
        QString tarPath = root.filePath(u"no-tar"_s);
        if (!tar.isEmpty()) {
            tarPath = root.filePath(u"tar"_s);
            QVERIFY(testenv::writeFile(tarPath, tar.toUtf8()));
            QVERIFY(QFile::setPermissions(tarPath, QFile::ReadOwner | QFile::ExeOwner));
        }
        kestal::platform::setExtractorPathsForTest(
            tarPath.toStdString(), sevenZip ? sevenZipPath.toStdString() : std::string());
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "new" } });
        publish({}, { { u"a.zip"_s, zip } });
        const QString gameDir = root.filePath(u"game"_s);
        AddonCenter center;
        center.gameDir = gameDir;
        AddonEntry e;
        e.id = u"a"_s;
        e.name = u"A"_s;
        e.version = u"1"_s;
        e.path = u"a.zip"_s;
        e.sha256 = sha256(zip);
        QSignalSpy progress(&center, &AddonCenter::progressText);
        const Result r = installOne(center, e);
        kestal::platform::setExtractorPathsForTest(std::nullopt, std::nullopt);
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, message.isEmpty());
        QVERIFY(!center.isBusy());
        QStringList texts;
        for (const QList<QVariant>& args : progress)
            texts << args.first().toString();
        QCOMPARE(texts.contains(u"系统tar 不可用，改用内置 7za 继续安装"_s), sevenZip);
        if (r.ok) {
            QCOMPARE(testenv::readFile(gameDir + u"/Interface/AddOns/Alpha/Alpha.toc"_s), "new"_ba);
            QCOMPARE(center.findInstalled(u"a"_s).dirs, QStringList { u"Alpha"_s });
        } else {
            QVERIFY(!QFileInfo::exists(gameDir + u"/Interface/AddOns/Alpha"_s));
            QVERIFY(center.installedList().isEmpty());
        }
    }

    // A list or an archive that keeps trickling in over a slow line, never
    // silent for long, arrives whole however long it takes: only silence
    // and size end a download.
    void slowDownloadsArrive_data()
    {
        QTest::addColumn<bool>("list");
        QTest::newRow("list") << true;
        QTest::newRow("archive") << false;
    }

    void slowDownloadsArrive()
    {
        QFETCH(bool, list);
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        publish({ entry(u"a"_s, u"1"_s, u"a.zip"_s, zip) }, { { u"a.zip"_s, zip } });
        QTemporaryDir game;
        AddonCenter center;
        center.gameDir = game.path();
        const QList<AddonEntry> entries = catalogue(center);
        QCOMPARE(entries.size(), 1);

        // Sixteen bytes every tenth of a second: a few seconds for either.
        const QString path = list ? u"/api/files/addons/manifest.json"_s : u"/api/files/addons/a.zip"_s;
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, path }, { u"action"_s, u"tamper"_s },
                              { u"mode"_s, u"trickle"_s }, { u"bytes"_s, 16 }, { u"ms"_s, 100 } })
                    .value(u"ok"_s)
                    .toBool());
        if (list) {
            QSignalSpy failed(&center, &AddonCenter::manifestFailed);
            QCOMPARE(catalogue(center).size(), 1);
            QVERIFY(failed.isEmpty());
            return;
        }
        const Result slow = installOne(center, entries.first());
        QVERIFY2(slow.ok, qPrintable(slow.message));
        QCOMPARE(testenv::readFile(game.filePath(u"Interface/AddOns/Alpha/Alpha.toc"_s)), "x"_ba);
    }

    // An archive larger than the list declares is cut at that size (a
    // small margin aside), not fetched whole before its checksum refuses
    // it: an endless body once past the bound, an announced length before
    // its first byte. Nothing of it stays in the temporary folder. One from
    // the entry's own address is blamed on the list as well when the file
    // server then has none.
    void oversizedArchiveIsCutEarly_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("fromCdn");
        QTest::addColumn<qint64>("atMost");
        QTest::newRow("endless body") << true << false << qint64(zipBound());
        QTest::newRow("announced larger") << false << false << qint64(0);
        QTest::newRow("announced larger by the CDN, none on the file server") << false << true << qint64(0);
    }

    void oversizedArchiveIsCutEarly()
    {
        QFETCH(bool, endless);
        QFETCH(bool, fromCdn);
        QFETCH(qint64, atMost);
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        QVERIFY(zip.size() < 1000);
        // Served whole with its length, the other rows' file is 4 MiB.
        const QByteArray served = endless ? zip : zip + QByteArray(4 << 20, 'z');
        QJsonObject listed = entry(u"a"_s, u"1"_s, u"a.zip"_s, zip);
        if (fromCdn) {
            listed.insert(u"url"_s, u"https://127.0.0.12/cdn/a.zip"_s);
            publish({ listed }, {});
            QVERIFY(
                svc->setState(u"cdn"_s,
                       { { u"files"_s, QJsonObject { { u"/cdn/a.zip"_s, QString::fromLatin1(served.toBase64()) } } } })
                    .value(u"ok"_s)
                    .toBool(true));
        } else {
            publish({ listed }, { { u"a.zip"_s, served } });
        }
        if (endless)
            QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/addons/a.zip"_s },
                                  { u"action"_s, u"tamper"_s }, { u"mode"_s, u"endless"_s } })
                        .value(u"ok"_s)
                        .toBool());
        QTemporaryDir game;
        AddonCenter center;
        center.gameDir = game.path();
        const QList<AddonEntry> entries = catalogue(center);
        QCOMPARE(entries.size(), 1);
        qint64 received = 0;
        connect(&center, &AddonCenter::progressBytes, this,
            [&received](qint64 bytes, qint64) { received = qMax(received, bytes); });
        QSignalSpy progress(&center, &AddonCenter::progressText);
        const Result r = installOne(center, entries.first());
        QVERIFY(!r.ok);
        // The list's size is wrong, not the player's network.
        QCOMPARE(r.message, u"插件包大小与服务器列表不符，请稍后再试或联系管理员"_s);
        QVERIFY2(received <= atMost, qPrintable(QString::number(received)));
        QVERIFY(!center.isBusy());
        bool fellBack = false;
        for (const QList<QVariant>& args : std::as_const(progress))
            fellBack = fellBack || args.first().toString() == u"CDN 下载失败，改走文件服务器…"_s;
        QCOMPARE(fellBack, fromCdn);
        // The center's look for what killed installs left is over too.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(QDir::temp().entryList({ u"kestal_addon_*"_s }, QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(center.installedList().isEmpty());
    }

    // An archive sent on to a place refused is refused at every try: the
    // player is sent to the operator, not back to his network.
    void archiveSentAwaySaysSo()
    {
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        publish({ entry(u"a"_s, u"1"_s, u"a.zip"_s, zip) }, { { u"a.zip"_s, zip } });
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/addons/a.zip"_s },
                              { u"action"_s, u"tamper"_s }, { u"mode"_s, u"redirect"_s },
                              { u"location"_s, u"file:///etc/passwd"_s } })
                    .value(u"ok"_s)
                    .toBool());
        QTemporaryDir game;
        AddonCenter center;
        center.gameDir = game.path();
        const QList<AddonEntry> entries = catalogue(center);
        QCOMPARE(entries.size(), 1);
        const Result r = installOne(center, entries.first());
        QVERIFY(!r.ok);
        QCOMPARE(r.message, u"插件包地址被转到不受信任的位置，请联系管理员"_s);
    }

    // A list body that is no JSON object fails the load with its usual
    // signal and keeps the list it had, never an empty list: a list
    // compressed although it was asked for as stored, or a page.
    void listThatIsNoObjectFails_data()
    {
        QTest::addColumn<QJsonObject>("knob");
        QTest::newRow("compressed although asked as stored")
            << QJsonObject { { u"action"_s, u"tamper"_s }, { u"mode"_s, u"gzip"_s }, { u"always"_s, true } };
        QTest::newRow("a page") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
            { u"body"_s, u"<html><body>维护中</body></html>"_s }, { u"contentType"_s, u"text/html"_s } };
        QTest::newRow("an array") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 200 },
            { u"body"_s, QJsonArray { 1 } } };
    }

    void listThatIsNoObjectFails()
    {
        QFETCH(QJsonObject, knob);
        const QByteArray zip = makeZip({ { u"Alpha/Alpha.toc"_s, "x" } });
        publish({ entry(u"a"_s, u"1"_s, u"a.zip"_s, zip) }, { { u"a.zip"_s, zip } });
        AddonCenter center;
        QCOMPARE(catalogue(center).size(), 1);
        knob.insert(u"area"_s, u"files"_s);
        knob.insert(u"path"_s, u"/api/files/addons/manifest.json"_s);
        QVERIFY(svc->knob(knob).value(u"ok"_s).toBool());
        QSignalSpy ready(&center, &AddonCenter::manifestReady);
        QSignalSpy failed(&center, &AddonCenter::manifestFailed);
        center.refreshManifest();
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), u"清单内容无法解析"_s);
        QVERIFY(ready.isEmpty());
        QCOMPARE(center.entries.size(), 1);
    }

    // A local archive is installed under its tag; one that cannot be copied
    // is refused, and the center is free again.
    void localArchive_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("message");
        QTest::newRow("installed") << true << QString();
        QTest::newRow("missing") << false << u"本地包复制失败，安装终止"_s;
    }

    void localArchive()
    {
        QFETCH(bool, exists);
        QFETCH(QString, message);
        QTemporaryDir root;
        const QString archive = root.filePath(u"local.zip"_s);
        if (exists)
            QVERIFY(testenv::writeFile(archive, makeZip({ { u"Local/Local.toc"_s, "x" } })));
        AddonCenter center;
        center.gameDir = root.filePath(u"game"_s);
        QSignalSpy progress(&center, &AddonCenter::progressText);
        const Result r = installLocal(center, archive);
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, exists);
        QVERIFY(!center.isBusy());
        if (exists) {
            QCOMPARE(center.findInstalled(u"addontest"_s).version, u"localtest"_s);
            QVERIFY(QFileInfo::exists(root.filePath(u"game/Interface/AddOns/Local/Local.toc"_s)));
        } else {
            QCOMPARE(progress.last().first().toString(), u"失败: addontest → 本地包复制失败，安装终止"_s);
        }
    }

    // The copy of a local archive runs off this thread: this thread turns
    // while the copy still waits for its source, a pipe whose writer comes
    // only after that turn.
    void localArchiveCopiedOffThisThread()
    {
        QTemporaryDir root;
        const QString pipe = root.filePath(u"archive"_s);
        QCOMPARE(QProcess::execute(u"mkfifo"_s, { pipe }), 0);
        std::atomic_bool turned = false;
        std::atomic_bool turnedFirst = false;
        // The writer waits for this thread's next turn, or gives up waiting,
        // so a copy on this thread ends all the same.
        std::thread writer([&] {
            const QDeadlineTimer deadline(10000);
            while (!turned && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            turnedFirst = turned.load();
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.close();
        });
        const auto join = qScopeGuard([&writer] { writer.join(); });
        AddonCenter center;
        center.gameDir = root.filePath(u"game"_s);
        QTimer::singleShot(0, &center, [&turned] { turned = true; });
        const Result r = installLocal(center, pipe);
        QVERIFY2(turnedFirst, "the copy held this thread until its source gave up waiting");
        QVERIFY2(r.message != u"timeout"_s, "the install never ended");
        QVERIFY(!center.isBusy());
    }

    // A killed install's staging folder goes when the next center starts,
    // with the lock its dead process left, and so does a folder that an
    // older launcher left without a lock; so does the killed install's copy
    // of its archive in the temporary folder. A live install's stay.
    void staleStagesRemovedAtStart()
    {
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        const QString stages = gameDir + u"/KestalAddons"_s;
        const QString pids = root.filePath(u"tar.pids"_s);
        const QString tar = root.filePath(u"tar"_s);
        QVERIFY(testenv::writeFile(tar,
            u"#!/bin/sh\n[ \"$1\" = -tf ] && exec bsdtar \"$@\"\nmkdir -p \"$4/Held\" && echo x > \"$4/Held/file\"\n"
            "echo $$ >> '%1'\nexec sleep 120\n"_s.arg(pids)
                .toUtf8()));
        QVERIFY(QFile::setPermissions(tar, QFile::ReadOwner | QFile::ExeOwner));
        const QString archive = root.filePath(u"held.zip"_s);
        QVERIFY(testenv::writeFile(archive, makeZip({ { u"Held/Held.toc"_s, "x" } })));

        // Each copy in a temporary folder of its own, as two launchers
        // would not share their local archive.
        const auto start = [&](QProcess& install, const QString& tmp) {
            QDir().mkpath(tmp);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"TMPDIR"_s, tmp);
            install.setProcessEnvironment(env);
            install.start(QCoreApplication::applicationFilePath(), { u"--hold-install"_s, gameDir, archive, tar });
        };
        // The staging folder an install has begun to fill, other than `known`.
        const auto filled = [&](const QStringList& known) {
            for (const QString& name : QDir(stages).entryList({ u"stage-*"_s }, QDir::Dirs)) {
                if (!known.contains(name) && QFileInfo::exists(stages + u'/' + name + u"/Held/file"_s))
                    return name;
            }
            return QString();
        };
        QProcess killed;
        QProcess live;
        const auto end = qScopeGuard([&] {
            live.kill();
            live.waitForFinished();
            for (const QByteArray& pid : testenv::readFile(pids).split('\n')) {
                if (!pid.isEmpty())
                    QProcess::execute(u"kill"_s, { QString::fromLatin1(pid) });
            }
        });
        // Each copy's own center looks for stale folders as it starts: the
        // one killed later finds the live install's folder and must spare it.
        start(live, root.filePath(u"tmp-live"_s));
        QString running;
        QTRY_VERIFY_WITH_TIMEOUT(!(running = filled({})).isEmpty(), 20000);
        start(killed, root.filePath(u"tmp-killed"_s));
        QString dead;
        QTRY_VERIFY_WITH_TIMEOUT(!(dead = filled({ running })).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(testenv::readFile(pids).trimmed().split('\n').size(), 2, 20000);
        const QByteArray deadTar = testenv::readFile(pids).trimmed().split('\n').at(1);
        killed.kill();
        QVERIFY(killed.waitForFinished());
        // Its tool went with it, rather than writing on into the stage.
        const auto toolAlive = [](const QByteArray& pid) {
            const QByteArray stat = testenv::readFile(u"/proc/"_s + QString::fromLatin1(pid) + u"/stat"_s);
            const qsizetype state = stat.lastIndexOf(')') + 2;
            return state > 1 && state < stat.size() && stat.at(state) != 'Z' && stat.at(state) != 'X';
        };
        QTRY_VERIFY_WITH_TIMEOUT(!toolAlive(deadTar), 20000);
        QVERIFY(QFileInfo::exists(stages + u'/' + dead + u".lock"_s));
        const QString old = stages + u"/stage-Old123"_s;
        QVERIFY(testenv::writeFile(old + u"/Big/file"_s, "left by an older launcher"));

        AddonCenter center;
        center.gameDir = gameDir;
        QTRY_VERIFY(!QFileInfo::exists(old));
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(QDir(stages).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { running, running + u".lock"_s }));
        QVERIFY(QFileInfo::exists(stages + u'/' + running + u"/Held/file"_s));
        QCOMPARE(live.state(), QProcess::Running);

        const QString copy = u"/kestal_addon_local.zip"_s;
        const QString killedTmp = root.filePath(u"tmp-killed"_s);
        const QString liveTmp = root.filePath(u"tmp-live"_s);
        QVERIFY(QFileInfo::exists(killedTmp + copy));
        const QByteArray tmp = qgetenv("TMPDIR");
        for (const QString& folder : { killedTmp, liveTmp }) {
            qputenv("TMPDIR", folder.toLocal8Bit());
            AddonCenter starting;
        }
        qputenv("TMPDIR", tmp);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(QDir(killedTmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(liveTmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { copy.mid(1), copy.mid(1) + u".lock"_s }));
    }

    // Whether what a killed install left goes depends on whether a live
    // process holds its lock, never on the process id written in it: a
    // later process may have that id (the same one, even, as the dead
    // launcher's own when it started in a Wine server started anew).
    void abandonedLocksJudgedByTheirHolder_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("removed");
        QTest::newRow("empty, two minutes old") << u"empty"_s << 120 << true;
        QTest::newRow("empty, just made") << u"empty"_s << 0 << true;
        QTest::newRow("naming this very process") << u"this process"_s << 0 << true;
        // Never taken for this process's own: only the object holding it is.
        QTest::newRow("held by another lock of this process") << u"held here"_s << 0 << false;
    }

    void abandonedLocksJudgedByTheirHolder()
    {
        QFETCH(QString, lock);
        QFETCH(int, ageSeconds);
        QFETCH(bool, removed);
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        const QString tmp = root.filePath(u"tmp"_s);
        const QString stage = gameDir + u"/KestalAddons/stage-Cut123"_s;
        const QString archive = tmp + u"/kestal_addon_0123abcd.zip"_s;
        QVERIFY(testenv::writeFile(stage + u"/Big/file"_s, "extracted"));
        QVERIFY(testenv::writeFile(archive, "downloaded"));
        // As Qt's lock files name their holder.
        const QByteArray self = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n';
        std::vector<std::unique_ptr<kestal::platform::FileLock>> held;
        for (const QString& path : QStringList { stage + u".lock"_s, archive + u".lock"_s }) {
            if (lock == u"held here"_s) {
                held.push_back(std::make_unique<kestal::platform::FileLock>(path.toStdString()));
                QCOMPARE(held.back()->tryTake("held"), kestal::platform::FileLock::Result::Taken);
                continue;
            }
            QVERIFY(testenv::writeFile(path, lock == u"this process"_s ? self : QByteArray()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(
                file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        }
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTmp); });
        AddonCenter center;
        center.gameDir = gameDir;
        QSignalSpy settled(&center, &AddonCenter::leftoversSettled);
        QVERIFY(settled.wait(20000));
        QThreadPool::globalInstance()->waitForDone();
        for (const QString& path : QStringList { stage, stage + u".lock"_s, archive, archive + u".lock"_s })
            QVERIFY2(QFileInfo::exists(path) != removed, qPrintable(path));
    }

    // The add-on folder on another volume (a junction to another drive on
    // Windows): an update cannot move the new version in, and the old one
    // stays whole and recorded, with the failure said as such; an uninstall,
    // which moves names aside within that folder, still works.
    void addonFolderOnAnotherVolume()
    {
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        const QString addons = gameDir + u"/Interface/AddOns"_s;
        QVERIFY(QDir().mkpath(addons));
        QProcess mount;
        mount.start(u"mount"_s, { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=4m"_s, u"tmpfs"_s, addons });
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("no tmpfs mount here (the test needs the isolated run)");
        const auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_s, { u"-l"_s, addons }); });
        QVERIFY(testenv::writeFile(addons + u"/Alpha/Alpha.toc"_s, "old"));
        QVERIFY(testenv::writeFile(addons + u"/Alpha/Alpha.lua"_s, "old"));
        const QByteArray record = "addontest|0.9|Alpha|Interface/AddOns\n";
        QVERIFY(testenv::writeFile(gameDir + u"/KestalAddons/installed.txt"_s, record));
        const QString archive = root.filePath(u"new.zip"_s);
        QVERIFY(
            testenv::writeFile(archive, makeZip({ { u"Alpha/Alpha.toc"_s, "new" }, { u"Alpha/Alpha.lua"_s, "new" } })));
        AddonCenter center;
        center.gameDir = gameDir;
        const Result r = installLocal(center, archive);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, u"插件安装失败(文件被占用或目录无写权限)，已保留原有版本"_s);
        QCOMPARE(testenv::readFile(addons + u"/Alpha/Alpha.toc"_s), "old"_ba);
        QCOMPARE(testenv::readFile(addons + u"/Alpha/Alpha.lua"_s), "old"_ba);
        QCOMPARE(
            QDir(addons).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { u"Alpha"_s });
        QCOMPARE(testenv::readFile(gameDir + u"/KestalAddons/installed.txt"_s), record);
        QCOMPARE(QDir(gameDir + u"/KestalAddons"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { u"installed.txt"_s });

        QSignalSpy removed(&center, &AddonCenter::uninstalled);
        center.uninstall(u"addontest"_s);
        QVERIFY(removed.wait(20000));
        QCOMPARE(removed.first().at(1).toString(), QString());
        QCOMPARE(QDir(addons).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(center.installedList().isEmpty());
    }

    // Names from the registry are removed only as single entries of the target.
    void uninstallSkipsNamesThatAreNotPlain()
    {
        QTemporaryDir root;
        const QString gameDir = root.filePath(u"game"_s);
        QVERIFY(testenv::writeFile(gameDir + u"/Interface/keep.txt"_s, "x"));
        QVERIFY(testenv::writeFile(gameDir + u"/Interface/AddOns/Mine/a.toc"_s, "x"));
        QVERIFY(testenv::writeFile(gameDir + u"/KestalAddons/installed.txt"_s, "evil|1|..;Mine;../..;a/b\nold|1.0\n"));
        AddonCenter center;
        center.gameDir = gameDir;
        QSignalSpy removed(&center, &AddonCenter::uninstalled);
        center.uninstall(u"evil"_s);
        QVERIFY(removed.wait(20000));
        QVERIFY(QFileInfo::exists(gameDir + u"/Interface/keep.txt"_s));
        QVERIFY(!QFileInfo::exists(gameDir + u"/Interface/AddOns/Mine"_s));
        center.uninstall(u"old"_s);
        QVERIFY(removed.wait(20000));
        QCOMPARE(removed.last().at(1).toString(), u"该插件为旧格式记录（无目录信息），请手动删除残留目录"_s);
        QVERIFY(center.installedList().isEmpty());
    }

    // A center that goes while its request is out (a page closed early).
    void destroyedWhileFetching()
    {
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/addons/manifest.json"_s },
                              { u"action"_s, u"hang"_s } })
                    .value(u"ok"_s)
                    .toBool());
        auto* center = new AddonCenter;
        center->refreshManifest();
        QTest::qWait(300);
        delete center;
        QVERIFY(svc->reset());
    }

    void verCmp_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("1.2 < 1.10") << u"1.2"_s << u"1.10"_s << -1;
        QTest::newRow("2 > 1.9.9") << u"2"_s << u"1.9.9"_s << 1;
        QTest::newRow("1.0.0 = 1") << u"1.0.0"_s << u"1"_s << 0;
        QTest::newRow("empty = 0") << QString() << u"0"_s << 0;
        QTest::newRow("1.x < 1.y") << u"1.x"_s << u"1.y"_s << -1;
    }

    void verCmp()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int c = AddonCenter::verCmp(a, b);
        QCOMPARE((c > 0) - (c < 0), sign);
    }
};

int main(int argc, char* argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--hold-install") == 0)
        return holdInstall(argc, argv);
    QCoreApplication app(argc, argv);
    TestAddonCenter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AddonCenter.moc"
