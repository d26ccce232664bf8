// The main road of the Windows build under Wine, from the folder players get,
// against the Linux dev service on the test's own loopback:
// - signing in by itself with the password saved for this Windows user
//   (DPAPI, in the registry through QSettings' native format), then the
//   managed-file sync; a second start finds the first through the
//   single-instance guard and exits, and its twin: a first launcher without
//   a usable window is ended by the second;
// - entering (automation mode): gateway, relay, the Windows stand-in Wow.exe
//   started through the real process functions, its connections relayed to a
//   dev gateway whole, the gateway presence kept, the heartbeat's failover
//   to another gateway, and the launcher closed like a window (its relay
//   threads end with it); nothing on the way touches an object of another
//   thread.
// The dev CA reaches schannel through the prefix's root store.
#include "WineSession.h"
#include "support/DevService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList kGateways { u"gateway-a"_s, u"gateway-b"_s, u"gateway-private"_s };

// What the Windows stand-in needs beside it: a client folder has its own
// libraries, the launcher's are not on its path.
const QStringList kWowLibraries { u"Qt6Core.dll"_s, u"libstdc++-6.dll"_s, u"libgcc_s_seh-1.dll"_s,
    u"libwinpthread-1.dll"_s };

QStringList fileDownloads(const QJsonArray& received)
{
    QStringList paths;
    for (const QJsonValue& v : received) {
        const QString path = v.toObject().value("path"_L1).toString();
        // The add-on tab asks for its catalogue on its own; only the sync's
        // downloads count here.
        if (path.startsWith("/api/files/"_L1) && path != "/api/files/manifest.json"_L1
            && !path.startsWith("/api/files/addons/"_L1))
            paths << path;
    }
    paths.sort();
    return paths;
}

bool signedInAs(const QJsonArray& received, const QString& account)
{
    for (const QJsonValue& v : received) {
        const QJsonObject r = v.toObject();
        if (r.value("path"_L1).toString() == "/api/public/login"_L1 && r.value("accepted"_L1).toBool()
            && r.value("body"_L1).toString().contains(u'"' + account + u'"'))
            return true;
    }
    return false;
}

} // namespace

class TestWineMainRoad : public QObject {
    Q_OBJECT

    QString m_root;
    // The launchers' own output, kept after the run.
    QString m_logs;
    WineSession m_wine;
    std::unique_ptr<DevService> m_service;
    std::vector<std::unique_ptr<QProcess>> m_launchers;

    // The package below C:\<name>, with the stand-in client in Game\.
    QString install(const QString& name)
    {
        const QString package = qEnvironmentVariable("KESTAL_WIN_PACKAGE");
        const QString app = m_wine.driveC() + u'/' + name;
        if (!winetest::copyFolder(package, app))
            return {};
        const QString game = app + u"/Game"_s;
        QDir().mkpath(game);
        if (!QFile::copy(WineSession::helper(u"Wow.exe"_s), game + u"/Wow.exe"_s))
            return {};
        for (const QString& dll : kWowLibraries) {
            if (!QFile::copy(package + u'/' + dll, game + u'/' + dll))
                return {};
        }
        return app;
    }

    QProcess* startLauncher(const QString& app, const QStringList& args, QProcessEnvironment env, const QString& log)
    {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(app);
        p->setStandardOutputFile(m_logs + u'/' + log);
        p->setStandardErrorFile(m_logs + u'/' + log, QIODevice::Append);
        m_wine.start(*p, app + u"/Kestal.exe"_s, args, env);
        if (!p->waitForStarted(10000))
            return nullptr;
        m_launchers.push_back(std::move(p));
        return m_launchers.back().get();
    }

    QByteArray logOf(const QString& log) const { return winetest::readFile(m_logs + u'/' + log); }

    // For a failure message, which QtTest cuts at about a thousand bytes:
    // the end of a log, where what went wrong stands, without the lines the
    // TLS backend under Wine and Qt's offscreen platform repeat.
    static QByteArray tailOf(const QByteArray& text, qsizetype bytes = 900)
    {
        QByteArray kept;
        for (const QByteArray& line : text.split('\n')) {
            if (!line.startsWith("GnuTLS error:") && !line.contains("This plugin does not support"))
                kept += line + '\n';
        }
        return kept.right(bytes);
    }

    // The lines of a log that hold one of `parts`, for a failure message.
    static QByteArray linesWith(const QByteArray& text, const QList<QByteArray>& parts)
    {
        QByteArray found;
        for (const QByteArray& line : text.split('\n')) {
            if (std::any_of(parts.begin(), parts.end(), [&line](const QByteArray& p) { return line.contains(p); }))
                found += line + '\n';
        }
        return found.left(900);
    }

    // What Qt says when an object is used, parented or deleted from a thread
    // it does not live on ("Timers cannot be stopped from another thread",
    // "Cannot create children for a parent that is in a different thread",
    // "Socket notifiers cannot be enabled or disabled from another thread",
    // "Cannot send events to objects owned by a different thread"), or when
    // a thread object goes while its thread still runs.
    static QByteArray crossThreadLines(const QByteArray& log)
    {
        return linesWith(log,
            { "from another thread", "a different thread", "is not the object's thread", "Destroyed while thread" });
    }

    void endLaunchers()
    {
        for (auto& p : m_launchers) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        m_launchers.clear();
    }

    QString relayingGateway(QJsonArray* connections)
    {
        for (const QString& gw : kGateways) {
            const QJsonArray seen = m_service->state(gw).value(u"connections"_s).toArray();
            if (!seen.isEmpty()) {
                *connections = seen;
                return gw;
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
        m_root = qEnvironmentVariable("KESTAL_TEST_ROOT");
        m_logs = winetest::outputFolder(u"mainroad"_s);
        const QString error = m_wine.open(m_root + u"/prefix"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString keys = qEnvironmentVariable("KESTAL_DEV_KEY_DIR");
        QByteArray out;
        QVERIFY2(m_wine.run(WineSession::helper(u"kestal-trust-ca.exe"_s), { m_wine.windowsPath(keys + u"/ca.pem"_s) },
                     m_wine.helperEnvironment(), 60000, &out)
                == 0,
            out.constData());
        m_service = std::make_unique<DevService>(QStringList {
            u"--keys"_s, keys, u"--areas"_s, u"discovery,gateway-a,gateway-b,gateway-private,files,gamesite"_s });
        QVERIFY2(m_service->isReady(), qPrintable(m_service->error()));
    }

    void cleanup()
    {
        endLaunchers();
        m_service->reset();
    }

    void cleanupTestCase()
    {
        endLaunchers();
        m_service.reset();
        m_wine.close();
    }

    void signsInSyncsAndKeepsOneInstance()
    {
        const QString app = install(u"Kestal"_s);
        QVERIFY(!app.isEmpty());
        const QString game = app + u"/Game"_s;

        // What a player has after ticking "自动登录" once: the account, the
        // password protected for this Windows user, and the chosen game.
        QByteArray out;
        QVERIFY2(m_wine.run(WineSession::helper(u"kestal-seed-settings.exe"_s),
                     { u"gate_account=demo"_s, u"gate_pass=protect:demo123"_s, u"auto_login=true"_s,
                         u"wow_path=C:/Kestal/Game/Wow.exe"_s },
                     m_wine.helperEnvironment(), 60000, &out)
                == 0,
            out.constData());
        // Stored where QSettings keeps it on Windows: the registry, as a
        // protected text, never the password itself.
        QVERIFY(m_wine.run(
                    u"reg"_s, { u"query"_s, u"HKCU\\Software\\Kestal\\Launcher"_s }, m_wine.environment(), 60000, &out)
            == 0);
        QVERIFY2(out.contains("gate_pass    REG_SZ    dp1:"), out.constData());
        QVERIFY2(!out.contains("demo123"), out.constData());

        const QByteArray missing = "a file the player does not have yet\n";
        const QByteArray fresh = "the current version of a stale file\n";
        const QByteArray current = "a file that is already current\n";
        QJsonArray managed;
        managed.append(QJsonObject { { "path", "Data/missing.MPQ" }, { "text", QString::fromLatin1(missing) } });
        managed.append(QJsonObject { { "path", "Data/stale.MPQ" }, { "text", QString::fromLatin1(fresh) } });
        managed.append(QJsonObject { { "path", "Interface/current.txt" }, { "text", QString::fromLatin1(current) } });
        const QJsonObject answer = m_service->setState(u"files"_s, QJsonObject { { "managed", managed } });
        QVERIFY2(!answer.contains("error"_L1), qPrintable(answer.value("error"_L1).toString()));
        QVERIFY(winetest::writeFile(game + u"/Data/stale.MPQ"_s, "an old version\n"));
        QVERIFY(winetest::writeFile(game + u"/Interface/current.txt"_s, current));

        QProcess* first = startLauncher(app, {}, m_wine.environment(), u"first.log"_s);
        QVERIFY(first);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return winetest::readFile(game + u"/Data/missing.MPQ"_s) == missing
                             && winetest::readFile(game + u"/Data/stale.MPQ"_s) == fresh;
                     },
                     90000),
            tailOf(logOf(u"first.log"_s)).constData());
        QCOMPARE(winetest::readFile(game + u"/Interface/current.txt"_s), current);
        QVERIFY(signedInAs(m_service->received(u"gamesite"_s), u"demo"_s));
        QCOMPARE(fileDownloads(m_service->received(u"files"_s)),
            (QStringList { u"/api/files/Data/missing.MPQ"_s, u"/api/files/Data/stale.MPQ"_s }));
        QVERIFY(QDir(game + u"/Data"_s).entryList({ u"*.part"_s }, QDir::Files).isEmpty());

        // A second start finds the first and leaves it be.
        QProcess* second = startLauncher(app, {}, m_wine.environment(), u"second.log"_s);
        QVERIFY(second);
        QVERIFY2(second->waitForFinished(60000), tailOf(logOf(u"second.log"_s)).constData());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // The twin: a first launcher that shows no usable window (here: no window
    // at all, on Qt's offscreen platform) is ended, and the second runs.
    void firstWithoutWindowIsEnded()
    {
        const QString app = install(u"KestalTwin"_s);
        QVERIFY(!app.isEmpty());
        // Players get no offscreen plugin; this copy takes Qt's.
        QVERIFY(QFile::copy(qEnvironmentVariable("KESTAL_WIN_QT_DIR") + u"/plugins/platforms/qoffscreen.dll"_s,
            app + u"/platforms/qoffscreen.dll"_s));
        QProcessEnvironment offscreen = m_wine.environment();
        offscreen.insert(u"WINEQT_QPA_PLATFORM"_s, u"offscreen"_s);
        // Automation mode: no login, and a line once the guard is held.
        QProcess* first = startLauncher(app, { u"--kestal-auto"_s }, offscreen, u"twin-first.log"_s);
        QVERIFY(first);
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return logOf(u"twin-first.log"_s).contains("entered the main window as 'auto-probe'"); }, 60000),
            tailOf(logOf(u"twin-first.log"_s)).constData());
        // Past the age at which a window-less launcher still counts as starting.
        QTest::qWait(8000);

        QProcess* second = startLauncher(app, {}, m_wine.environment(), u"twin-second.log"_s);
        QVERIFY(second);
        QVERIFY2(first->waitForFinished(60000), tailOf(logOf(u"twin-first.log"_s)).constData());
        QCOMPARE(second->state(), QProcess::Running);
    }

    void entersAndPlays()
    {
        const QString app = install(u"KestalPlay"_s);
        QVERIFY(!app.isEmpty());
        const QString game = app + u"/Game"_s;
        QVERIFY(
            !m_service
                 ->setState(u"files"_s,
                     { { u"manifest_merge"_s, QJsonObject { { u"allowed_mpq"_s, QJsonArray { u"common.MPQ"_s } } } } })
                 .contains(u"error"_s));
        for (const QString& mpq : { u"common.MPQ"_s, u"speedhack.mpq"_s })
            QVERIFY(winetest::writeFile(game + u"/Data/"_s + mpq, "archive"));
        QVERIFY(winetest::writeFile(game + u"/WTF/Config.wtf"_s, "SET realmlist \"logon.example.com\"\r\n"));
        QVERIFY(winetest::writeFile(game + u"/realmlist.wtf"_s, "set realmlist logon.example.com\r\n"));

        const QString clientId = u"wine-wow-1"_s;
        constexpr int bulk = 200000;
        QProcessEnvironment env = m_wine.environment();
        env.insert(u"VANTOR_AUTOGAME"_s, u"1"_s);
        env.insert(u"KESTAL_TIME_SCALE"_s, u"30"_s);
        // Read by the stand-in, which inherits the launcher's environment.
        env.insert(u"KESTAL_FAKEWOW_ID"_s, clientId);
        env.insert(u"KESTAL_FAKEWOW_BULK"_s, QString::number(bulk));
        QProcess* launcher = startLauncher(app, { u"--kestal-auto"_s }, env, u"play.log"_s);
        QVERIFY(launcher);

        // Both connections of the Windows stand-in reach one gateway through
        // the relay, whole, with its own client id.
        QJsonArray connections;
        QString gateway;
        const bool relayed = QTest::qWaitFor(
            [&] {
                gateway = relayingGateway(&connections);
                bool logon = false;
                bool world = false;
                for (const QJsonValue& v : std::as_const(connections)) {
                    const QJsonObject c = v.toObject();
                    const bool whole = c.value(u"client_id"_s).toString() == clientId
                        && c.value(u"bulk_bytes"_s).toInt() == bulk && c.value(u"checksum_ok"_s) == QJsonValue(true);
                    logon |= whole && c.value(u"route"_s).toString() == u"logon"_s;
                    world |= whole && c.value(u"route"_s).toString() == u"world"_s;
                }
                return logon && world;
            },
            90000);
        QVERIFY2(relayed,
            QByteArray(tailOf(logOf(u"play.log"_s), 600) + "--- fakewow.log\n"
                + tailOf(winetest::readFile(game + u"/fakewow.log"_s), 300))
                .constData());
        const QByteArray started = winetest::readFile(game + u"/fakewow.log"_s);
        QVERIFY2(started.contains("folder_ok id=wine-wow-1"), started.constData());

        // The gateway holds the signed presence, and keeps getting it.
        const QJsonArray presences = m_service->state(gateway).value(u"presences"_s).toArray();
        QVERIFY2(!presences.isEmpty(), qPrintable(gateway));
        QCOMPARE(presences.last().toObject().value(u"game_ip"_s).toString(), u"127.0.0.9"_s);
        QVERIFY(QTest::qWaitFor(
            [&] { return m_service->state(gateway).value(u"presences"_s).toArray().size() > presences.size(); },
            20000));

        // The process report at launch lists the game from the system's own
        // process snapshot.
        QByteArray report;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QJsonValue& r : m_service->received(u"gamesite"_s)) {
                    if (r.toObject().value("path"_L1).toString() == "/api/game-processes"_L1)
                        report = r.toObject().value("body"_L1).toString().toUtf8();
                }
                return !report.isEmpty();
            },
            20000));
        QVERIFY2(report.contains("\"Wow.exe\"") && report.contains("\"Kestal.exe\""), report.constData());

        // The folder was prepared for the relay, the foreign archive removed.
        QCOMPARE(winetest::readFile(game + u"/realmlist.wtf"_s), QByteArray("set realmlist 127.0.0.1\r\n"));
        QVERIFY(winetest::readFile(game + u"/WTF/Config.wtf"_s).contains("SET realmlist \"127.0.0.1\"\r\n"));
        QCOMPARE(QDir(game + u"/Data"_s).entryList({ u"*.mpq"_s }, QDir::Files), QStringList { u"common.MPQ"_s });

        // The game is closed by its server: the stand-in exits cleanly and
        // the launcher stays. The gateway's last packet reaches the game
        // whole and then the end of the stream, not a reset: the relay's
        // thread half-closed the game's side once the gateway had gone.
        QVERIFY(!m_service->setState(gateway, { { u"quit"_s, true } }).contains(u"error"_s));
        QVERIFY(QTest::qWaitFor(
            [&] { return winetest::readFile(game + u"/fakewow.log"_s).contains("exit code=0"); }, 20000));
        const QByteArray played = winetest::readFile(game + u"/fakewow.log"_s);
        QVERIFY2(played.contains("logon_final ok=1") && played.contains("world_final ok=1"), played.constData());
        QVERIFY2(played.count("then=closed") == 2, played.constData());
        QCOMPARE(launcher->state(), QProcess::Running);

        // The gateway goes away: the heartbeat moves to another one, and the
        // relay takes the next game connection there.
        QVERIFY(!m_service->setState(gateway, { { u"listening"_s, false } }).contains(u"error"_s));
        QVERIFY2(QTest::qWaitFor([&] { return logOf(u"play.log"_s).contains("[GameLink] failover"); }, 60000),
            tailOf(logOf(u"play.log"_s)).constData());
        const QByteArray nextId = "wine-after-failover";
        QTcpSocket next;
        next.connectToHost(QHostAddress::LocalHost, 3724);
        QVERIFY(next.waitForConnected(10000));
        const QByteArray bulkByte = "x";
        next.write("HELLO " + nextId + " logon\nBULK 1\n" + bulkByte + "SUM "
            + QCryptographicHash::hash(bulkByte, QCryptographicHash::Sha256).toHex() + "\n");
        QByteArray answer;
        while (next.state() == QAbstractSocket::ConnectedState && next.waitForReadyRead(20000))
            answer += next.readAll();
        answer += next.readAll();
        QVERIFY2(answer.startsWith("WORLD ") && answer.contains("BYE "), answer.left(200).constData());
        QString movedTo;
        for (const QString& gw : kGateways) {
            for (const QJsonValue& v : m_service->state(gw).value(u"connections"_s).toArray()) {
                if (v.toObject().value(u"client_id"_s).toString() == QString::fromLatin1(nextId))
                    movedTo = gw;
            }
        }
        QVERIFY2(!movedTo.isEmpty() && movedTo != gateway, qPrintable(movedTo));

        // A world connection stays open through the relay while the launcher
        // closes: its relay thread ends it on the way out.
        QTcpSocket held;
        held.connectToHost(QHostAddress::LocalHost, 8085);
        QVERIFY(held.waitForConnected(10000));
        held.write("HELLO " + nextId + "-held world\nBULK 1\n" + bulkByte + "SUM "
            + QCryptographicHash::hash(bulkByte, QCryptographicHash::Sha256).toHex() + "\n");
        QByteArray greeting;
        while (!greeting.contains('\n') && held.waitForReadyRead(20000))
            greeting += held.readAll();
        QVERIFY2(greeting.startsWith("OK"), greeting.constData());

        // Closed as a window is (taskkill without /F posts WM_CLOSE): the
        // launcher quits and ends its relay threads with the connection they
        // still carry. Until it has seen the game go (a check every 2 s) it
        // asks first, and the next close message turns that question down;
        // so close until it has gone. Each taskkill is a Wine program of its
        // own, which took 8 s to start on two loaded cores (under one idle),
        // and the launcher's close about 3 s there: the limits only keep a
        // launcher that never quits from running into the test's time-out
        // without its log.
        const bool closed = QTest::qWaitFor(
            [&] {
                m_wine.run(u"taskkill"_s, { u"/IM"_s, u"Kestal.exe"_s }, m_wine.environment(), 60000);
                return launcher->waitForFinished(5000);
            },
            240000);
        QVERIFY2(closed, tailOf(logOf(u"play.log"_s)).constData());
        QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
        QVERIFY2(launcher->exitCode() == 0, tailOf(logOf(u"play.log"_s)).constData());
        QVERIFY(held.state() == QAbstractSocket::UnconnectedState || held.waitForDisconnected(10000));

        // From the start through the game and the failover to the exit,
        // nothing was started, stopped, parented or deleted from a thread it
        // does not live on: not by the enter's worker, the relay's threads or
        // the heartbeat.
        const QByteArray crossThread = crossThreadLines(logOf(u"play.log"_s));
        QVERIFY2(crossThread.isEmpty(), crossThread.constData());
    }
};

QTEST_GUILESS_MAIN(TestWineMainRoad)
#include "tst_wine_mainroad.moc"
