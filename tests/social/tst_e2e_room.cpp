// Two players' room windows on one session of the dev hub, over the stand-in
// mesh: both list both members; chat, the note and the announcement reach
// the other side; a match end shows on both; leaving tears the node down.
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "lan/GameSession.h"
#include "platform/PortOwners.h"
#include "social/ChatModel.h"
#include "social/ChatView.h"
#include "social/ClubRoomWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 60000;

bool nodeListening(quint16 port)
{
    return !kestal::platform::listeningProcesses("127.0.0.1:" + std::to_string(port), 4000ms).empty();
}

QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A player's window, polled by hand at a pace the hub's rate limit allows.
std::unique_ptr<ClubRoomWindow> openRoom(GameSession& s)
{
    auto w = std::make_unique<ClubRoomWindow>(nullptr, &s, s.client());
    w->resize(900, 600);
    w->setSession();
    w->setHostToolsVisible(s.isHost());
    w->findChild<QTimer*>(u"roomPollTimer"_s)->stop();
    return w;
}

bool pollUntil(const QList<ClubRoomWindow*>& rooms, std::function<bool()> done)
{
    return QTest::qWaitFor(
        [&] {
            for (ClubRoomWindow* r : rooms)
                r->pollRoomState();
            QTest::qWait(800);
            return done();
        },
        kWait);
}

QStringList memberNames(ClubRoomWindow* r)
{
    QStringList names;
    for (int i = 0; i < r->memberList()->count(); ++i)
        names.append(r->memberList()->item(i)->data(258).toString());
    return names;
}

bool chatHas(ClubRoomWindow* r, const QString& text, bool mine)
{
    for (const ChatModel::Entry& e : r->chatView()->model()->entries())
        if (e.text == text && e.kind == u"user"_s && e.mine == mine)
            return true;
    return false;
}

} // namespace

class tst_e2e_room : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        m_app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
        QVERIFY(testui::useLauncherFonts());
    }

    void twoPlayers();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

void tst_e2e_room::twoPlayers()
{
    HubWorld hub;
    QVERIFY2(hub.isReady(), qPrintable(hub.error()));
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    const QString tokenA = hub.signUp();
    const QString tokenB = hub.signUp();
    QVERIFY(!tokenA.isEmpty() && !tokenB.isEmpty());

    const AppConfig configA = mesh.sessionConfig(hub.base());
    AppConfig configB = mesh.sessionConfig(hub.base());
    while (std::abs(configB.defaultRpcBasePort - configA.defaultRpcBasePort) < MeshWorld::kPortsPerLauncher)
        configB.defaultRpcBasePort = MeshWorld::freePort(MeshWorld::kPortsPerLauncher);

    GameSession host(configA, u"machine-a"_s);
    GameSession joiner(configB, u"machine-b"_s);
    host.client()->token = tokenA;
    joiner.client()->token = tokenB;
    host.host(u"cs16"_s, u"周末局"_s, u"反恐精英"_s, u"1.6"_s, u"de_dust2"_s, { { u"mp_timelimit"_s, 20 } });
    QVERIFY(QTest::qWaitFor([&] { return host.state() == GameSession::Connected; }, kWait));
    joiner.join(host.creds.sessionId);
    QVERIFY(QTest::qWaitFor([&] { return joiner.state() == GameSession::Connected; }, kWait));

    auto a = openRoom(host);
    auto b = openRoom(joiner);
    const QList<ClubRoomWindow*> both { a.get(), b.get() };

    // Both windows list both members, the host first, each marking its own.
    QVERIFY(pollUntil(both, [&] { return a->memberList()->count() == 2 && b->memberList()->count() == 2; }));
    QCOMPARE(memberNames(a.get()), memberNames(b.get()));
    QVERIFY(a->memberList()->item(0)->text().endsWith(u"  ·  房主"_s));
    QVERIFY(a->memberList()->item(0)->data(257).toBool());
    QVERIFY(b->memberList()->item(1)->data(257).toBool());
    QCOMPARE(a->roomNoChip()->text(), u"房号 %1"_s.arg(host.creds.sessionId));
    QCOMPARE(b->roomNoChip()->text(), a->roomNoChip()->text());

    // Chat both ways; markup arrives as the text it is.
    const QString fromB = u"<b>来了</b> <img src=\"file:///etc/hosts\">"_s;
    b->chatView()->input()->setText(fromB);
    b->chatView()->sendButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return chatHas(b.get(), fromB, true); }, kWait));
    a->chatView()->input()->setText(u"欢迎"_s);
    a->chatView()->sendButton()->click();
    QVERIFY(pollUntil(both, [&] { return chatHas(a.get(), fromB, false) && chatHas(b.get(), u"欢迎"_s, false); }));
    // Each own message shows once, also after it came back through polling.
    QCOMPARE(std::count_if(b->chatView()->model()->entries().cbegin(), b->chatView()->model()->entries().cend(),
                 [&](const ChatModel::Entry& e) { return e.text == fromB; }),
        1);

    // The host's announcement reaches the joiner; the note reaches the lobby.
    // The edit button shows only with an announcement; the first is set
    // through the session client directly.
    bool patched = false;
    host.client()->patchAnnouncement(host.creds.sessionId, host.creds.memberToken, u"先看这里"_s,
        [&](bool ok, int, const QString&) { patched = ok; });
    QVERIFY(QTest::qWaitFor([&] { return patched; }, kWait));
    QVERIFY(pollUntil(
        both, [&] { return b->announcementText() == u"先看这里"_s && a->announcementText() == u"先看这里"_s; }));
    QToolButton* edit = nullptr;
    for (QToolButton* t : a->announcementBar()->findChildren<QToolButton*>())
        if (t->text() == u"编辑"_s)
            edit = t;
    QVERIFY(edit && edit->isVisibleTo(a.get()));
    testui::onNextModal(a.get(), [](QWidget* d) {
        d->findChild<QPlainTextEdit*>()->setPlainText(u"八点开打"_s);
        buttonNamed(d, u"保存"_s)->click();
    });
    edit->click();
    QVERIFY(pollUntil(both, [&] { return b->announcementText() == u"八点开打"_s; }));

    testui::onNextModal(a.get(), [](QWidget* d) {
        d->findChild<QLineEdit*>()->setText(u"缺一人"_s);
        buttonNamed(d, u"保存"_s)->click();
    });
    buttonNamed(a.get(), u"改备注"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(a->stateLine()->text(), u"备注已更新"_s, kWait);
    QString note;
    joiner.client()->listSessions(u"cs16"_s, [&](bool, const QList<SessionSummary>& list, int, int, const QString&) {
        for (const SessionSummary& s : list)
            if (s.sessionId == host.creds.sessionId)
                note = s.note;
    });
    QTRY_COMPARE_WITH_TIMEOUT(note, u"缺一人"_s, kWait);
    // The joiner has no note button and cannot change the announcement.
    QVERIFY(buttonNamed(b.get(), u"改备注"_s)->isHidden());

    // A match runs and ends; both windows show the verdict.
    QSignalSpy reported(&host, &GameSession::matchStartReported);
    host.reportMatchStarted(u"10.126.0.1"_s);
    QVERIFY(reported.wait(kWait));
    QVERIFY(reported.first().first().toBool());
    QSignalSpy epochsB(b.get(), &ClubRoomWindow::matchEpochSeen);
    QVERIFY(pollUntil(both, [&] { return !epochsB.isEmpty() && epochsB.last().first().toLongLong() != 0; }));
    host.postMatchEnd();
    QVERIFY(QTest::qWaitFor(
        [&] { return !hub.requests(u"/api/sessions/%1/match/end"_s.arg(host.creds.sessionId)).isEmpty(); }, kWait));
    for (ClubRoomWindow* r : both) {
        QString title;
        QSignalSpy verdict(r, &ClubRoomWindow::matchEndVerdict);
        testui::onNextModal(r, [&](QWidget* box) {
            title = box->windowTitle();
            buttonNamed(box, u"知道啦"_s)->click();
        });
        // The last frame still showed the match: the re-poll decides.
        r->evaluateAndShowMatchEnd();
        QTRY_COMPARE_WITH_TIMEOUT(title, u"对局已结束"_s, kWait);
        QCOMPARE(verdict.size(), 1);
        QCOMPARE(verdict.first().first().toBool(), false);
    }

    // The joiner leaves through its window: the owner leaves the session and
    // the node goes; the host sees one member.
    QSignalSpy left(b.get(), &ClubRoomWindow::leftRoom);
    connect(b.get(), &ClubRoomWindow::leftRoom, &joiner, [&](const QString& reason) { joiner.leave(true, reason); });
    testui::onNextModal(b.get(), [](QWidget* d) { buttonNamed(d, u"离开"_s)->click(); });
    buttonNamed(b.get(), u"离开房间"_s)->click();
    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(joiner.state(), GameSession::Idle);
    QVERIFY(!nodeListening(configB.defaultRpcBasePort));
    QVERIFY(pollUntil({ a.get() }, [&] { return a->memberList()->count() == 1; }));
    // A joiner's window polls nothing once its session is gone.
    b->pollRoomState();

    host.leave(true, QString());
    QVERIFY(!nodeListening(configA.defaultRpcBasePort));
}

QTEST_MAIN(tst_e2e_room)
#include "tst_e2e_room.moc"
