#include "base/AppConfig.h"
#include "gamelink/WowLauncher.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class TestWowLauncher : public QObject {
    Q_OBJECT

private:
    QString downloads;
    QString desktop;

    void clearRoots()
    {
        QDir(downloads).removeRecursively();
        QDir(desktop).removeRecursively();
        QDir().mkpath(downloads);
        QDir().mkpath(desktop);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QStandardPaths::setTestModeEnabled(true);
        downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0);
        desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
        QVERIFY(!downloads.isEmpty());
        QVERIFY(!desktop.isEmpty());
        QVERIFY(downloads != desktop);
        // The fixed fallbacks are Windows drive paths; none may exist here, or
        // the "not found" rows would find them.
        for (const QString& p : WowLauncher::defaultFallbackPaths())
            QVERIFY(!QFileInfo::exists(p));
    }

    void cleanupTestCase() { AppConfig::setAppDirForTest(QString()); }

    void findInDir_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact") << QStringList { "Wow.exe" } << "Wow.exe";
        QTest::newRow("keeps on-disk case") << QStringList { "WOW.EXE" } << "WOW.EXE";
        QTest::newRow("installer is not the client") << QStringList { "wowsetup.exe" } << "";
        QTest::newRow("a folder of that name is no file") << QStringList { "wow.exe/x" } << "";
        QTest::newRow("only directly inside") << QStringList { "sub/Wow.exe" } << "";
        QTest::newRow("empty folder") << QStringList {} << "";
    }

    void findInDir()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        testenv::TempFolder dir;
        for (const QString& f : files)
            touch(dir.file(f));
        const QString hit = WowLauncher::findInDir(dir.path());
        QCOMPARE(hit, expected.isEmpty() ? QString() : dir.file(expected));
    }

    void findInEmptyDirName() { QCOMPARE(WowLauncher::findInDir(QString()), QString()); }

    void defaultWowPath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("found");
        QTest::newRow("beside the launcher") << "Wow.exe" << true;
        QTest::newRow("first level folder Wow skipped") << "Wow/Wow.exe" << false;
        QTest::newRow("first level folder wow skipped") << "wow/Wow.exe" << false;
        QTest::newRow("Wow one level deeper") << "Games/Wow/Wow.exe" << true;
        QTest::newRow("Data at first level") << "Data/Wow.exe" << false;
        QTest::newRow("data at a deeper level") << "Games/data/Wow.exe" << false;
        QTest::newRow("three levels") << "a/b/c/Wow.exe" << true;
        QTest::newRow("four levels") << "a/b/c/d/Wow.exe" << false;
    }

    void defaultWowPath()
    {
        QFETCH(QString, file);
        QFETCH(bool, found);
        testenv::TempFolder app;
        touch(app.file(file));
        QVERIFY(AppConfig::setAppDirForTest(app.path()));
        const QString hit = WowLauncher::defaultWowPath();
        QCOMPARE(QFileInfo(hit).absoluteFilePath(), found ? QFileInfo(app.file(file)).absoluteFilePath() : QString());
        if (!found)
            QCOMPARE(hit, QString());
    }

    void standardSearch_data()
    {
        QTest::addColumn<QStringList>("downloadFiles");
        QTest::addColumn<QStringList>("desktopFiles");
        QTest::addColumn<QString>("expected"); // "dl:" or "dt:" + relative path, or empty

        QTest::newRow("installer only is not taken")
            << QStringList { "wowsetup.exe", "x/wowsetup.exe" } << QStringList {} << "";
        QTest::newRow("WowClassic.exe is not taken") << QStringList { "WowClassic.exe" } << QStringList {} << "";
        QTest::newRow("download before desktop")
            << QStringList { "x/Wow.exe" } << QStringList { "Wow.exe" } << "dl:x/Wow.exe";
        QTest::newRow("desktop when download is empty")
            << QStringList {} << QStringList { "g/WOW.EXE" } << "dt:g/WOW.EXE";
        QTest::newRow("three levels below a root")
            << QStringList { "a/b/c/Wow.exe" } << QStringList {} << "dl:a/b/c/Wow.exe";
        QTest::newRow("four levels below a root") << QStringList { "a/b/c/d/Wow.exe" } << QStringList {} << "";
    }

    void standardSearch()
    {
        QFETCH(QStringList, downloadFiles);
        QFETCH(QStringList, desktopFiles);
        QFETCH(QString, expected);
        clearRoots();
        for (const QString& f : downloadFiles)
            touch(downloads + u'/' + f);
        for (const QString& f : desktopFiles)
            touch(desktop + u'/' + f);
        QString want;
        if (expected.startsWith(u"dl:"_s))
            want = QFileInfo(downloads + u'/' + expected.mid(3)).absoluteFilePath();
        else if (expected.startsWith(u"dt:"_s))
            want = QFileInfo(desktop + u'/' + expected.mid(3)).absoluteFilePath();
        QCOMPARE(WowLauncher::searchStandardLocations(), want);
    }

    void linkedFolderFoundOneLevelDown()
    {
        // The deep pass leaves symbolic links out; the one-level pass takes them.
        clearRoots();
        testenv::TempFolder elsewhere;
        touch(elsewhere.file(u"client/Wow.exe"_s));
        QVERIFY(QFile::link(elsewhere.file(u"client"_s), downloads + u"/linked"_s));
        QCOMPARE(QFileInfo(WowLauncher::searchStandardLocations()).fileName(), u"Wow.exe"_s);
    }

    void chooseExecutable_data()
    {
        QTest::addColumn<QString>("given"); // relative to the test folder; "<none>" for an empty path
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("expected"); // relative to the test folder, "dl:" for the search hit, "<nothing>"
        QTest::newRow("a file as it stands") << "client/Wow.exe"
                                             << ""
                                             << "client/Wow.exe";
        QTest::newRow("a folder through findInDir") << "client"
                                                    << ""
                                                    << "client/Wow.exe";
        // A path given is the player's client: one that holds none is not
        // replaced by a client found elsewhere.
        QTest::newRow("a folder without the client finds nothing") << "empty"
                                                                   << ""
                                                                   << "<nothing>";
        QTest::newRow("a missing path finds nothing") << "nothing/Wow.exe"
                                                      << ""
                                                      << "<nothing>";
        QTest::newRow("a missing last game finds nothing") << "<none>"
                                                           << "nothing/Wow.exe"
                                                           << "<nothing>";
        QTest::newRow("empty uses the last game") << "<none>"
                                                  << "client/Wow.exe"
                                                  << "client/Wow.exe";
        QTest::newRow("empty and no last game searches") << "<none>"
                                                         << ""
                                                         << "dl:";
    }

    void chooseExecutable()
    {
        QFETCH(QString, given);
        QFETCH(QString, last);
        QFETCH(QString, expected);
        clearRoots();
        touch(downloads + u"/found/Wow.exe"_s);
        testenv::TempFolder dir;
        touch(dir.file(u"client/Wow.exe"_s));
        QDir().mkpath(dir.file(u"empty"_s));
        const QString path = given == u"<none>"_s ? QString() : dir.file(given);
        const QString lastPath = last.isEmpty() ? QString() : dir.file(last);
        const QString want = expected == u"dl:"_s ? QFileInfo(downloads + u"/found/Wow.exe"_s).absoluteFilePath()
            : expected == u"<nothing>"_s          ? QString()
                                                  : dir.file(expected);
        QCOMPARE(WowLauncher::chooseExecutable(path, lastPath), want);
    }

    void launchRefusesMissing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << u"/nonexistent/Wow.exe"_s;
    }

    void launchRefusesMissing()
    {
        QFETCH(QString, path);
        QString error = u"untouched"_s;
        QVERIFY(!WowLauncher::launch(path, &error));
        QCOMPARE(error, u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s);
        QVERIFY(!WowLauncher::launch(path, nullptr));
    }

    void launchStartsInItsFolder()
    {
        testenv::TempFolder dir;
        const QString exe = dir.file(u"Wow.exe"_s);
        QFile f(exe);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\npwd -P > started.tmp && mv started.tmp started.txt\n");
        f.close();
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
        QString error = u"untouched"_s;
        QVERIFY(WowLauncher::launch(exe, &error));
        QCOMPARE(error, u"untouched"_s);
        QTRY_VERIFY(QFile::exists(dir.file(u"started.txt"_s)));
        QFile out(dir.file(u"started.txt"_s));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(out.readAll()).trimmed(), QFileInfo(dir.path()).canonicalFilePath());
    }
};

QTEST_GUILESS_MAIN(TestWowLauncher)
#include "tst_wowlauncher.moc"
