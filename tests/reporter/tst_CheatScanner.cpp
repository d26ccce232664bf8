// The cheat-file scanner: which listed files go, that nothing outside the
// client folder is touched (links and junctions are not followed), the halt
// on an undeletable file, the manifest's lifecycle, and streamed digests.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gamelink/CheatScanner.h"
#include "platform/FileLinks.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A plain-HTTP file server that answers every request with one status and
// body, and remembers the last request's path and key header.
class ManifestStandIn : public QTcpServer {
public:
    int status = 200;
    QByteArray body;
    QByteArray lastPath;
    QByteArray lastKey;
    int requests = 0;

    ManifestStandIn()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void serveCheats(const QJsonArray& cheats)
    {
        status = 200;
        body = QJsonDocument(QJsonObject { { u"version"_s, 1 }, { u"cheat_files"_s, cheats } }).toJson();
    }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        lastPath = lines.value(0).split(' ').value(1);
        lastKey.clear();
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("x-wow-key:"))
                lastKey = line.mid(10).trimmed();
        }
        pending.remove(socket);
        ++requests;
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> pending;
};

QJsonObject entry(const QString& name, qint64 size = 0, const QString& md5 = {})
{
    QJsonObject o { { u"name"_s, name }, { u"size"_s, size } };
    if (!md5.isEmpty())
        o.insert(u"md5"_s, md5);
    return o;
}

QString md5Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// A file device that records the largest single read asked of it and the
// bytes it gave; the figures outlive the device, which the scanner owns.
class ReadRecorder : public QFile {
public:
    struct Figures {
        qint64 largestRead = 0;
        qint64 totalRead = 0;
    };
    ReadRecorder(const QString& path, Figures* figures)
        : QFile(path)
        , figures(figures)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        figures->largestRead = qMax(figures->largestRead, maxSize);
        const qint64 n = QFile::readData(data, maxSize);
        figures->totalRead += qMax<qint64>(n, 0);
        return n;
    }

private:
    Figures* figures;
};

void scan(CheatScanner& scanner)
{
    QVERIFY(QMetaObject::invokeMethod(&scanner, "scanOnce", Qt::DirectConnection));
}

// Runs one manifest request to its end.
bool refresh(CheatScanner& scanner)
{
    auto* manager = scanner.findChild<QNetworkAccessManager*>();
    if (!manager)
        return false;
    QSignalSpy finished(manager, &QNetworkAccessManager::finished);
    QMetaObject::invokeMethod(&scanner, "refreshManifest", Qt::DirectConnection);
    return finished.wait(10000);
}

// Starts scanning `folder`; the first start fetches the manifest.
bool startWithManifest(CheatScanner& scanner, const QString& folder)
{
    auto* manager = scanner.findChild<QNetworkAccessManager*>();
    if (!manager)
        return false;
    QSignalSpy finished(manager, &QNetworkAccessManager::finished);
    scanner.start(folder);
    return finished.wait(10000);
}

} // namespace

class tst_CheatScanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void dirIteratorDoesNotFollowLinkedFolder();
    void deletesListedFilesOnlyInsideTheFolder();
    void matchRules_data();
    void matchRules();
    void largeFileIsNeverHashed();
    void hashesInAStream();
    void manifestLifecycle();
    void undeletableClosesGameOnce_data();
    void undeletableClosesGameOnce();
    void successfulDeleteClearsTheCount();

private:
    testenv::TempFolder m_app;
    ManifestStandIn m_files;
};

void tst_CheatScanner::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path())); // no kestal.secfg: the built-in file key
    QVERIFY(m_files.listen(QHostAddress::LocalHost, 0));
    Deployment d = Deployment::builtIn();
    d.fileServerUrl = u"http://127.0.0.1:%1"_s.arg(m_files.serverPort());
    QVERIFY(Deployment::overrideForTest(d));
}

void tst_CheatScanner::cleanup()
{
    QVERIFY(CheatScanner::setFileHooksForTest({}));
    m_files.serveCheats({});
}

// What Qt 6.4's iterator does with a linked folder when links are filtered
// out. On Linux a symbolic link to a folder stands in for a Windows junction;
// Qt reports junctions as isJunction(), not isSymLink(), which is why the
// scanner walks by itself and skips both.
void tst_CheatScanner::dirIteratorDoesNotFollowLinkedFolder()
{
    testenv::TempFolder tmp;
    QVERIFY(tmp.write(u"outside/secret.dll"_s, "x"));
    QVERIFY(tmp.write(u"game/own.dll"_s, "x"));
    QVERIFY(QFile::link(tmp.file(u"outside"_s), tmp.file(u"game/linked"_s)));

    QStringList seen;
    QDirIterator it(tmp.file(u"game"_s), { u"*"_s }, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        seen << QDir(tmp.file(u"game"_s)).relativeFilePath(it.next());
    QCOMPARE(seen, QStringList { u"own.dll"_s });

    // The platform's own answer, which the scanner asks for every folder.
    QVERIFY(kestal::platform::isLinkOrReparsePoint(tmp.file(u"game/linked"_s).toStdString()));
    QVERIFY(!kestal::platform::isLinkOrReparsePoint(tmp.file(u"outside"_s).toStdString()));
    QVERIFY(!kestal::platform::isLinkOrReparsePoint(tmp.file(u"missing"_s).toStdString()));
}

void tst_CheatScanner::deletesListedFilesOnlyInsideTheFolder()
{
    testenv::TempFolder tmp;
    QVERIFY(tmp.write(u"outside/speedhack.dll"_s, "x"));
    QVERIFY(tmp.write(u"outside/deep/speedhack.dll"_s, "x"));
    QVERIFY(tmp.write(u"game/speedhack.dll"_s, "x"));
    QVERIFY(tmp.write(u"game/Data/SPEEDHACK.DLL"_s, "x"));
    QVERIFY(QDir().mkpath(tmp.file(u"game/Interface"_s)));
    QVERIFY(QFile::link(tmp.file(u"outside"_s), tmp.file(u"game/linked"_s)));
    QVERIFY(QFile::link(tmp.file(u"outside/deep/speedhack.dll"_s), tmp.file(u"game/Interface/speedhack.dll"_s)));
    // The client folder itself reached through a link still counts as inside.
    QVERIFY(QFile::link(tmp.file(u"game"_s), tmp.file(u"gamelink"_s)));

    m_files.serveCheats({ entry(u"SpeedHack.dll"_s) });
    CheatScanner scanner;
    QVERIFY(startWithManifest(scanner, tmp.file(u"gamelink"_s)));
    QVERIFY(scanner.isManifestLoaded());
    scan(scanner);

    QVERIFY(!QFile::exists(tmp.file(u"game/speedhack.dll"_s)));
    QVERIFY(!QFile::exists(tmp.file(u"game/Data/SPEEDHACK.DLL"_s)));
    QVERIFY(QFile::exists(tmp.file(u"outside/speedhack.dll"_s)));
    QVERIFY(QFile::exists(tmp.file(u"outside/deep/speedhack.dll"_s)));
    QVERIFY(QFileInfo(tmp.file(u"game/Interface/speedhack.dll"_s)).isSymLink());
    QCOMPARE(m_files.lastPath, "/api/files/manifest.json");
    QCOMPARE(m_files.lastKey, QByteArray(KESTAL_TEST_SEC_FILE_KEY));
}

void tst_CheatScanner::matchRules_data()
{
    QTest::addColumn<QJsonObject>("listed");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("deleted");

    const QString abc = md5Of("abc");
    QTest::newRow("name only, any size, nested, any case") << entry(u"CHEAT.dll"_s) << u"a/b/cheat.DLL"_s << true;
    QTest::newRow("negative size means any") << entry(u"cheat.dll"_s, -5) << u"cheat.dll"_s << true;
    QTest::newRow("other name") << entry(u"cheat.dll"_s) << u"cheat.dll.bak"_s << false;
    QTest::newRow("size differs") << entry(u"cheat.dll"_s, 4) << u"cheat.dll"_s << false;
    QTest::newRow("size matches") << entry(u"cheat.dll"_s, 3) << u"cheat.dll"_s << true;
    QTest::newRow("size and digest match") << entry(u"cheat.dll"_s, 3, abc) << u"cheat.dll"_s << true;
    QTest::newRow("right size, other digest") << entry(u"cheat.dll"_s, 3, md5Of("abd")) << u"cheat.dll"_s << false;
    QTest::newRow("digest only, upper-case") << entry(u"cheat.dll"_s, 0, abc.toUpper()) << u"cheat.dll"_s << true;
    QTest::newRow("hidden file") << entry(u".cheat"_s) << u".cheat"_s << true;
}

void tst_CheatScanner::matchRules()
{
    QFETCH(QJsonObject, listed);
    QFETCH(QString, file);
    QFETCH(bool, deleted);

    testenv::TempFolder game;
    QVERIFY(game.write(file, "abc"));
    m_files.serveCheats({ listed });
    CheatScanner scanner;
    QVERIFY(startWithManifest(scanner, game.path()));
    scan(scanner);
    QCOMPARE(!QFile::exists(game.file(file)), deleted);
}

void tst_CheatScanner::largeFileIsNeverHashed()
{
    testenv::TempFolder game;
    QFile big(game.file(u"big.dll"_s));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(70 * 1000 * 1000)); // sparse: zeros
    big.close();
    QCryptographicHash zeros(QCryptographicHash::Md5);
    QVERIFY(big.open(QIODevice::ReadOnly));
    QVERIFY(zeros.addData(&big));
    big.close();

    int opens = 0;
    QVERIFY(CheatScanner::setFileHooksForTest({ [&opens](const QString&) -> std::unique_ptr<QIODevice> {
                                                   ++opens;
                                                   return nullptr;
                                               },
        {} }));
    m_files.serveCheats({ entry(u"big.dll"_s, 0, QString::fromLatin1(zeros.result().toHex())) });
    CheatScanner scanner;
    QVERIFY(startWithManifest(scanner, game.path()));
    scan(scanner);
    QVERIFY(QFile::exists(big.fileName()));
    QCOMPARE(opens, 0);
}

void tst_CheatScanner::hashesInAStream()
{
    testenv::TempFolder game;
    QByteArray content(5 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 4096);
    QVERIFY(game.write(u"Data/big.mpq"_s, content));

    ReadRecorder::Figures figures;
    QVERIFY(CheatScanner::setFileHooksForTest({ [&figures](const QString& path) -> std::unique_ptr<QIODevice> {
                                                   auto file = std::make_unique<ReadRecorder>(path, &figures);
                                                   if (!file->open(QIODevice::ReadOnly))
                                                       return nullptr;
                                                   return file;
                                               },
        {} }));

    m_files.serveCheats({ entry(u"big.mpq"_s, content.size(), md5Of(content)) });
    CheatScanner scanner;
    QVERIFY(startWithManifest(scanner, game.path()));
    scan(scanner);
    QVERIFY(!QFile::exists(game.file(u"Data/big.mpq"_s))); // same digest as a whole-file hash
    QCOMPARE(figures.totalRead, content.size());
    QVERIFY2(figures.largestRead > 0 && figures.largestRead <= 1024 * 1024,
        qPrintable(u"largest single read: %1"_s.arg(figures.largestRead)));
}

void tst_CheatScanner::manifestLifecycle()
{
    testenv::TempFolder game;
    CheatScanner scanner;

    // No list at the first launch: nothing is scanned.
    m_files.status = 503;
    m_files.body = "{}";
    QVERIFY(game.write(u"a.dll"_s, "x"));
    QVERIFY(startWithManifest(scanner, game.path()));
    QVERIFY(!scanner.isManifestLoaded());
    scan(scanner);
    QVERIFY(QFile::exists(game.file(u"a.dll"_s)));

    // The list arrives with a later refresh; the next tick uses it.
    m_files.serveCheats({ entry(u"a.dll"_s) });
    QVERIFY(refresh(scanner));
    QVERIFY(scanner.isManifestLoaded());
    scan(scanner);
    QVERIFY(!QFile::exists(game.file(u"a.dll"_s)));

    // A failed refresh keeps the list in force.
    m_files.status = 500;
    QVERIFY(refresh(scanner));
    QVERIFY(game.write(u"a.dll"_s, "x"));
    scan(scanner);
    QVERIFY(!QFile::exists(game.file(u"a.dll"_s)));

    // A manifest without "cheat_files" empties it.
    m_files.status = 200;
    m_files.body = R"({"version":2})";
    QVERIFY(refresh(scanner));
    QVERIFY(game.write(u"a.dll"_s, "x"));
    scan(scanner);
    QVERIFY(QFile::exists(game.file(u"a.dll"_s)));

    // A later start does not ask again once a list was accepted.
    const int before = m_files.requests;
    scanner.stop();
    scanner.start(game.path());
    QTest::qWait(100);
    QCOMPARE(m_files.requests, before);
}

void tst_CheatScanner::undeletableClosesGameOnce_data()
{
    // a.dll in the folder itself is met first, sub/b.dll after it.
    QTest::addColumn<bool>("aUnreadable"); // else a.dll cannot be deleted
    QTest::addColumn<bool>("bUndeletable");

    QTest::newRow("undeletable twice; later file not examined") << false << false;
    QTest::newRow("both undeletable") << false << true;
    QTest::newRow("unreadable twice, then an undeletable one") << true << true;
}

void tst_CheatScanner::undeletableClosesGameOnce()
{
    QFETCH(bool, aUnreadable);
    QFETCH(bool, bUndeletable);

    testenv::TempFolder game;
    const QString a = game.file(u"a.dll"_s);
    const QString b = game.file(u"sub/b.dll"_s);
    QVERIFY(game.write(u"a.dll"_s, "abc"));
    QVERIFY(game.write(u"sub/b.dll"_s, "x"));

    QSet<QString> undeletable;
    if (!aUnreadable)
        undeletable << a;
    if (bUndeletable)
        undeletable << b;
    QVERIFY(CheatScanner::setFileHooksForTest({
        [a, aUnreadable](const QString& path) -> std::unique_ptr<QIODevice> {
            if (aUnreadable && path == a)
                return nullptr;
            auto file = std::make_unique<QFile>(path);
            return file->open(QIODevice::ReadOnly) ? std::move(file) : nullptr;
        },
        [undeletable](const QString& path) { return !undeletable.contains(path) && QFile::remove(path); },
    }));
    m_files.serveCheats({ aUnreadable ? entry(u"a.dll"_s, 0, md5Of("abc")) : entry(u"a.dll"_s), entry(u"b.dll"_s) });
    CheatScanner scanner;
    QSignalSpy spy(&scanner, &CheatScanner::cheatUndeletable);
    QVERIFY(startWithManifest(scanner, game.path()));

    scan(scanner);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!scanner.isHalted());
    if (!bUndeletable) {
        QVERIFY(!QFile::exists(b));
        QVERIFY(game.write(u"sub/b.dll"_s, "x"));
    }

    scan(scanner);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), a);
    QVERIFY(scanner.isHalted());
    QVERIFY(QFile::exists(b)); // the walk ended at a.dll
    QCOMPARE(CheatScanner::undeletableText(a),
        u"检测到无法移除的外挂文件：\n"_s + a + u"\n\n正在关闭游戏。严禁使用外挂，请删除该文件后重新启动游戏。"_s);

    scan(scanner); // halted: no further scans
    QCOMPARE(spy.count(), 1);
    QVERIFY(QFile::exists(b));

    // All games closed, then a new launch: fresh counts, scanning again.
    scanner.stop();
    QVERIFY(!scanner.isHalted());
    scanner.start(game.path());
    scan(scanner);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(QFile::exists(b), bUndeletable);
}

void tst_CheatScanner::successfulDeleteClearsTheCount()
{
    testenv::TempFolder game;
    const QString a = game.file(u"a.dll"_s);
    QVERIFY(game.write(u"a.dll"_s, "x"));
    bool failRemove = true;
    QVERIFY(CheatScanner::setFileHooksForTest(
        { {}, [&failRemove](const QString& path) { return !failRemove && QFile::remove(path); } }));
    m_files.serveCheats({ entry(u"a.dll"_s) });
    CheatScanner scanner;
    QSignalSpy spy(&scanner, &CheatScanner::cheatUndeletable);
    QVERIFY(startWithManifest(scanner, game.path()));

    scan(scanner); // fails: one
    failRemove = false;
    scan(scanner); // deleted: cleared
    QVERIFY(!QFile::exists(a));
    QVERIFY(game.write(u"a.dll"_s, "x"));
    failRemove = true;
    scan(scanner); // fails: one again, not two
    QCOMPARE(spy.count(), 0);
    scan(scanner);
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(tst_CheatScanner)
#include "tst_CheatScanner.moc"
