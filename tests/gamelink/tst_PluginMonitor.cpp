// The required add-on: its installation and the add-on list repair, and the
// monitor that closes a running game over a removed, disabled or changed
// add-on and repairs it silently when no game runs.
#include "support/TestEnv.h"

#include "base/Clock.h"
#include "base/Deployment.h"
#include "gamelink/GameLink.h"
#include "gamelink/PluginMonitor.h"
#include "mainwindow/GameNoticeBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kAddon = u"/Interface/AddOns/DeDOZAvodovad"_s;
const QString kTm = u"/Interface/AddOns/Blizzard_TimeManager"_s;
const QString kAddOnsTxt = u"/WTF/Account/PLAYER/Realm/Hero/AddOns.txt"_s;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Marks a file as old, so a rewrite shows in its modification time.
bool age(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
        && f.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
}

bool isOld(const QString& path)
{
    return QFileInfo(path).lastModified() < QDateTime::currentDateTime().addDays(-1);
}

QMessageBox* noticeBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestPluginMonitor : public QObject {
    Q_OBJECT

    GameLink* link = nullptr;
    PluginMonitor* monitor = nullptr;

    // A client folder with the add-on installed.
    QString installed(const testenv::TempFolder& root)
    {
        const QString dir = root.file(u"Game"_s);
        QDir().mkpath(dir);
        link->writeNoTBC(dir + u"/Wow.exe"_s);
        return dir;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        link = GameLink::instance();
        monitor = PluginMonitor::instance();
        // The launcher puts the monitor's notice on screen this way.
        GameNoticeBoxes::attach(monitor);
        QCOMPARE(Deployment::current().tmPub.size(), 257);
    }

    void cleanup()
    {
        GameLink::setFileFaultHookForTest({});
        Clock::resetForTest();
        monitor->setRunningProbe({});
        emit link->allGamesClosed();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
    }

    void installsIntoFreshFolder()
    {
        testenv::TempFolder root;
        const QString dir = root.file(u"Game"_s);
        QDir().mkpath(dir);
        QVERIFY(link->writeNoTBC(dir + u"/Wow.exe"_s));
        QCOMPARE(readFile(dir + kAddon + u"/DeDOZAvodovad.lua"_s), GameLink::expectedNoTbcLua());
        QCOMPARE(readFile(dir + kAddon + u"/DeDOZAvodovad.toc"_s), GameLink::expectedNoTbcToc());
        QCOMPARE(readFile(dir + kTm + u"/Blizzard_TimeManager.pub"_s), Deployment::current().tmPub);
        QCOMPARE(GameLink::expectedNoTbcToc().size(), 151);
        QVERIFY(GameLink::expectedNoTbcLua().endsWith('\n'));
        QVERIFY(!GameLink::expectedNoTbcLua().contains('\r'));
    }

    // A correct installation is not rewritten; the removals and the list
    // repair still run.
    void keepsMatchingFilesAndStillCleans()
    {
        testenv::TempFolder root;
        const QString dir = installed(root);
        const QStringList kept { dir + kAddon + u"/DeDOZAvodovad.lua"_s, dir + kAddon + u"/DeDOZAvodovad.toc"_s,
            dir + kTm + u"/Blizzard_TimeManager.pub"_s };
        for (const QString& f : kept)
            QVERIFY(age(f));
        for (const QString& name :
            { u"Blizzard_TimeManager.toc"_s, u"Blizzard_TimeManager.toc.old"_s, u"Blizzard_TimeManager.old"_s })
            QVERIFY(writeFile(dir + kTm + u'/' + name, "x"));
        QVERIFY(writeFile(dir + kAddOnsTxt, "DeDOZAvodovad: disabled\n"));

        QVERIFY(link->writeNoTBC(dir + u"/Wow.exe"_s));
        for (const QString& f : kept)
            QVERIFY2(isOld(f), qPrintable(f));
        QCOMPARE(QDir(dir + kTm).entryList(QDir::Files), QStringList { u"Blizzard_TimeManager.pub"_s });
        QCOMPARE(readFile(dir + kAddOnsTxt), QByteArray("DeDOZAvodovad: enabled\n"));
    }

    void addOnsTxtRepair_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after"); // empty: left unwritten

        QTest::newRow("CR LF kept, other lines untouched")
            << QByteArray("Foo: enabled\r\nDeDOZAvodovad: DISABLED\r\n  Bar : disabled \r\n")
            << QByteArray("Foo: enabled\r\nDeDOZAvodovad: enabled\r\n  Bar : disabled \r\n");
        QTest::newRow("time manager on the last line without a line end")
            << QByteArray("Foo: enabled\n  blizzard_timemanager: disabled  ")
            << QByteArray("Foo: enabled\nBlizzard_TimeManager: enabled");
        QTest::newRow("another disabled add-on only")
            << QByteArray("Other: disabled\r\nDeDOZAvodovad: enabled\r\n") << QByteArray();
    }
    void addOnsTxtRepair()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testenv::TempFolder root;
        const QString dir = installed(root);
        QVERIFY(writeFile(dir + kAddOnsTxt, before));
        QVERIFY(age(dir + kAddOnsTxt));
        link->writeNoTBC(dir + u"/Wow.exe"_s);
        QCOMPARE(readFile(dir + kAddOnsTxt), after.isEmpty() ? before : after);
        QCOMPARE(isOld(dir + kAddOnsTxt), after.isEmpty());
    }

    // A repair that cannot be written back leaves the list as it was, whole,
    // and says so in the log.
    void addOnsTxtWriteFailureKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("open fails") << int(GameLink::FileOp::Open);
        QTest::newRow("short write") << int(GameLink::FileOp::Write);
        QTest::newRow("replace fails") << int(GameLink::FileOp::Commit);
    }
    void addOnsTxtWriteFailureKeepsTheOldFile()
    {
        QFETCH(int, op);
        testenv::TempFolder root;
        const QString dir = installed(root);
        const QByteArray before = "Foo: enabled\r\nDeDOZAvodovad: disabled\r\nBar: enabled\r\n";
        const QString list = QFileInfo(dir + kAddOnsTxt).absoluteFilePath();
        QVERIFY(writeFile(list, before));
        QVERIFY(GameLink::setFileFaultHookForTest(
            [&](const QString& path, GameLink::FileOp what) { return int(what) == op && path == list; }));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(u"[GameLink] [WARN] AddOns.txt 修复写回失败: "_s + list));
        QVERIFY(link->writeNoTBC(dir + u"/Wow.exe"_s));
        QCOMPARE(readFile(list), before);
        QCOMPARE(QDir(QFileInfo(list).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList { u"AddOns.txt"_s });
    }

    // The add-on cannot be written: not in place, the rest still happens.
    void unwritableAddonCountsAsMissing()
    {
        testenv::TempFolder root;
        const QString dir = root.file(u"Game"_s);
        QVERIFY(QDir().mkpath(dir + kAddon + u"/DeDOZAvodovad.lua"_s));
        QVERIFY(!link->writeNoTBC(dir + u"/Wow.exe"_s));
        QVERIFY(!QFileInfo::exists(dir + kAddon + u"/DeDOZAvodovad.toc"_s));
        QCOMPARE(readFile(dir + kTm + u"/Blizzard_TimeManager.pub"_s), Deployment::current().tmPub);
    }

    void check_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("intact") << u"none"_s << QString();
        QTest::newRow("folder removed") << u"rmdir"_s << u"插件目录被删除"_s;
        QTest::newRow("lua removed") << u"rmlua"_s << u"DeDOZAvodovad.lua被删除"_s;
        QTest::newRow("toc removed") << u"rmtoc"_s << u"DeDOZAvodovad.toc被删除"_s;
        QTest::newRow("disabled") << u"disable"_s << u"插件已被禁用(AddOns.txt)"_s;
        QTest::newRow("lua changed") << u"editlua"_s << u"插件文件被篡改(lua)"_s;
        QTest::newRow("toc changed") << u"edittoc"_s << u"插件文件被篡改(toc)"_s;
    }
    // Also the violations the monitor acts on: with a game running it
    // closes the game and shows the notice; without one it repairs quietly.
    void check()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        for (const bool running : { true, false }) {
            testenv::TempFolder root;
            const QString dir = installed(root);
            const QString addon = dir + kAddon;
            if (change == u"rmdir"_s)
                QVERIFY(QDir(addon).removeRecursively());
            else if (change == u"rmlua"_s)
                QVERIFY(QFile::remove(addon + u"/DeDOZAvodovad.lua"_s));
            else if (change == u"rmtoc"_s)
                QVERIFY(QFile::remove(addon + u"/DeDOZAvodovad.toc"_s));
            else if (change == u"disable"_s)
                QVERIFY(writeFile(dir + kAddOnsTxt, "Foo: enabled\r\n dedozavodovad: disabled\r\n"));
            else if (change == u"editlua"_s)
                QVERIFY(writeFile(addon + u"/DeDOZAvodovad.lua"_s, GameLink::expectedNoTbcLua() + "-- x\n"));
            else if (change == u"edittoc"_s)
                QVERIFY(writeFile(addon + u"/DeDOZAvodovad.toc"_s, GameLink::expectedNoTbcToc().replace('\n', "\r\n")));

            const qint64 t0 = 1'800'000'000'000;
            QVERIFY(Clock::setNowForTest(t0));
            monitor->setRunningProbe([running] { return running; });
            monitor->startWatch(dir);
            QCOMPARE(monitor->watchedDir(), dir);
            QCOMPARE(monitor->check(), (PluginMonitor::CheckResult { reason.isEmpty(), reason }));
            if (reason.isEmpty())
                return;

            // Inside the grace period nothing counts.
            Clock::setNowForTest(t0 + 59'000);
            monitor->checkNow();
            QCOMPARE(monitor->lastFailure(), reason);
            QCOMPARE(monitor->strikeCount(), 0);
            // After it, the second failure in a row acts.
            Clock::setNowForTest(t0 + 60'000);
            monitor->checkNow();
            QCOMPARE(monitor->strikeCount(), 1);
            QVERIFY(!noticeBox());
            monitor->checkNow();
            if (running) {
                QVERIFY(monitor->isHalted());
                QVERIFY(!monitor->isTimerActive());
                QMessageBox* box = noticeBox();
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), u"插件监控"_s);
                QVERIFY(box->text().contains(u"：\n"_s + reason + u"\n\n正在关闭游戏。"_s));
                QVERIFY(!box->isModal());
                monitor->checkNow(); // halted: nothing more
                QCOMPARE(monitor->strikeCount(), 2);
            } else {
                QVERIFY(!monitor->isHalted());
                QVERIFY(monitor->isTimerActive());
                QCOMPARE(monitor->strikeCount(), 0);
                QVERIFY(!noticeBox());
                QCOMPARE(monitor->check(), (PluginMonitor::CheckResult { true, QString() }));
            }
            emit link->allGamesClosed();
            QVERIFY(monitor->watchedDir().isEmpty());
            QVERIFY(!monitor->isHalted());
            QVERIFY(!monitor->isTimerActive());
            cleanup();
        }
    }

    // One failure after the grace period followed by a pass starts the count
    // again.
    void passingCheckResetsTheCount()
    {
        testenv::TempFolder root;
        const QString dir = installed(root);
        const QString lua = dir + kAddon + u"/DeDOZAvodovad.lua"_s;
        QVERIFY(Clock::setNowForTest(1'800'000'000'000));
        monitor->setRunningProbe([] { return true; });
        monitor->startWatch(dir);
        Clock::setNowForTest(1'800'000'100'000);
        QVERIFY(QFile::remove(lua));
        monitor->checkNow();
        QCOMPARE(monitor->strikeCount(), 1);
        link->writeNoTBC(dir + u"/Wow.exe"_s);
        monitor->checkNow();
        QCOMPARE(monitor->strikeCount(), 0);
        QVERIFY(monitor->lastFailure().isEmpty());
        QVERIFY(QFile::remove(lua));
        monitor->checkNow();
        QCOMPARE(monitor->strikeCount(), 1);
        QVERIFY(!monitor->isHalted());
    }
};

QTEST_MAIN(TestPluginMonitor)
#include "tst_PluginMonitor.moc"
