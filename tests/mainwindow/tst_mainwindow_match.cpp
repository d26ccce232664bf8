// A match between two main windows through the dev hub, the stand-in mesh,
// the stand-in game and the stand-in game server: the host sets the match up
// in the lobby and its game starts with the host arguments by itself, its
// server answers and the hub hears of the match, the joiner is told, finds
// the server at the host's mesh address and its game starts with the join
// arguments; when the server goes quiet the match ends on both sides, and
// leaving takes both nodes and the voice channel down.
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "FakeGameServerProcess.h"
#include "SignedInWindow.h"
#include "base/AppConfig.h"
#include "gameaccess/SecConfig.h"
#include "lan/GameSession.h"
#include "mainwindow/MainWindow.h"
#include "platform/PortOwners.h"
#include "platform/RuntimeLibrary.h"
#include "social/ClubRoomWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/GmeClient.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 90000;

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

bool nodeListening(quint16 port)
{
    return !kestal::platform::listeningProcesses("127.0.0.1:" + std::to_string(port), 4000ms).empty();
}

} // namespace

class TestMainWindowMatch : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<MeshWorld> mesh;
    std::unique_ptr<DevService> voice;
    FakeGameServerProcess server;
    QString gameExe;
    quint16 lastPort = 0;

    std::unique_ptr<MainWindow> window(quint16* rpcPort)
    {
        auto w = signedInWindow(*hub, *mesh, lastPort);
        *rpcPort = lastPort;
        return w;
    }

    QList<QStringList> launches() const
    {
        QList<QStringList> all;
        QFile file(gameExe + u".record"_s);
        if (!file.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).object().value(u"args"_s).toArray())
                args << v.toString();
            all << args;
        }
        return all;
    }

    static bool waitState(MainWindow& w, GameSession::State state)
    {
        return QTest::qWaitFor([&] { return w.gameSessionForTest()->state() == state; }, kWait);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));

        // Voice through the stand-in voice SDK and the dev voice rooms.
        vtq::sec::initSecConfig();
        // A sanitizer build of the service can take well over the usual 10 s
        // to start while other tests start theirs on a busy machine.
        voice = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"voice"_s, u"--addr"_s, u"voice=127.0.0.1:0"_s }, kWait);
        QVERIFY2(voice->isReady(), qPrintable(voice->error()));
        qputenv("GMESTUB_VOICE_ADDR", voice->address(u"voice"_s).toUtf8());
        QVERIFY(QFile::link(QStringLiteral(GMESDK_LIB),
            app->path() + u'/' + QString::fromStdString(kestal::platform::runtimeLibraryFileName("gmesdk"))));
        QVERIFY(server.start({ u"--no-info-challenge"_s }));

        // The game: the stand-in as hl.exe with its mod folder and one map.
        const QString game = app->path() + u"/game"_s;
        QVERIFY(QDir().mkpath(game + u"/cstrike/maps"_s));
        QFile map(game + u"/cstrike/maps/de_dust2.bsp"_s);
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.close();
        gameExe = game + u"/hl.exe"_s;
        QVERIFY(QFile::copy(QStringLiteral(KESTAL_FAKEGAME), gameExe));
        QVERIFY(QFile::setPermissions(gameExe, QFile::permissions(gameExe) | QFileDevice::ExeOwner));
        AppConfig::saveGameExePath(u"cs16"_s, gameExe);

        const QJsonObject adapter { { u"gameId"_s, u"cs16"_s }, { u"title"_s, u"反恐精英"_s },
            { u"launch"_s,
                QJsonObject { { u"exeName"_s, u"hl.exe"_s }, { u"modDir"_s, u"cstrike"_s },
                    { u"defaultPort"_s, int(server.port()) },
                    { u"hostArgs"_s,
                        QJsonArray { u"-game"_s, u"cstrike"_s, u"+map"_s, u"{map}"_s, u"+hostname"_s, u"{hostname}"_s,
                            u"+maxplayers"_s, u"{maxplayers}"_s } },
                    { u"joinArgs"_s, QJsonArray { u"-game"_s, u"cstrike"_s, u"+connect"_s, u"{host_address}"_s } },
                    { u"maps"_s,
                        QJsonArray { QJsonObject { { u"id"_s, u"de_dust2"_s }, { u"label"_s, u"沙漠2"_s } } } },
                    { u"settings"_s,
                        QJsonArray { QJsonObject { { u"key"_s, u"maxplayers"_s }, { u"label"_s, u"人数"_s },
                            { u"options"_s,
                                QJsonArray { QJsonObject { { u"value"_s, 10 }, { u"label"_s, u"10"_s } },
                                    QJsonObject { { u"value"_s, 16 }, { u"label"_s, u"16"_s } } } },
                            { u"defaultValue"_s, 16 } } } } } } };
        QVERIFY(QDir().mkpath(app->path() + u"/adapters"_s));
        QFile file(app->path() + u"/adapters/cs16.json"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(adapter).toJson());
        file.close();

        hub = std::make_unique<HubWorld>();
        QVERIFY2(hub->isReady(), qPrintable(hub->error()));
        mesh = std::make_unique<MeshWorld>();
        QVERIFY(mesh->isReady());
    }

    void cleanupTestCase()
    {
        server.stop();
        mesh.reset();
        hub.reset();
        voice.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void hostStartsJoinerEntersServerEnds()
    {
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"cs16"_s);
        quint16 hostPort = 0;
        auto host = window(&hostPort);
        QVERIFY(host);
        host->openSessionLobby();
        QVERIFY(QTest::qWaitFor([&] { return host->currentGameId() == u"cs16"_s; }, kWait));
        testui::onNextModal(this, [](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), u"开一局：反恐精英"_s);
            buttonNamed(dialog, u"开始游戏"_s)->click();
        });
        host->hostGame();
        QVERIFY(waitState(*host, GameSession::Connected));
        GameSession* hostSession = host->gameSessionForTest();
        QVERIFY(hostSession->creds.hasGameConfig);
        const QString id = hostSession->creds.sessionId;

        // The host's game starts once its own address is known.
        QVERIFY(QTest::qWaitFor(
            [&] {
                hostSession->requestPeerCheck();
                QTest::qWait(500);
                return !launches().isEmpty();
            },
            kWait));
        const QStringList hostArgs = launches().first();
        QCOMPARE(hostArgs.mid(0, 8),
            (QStringList { u"-game"_s, u"cstrike"_s, u"+map"_s, u"de_dust2"_s, u"+hostname"_s,
                u"Vantor-CS-%1"_s.arg(id.left(6)), u"+maxplayers"_s, u"16"_s }));
        // The server answered the host's probe: the hub hears of the match.
        // (The window's own line about it is a passing notice, not waited for.)
        QTRY_VERIFY_WITH_TIMEOUT(!hub->requests(u"/api/sessions/%1/start"_s.arg(id), u"POST"_s).isEmpty(), kWait);
        const QJsonArray starts = hub->requests(u"/api/sessions/%1/start"_s.arg(id), u"POST"_s);
        QVERIFY(!starts.isEmpty());
        const QString hostIp = QJsonDocument::fromJson(starts.last().toObject().value(u"body"_s).toString().toUtf8())
                                   .object()
                                   .value(u"host_ip"_s)
                                   .toString();
        QCOMPARE(hostIp, u"10.25.0.1"_s); // the address the host's node asked for
        // A real game server answers on every address of the host, the mesh
        // one included.
        QVERIFY(server.command(u"bind "_s + hostIp));

        // The two windows share one settings store, where two players'
        // machines have one each: the host's address stays out of the
        // joiner's (the host's peer checks write it again and again).
        const QString remembered = u"sessionip/"_s + hostSession->creds.networkName;
        AppConfig::userSettings().remove(remembered);
        connect(hostSession, &GameSession::peersChecked, this,
            [remembered] { AppConfig::userSettings().remove(remembered); });

        // The joiner hears of the match, finds the server at the host's mesh
        // address and its game starts by itself.
        quint16 joinerPort = 0;
        auto joiner = window(&joinerPort);
        QVERIFY(joiner);
        joiner->openSessionLobby();
        QListWidget* list = joiner->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0, kWait);
        int row = -1;
        for (int i = 0; i < list->count(); ++i)
            row = list->item(i)->data(Qt::UserRole).toString() == id ? i : row;
        QVERIFY(row >= 0);
        list->setCurrentRow(row);
        joiner->joinSelectedSession();
        QVERIFY(waitState(*joiner, GameSession::Connected));
        // Its node took the next free address of the host's subnet.
        QSignalSpy joinerChecks(joiner->gameSessionForTest(), &GameSession::peersChecked);
        QVERIFY(QTest::qWaitFor(
            [&] {
                joiner->gameSessionForTest()->requestPeerCheck();
                return joinerChecks.wait(15000) && joinerChecks.last().at(1).toString() == u"10.25.0.2"_s;
            },
            kWait));
        QCOMPARE(joiner->launchGameIdForTest(), u"cs16"_s);
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, kWait);
        QCOMPARE(launches().at(1).mid(0, 4),
            (QStringList { u"-game"_s, u"cstrike"_s, u"+connect"_s, u"%1:%2"_s.arg(hostIp).arg(server.port()) }));
        QVERIFY(server.count(u"recv info"_s) > 0);

        // The server goes quiet: three missed checks end the match on the
        // host, the hub hears of it and the joiner's room window says so.
        QString endTitle;
        QVERIFY(joiner->roomWindowForTest());
        QSignalSpy verdicts(joiner->roomWindowForTest(), &ClubRoomWindow::matchEndVerdict);
        testui::onNextModal(this, [&endTitle](QWidget* box) {
            endTitle = box->windowTitle();
            buttonNamed(box, u"知道啦"_s)->click();
        });
        QVERIFY(server.command(u"silent on"_s));
        // The host reads it in the room and in the lobby.
        QTRY_VERIFY_WITH_TIMEOUT(showsText(host->roomStackForTest(), u"对局已结束，想再玩点「进入对局」重开"_s), kWait);
        QVERIFY(showsText(host->lobbyWindowForTest(), u"对局已结束，想再玩点「进入对局」重开"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!hub->requests(u"/api/sessions/%1/match/end"_s.arg(id), u"POST"_s).isEmpty(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(endTitle, u"对局已结束"_s, kWait);
        QCOMPARE(verdicts.size(), 1);
        QCOMPARE(verdicts.first().first().toBool(), false);
        QCOMPARE(launches().size(), 2);

        // Leaving takes each node down and leaves no voice channel behind.
        // One process has one voice engine: the host's room holds it.
        QVERIFY(host->roomWindowForTest());
        QVERIFY(joiner->roomWindowForTest());
        QVERIFY(host->roomWindowForTest()->voiceActive());
        QTRY_VERIFY_WITH_TIMEOUT(GmeClient::instance()->inRoom, kWait);
        QVERIFY(nodeListening(hostPort));
        QVERIFY(nodeListening(joinerPort));
        joiner->leaveMainSession();
        QVERIFY(waitState(*joiner, GameSession::Idle));
        QVERIFY(!nodeListening(joinerPort));
        host->leaveMainSession();
        QVERIFY(waitState(*host, GameSession::Idle));
        QVERIFY(!nodeListening(hostPort));
        QTRY_VERIFY_WITH_TIMEOUT(!GmeClient::instance()->inRoom && !GmeClient::instance()->entering, kWait);
        server.command(u"silent off"_s);
    }
};

QTEST_MAIN(TestMainWindowMatch)
#include "tst_mainwindow_match.moc"
