// The game reporter against kestal-devservice: process reports at launch and
// every 10 minutes, presence every 30 s only while no gateway heartbeat runs,
// and the once-per-run reaction to 426 and ban answers. Intervals run
// shortened through the clock's time scale.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// 30 s presence -> 50 ms, 10 min process report -> 1 s.
constexpr int kTimeScale = 600;
constexpr int kPresenceTickMs = 30000 / kTimeScale;
constexpr int kProcessTickMs = 600000 / kTimeScale;

std::atomic_bool g_heartbeatCovers { false };

} // namespace

class tst_GameReporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void processReportsAtLaunch();
    void withoutAccountOnlyPresence();
    void presenceOnlyWhileNoHeartbeat();
    void blockingPresence();
    void forceUpdateOnce();
    void banOnce();
    void defaultNoticeTexts();

private:
    QJsonArray reports(const QString& kind) { return m_service->state(u"gamesite"_s).value(kind).toArray(); }
    // Presence requests received, whatever they were answered.
    qsizetype presenceRequests();
    void launch() { emit GameLink::instance()->gameLaunched(); }
    void closeAll() { emit GameLink::instance()->allGamesClosed(); }
    QJsonObject knob(int status, const QJsonObject& body, int count = -1, int delayMs = 0);
    void settle();

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_service;
    GameReporter* m_reporter = nullptr;
};

void tst_GameReporter::initTestCase()
{
    // Read once, at the reporter's first interval.
    qputenv("KESTAL_TIME_SCALE", QByteArray::number(kTimeScale));
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path())); // no kestal.secfg: the built-in key
    m_service = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    QVERIFY2(m_service->isReady(), qPrintable(m_service->error()));
    Deployment d = Deployment::builtIn();
    d.serviceDomain = m_service->address(u"gamesite"_s);
    QVERIFY(Deployment::overrideForTest(d));
    QVERIFY(GameReporter::setHeartbeatCheckForTest([] { return g_heartbeatCovers.load(); }));
    m_reporter = GameReporter::instance();
}

// Waits until no request has come in for a while, so reports still in flight
// have landed, on a loaded machine too.
void tst_GameReporter::settle()
{
    QElapsedTimer quiet;
    QElapsedTimer total;
    quiet.start();
    total.start();
    qsizetype seen = m_service->received(u"gamesite"_s).size();
    while (quiet.elapsed() < 500 && total.elapsed() < 10000) {
        QTest::qWait(50);
        const qsizetype now = m_service->received(u"gamesite"_s).size();
        if (now != seen) {
            seen = now;
            quiet.restart();
        }
    }
}

void tst_GameReporter::init()
{
    closeAll();
    // Let reports still in flight land before the service forgets them.
    settle();
    g_heartbeatCovers = false;
    m_reporter->setAccount(u"hero"_s);
    m_reporter->setToken(u"tok-1"_s);
    QVERIFY(m_service->reset());
}

qsizetype tst_GameReporter::presenceRequests()
{
    const QJsonArray all = m_service->received(u"gamesite"_s);
    return std::count_if(all.begin(), all.end(),
        [](const QJsonValue& r) { return r.toObject().value(u"path"_s).toString() == u"/api/game-presence"_s; });
}

QJsonObject tst_GameReporter::knob(int status, const QJsonObject& body, int count, int delayMs)
{
    QJsonObject k { { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/game-presence"_s }, { u"count"_s, count } };
    if (delayMs > 0) {
        k.insert(u"action"_s, u"delay"_s);
        k.insert(u"ms"_s, delayMs);
    } else {
        k.insert(u"action"_s, u"answer"_s);
        k.insert(u"status"_s, status);
        k.insert(u"body"_s, body);
    }
    return m_service->knob(k);
}

void tst_GameReporter::processReportsAtLaunch()
{
    // Reports go out on connections of their own: with the ten minutes
    // shortened to a second, a tick's "update" can overtake the launch's
    // "login" on a loaded machine, so reports are told apart by their type,
    // not by the order they arrived in.
    const auto ofType = [this](const QString& loginType, qsizetype from = 0) {
        QJsonArray matching;
        const QJsonArray all = reports(u"processes"_s);
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all.at(i).toObject().value(u"login_type"_s).toString() == loginType)
                matching.append(all.at(i));
        }
        return matching;
    };
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(!ofType(u"login"_s).isEmpty(), 10000);
    const QJsonObject first = ofType(u"login"_s).at(0).toObject();
    QCOMPARE(first.value(u"account"_s).toString(), u"hero"_s);
    QCOMPARE(first.value(u"token"_s).toString(), u"tok-1"_s);
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(first.value(u"processes"_s).toArray().contains(self));

    // The launch's own presence report, with empty gateway and game IP.
    QTRY_VERIFY_WITH_TIMEOUT(!reports(u"presence"_s).isEmpty(), 10000);
    const QJsonObject presence = reports(u"presence"_s).at(0).toObject();
    QCOMPARE(presence.value(u"gatewayId"_s).toString(), QString());
    QCOMPARE(presence.value(u"game_ip"_s).toString(), QString());
    QCOMPARE(presence.value(u"token"_s).toString(), u"tok-1"_s);
    QCOMPARE(presence.value(u"client_version"_s).toString(), u"0.1.54"_s);
    QCOMPARE(presence.value(u"launcher_id"_s).toString(), u"qt"_s);
    QVERIFY(presence.value(u"fingerprintId"_s).toString().startsWith(u"fp-"_s));

    // A second launch while the first game runs, and the 10-minute ticks,
    // say "update": the launch stays the only "login".
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(ofType(u"update"_s).size() >= 2, 10000);

    // All games closed: the timers stop; the next launch is a "login" again.
    closeAll();
    settle();
    QCOMPARE(ofType(u"login"_s).size(), 1);
    const qsizetype presenceAfterClose = reports(u"presence"_s).size();
    const qsizetype processesAfterClose = reports(u"processes"_s).size();
    QTest::qWait(kPresenceTickMs * 6);
    QCOMPARE(reports(u"presence"_s).size(), presenceAfterClose);
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(!ofType(u"login"_s, processesAfterClose).isEmpty(), 10000);
}

void tst_GameReporter::withoutAccountOnlyPresence()
{
    m_reporter->setAccount(QString());
    m_reporter->setToken(QString());
    launch();
    // No report at the launch itself; the presence tick still reports,
    // without a token member.
    QTRY_VERIFY_WITH_TIMEOUT(!reports(u"presence"_s).isEmpty(), 10000);
    QVERIFY(!reports(u"presence"_s).at(0).toObject().contains(u"token"_s));
    QTest::qWait(kProcessTickMs + 500);
    QVERIFY(reports(u"processes"_s).isEmpty());
}

void tst_GameReporter::presenceOnlyWhileNoHeartbeat()
{
    g_heartbeatCovers = true;
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(!reports(u"processes"_s).isEmpty(), 10000);
    QTest::qWait(kPresenceTickMs * 8);
    QVERIFY(reports(u"presence"_s).isEmpty());

    // The heartbeat stopped: the next tick reports again.
    g_heartbeatCovers = false;
    QTRY_VERIFY_WITH_TIMEOUT(!reports(u"presence"_s).isEmpty(), 10000);
}

void tst_GameReporter::blockingPresence()
{
    bool ok = false;
    m_reporter->presenceOnce(u"gw-1"_s, u"203.0.113.7"_s, &ok);
    QVERIFY(ok);
    const QJsonObject sent = reports(u"presence"_s).last().toObject();
    QCOMPARE(sent.value(u"gatewayId"_s).toString(), u"gw-1"_s);
    QCOMPARE(sent.value(u"game_ip"_s).toString(), u"203.0.113.7"_s);

    QVERIFY(knob(500, {}, 1).value(u"ok"_s).toBool());
    QVERIFY(!m_reporter->presencePost(QString(), QString(), {}, true));

    // An answer later than 4 s: the call gives up with false; the callback
    // still runs when the answer comes. The answer comes late enough that a
    // call waiting for it stands apart from a slow machine.
    QVERIFY(knob(0, {}, 1, 8000).value(u"ok"_s).toBool());
    bool called = false;
    QElapsedTimer waited;
    waited.start();
    ok = true;
    QVERIFY(!m_reporter->presencePost(
        QString(), QString(), [&called](bool, int status, const QByteArray&) { called = status == 200; }, true, &ok));
    QVERIFY(!ok);
    QVERIFY2(waited.elapsed() >= 3800 && waited.elapsed() < 7000, qPrintable(QString::number(waited.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
}

void tst_GameReporter::forceUpdateOnce()
{
    QSignalSpy spy(m_reporter, &GameReporter::forceUpdate);
    QVERIFY(knob(426, { { u"message"_s, u"请下载新版登录器"_s } }).value(u"ok"_s).toBool());
    launch();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), u"请下载新版登录器"_s);

    // The presence timer stopped with the notice.
    settle();
    const qsizetype seen = presenceRequests();
    QTest::qWait(kPresenceTickMs * 6);
    QCOMPARE(presenceRequests(), seen);

    // A 426 forwarded by a worker (queued, by name) no longer has an effect,
    // nor does one from a new launch's presence report.
    QVERIFY(QMetaObject::invokeMethod(
        m_reporter, "handlePresenceStatus", Qt::QueuedConnection, Q_ARG(int, 426), Q_ARG(QByteArray, QByteArray())));
    closeAll();
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(presenceRequests() > seen + 2, 10000);
    QCOMPARE(spy.count(), 1);
}

void tst_GameReporter::banOnce()
{
    QSignalSpy spy(m_reporter, &GameReporter::banned);
    // A 403 without the ban flag does nothing and leaves the notice unused.
    QVERIFY(knob(403, { { u"message"_s, u"no"_s } }, 3).value(u"ok"_s).toBool());
    launch();
    QTRY_VERIFY_WITH_TIMEOUT(presenceRequests() >= 4, 10000);
    QCOMPARE(spy.count(), 0);

    QVERIFY(knob(403, { { u"banned"_s, true } }).value(u"ok"_s).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), QString());
    QCOMPARE(GameReporter::bannedText(spy.at(0).at(0).toString()), u"该设备已被封禁"_s);

    closeAll();
    launch();
    QTest::qWait(kPresenceTickMs * 6);
    QCOMPARE(spy.count(), 1);
}

void tst_GameReporter::defaultNoticeTexts()
{
    QCOMPARE(GameReporter::forceUpdateTitle(), u"登录器版本过旧"_s);
    QCOMPARE(GameReporter::forceUpdateText(QString()),
        u"登录器版本过旧，请到官网 "_s + Deployment::current().productSiteUrl + u" 下载最新版"_s);
    QCOMPARE(GameReporter::forceUpdateText(u"新版本"_s), u"新版本"_s);
    QCOMPARE(GameReporter::bannedTitle(), u"设备封禁"_s);
    QCOMPARE(GameReporter::bannedText(u"封禁原因"_s), u"封禁原因"_s);
}

QTEST_GUILESS_MAIN(tst_GameReporter)
#include "tst_GameReporter.moc"
