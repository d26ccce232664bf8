// Finding, preparing and starting a LAN game: install discovery over a
// stand-in Steam layout, registry test values and drive folders; the argument
// templates; the launch through the stand-in game and Steam client, which
// record their arguments and working folder; the name configuration files;
// the running-game check; the server probe against the stand-in game server.
#include "FakeGameServerProcess.h"
#include "base/AppConfig.h"
#include "lan/GameLauncher.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString kGameId = u"cs16"_s;

QString fakeGame()
{
    return QStringLiteral(KESTAL_FAKEGAME);
}

// Files of a layout, as paths below the test folder: a path ending "/" is a
// folder, "x.exe" an executable copy of the stand-in, anything else a small
// file; "path=content" gives a file its content. "$ROOT" stands for the test
// folder.
void build(const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        const QString rel = eq < 0 ? entry : entry.left(eq);
        const QString path = root + u'/' + rel;
        if (rel.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
        } else if (eq >= 0) {
            QVERIFY(testenv::writeFile(path, entry.mid(eq + 1).replace(u"$ROOT"_s, root).toUtf8()));
        } else if (rel.endsWith(u".exe"_s, Qt::CaseInsensitive)) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(testenv::copyProgram(fakeGame(), path));
        } else {
            QVERIFY(testenv::writeFile(path, "x"));
        }
    }
}

// Registry test values and drive folders of the platform layer's Linux backend.
void setSystem(
    const QString& root, const QJsonObject& values, const QStringList& drives = {}, bool tasklistFails = false)
{
    QJsonObject drivesObject;
    for (const QString& d : drives)
        drivesObject.insert(d, QString(root + u"/drive_"_s + d.left(1)));
    QJsonObject all { { u"values"_s, values }, { u"drives"_s, drivesObject } };
    if (tasklistFails)
        all.insert(u"tasklist"_s, u"fail"_s);
    QString text = QString::fromUtf8(QJsonDocument(all).toJson());
    text.replace(u"$ROOT"_s, root);
    const QString file = root + u"/registry.json"_s;
    QVERIFY(testenv::writeFile(file, text.toUtf8()));
    qputenv("KESTAL_TEST_REGISTRY", file.toUtf8());
}

QJsonObject parseObject(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QString savedPath()
{
    return testenv::userSettings().value(u"gameExe/"_s + kGameId).toString();
}

GameAdapter adapter(
    const QString& exeName = {}, const QString& modDir = u"cstrike"_s, const QStringList& candidates = {})
{
    GameAdapter a;
    a.gameId = kGameId;
    a.title = u"反恐精英 1.6"_s;
    a.launch.exeName = exeName;
    a.launch.modDir = modDir;
    a.launch.exeCandidates = candidates;
    return a;
}

// Answers the modal dialogs of one call: message boxes are recorded by title
// and closed with their first button; each file dialog takes the next pick,
// or is cancelled when none is left.
class DialogDriver : public QObject {
public:
    explicit DialogDriver(QStringList picks = {})
        : m_picks(std::move(picks))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }
    QStringList boxes;
    int fileDialogs = 0;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_lastAnswered)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_lastAnswered = modal;
            boxes << box->windowTitle();
            // The way out: Cancel where the box has one, else its only button.
            QAbstractButton* cancel = box->button(QMessageBox::Cancel);
            (cancel ? cancel : box->buttons().constFirst())->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (m_picks.isEmpty()) {
                m_lastAnswered = modal;
                ++fileDialogs;
                dialog->reject();
                return;
            }
            // Typed as a player would: selectFile() of a path in another folder
            // than the dialog's waits for that folder to load.
            auto* edit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
            QVERIFY(edit);
            edit->setText(m_picks.constFirst());
            QMetaObject::invokeMethod(dialog, "accept");
            if (!dialog->isVisible()) {
                m_lastAnswered = modal;
                ++fileDialogs;
                m_picks.removeFirst();
            }
        }
    }
    QStringList m_picks;
    QTimer m_timer;
    QPointer<QWidget> m_lastAnswered;
};

// The lines the stand-in recorded, one JSON object per start.
QList<QJsonObject> records(const QString& exePath, int atLeast)
{
    QList<QJsonObject> out;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 20000) {
        out.clear();
        const QByteArray text = testenv::readFile(exePath + u".record"_s);
        for (const QByteArray& line : text.split('\n')) {
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        }
        if (out.size() >= atLeast)
            break;
        QTest::qWait(20);
    }
    return out;
}

QStringList recordedArgs(const QJsonObject& record)
{
    QStringList args;
    for (const QJsonValue& v : record.value(u"args"_s).toArray())
        args << v.toString();
    return args;
}

bool waitGone(const QString& exePath)
{
    QElapsedTimer since;
    since.start();
    while (GameLauncher::isGameProcessAlive(exePath)) {
        if (since.elapsed() > 20000)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestGameLauncher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(QFileInfo(fakeGame()).isExecutable());
    }
    void init()
    {
        testenv::userSettings().remove(u"gameExe"_s);
        qunsetenv("KESTAL_TEST_REGISTRY");
        QVERIFY(GameLauncher::setLocalCodePageForTest({}));
    }

    // -----------------------------------------------------------------
    // Install discovery

    void discovery_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("registry"); // JSON of the "values" object
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("wantExe"); // below the test folder; empty: not found
        QTest::addColumn<QString>("wantSteam");
        QTest::addColumn<int>("wantAppId");
        QTest::addColumn<QString>("wantSaved");

        const QString steamKey = uR"("HKEY_CURRENT_USER\\Software\\Valve\\Steam": {"SteamPath": "$ROOT/Steam"})"_s;
        const QString lib
            = u"Steam/config/libraryfolders.vdf=\"libraryfolders\" { \"1\" { \"path\"\t\t\"$ROOT/Lib\" } }"_s;
        const QStringList hl = { u"Games/HL/hl.exe"_s, u"Games/HL/cstrike/"_s };
        const QStringList other = { u"Other/hl.exe"_s, u"Other/cstrike/"_s };

        QTest::newRow("saved valid path wins, not rewritten")
            << (hl + other) << u"{}"_s << u"$ROOT/Games/HL/hl.exe"_s << QStringList { u"$ROOT/Other/hl.exe"_s }
            << QString() << u"Games/HL/hl.exe"_s << QString() << 0 << u"$ROOT/Games/HL/hl.exe"_s;
        QTest::newRow("invalid saved path falls through to a candidate")
            << other << u"{}"_s << u"$ROOT/Gone/hl.exe"_s << QStringList { u"$ROOT/Other/hl.exe"_s } << QString()
            << u"Other/hl.exe"_s << QString() << 0 << u"$ROOT/Other/hl.exe"_s;
        QTest::newRow("candidates: wrong name and missing mod folder skipped")
            << (QStringList { u"A/game.exe"_s, u"A/cstrike/"_s, u"B/hl.exe"_s } + other) << u"{}"_s << QString()
            << QStringList { u"$ROOT/A/game.exe"_s, u"$ROOT/B/hl.exe"_s, u"$ROOT/Other/hl.exe"_s } << QString()
            << u"Other/hl.exe"_s << QString() << 0 << u"$ROOT/Other/hl.exe"_s;
        QTest::newRow("adapter's own executable name")
            << QStringList { u"G/GAME.exe"_s, u"G/cstrike/"_s } << u"{}"_s << QString()
            << QStringList { u"$ROOT/G/GAME.exe"_s } << u"game.exe"_s << u"G/GAME.exe"_s << QString() << 0
            << u"$ROOT/G/GAME.exe"_s;
        // A doubled backslash, as Steam escapes it, becomes two slashes and is used so.
        QTest::newRow("steam library app 10, client in the Steam folder")
            << QStringList { u"Steam/steam.exe"_s,
                   u"Steam/config/libraryfolders.vdf=\"libraryfolders\" { \"1\" { \"path\" \"$ROOT\\\\Lib\" } }"_s,
                   u"Lib/steamapps/appmanifest_10.acf=\"AppState\" { \"installdir\" \"Half-Life\" }"_s,
                   u"Lib/steamapps/common/Half-Life/hl.exe"_s, u"Lib/steamapps/common/Half-Life/cstrike/"_s }
            << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList() << QString()
            << u"/Lib/steamapps/common/Half-Life/hl.exe"_s << u"Steam/steam.exe"_s << 10
            << u"$ROOT//Lib/steamapps/common/Half-Life/hl.exe"_s;
        QTest::newRow("steam library with apps 10 and 70: 10 first")
            << QStringList { u"Lib/steam.exe"_s, lib, u"Lib/steamapps/appmanifest_70.acf=\"installdir\" \"HL70\""_s,
                   u"Lib/steamapps/appmanifest_10.acf=\"installdir\" \"HL10\""_s, u"Lib/steamapps/common/HL70/hl.exe"_s,
                   u"Lib/steamapps/common/HL70/cstrike/"_s, u"Lib/steamapps/common/HL10/hl.exe"_s,
                   u"Lib/steamapps/common/HL10/cstrike/"_s }
            << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList() << QString()
            << u"Lib/steamapps/common/HL10/hl.exe"_s << u"Lib/steam.exe"_s << 10
            << u"$ROOT/Lib/steamapps/common/HL10/hl.exe"_s;
        QTest::newRow("steam library app 70 only, machine key")
            << QStringList { u"Steam/steam.exe"_s, u"Steam/steamapps/appmanifest_70.acf=\"installdir\" \"Half-Life\""_s,
                   u"Steam/steamapps/common/Half-Life/hl.exe"_s, u"Steam/steamapps/common/Half-Life/cstrike/"_s }
            << uR"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam": {"InstallPath": "$ROOT/Steam"}})"_s
            << QString() << QStringList() << QString() << u"Steam/steamapps/common/Half-Life/hl.exe"_s
            << u"Steam/steam.exe"_s << 70 << u"$ROOT/Steam/steamapps/common/Half-Life/hl.exe"_s;
        QTest::newRow("steam library without any client: a direct install")
            << QStringList { lib, u"Lib/steamapps/appmanifest_10.acf=\"installdir\" \"HL\""_s,
                   u"Lib/steamapps/common/HL/hl.exe"_s, u"Lib/steamapps/common/HL/cstrike/"_s }
            << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList() << QString()
            << u"Lib/steamapps/common/HL/hl.exe"_s << QString() << 0 << u"$ROOT/Lib/steamapps/common/HL/hl.exe"_s;
        QTest::newRow("valve key: no Steam detection even inside a library")
            << QStringList { u"Lib/steam.exe"_s, u"Lib/steamapps/common/HL/hl.exe"_s,
                   u"Lib/steamapps/common/HL/cstrike/"_s }
            << uR"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Valve\\CounterStrike": {"InstallPath": "$ROOT/Lib/steamapps/common/HL"}})"_s
            << QString() << QStringList() << QString() << u"Lib/steamapps/common/HL/hl.exe"_s << QString() << 0
            << u"$ROOT/Lib/steamapps/common/HL/hl.exe"_s;
        QTest::newRow("valve keys in order; odd types and relative paths ignored")
            << (hl + other) << uR"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Half-Life": {"InstallPath": 42},
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\CounterStrike": {"InstallPath": "Games/HL"},
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Valve\\Half-Life": {"InstallPath": ["$ROOT/Games/HL"]},
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Valve\\CounterStrike": {"installpath": "$ROOT\\Other"}})"_s
            << QString() << QStringList() << QString() << u"Other/hl.exe"_s << QString() << 0
            << u"$ROOT/Other/hl.exe"_s;
        QTest::newRow("scan: depth 1, case-insensitive name")
            << QStringList { u"drive_D/HALF-LIFE/hl.exe"_s, u"drive_D/HALF-LIFE/cstrike/"_s } << u"{}"_s << QString()
            << QStringList() << QString() << u"drive_D/HALF-LIFE/hl.exe"_s << QString() << 0
            << u"$ROOT/drive_D/HALF-LIFE/hl.exe"_s;
        QTest::newRow("scan: depth 3") << QStringList { u"drive_E/a/b/CS 1.6/hl.exe"_s,
            u"drive_E/a/b/CS 1.6/cstrike/"_s }
                                       << u"{}"_s << QString() << QStringList() << QString()
                                       << u"drive_E/a/b/CS 1.6/hl.exe"_s << QString() << 0
                                       << u"$ROOT/drive_E/a/b/CS 1.6/hl.exe"_s;
        QTest::newRow("scan: depth 4 is not reached")
            << QStringList { u"drive_C/a/b/c/CS/hl.exe"_s, u"drive_C/a/b/c/CS/cstrike/"_s } << u"{}"_s << QString()
            << QStringList() << QString() << QString() << QString() << 0 << QString();
        QTest::newRow("scan: system folders never entered")
            << QStringList { u"drive_C/$Recycle.Bin/CS/hl.exe"_s, u"drive_C/$Recycle.Bin/CS/cstrike/"_s,
                   u"drive_C/WINDOWS/CS/hl.exe"_s, u"drive_C/WINDOWS/CS/cstrike/"_s, u"drive_C/Perflogs/"_s }
            << u"{}"_s << QString() << QStringList() << QString() << QString() << QString() << 0 << QString();
        QTest::newRow("scan: a game folder without the mod folder is passed by")
            << QStringList { u"drive_C/CS/hl.exe"_s, u"drive_D/x/反恐精英/hl.exe"_s, u"drive_D/x/反恐精英/cstrike/"_s }
            << u"{}"_s << QString() << QStringList() << QString() << u"drive_D/x/反恐精英/hl.exe"_s << QString() << 0
            << u"$ROOT/drive_D/x/反恐精英/hl.exe"_s;
        QTest::newRow("scan inside a library gets Steam detection")
            << QStringList { u"drive_D/steam.exe"_s,
                   u"drive_D/steamapps/appmanifest_70.acf=\"installdir\" \"half-life\""_s,
                   u"drive_D/steamapps/common/Half-Life/hl.exe"_s, u"drive_D/steamapps/common/Half-Life/cstrike/"_s }
            << u"{}"_s << QString() << QStringList() << QString() << u"drive_D/steamapps/common/Half-Life/hl.exe"_s
            << u"drive_D/steam.exe"_s << 70 << u"$ROOT/drive_D/steamapps/common/Half-Life/hl.exe"_s;
        QTest::newRow("steam detection without a matching manifest: app 10")
            << QStringList { u"Lib/steam.exe"_s, u"Lib/steamapps/appmanifest_70.acf=\"installdir\" \"Other\""_s,
                   u"Lib/steamapps/appmanifest_99999999999.acf=\"installdir\" \"CS\""_s,
                   u"Lib/steamapps/common/CS/hl.exe"_s, u"Lib/steamapps/common/CS/cstrike/"_s }
            << u"{}"_s << QString() << QStringList { u"$ROOT/Lib/steamapps/common/CS/hl.exe"_s } << QString()
            << u"Lib/steamapps/common/CS/hl.exe"_s << u"Lib/steam.exe"_s << 10
            << u"$ROOT/Lib/steamapps/common/CS/hl.exe"_s;
        QTest::newRow("another game's adapter never takes Half-Life's places")
            << QStringList { u"Steam/steam.exe"_s, lib, u"Lib/steamapps/appmanifest_10.acf=\"installdir\" \"HL\""_s,
                   u"Lib/steamapps/common/HL/hl.exe"_s, u"Lib/steamapps/common/HL/cstrike/"_s, u"drive_C/CS/hl.exe"_s,
                   u"drive_C/CS/cstrike/"_s }
            << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList() << u"other.exe"_s << QString() << QString()
            << 0 << QString();
        QTest::newRow("hostile manifest: installdir climbing out is refused") << QStringList { u"Steam/steam.exe"_s,
            lib, u"Lib/steamapps/appmanifest_10.acf=\"installdir\" \"../../../Evil\""_s,
            u"Lib/steamapps/appmanifest_70.acf=\"installdir\" \"$ROOT/Evil\""_s, u"Evil/hl.exe"_s,
            u"Evil/cstrike/"_s } << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList()
                                                                              << QString() << QString() << QString()
                                                                              << 0 << QString();
        QTest::newRow("hostile libraryfolders: relative, empty, unterminated values")
            << QStringList { u"Steam/steam.exe"_s,
                   u"Steam/config/libraryfolders.vdf=\"path\" \"Lib\" \"path\" \"\" \"path\"\n\"$ROOT/Lib2\" \"path\" \"$ROOT/Lib3"_s,
                   u"Lib/steamapps/appmanifest_10.acf=\"installdir\" \"HL\""_s, u"Lib/steamapps/common/HL/hl.exe"_s,
                   u"Lib/steamapps/common/HL/cstrike/"_s, u"Lib2/steamapps/appmanifest_10.acf=\"installdir\"\t\"HL\""_s,
                   u"Lib2/steamapps/common/HL/hl.exe"_s, u"Lib2/steamapps/common/HL/cstrike/"_s }
            << (u"{"_s + steamKey + u"}"_s) << QString() << QStringList() << QString()
            << u"Lib2/steamapps/common/HL/hl.exe"_s << u"Steam/steam.exe"_s << 10
            << u"$ROOT/Lib2/steamapps/common/HL/hl.exe"_s;
    }

    void discovery()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, registry);
        QFETCH(QString, saved);
        QFETCH(QStringList, candidates);
        QFETCH(QString, exeName);
        QFETCH(QString, wantExe);
        QFETCH(QString, wantSteam);
        QFETCH(int, wantAppId);
        QFETCH(QString, wantSaved);

        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root, layout);
        for (const char* d : { "C", "D", "E" })
            QDir().mkpath(root + u"/drive_"_s + QLatin1String(d));
        setSystem(root, parseObject(registry), { u"C:"_s, u"D:"_s, u"E:"_s });
        auto expand = [&](QString s) { return s.replace(u"$ROOT"_s, root); };
        if (!saved.isEmpty())
            AppConfig::saveGameExePath(kGameId, expand(saved));
        for (QString& c : candidates)
            c = expand(c);

        GameAdapter a = adapter(exeName, u"cstrike"_s, candidates);
        DialogDriver driver; // a search that finds nothing asks the player, who cancels
        const GameInstall found = GameLauncher::resolveInstall(a, nullptr);

        QCOMPARE(found.exePath, wantExe.isEmpty() ? QString() : root + u'/' + wantExe);
        QCOMPARE(found.steamExe, wantSteam.isEmpty() ? QString() : root + u'/' + wantSteam);
        QCOMPARE(found.steamAppId, wantAppId);
        QCOMPARE(savedPath(), wantSaved.isEmpty() ? expand(saved) : expand(wantSaved));
        QCOMPARE(driver.fileDialogs, wantExe.isEmpty() ? 1 : 0);
    }

    // At most 20000 folders are listed in one scan.
    void scanCap()
    {
        // Removing 20000 folders can take a minute on a busy disk; a memory
        // file system, where there is one, takes a second.
        const bool shm = QFileInfo(u"/dev/shm"_s).isDir() && QFileInfo(u"/dev/shm"_s).isWritable();
        QTemporaryDir dir(
            shm ? u"/dev/shm/tst_GameLauncher-XXXXXX"_s : QDir::tempPath() + u"/tst_GameLauncher-XXXXXX"_s);
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        build(root, { u"drive_D/Games/CS/hl.exe"_s, u"drive_D/Games/CS/cstrike/"_s });
        // Level 0 lists C: and D: (2), level 1 C:'s folders, then D:/Games.
        const QString c = root + u"/drive_C"_s;
        QVERIFY(QDir().mkpath(c));
        for (int i = 0; i < 19997; ++i)
            QVERIFY(QDir().mkdir(c + u"/f"_s + QString::number(i)));
        setSystem(root, {}, { u"C:"_s, u"D:"_s });
        {
            DialogDriver driver;
            QCOMPARE(GameLauncher::resolveInstall(adapter(), nullptr).exePath, root + u"/drive_D/Games/CS/hl.exe"_s);
        }
        testenv::userSettings().remove(u"gameExe"_s);
        QVERIFY(QDir().mkpath(c + u"/one-more"_s)); // D:/Games becomes the 20001st
        DialogDriver driver;
        QCOMPARE(GameLauncher::resolveInstall(adapter(), nullptr).exePath, QString());
        QCOMPARE(driver.fileDialogs, 1);
    }

    // The player's pick: three attempts, each warned about when it fails.
    void playerPick_data()
    {
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QString>("want");
        QTest::addColumn<QStringList>("boxes");
        const QString info = u"找一下你的游戏"_s;
        const QString warn = u"这个位置不像"_s;
        QTest::newRow("cancelled") << QStringList() << QString() << QStringList { info };
        QTest::newRow("wrong name, no mod folder, then a Steam game")
            << QStringList { u"Wrong/game.exe"_s, u"NoMod/hl.exe"_s, u"Lib/steamapps/common/HL/hl.exe"_s }
            << u"Lib/steamapps/common/HL/hl.exe"_s << QStringList { info, warn, info, warn, info };
        QTest::newRow("three bad picks") << QStringList { u"Wrong/game.exe"_s, u"NoMod/hl.exe"_s, u"Wrong/game.exe"_s }
                                         << QString() << QStringList { info, warn, info, warn, info, warn };
    }

    void playerPick()
    {
        QFETCH(QStringList, picks);
        QFETCH(QString, want);
        QFETCH(QStringList, boxes);
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root,
            { u"Wrong/game.exe"_s, u"Wrong/cstrike/"_s, u"NoMod/hl.exe"_s, u"Lib/steam.exe"_s,
                u"Lib/steamapps/common/HL/hl.exe"_s, u"Lib/steamapps/common/HL/cstrike/"_s });
        setSystem(root, {});
        for (QString& p : picks)
            p = root + u'/' + p;
        DialogDriver driver(picks);
        const GameInstall found = GameLauncher::resolveInstall(adapter(), nullptr);
        QCOMPARE(driver.boxes, boxes);
        QCOMPARE(found.exePath, want.isEmpty() ? QString() : root + u'/' + want);
        QCOMPARE(savedPath(), found.exePath);
        QCOMPARE(found.steamAppId, want.isEmpty() ? 0 : 10);
    }

    // -----------------------------------------------------------------
    // Launch arguments

    void arguments_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<QStringList>("tmpl");
        QTest::addColumn<QString>("address"); // join: host address; host: map
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QStringList>("want");
        const QStringList join = { u"+name"_s, u"{player_name}"_s, u"+connect"_s, u"{host_address}"_s };
        const QString addr = u"10.25.0.7:27015"_s;
        QTest::newRow("join") << false << join << addr << QString() << u"张三"_s
                              << QStringList { u"+name"_s, u"张三"_s, u"+connect"_s, addr };
        QTest::newRow("join, name all dropped")
            << false << join << addr << QString() << u"★ !"_s << QStringList { u"+connect"_s, addr };
        QTest::newRow("join, address without port")
            << false << join << u"10.25.0.7"_s << QString() << u"a"_s
            << QStringList { u"+name"_s, u"a"_s, u"+connect"_s, u"10.25.0.7"_s };
        for (const QString& bad : { u""_s, u"10.25.0.7:27015 +rcon_password x"_s, u"10.25.0.7;quit"_s,
                 u"host.example:27015"_s, u"10.25.0.256:27015"_s, u"10.25.0.7:0"_s, u"10.25.0.7:65536"_s,
                 u"010.25.0.7"_s, u"10.25.0.7:27015\n+exec x"_s, u"10.25.0.7:27015\n"_s, u"10.25.0.7\n"_s, u"+exec"_s })
            QTest::newRow(qPrintable(u"join refuses "_s + bad))
                << false << join << bad << QString() << u"a"_s << QStringList();
        QTest::newRow("join: player_name alone")
            << false << QStringList { u"{player_name}"_s } << addr << QString() << u"a"_s << QStringList();
        QTest::newRow("join: empty key") << false << QStringList { u"x"_s, u"{}"_s } << addr << QString() << u"a"_s
                                         << QStringList();
        QTest::newRow("join: +name then a plain token")
            << false << QStringList { u"+name"_s, u"fixed"_s, u"{"_s, u"}"_s } << addr << QString() << u"a"_s
            << QStringList { u"+name"_s, u"fixed"_s, u"{"_s, u"}"_s };
        QTest::newRow("join: empty template") << false << QStringList() << addr << QString() << u"a"_s << QStringList();

        const QStringList host = { u"+map"_s, u"{map}"_s, u"+hostname"_s, u"{hostname}"_s, u"+maxplayers"_s,
            u"{maxplayers}"_s, u"+name"_s, u"{player_name}"_s };
        QTest::newRow("host") << true << host << u"de_dust2"_s << u"我的房间"_s << u"A B-c!"_s
                              << QStringList { u"+map"_s, u"de_dust2"_s, u"+hostname"_s, u"我的房间"_s,
                                     u"+maxplayers"_s, u"12"_s, u"+name"_s, u"ABc"_s };
        QTest::newRow("host, no map") << true << host << QString() << u"r"_s << u"a"_s << QStringList();
        QTest::newRow("host, no host name") << true << host << u"de_dust2"_s << QString() << u"a"_s << QStringList();
        QTest::newRow("host, unknown setting")
            << true << QStringList { u"{rounds}"_s } << u"m"_s << u"r"_s << u"a"_s << QStringList();
        QTest::newRow("host, player_name from the settings")
            << true << QStringList { u"{player_name}"_s, u"{}"_s } << u"m"_s << u"r"_s << u"a"_s
            << QStringList { u"7"_s, u"3"_s };
    }

    void arguments()
    {
        QFETCH(bool, host);
        QFETCH(QStringList, tmpl);
        QFETCH(QString, address);
        QFETCH(QString, hostName);
        QFETCH(QString, player);
        QFETCH(QStringList, want);
        LaunchProfile profile;
        QStringList got;
        if (host) {
            profile.hostArgs = tmpl;
            const QMap<QString, int> settings { { u"maxplayers"_s, 12 }, { u"player_name"_s, 7 }, { QString(), 3 } };
            got = GameLauncher::buildHostArgs(profile, address, settings, hostName, player);
        } else {
            profile.joinArgs = tmpl;
            got = GameLauncher::buildJoinArgs(profile, address, player);
        }
        QCOMPARE(got, want);
    }

    // The primary screen's size, raised to at least 800 by 600.
    void screenSize()
    {
        LaunchProfile profile;
        profile.joinArgs = { u"-w"_s, u"{screen_width}"_s, u"-h"_s, u"{screen_height}"_s };
        profile.hostArgs = profile.joinArgs;
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        const QStringList want
            = { u"-w"_s, QString::number(qMax(g.width(), 800)), u"-h"_s, QString::number(qMax(g.height(), 600)) };
        QCOMPARE(GameLauncher::buildJoinArgs(profile, u"1.2.3.4"_s, u"a"_s), want);
        QCOMPARE(GameLauncher::buildHostArgs(profile, u"m"_s, {}, u"h"_s, u"a"_s), want);
    }

    // The name as the game takes it, in a double-byte code page.
    void playerName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("want");
        QTest::newRow("30 letters") << QString(30, u'a') << QString(24, u'a');
        QTest::newRow("13 ideographs") << QString(13, u'张') << QString(12, u'张');
        QTest::newRow("23 letters then ideographs") << (QString(23, u'b') + u"张三"_s) << QString(23, u'b');
        QTest::newRow("spaces and punctuation") << u"A B-c!"_s << u"ABc"_s;
        QTest::newRow("outside the code page") << (u"x"_s + QChar(0x9FC3) + u"_9"_s) << u"x_9"_s;
        QTest::newRow("other scripts and surrogates") << u"Zoë😀ж"_s << u"Zo"_s;
    }

    void playerName()
    {
        QFETCH(QString, name);
        QFETCH(QString, want);
        QVERIFY(GameLauncher::setLocalCodePageForTest("GBK"));
        LaunchProfile profile;
        profile.joinArgs = { u"+name"_s, u"{player_name}"_s };
        QCOMPARE(GameLauncher::buildJoinArgs(profile, u"1.2.3.4"_s, name), (QStringList { u"+name"_s, want }));
    }

    void mapPresence()
    {
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root, { u"hl.exe"_s, u"cstrike/maps/de_dust2.bsp"_s, u"cstrike_downloads/maps/fy_snow.bsp"_s });
        const GameInstall install { root + u"/hl.exe"_s, u"/elsewhere/steam.exe"_s, 10 };
        QVERIFY(GameLauncher::mapFileExists(install, u"cstrike"_s, u"de_dust2"_s));
        QVERIFY(GameLauncher::mapFileExists(install, u"czero"_s, u"fy_snow"_s));
        QVERIFY(!GameLauncher::mapFileExists(install, u"czero"_s, u"de_dust2"_s));
        QVERIFY(!GameLauncher::mapFileExists(install, u"cstrike"_s, QString()));
        QVERIFY(!GameLauncher::mapFileExists(GameInstall {}, u"cstrike"_s, u"de_dust2"_s));
    }

    // -----------------------------------------------------------------
    // Launch

    void launch_data()
    {
        QTest::addColumn<bool>("steam");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("want");
        QTest::addColumn<bool>("writesName");
        const QStringList tail = { u"+exec"_s, u"vantor_name.cfg"_s };
        const QStringList connect = { u"+connect"_s, u"10.25.0.7:27015"_s };
        QTest::newRow("direct") << false << (QStringList { u"+name"_s, u"张三"_s } + connect) << (connect + tail)
                                << true;
        QTest::newRow("steam") << true << (QStringList { u"+name"_s, u"张三"_s } + connect)
                               << (QStringList { u"-applaunch"_s, u"10"_s } + connect + tail) << true;
        QTest::newRow("no name") << false << connect << (connect + tail) << false;
        QTest::newRow("ending with +name")
            << false << (connect + QStringList { u"+name"_s }) << (connect + tail) << false;
        QTest::newRow("literal {player_name}") << false << QStringList { u"+name"_s, u"{player_name}"_s }
                                               << (QStringList { u"{player_name}"_s } + tail) << true;
    }

    void launch()
    {
        QFETCH(bool, steam);
        QFETCH(QStringList, args);
        QFETCH(QStringList, want);
        QFETCH(bool, writesName);
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root,
            { u"Steam/steam.exe"_s, u"Steam/steamapps/common/HL/hl.exe"_s, u"Steam/steamapps/common/HL/cstrike/"_s });
        setSystem(root, {});
        const QString game = root + u"/Steam/steamapps/common/HL"_s;
        const GameInstall install = steam ? GameInstall { game + u"/hl.exe"_s, root + u"/Steam/steam.exe"_s, 10 }
                                          : GameInstall { game + u"/hl.exe"_s, {}, 0 };
        QString error = u"untouched"_s;
        DialogDriver driver;
        QVERIFY(GameLauncher::launchGame(install, args, &error));
        QCOMPARE(error, u"untouched"_s);
        QCOMPARE(driver.boxes, QStringList());

        const QString started = steam ? install.steamExe : install.exePath;
        const QList<QJsonObject> rec = records(started, 1);
        QCOMPARE(rec.size(), 1);
        QCOMPARE(recordedArgs(rec.first()), want);
        QCOMPARE(rec.first().value(u"cwd"_s).toString(), QFileInfo(started).absolutePath());
        QVERIFY(waitGone(started));
        QVERIFY(!QFileInfo::exists((steam ? install.exePath : root + u"/Steam/steam.exe"_s) + u".record"_s));
        // A missing config.cfg is made holding just the name line.
        if (writesName) {
            const QByteArray name = args.at(1).toUtf8();
            QCOMPARE(testenv::readFile(game + u"/cstrike/config.cfg"_s), "name \"" + name + "\"\n");
            QVERIFY(!QFileInfo::exists(game + u"/cstrike/vantor_name.cfg"_s));
        } else {
            QVERIFY(!QFileInfo::exists(game + u"/cstrike/config.cfg"_s));
        }
    }

    void launchErrors()
    {
        QString error;
        QVERIFY(!GameLauncher::launchGame(GameInstall {}, {}, &error));
        QCOMPARE(error, u"游戏位置没找到"_s);
        testenv::TempFolder dir;
        setSystem(dir.path(), {});
        error.clear();
        // A path that validated once and is gone by the launch.
        QVERIFY(!GameLauncher::launchGame(GameInstall { dir.file(u"gone/hl.exe"_s), {}, 0 }, {}, &error));
        QCOMPARE(error, u"游戏启动失败，请再试一次"_s);
        QVERIFY(!GameLauncher::launchGame(GameInstall {}, {}, nullptr));
    }

    // The name configuration files, byte for byte, over two launches.
    void nameConfig()
    {
        testenv::TempFolder dir;
        const QString root = dir.path();
        const QByteArray oldCfg = "bind w +forward\r\n  name \"old\"\r\nname\nnamex 1\n\nsensitivity 2";
        const QByteArray autoexec = "exec a.cfg\n// vantor name\nname \"old\"\r\nexec b.cfg";
        build(root,
            { u"hl.exe"_s, u"cstrike/config.cfg="_s + QString::fromUtf8(oldCfg),
                u"CStrike_Downloads/config.cfg=unbind x\n"_s, u"czero_cstrike_x/"_s,
                u"valve/autoexec.cfg="_s + QString::fromUtf8(autoexec), u"valve/config.cfg=name \"keep\"\n"_s });
        setSystem(root, {});
        const GameInstall install { root + u"/hl.exe"_s, {}, 0 };
        DialogDriver driver;

        QVERIFY(GameLauncher::launchGame(install, { u"+name"_s, u"张三"_s }, nullptr));
        const QByteArray line = "name \"\xE5\xBC\xA0\xE4\xB8\x89\""; // 张三 in the (UTF-8) local code page
        QCOMPARE(testenv::readFile(root + u"/cstrike/config.cfg"_s),
            "bind w +forward\r\n" + line + "\n" + line + "\nnamex 1\n\nsensitivity 2");
        QCOMPARE(testenv::readFile(root + u"/cstrike/config.cfg.vtqbak"_s), oldCfg);
        QCOMPARE(testenv::readFile(root + u"/cstrike/vantor_name.cfg"_s), line + "\n");
        QCOMPARE(testenv::readFile(root + u"/CStrike_Downloads/config.cfg"_s), "unbind x\n\n" + line + "\n");
        QCOMPARE(testenv::readFile(root + u"/czero_cstrike_x/config.cfg"_s), line + "\n");
        QVERIFY(!QFileInfo::exists(root + u"/czero_cstrike_x/vantor_name.cfg"_s));
        QVERIFY(!QFileInfo::exists(root + u"/czero_cstrike_x/config.cfg.vtqbak"_s));
        QCOMPARE(testenv::readFile(root + u"/valve/autoexec.cfg"_s),
            "exec a.cfg\n\nname \"old\"\r\nexec b.cfg\n// vantor name\n" + line + "\n");
        QCOMPARE(testenv::readFile(root + u"/valve/config.cfg"_s), "name \"keep\"\n");
        records(install.exePath, 1);
        QVERIFY(waitGone(install.exePath));

        QVERIFY(GameLauncher::launchGame(install, { u"+name"_s, u"李四"_s }, nullptr));
        const QByteArray line2 = "name \"\xE6\x9D\x8E\xE5\x9B\x9B\"";
        QCOMPARE(testenv::readFile(root + u"/cstrike/config.cfg"_s),
            "bind w +forward\r\n" + line2 + "\n" + line2 + "\nnamex 1\n\nsensitivity 2");
        QCOMPARE(testenv::readFile(root + u"/cstrike/config.cfg.vtqbak"_s), oldCfg); // the first backup stays
        QCOMPARE(testenv::readFile(root + u"/valve/autoexec.cfg"_s),
            "exec a.cfg\n\nname \"old\"\r\nexec b.cfg\n\n" + line + "\n// vantor name\n" + line2 + "\n");
        records(install.exePath, 2);
        QVERIFY(waitGone(install.exePath));

        // A missing autoexec.cfg stays missing.
        QVERIFY(QFile::remove(root + u"/valve/autoexec.cfg"_s));
        QVERIFY(GameLauncher::launchGame(install, { u"+name"_s, u"a"_s }, nullptr));
        QVERIFY(!QFileInfo::exists(root + u"/valve/autoexec.cfg"_s));
        records(install.exePath, 3);
        QVERIFY(waitGone(install.exePath));
    }

    // A copy of the game still running: the player is asked over the
    // window given, without an event loop of its own, and again on "closed"
    // while the copy runs. The answer is his; a box ended otherwise, or one
    // whose window went, ends the question without a word.
    void runningGame_data()
    {
        // Each box's answer in turn; what `done` got ("" when it never ran).
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("cancel") << QStringList { u"cancel"_s } << u"false"_s;
        QTest::newRow("closed while open, then cancel") << QStringList { u"retry"_s, u"cancel"_s } << u"false"_s;
        QTest::newRow("closed while open, then closed") << QStringList { u"retry"_s, u"close, retry"_s } << u"true"_s;
        QTest::newRow("ended") << QStringList { u"retry"_s, u"end"_s } << QString();
        QTest::newRow("window gone") << QStringList { u"parent gone"_s } << QString();
    }

    void runningGame()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, outcome);
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root, { u"run/HL.EXE"_s, u"game/hl.exe"_s });
        setSystem(root, {});
        const QString hold = root + u"/run/HL.EXE.hold"_s;
        QVERIFY(testenv::writeFile(hold, "x"));
        QProcess running;
        running.start(root + u"/run/HL.EXE"_s, {});
        QVERIFY(running.waitForStarted());
        records(root + u"/run/HL.EXE"_s, 1); // it is up
        const GameInstall install { root + u"/game/hl.exe"_s, {}, 0 };
        QVERIFY(GameLauncher::gameStillOpen(install));

        auto parent = std::make_unique<QWidget>();
        QWidget* const asked = parent.get();
        QStringList left = answers;
        QStringList titles;
        QList<QWidget*> kept;
        QList<QWidget*> parents;
        int loopsUnder = 0;
        const int loopsBefore = QThread::currentThread()->loopLevel();
        QPointer<QMessageBox> last;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last || left.isEmpty())
                return;
            last = box;
            titles << box->windowTitle();
            parents << box->parentWidget();
            loopsUnder = std::max(loopsUnder, QThread::currentThread()->loopLevel() - loopsBefore);
            QCOMPARE(box->text(), u"你的电脑上还开着一个游戏窗口。\n\n请先把它关掉，然后点【我已关好，重试】。"_s);
            QAbstractButton* retry = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == u"我已关好，重试"_s)
                    retry = b;
            }
            QVERIFY(retry);
            QCOMPARE(box->defaultButton(), retry);
            const QString step = left.takeFirst();
            if (step == u"cancel"_s) {
                box->button(QMessageBox::Cancel)->click();
            } else if (step == u"retry"_s) {
                retry->click();
            } else if (step == u"close, retry"_s) {
                QFile::remove(hold);
                QVERIFY(running.waitForFinished(10000));
                retry->click();
            } else if (step == u"end"_s) {
                box->reject();
            } else {
                parent.reset();
            }
        });
        answer.start();
        QString got;
        bool ran = false;
        GameLauncher::askGameClosed(
            install, parent.get(), [&kept](QWidget* box) { kept << box; },
            [&](bool closed) {
                got = closed ? u"true"_s : u"false"_s;
                ran = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(left.isEmpty() && !QApplication::activeModalWidget(), 30000);
        QTest::qWait(100);
        QCOMPARE(ran, !outcome.isEmpty());
        QCOMPARE(got, outcome);
        QCOMPARE(titles, QStringList(answers.size(), u"先关一下游戏"_s));
        QCOMPARE(kept.size(), answers.size());
        QCOMPARE(parents, QList<QWidget*>(answers.size(), asked));
        QCOMPARE(loopsUnder, 0);
        // Asking starts nothing.
        QVERIFY(!QFileInfo::exists(install.exePath + u".record"_s));
        QCOMPARE(GameLauncher::gameStillOpen(install), outcome != u"true"_s);
        QFile::remove(hold);
        QVERIFY(running.state() == QProcess::NotRunning || running.waitForFinished(10000));
        QVERIFY(!GameLauncher::isGameProcessAlive(install.exePath));
    }

    // Doubts: a name with a space, or a tasklist that does not answer, never
    // ends a match and never blocks a launch.
    void runningCheckDoubts()
    {
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root, { u"my game.exe"_s, u"hl.exe"_s });
        setSystem(root, {});
        QVERIFY(GameLauncher::isGameProcessAlive(root + u"/my game.exe"_s));
        QVERIFY(GameLauncher::isGameProcessAlive(QString()));
        QVERIFY(!GameLauncher::isGameProcessAlive(root + u"/nothing-runs-so.exe"_s));
        setSystem(root, {}, {}, true);
        QVERIFY(GameLauncher::isGameProcessAlive(root + u"/nothing-runs-so.exe"_s));
        QVERIFY(!GameLauncher::gameStillOpen({ root + u"/hl.exe"_s, {}, 0 }));
        QVERIFY(GameLauncher::launchGame({ root + u"/hl.exe"_s, {}, 0 }, {}, nullptr));
        QCOMPARE(records(root + u"/hl.exe"_s, 1).size(), 1);
        setSystem(root, {});
        QVERIFY(waitGone(root + u"/hl.exe"_s));
    }

    // The compatibility-mode entry of hl.exe (any case) is removed before the
    // start; other programs' entries stay.
    void compatibilityFlag()
    {
        testenv::TempFolder dir;
        const QString root = dir.path();
        build(root, { u"a/HL.EXE"_s, u"b/game.exe"_s });
        const QString layers
            = uR"(HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers)"_s;
        const QJsonObject entries { { root + u"/a/HL.EXE"_s, u"WINXPSP3"_s }, { root + u"/b/game.exe"_s, u"WIN7"_s } };
        setSystem(root, { { layers, entries } });
        DialogDriver driver;
        QVERIFY(GameLauncher::launchGame({ root + u"/b/game.exe"_s, {}, 0 }, {}, nullptr));
        QVERIFY(GameLauncher::launchGame({ root + u"/a/HL.EXE"_s, {}, 0 }, {}, nullptr));
        QCOMPARE(driver.boxes, QStringList());
        const QJsonObject left = QJsonDocument::fromJson(testenv::readFile(root + u"/registry.json"_s))
                                     .object()
                                     .value(u"values"_s)
                                     .toObject()
                                     .value(layers)
                                     .toObject();
        QCOMPARE(left.keys(), QStringList { root + u"/b/game.exe"_s });
        records(root + u"/a/HL.EXE"_s, 1);
        records(root + u"/b/game.exe"_s, 1);
        QVERIFY(waitGone(root + u"/a/HL.EXE"_s));
    }

    // -----------------------------------------------------------------
    // Server probe

    void probeAgainstStandIn()
    {
        FakeGameServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        // Newer servers answer the first query with a challenge: that is an answer too.
        QVERIFY(GameLauncher::probeServer(u"127.0.0.1"_s, server.port(), 2000));
        QVERIFY(server.waitForLine(u"recv info"_s));
        QVERIFY(server.command(u"silent on"_s));
        QElapsedTimer t;
        t.start();
        QVERIFY(!GameLauncher::probeServer(u"127.0.0.1"_s, server.port(), 400));
        QVERIFY(t.elapsed() >= 350);
        QVERIFY(server.waitForLine(u"recv info"_s, 2));
        QVERIFY(server.command(u"silent off"_s));
        QVERIFY(GameLauncher::probeServer(u"127.0.0.1"_s, server.port(), 2000));
        server.stop();
    }

    void probeRefusals()
    {
        // Nothing listens there.
        QUdpSocket closed;
        QVERIFY(closed.bind(QHostAddress::LocalHost, 0));
        const quint16 port = closed.localPort();
        closed.close();
        QElapsedTimer t;
        t.start();
        QVERIFY(!GameLauncher::probeServer(u"127.0.0.1"_s, port, 300));
        QVERIFY(t.elapsed() < 10000);
        QVERIFY(!GameLauncher::probeServer(u"localhost"_s, port, 300)); // no name lookup
        QVERIFY(!GameLauncher::probeServer(u"127.0.0.1"_s, 0, 300));

        // A reply from any other address or port than the one asked is no answer.
        std::atomic<int> listening = 0;
        std::atomic<bool> stop = false;
        std::thread imposter([&] {
            QUdpSocket listen;
            QUdpSocket other;
            if (!listen.bind(QHostAddress(u"127.0.0.2"_s), 0)) {
                listening = -1;
                return;
            }
            listening = listen.localPort();
            while (!stop) {
                if (!listen.waitForReadyRead(50))
                    continue;
                const QNetworkDatagram d = listen.receiveDatagram();
                other.writeDatagram(QByteArray("\xFF\xFF\xFF\xFF"
                                               "A1234"),
                    d.senderAddress(), d.senderPort());
            }
        });
        QTRY_VERIFY(listening != 0);
        const bool answered = listening > 0 && GameLauncher::probeServer(u"127.0.0.2"_s, listening, 600);
        stop = true;
        imposter.join();
        QVERIFY(listening > 0);
        QVERIFY(!answered);
    }
};

QTEST_MAIN(TestGameLauncher)
#include "tst_GameLauncher.moc"
