// The cheat scanner of the Windows build, against a folder that Windows
// reports as a reparse point inside the client folder: a listed file behind
// it is never deleted, the same file inside the folder is.
//
// A junction is made with FSCTL_SET_REPARSE_POINT, as "mklink /J" does. Wine
// 8.0 refuses that call (ERROR_NOT_SUPPORTED; its "mklink /J" makes nothing),
// and shows a host symbolic link to a Windows program as a folder with the
// reparse-point attribute and no reparse tag, which Qt then reports as
// neither a junction nor a link. Under Wine the test takes such a link, made
// by its wrapper in KESTAL_HOST_LINK_DIR ("outside" and "game/linked" ->
// "../outside").
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gamelink/CheatScanner.h"
#include "platform/FileLinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>
#include <winioctl.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Answers every request with the manifest listing one cheat file.
class ManifestStandIn : public QTcpServer {
public:
    QByteArray body;

    ManifestStandIn()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    m_pending.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QHash<QTcpSocket*, QByteArray> m_pending;
};

struct MountPointBuffer {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR paths[1024];
};

// A junction at `link` (a new, empty folder) to `target`; false where the
// system refuses.
bool makeJunction(const QString& link, const QString& target)
{
    if (!QDir().mkpath(link))
        return false;
    const std::wstring substitute = L"\\??\\" + QDir::toNativeSeparators(target).toStdWString();
    const std::wstring print = QDir::toNativeSeparators(target).toStdWString();
    MountPointBuffer b {};
    b.tag = IO_REPARSE_TAG_MOUNT_POINT;
    b.substituteLength = WORD(substitute.size() * sizeof(WCHAR));
    b.printOffset = WORD(b.substituteLength + sizeof(WCHAR));
    b.printLength = WORD(print.size() * sizeof(WCHAR));
    std::memcpy(b.paths, substitute.c_str(), b.substituteLength);
    std::memcpy(reinterpret_cast<char*>(b.paths) + b.printOffset, print.c_str(), b.printLength);
    b.dataLength = WORD(8 + b.printOffset + b.printLength + sizeof(WCHAR));
    const HANDLE h = ::CreateFileW(QDir::toNativeSeparators(link).toStdWString().c_str(), GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, b.dataLength + 8, nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
    if (!ok)
        QDir().rmdir(link);
    return ok;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

class TestWineCheatScanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void linkedFolderIsNeverEntered();

private:
    QTemporaryDir m_app;
    QTemporaryDir m_own;
    ManifestStandIn m_files;
    QString m_root;
    QString m_how;
};

void TestWineCheatScanner::initTestCase()
{
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
    QVERIFY(m_files.listen(QHostAddress::LocalHost, 0));
    Deployment d = Deployment::builtIn();
    d.fileServerUrl = u"http://127.0.0.1:%1"_s.arg(m_files.serverPort());
    QVERIFY(Deployment::overrideForTest(d));
    m_files.body
        = QJsonDocument(QJsonObject { { u"version"_s, 1 },
                            { u"cheat_files"_s, QJsonArray { QJsonObject { { u"name"_s, u"SpeedHack.dll"_s } } } } })
              .toJson();

    m_root = m_own.path();
    if (makeJunction(m_root + u"/game/linked"_s, m_root + u"/outside"_s)) {
        m_how = u"junction"_s;
    } else {
        m_root = qEnvironmentVariable("KESTAL_HOST_LINK_DIR");
        QVERIFY2(!m_root.isEmpty() && QFileInfo(m_root + u"/game/linked"_s).isDir(),
            "the system refuses junctions and no host link was prepared");
        m_how = u"host link"_s;
    }
    qInfo("linked folder: %s", qPrintable(m_how));
}

void TestWineCheatScanner::linkedFolderIsNeverEntered()
{
    const QString game = m_root + u"/game"_s;
    QVERIFY(writeFile(m_root + u"/outside/speedhack.dll"_s, "outside"));
    QVERIFY(writeFile(m_root + u"/outside/deep/SPEEDHACK.DLL"_s, "outside"));
    QVERIFY(writeFile(game + u"/speedhack.dll"_s, "inside"));
    QVERIFY(writeFile(game + u"/Data/SpeedHack.dll"_s, "inside"));

    // What Windows reports for the linked folder, through the platform layer.
    const QString linked = QDir::toNativeSeparators(game + u"/linked"_s);
    QVERIFY(kestal::platform::isLinkOrReparsePoint(linked.toStdString()));
    QVERIFY(!kestal::platform::isLinkOrReparsePoint(QDir::toNativeSeparators(m_root + u"/outside"_s).toStdString()));
    QVERIFY(!kestal::platform::isLinkOrReparsePoint(QDir::toNativeSeparators(game + u"/Data"_s).toStdString()));
    const QFileInfo info(game + u"/linked"_s);
    qInfo("Qt sees the linked folder as: junction %d, link %d", int(info.isJunction()), int(info.isSymLink()));
    // The files behind it are reachable through it: a walk that entered it would find them.
    QVERIFY(QFile::exists(game + u"/linked/deep/SPEEDHACK.DLL"_s));

    CheatScanner scanner;
    auto* manager = scanner.findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    QSignalSpy fetched(manager, &QNetworkAccessManager::finished);
    scanner.start(game);
    QVERIFY(fetched.wait(20000));
    QVERIFY(scanner.isManifestLoaded());
    QVERIFY(QMetaObject::invokeMethod(&scanner, "scanOnce", Qt::DirectConnection));

    QVERIFY(!QFile::exists(game + u"/speedhack.dll"_s));
    QVERIFY(!QFile::exists(game + u"/Data/SpeedHack.dll"_s));
    QVERIFY(QFile::exists(m_root + u"/outside/speedhack.dll"_s));
    QVERIFY(QFile::exists(m_root + u"/outside/deep/SPEEDHACK.DLL"_s));
    QVERIFY(!scanner.isHalted());
    scanner.stop();
}

QTEST_GUILESS_MAIN(TestWineCheatScanner)
#include "tst_wine_CheatScanner.moc"
