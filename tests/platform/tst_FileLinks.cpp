// Removing a folder without following links: a folder a player linked in
// from elsewhere loses the link, never the files it leads to.
#include "platform/FileLinks.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

using namespace kestal::platform;
using namespace Qt::StringLiterals;

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

bool write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// Every file below `dir`, relative to it, sorted.
QStringList filesBelow(const QString& dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

class TestFileLinks : public QObject {
    Q_OBJECT

private slots:
    // `shape` names what stands at "WTF": a real folder, a link to the shared
    // folder, a real folder holding links (to a folder and to a file) into
    // the shared folder, a link that leads nowhere, or nothing.
    void removesWithoutFollowing_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("existed");
        QTest::addColumn<bool>("wasLink");
        QTest::newRow("real folder") << u"folder"_s << true << false;
        QTest::newRow("link to a folder") << u"link"_s << true << true;
        QTest::newRow("folder holding links") << u"links inside"_s << true << false;
        QTest::newRow("dangling link") << u"dangling"_s << true << true;
        QTest::newRow("missing") << u"missing"_s << false << false;
    }

    void removesWithoutFollowing()
    {
        QFETCH(QString, shape);
        QFETCH(bool, existed);
        QFETCH(bool, wasLink);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString shared = root.filePath(u"共享 WTF"_s);
        QVERIFY(write(shared + u"/Account/宏.txt"_s, "macro") && write(shared + u"/Config.wtf"_s, "cfg"));
        const QStringList sharedFiles = filesBelow(shared);
        const QString target = root.filePath(u"游戏 客户端/WTF"_s);
        QVERIFY(QDir().mkpath(root.filePath(u"游戏 客户端"_s)));
        if (shape == u"folder"_s) {
            QVERIFY(write(target + u"/Account/a/b.txt"_s, "b") && write(target + u"/.hidden"_s, "h"));
        } else if (shape == u"link"_s) {
            QVERIFY(QFile::link(shared, target));
        } else if (shape == u"links inside"_s) {
            QVERIFY(write(target + u"/own.txt"_s, "own"));
            QVERIFY(QFile::link(shared, target + u"/Account"_s));
            QVERIFY(QFile::link(shared + u"/Config.wtf"_s, target + u"/Config.wtf"_s));
        } else if (shape == u"dangling"_s) {
            QVERIFY(QFile::link(root.filePath(u"gone"_s), target));
        }

        const TreeRemoval done = removeWithoutFollowing(utf8(target));
        QCOMPARE(done.existed, existed);
        QCOMPARE(done.wasLink, wasLink);
        QVERIFY2(done.ok, done.reason.c_str());
        QVERIFY(done.failedPath.empty());
        QVERIFY(!QFileInfo(target).exists() && !QFileInfo(target).isSymLink());
        QCOMPARE(filesBelow(shared), sharedFiles);
        QVERIFY(QFileInfo(root.filePath(u"游戏 客户端"_s)).isDir());
    }

    // What cannot go stays with the system's reason; everything else goes,
    // and the folders holding what stayed are kept.
    void reportsWhatStayedAndWhy()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = root.filePath(u"Cache"_s);
        const QString held = target + u"/WDB/zhCN/itemcache.wdb"_s;
        QVERIFY(
            write(held, "held") && write(target + u"/WDB/zhCN/other.wdb"_s, "o") && write(target + u"/top.txt"_s, "t"));
        const testenv::HeldFile hold(held);
        const int error = hold.error();
        if (!error)
            QSKIP("this file system cannot hold a file against its owner");

        const TreeRemoval done = removeWithoutFollowing(utf8(target));
        QVERIFY(done.existed && !done.wasLink && !done.ok);
        QCOMPARE(QString::fromStdString(done.failedPath), held);
        QCOMPARE(done.reason, std::generic_category().message(error));
        QCOMPARE(filesBelow(target), QStringList { u"WDB/zhCN/itemcache.wdb"_s });
    }
};

QTEST_GUILESS_MAIN(TestFileLinks)
#include "tst_FileLinks.moc"
