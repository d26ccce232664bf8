// What the next start makes of swap journals left by hand-made killed swaps
// of a three-folder add-on: one it cannot read, with the old and the new
// version mixed in the add-on folder, and journals whose staging or aside
// folder holds a link. Nothing that may be the only copy of a folder goes,
// no link is moved into the add-on folder, and the record says what is on
// disk, or that the add-on needs repair.
#include "gamefiles/AddonCenter.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A folder's entries as "Name=content" (the one file each holds) or "Name@"
// (a link), sorted, blank-separated; "" for none or no folder.
QString look(const QString& dir)
{
    QStringList out;
    for (const QFileInfo& entry :
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isSymLink())
            out << entry.fileName() + u'@';
        else
            out << entry.fileName() + u'=' + QString::fromUtf8(testenv::readFile(entry.filePath() + u"/f.lua"_s));
    }
    return out.join(u' ');
}

// Lays out what `layout` describes, in the form `look` gives; a link leads to
// the folder of its name in `outside`.
bool lay(const QString& dir, const QString& layout, const QString& outside)
{
    if (!QDir().mkpath(dir))
        return false;
    for (const QString& item : layout.split(u' ', Qt::SkipEmptyParts)) {
        if (item.endsWith(u'@')) {
            const QString name = item.chopped(1);
            if (!QFile::link(outside + u'/' + name, dir + u'/' + name))
                return false;
        } else if (!testenv::writeFile(
                       dir + u'/' + item.section(u'=', 0, 0) + u"/f.lua"_s, item.section(u'=', 1).toUtf8())) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestAddonSwap : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        // The temporary archives of this run, apart from any other program's.
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }

    void settlesAKilledSwap_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("record");
        // The add-on folder, the swap's aside folder and its staging folder
        // as the kill left them.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("aside");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("targetAfter");
        QTest::addColumn<QString>("asideAfter");
        QTest::addColumn<QString>("recordAfter");
        const QByteArray unreadable = "{\"kind\":\"install\",\"target\":\"Interf";
        const QString v1 = u"pack|1|A;B;C|Interface/AddOns|s1"_s;
        // An update from A, B, C to A, B, N.
        QTest::newRow("unreadable, killed placing")
            << unreadable << v1 << u"A=new C=old"_s << u"A=old B=old"_s << u"B=new N=new"_s << u"A=new B=old C=old"_s
            << u"A=old"_s << u"pack||A;B;C|Interface/AddOns|s1|repair"_s;
        QTest::newRow("unreadable, killed with all new in place")
            << unreadable << v1 << u"A=new B=new N=new"_s << u"A=old B=old C=old"_s << QString()
            << u"A=new B=new C=old N=new"_s << u"A=old B=old"_s << u"pack||A;B;C|Interface/AddOns|s1|repair"_s;
        QTest::newRow("unreadable, killed before placing")
            << unreadable << v1 << u"C=old"_s << u"A=old B=old"_s << u"A=new B=new N=new"_s << u"A=old B=old C=old"_s
            << QString() << v1;
        QTest::newRow("unreadable, a link in the aside folder")
            << unreadable << v1 << u"C=old"_s << u"A=old B@"_s << u"A=new B=new N=new"_s << u"A=old C=old"_s
            << QString() << u"pack||A;C|Interface/AddOns|s1|repair"_s;
        QTest::newRow("committed, a link in the staging folder")
            << R"({"kind":"install","target":"Interface/AddOns","old":["A","B","C"],"new":["A","B","N"],"record":{"id":"pack","version":"2","dirs":["A","B","N"],"target":"Interface/AddOns"},"committed":true,"swap":"s2","before":"s1"})"_ba
            << u"pack|2|A;B;N|Interface/AddOns|s2"_s << QString() << u"A=old B=old C=old"_s << u"A=new B=new N@"_s
            << u"A=new B=new"_s << QString() << u"pack||A;B|Interface/AddOns|s2|repair"_s;
        QTest::newRow("undone, a link in the aside folder")
            << R"({"kind":"install","target":"Interface/AddOns","old":["A","B","C"],"new":["A","B","N"],"record":{"id":"pack","version":"2","dirs":["A","B","N"],"target":"Interface/AddOns"},"committed":false,"swap":"s2","before":"s1"})"_ba
            << v1 << u"C=old"_s << u"A=old B@"_s << u"A=new B=new N=new"_s << u"A=old C=old"_s << QString()
            << u"pack||A;C|Interface/AddOns|s1|repair"_s;
    }

    void settlesAKilledSwap()
    {
        QFETCH(QByteArray, journal);
        QFETCH(QString, record);
        QFETCH(QString, target);
        QFETCH(QString, aside);
        QFETCH(QString, stage);
        QFETCH(QString, targetAfter);
        QFETCH(QString, asideAfter);
        QFETCH(QString, recordAfter);
        QTemporaryDir root;
        const QString game = root.filePath(u"game"_s);
        const QString addons = game + u"/Interface/AddOns"_s;
        const QString stages = game + u"/KestalAddons"_s;
        const QString outside = root.filePath(u"outside"_s);
        QVERIFY(lay(outside, u"B=foreign N=foreign"_s, outside));
        QVERIFY(lay(addons, target, outside));
        QVERIFY(lay(addons + u"/.kestal-old-Hand01"_s, aside, outside));
        QVERIFY(lay(stages + u"/stage-Hand01"_s, stage, outside));
        QVERIFY(testenv::writeFile(stages + u"/stage-Hand01.swap"_s, journal));
        QVERIFY(testenv::writeFile(stages + u"/installed.txt"_s, record.toUtf8() + '\n'));

        // The next start.
        AddonCenter center;
        center.gameDir = game;
        QSignalSpy settled(&center, &AddonCenter::leftoversSettled);
        QVERIFY(settled.wait(30000));

        // What is kept aside stays there, in a folder the game never loads.
        QCOMPARE(look(addons + u"/.kestal-old-Hand01"_s), asideAfter);
        QDir(addons + u"/.kestal-old-Hand01"_s).removeRecursively();
        QCOMPARE(look(addons), targetAfter);
        QCOMPARE(testenv::readFile(stages + u"/installed.txt"_s), recordAfter.toUtf8() + '\n');
        QCOMPARE(QDir(stages).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { u"installed.txt"_s });
        QCOMPARE(look(outside), u"B=foreign N=foreign"_s);
    }

    // The update that the page offers for an add-on needing repair puts it
    // back whole, and its record says so; the old copy kept aside goes then.
    void updateRepairs()
    {
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        QTemporaryDir root;
        const QString game = root.filePath(u"game"_s);
        const QString addons = game + u"/Interface/AddOns"_s;
        const QString stages = game + u"/KestalAddons"_s;
        QVERIFY(lay(addons, u"A=new C=old"_s, QString()));
        QVERIFY(lay(addons + u"/.kestal-old-Hand01"_s, u"A=old B=old"_s, QString()));
        QVERIFY(lay(stages + u"/stage-Hand01"_s, u"B=new N=new"_s, QString()));
        QVERIFY(testenv::writeFile(stages + u"/stage-Hand01.swap"_s, "{"));
        QVERIFY(testenv::writeFile(stages + u"/installed.txt"_s, "pack|1|A;B;C|Interface/AddOns|s1\n"));
        QVERIFY(lay(root.filePath(u"v2"_s), u"A=new B=new N=new"_s, QString()));
        const QString archive = root.filePath(u"v2.zip"_s);
        QCOMPARE(QProcess::execute(u"bsdtar"_s,
                     { u"-a"_s, u"-c"_s, u"-f"_s, archive, u"-C"_s, root.filePath(u"v2"_s), u"A"_s, u"B"_s, u"N"_s }),
            0);

        AddonCenter center;
        center.gameDir = game;
        QSignalSpy settled(&center, &AddonCenter::leftoversSettled);
        QVERIFY(settled.wait(30000));
        QVERIFY(center.findInstalled(u"pack"_s).repair);
        QSignalSpy done(&center, &AddonCenter::installFinished);
        center.installLocalFile(archive, u"pack"_s);
        QVERIFY(done.wait(30000));
        QVERIFY2(done.first().at(1).toBool(), qPrintable(done.first().at(2).toString()));
        QVERIFY2(
            !QFileInfo::exists(addons + u"/.kestal-old-Hand01"_s), qPrintable(look(addons + u"/.kestal-old-Hand01"_s)));
        QCOMPARE(look(addons), u"A=new B=new N=new"_s);
        const AddonInstalled record = center.findInstalled(u"pack"_s);
        QVERIFY(!record.repair);
        QCOMPARE(record.version, u"localtest"_s);
        QCOMPARE(record.dirs, (QStringList { u"A"_s, u"B"_s, u"N"_s }));
    }
};

QTEST_GUILESS_MAIN(TestAddonSwap)
#include "tst_AddonSwap.moc"
