// The room window's voice channel through the real voice-engine facade with
// the stand-in voice SDK and the dev voice rooms: the automatic join, the
// toggles, refused joins, the badges, who may forbid a microphone, and the
// host's menu.
#include "../voice/VoiceTestSupport.h"
#include "RoomFixture.h"
#include "VoiceRoomServer.h"
#include "gameaccess/SecConfig.h"
#include "platform/RuntimeLibrary.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/GmeClient.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace roomtest;

namespace {

const QString kVoiceRoom = u"vtq_room_s1"_s;

// The badge corner of a member row's icon.
QColor badgeColour(QListWidgetItem* row)
{
    const QImage img = row->icon().pixmap(28, 28).toImage();
    return img.pixelColor(img.width() - 7, img.height() - 7);
}

bool isRed(const QColor& c)
{
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}

bool isGreen(const QColor& c)
{
    return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
}

bool isGrey(const QColor& c)
{
    return qAbs(c.red() - c.green()) < 20 && qAbs(c.green() - c.blue()) < 20 && c.red() < 130;
}

// The text of the single action of the next popup menu, which it closes;
// empty when none opened within the wait.
QString nextMenuAction(QObject* context, std::function<void()> trigger, bool choose = false)
{
    QString text;
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [&text, timer, choose] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        text = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
        if (choose) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    timer->start();
    trigger();
    QTest::qWait(300);
    delete timer;
    return text;
}

} // namespace

class tst_ClubRoomVoice : public QObject {
    Q_OBJECT

    VoiceRoomServer server;
    std::unique_ptr<voicetest::AppFolder> folder;
    std::unique_ptr<World> w;
    GmeClient* g = nullptr;
    int (*control)(const char*) = nullptr;

    void fire(int type, const QJsonObject& data)
    {
        control(QJsonDocument(QJsonObject { { "cmd", "fire" }, { "type", type },
                                  { "data", QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)) } })
                    .toJson(QJsonDocument::Compact)
                    .constData());
    }

    QJsonArray voiceMembers()
    {
        return server.state().value("rooms").toObject().value(VoiceRoomServer::gmeRoom(kVoiceRoom)).toArray();
    }

    // A frame in which someone else (uid 60) hosts and the user is uid 57.
    static QJsonObject guestFrame()
    {
        return { { "members",
            QJsonArray { member(u"阿丙"_s, 60, true), member(u"阿甲"_s, 57, false, true), member(u"阿乙"_s, 58) } } };
    }

    // A room whose first frame joined the voice channel.
    void joined(Room& r)
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        QCOMPARE(r.tick(), 1);
        QVERIFY(r->voiceActive());
        // The answer may have come within the tick's wait already.
        const auto outcome = voicetest::nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
        QTRY_COMPARE(voiceMembers().size(), 1);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.setGmeKeys([] { return VoiceRoomServer::GmeKeys { vtq::sec::gmeAppId(), vtq::sec::gmeAuthKey() }; });
        qputenv("GMESTUB_VOICE_ADDR", u"127.0.0.1:%1"_s.arg(server.port()).toUtf8());
        folder = std::make_unique<voicetest::AppFolder>(QString(), QStringLiteral(GMESDK_LIB));
        const auto library = kestal::platform::RuntimeLibrary::open(GMESDK_LIB);
        QVERIFY(library);
        control = reinterpret_cast<int (*)(const char*)>(library->symbol("gmestub_control"));
        QVERIFY(control);
        g = GmeClient::instance();
        w = std::make_unique<World>();
        QVERIFY(w->isReady());
    }

    void init() { w->hub.reply(kStatePath, { good() }); }

    void cleanup()
    {
        g->exitRoom();
        control(R"({"cmd":"reset"})");
        server.knob({ { "knob", "delay_join" }, { "ms", 0 } });
        QTRY_VERIFY(!g->inRoom && !g->entering);
        QTRY_COMPARE(voiceMembers().size(), 0);
    }

    void cleanupTestCase()
    {
        w.reset();
        g->shutdownEngines();
        folder.reset();
    }

    void automaticJoinAndToggles()
    {
        Room r(*w);
        joined(r);
        // The own row (uid 57) set the engine up and joined without a toggle;
        // the join turned the sound on.
        QCOMPARE(g->openId, u"57"_s);
        QCOMPARE(voiceMembers().first().toObject().value("identity").toString(), u"57"_s);
        QVERIFY(r->soundToggle()->isChecked());
        QCOMPARE(r->soundToggle()->text(), u"声音 开"_s);
        QVERIFY(!r->micToggle()->isChecked());
        QCOMPARE(r->stateLine()->text(), u"语音已接通，能听到房间里的声音"_s);
        QVERIFY(isGrey(badgeColour(r->memberList()->item(0))));

        r->micToggle()->click();
        QCOMPARE(r->micToggle()->text(), u"麦克风 开"_s);
        QVERIFY(g->micWanted);
        QTRY_VERIFY(isGreen(badgeColour(r->memberList()->item(0))));
        // The own badge follows the microphone level: opaque at 100, faint at 0.
        const QColor full(76, 217, 100);
        const auto near = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
        };
        control(R"({"cmd":"levels","mic":100})");
        QTRY_VERIFY(near(badgeColour(r->memberList()->item(0)), full));
        control(R"({"cmd":"levels","mic":0})");
        QTRY_VERIFY(!near(badgeColour(r->memberList()->item(0)), full));
        QVERIFY(isGreen(badgeColour(r->memberList()->item(0))));
        r->micToggle()->click(); // the sound stays: so does the room
        QVERIFY(!g->micWanted);
        QVERIFY(g->inRoom);
        r->soundToggle()->click();
        QCOMPARE(r->soundToggle()->text(), u"声音 关"_s);
        QVERIFY(!r->voiceActive());
        QTRY_COMPARE(voiceMembers().size(), 0);
        // No badge without voice; no second automatic join.
        QCOMPARE(r.tick(), 1);
        QVERIFY(!r->voiceActive());
        QTest::qWait(300);
        QCOMPARE(voiceMembers().size(), 0);
        QVERIFY(badgeColour(r->memberList()->item(0)) != QColor(70, 70, 70));

        // The microphone toggle alone joins again; both off leave.
        QSignalSpy results(g, &GmeClient::joinResult);
        r->micToggle()->click();
        QVERIFY(r->voiceActive());
        QVERIFY(results.wait(20000));
        QVERIFY(r->soundToggle()->isChecked());
        QCOMPARE(r->stateLine()->text(), u"语音已接通，说话大家能听见"_s);
        QVERIFY(g->micWanted);
        r->micToggle()->click();
        r->soundToggle()->click();
        QTRY_COMPARE(voiceMembers().size(), 0);
    }

    // A microphone the engine does not open leaves the toggle off with the
    // reason, whether switched on in voice or as the way into it; the sound
    // and the channel stay.
    void microphoneThatDoesNotOpen_data()
    {
        QTest::addColumn<bool>("inVoice");
        QTest::newRow("switched on in voice") << true;
        QTest::newRow("switched on to join") << false;
    }

    void microphoneThatDoesNotOpen()
    {
        QFETCH(bool, inVoice);
        const QString reason = u"麦克风没能打开（错误码 4100），请检查麦克风后再试"_s;
        Room r(*w);
        joined(r);
        QSignalSpy results(g, &GmeClient::joinResult);
        if (!inVoice) {
            r->soundToggle()->click();
            QTRY_COMPARE(voiceMembers().size(), 0);
        }
        control(R"({"cmd":"codes","mic":4100})");
        r->micToggle()->click();
        if (!inVoice)
            QVERIFY(results.wait(20000));
        QTRY_COMPARE(r->stateLine()->text(), reason);
        QVERIFY(!r->micToggle()->isChecked());
        QCOMPARE(r->micToggle()->text(), u"麦克风 关"_s);
        QVERIFY(!g->micWanted);
        QVERIFY(r->soundToggle()->isChecked());
        QVERIFY(r->voiceActive());
        QVERIFY(g->inRoom);
        QTRY_VERIFY(isGrey(badgeColour(r->memberList()->item(0))));
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty() && inVoice) {
            QDir().mkpath(dir);
            r.window->resize(760, 560);
            QVERIFY(r.window->grab().save(dir + u"/room-mic-failed.png"_s));
        }
    }

    void leavingEndsVoice()
    {
        {
            Room r(*w);
            joined(r);
            r->micToggle()->click();
            testui::onNextModal(r.window, [](QWidget* d) {
                for (QPushButton* b : d->findChildren<QPushButton*>())
                    if (b->text() == u"离开"_s)
                        b->click();
            });
            for (QPushButton* b : r.window->findChildren<QPushButton*>())
                if (b->text() == u"离开房间"_s)
                    b->click();
            QTRY_VERIFY(!r->voiceActive());
            QVERIFY(!r->micToggle()->isChecked() && !r->soundToggle()->isChecked());
            QTRY_COMPARE(voiceMembers().size(), 0);
        }
        {
            // The window goes while in voice, or while the join is still
            // under way: the channel goes with it.
            auto r = std::make_unique<Room>(*w);
            joined(*r);
            r.reset();
            QTRY_COMPARE(voiceMembers().size(), 0);
            QTRY_VERIFY(!g->inRoom);
        }
        {
            // The server holds the join back, so it is still under way when
            // the session changes: a fast machine may otherwise have the
            // answer handled within the wait for the first frame.
            server.knob({ { "knob", "delay_join" }, { "ms", 1000 } });
            Room r(*w);
            QCOMPARE(r.tick(), 1);
            QVERIFY(g->entering);
            r.setSession(); // a new session starts the window over
            QVERIFY(!r->voiceActive());
            QTRY_VERIFY(!g->entering && !g->inRoom);
            QTRY_COMPARE(voiceMembers().size(), 0);
        }
    }

    void refusedJoins_data()
    {
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QString>("notice");
        QTest::newRow("7007") << u"{\"result\":7007}"_s << u"语音连接失败：还挂在上一间语音房，稍等几秒再点"_s;
        QTest::newRow("7004") << u"{\"result\":7004,\"error_info\":\"auth\"}"_s
                              << u"语音连接失败：语音服务鉴权失败，稍后再试"_s;
        // Keys in the order the stand-in writes them.
        const QString longText = u"{\"error_info\":\"%1\",\"result\":5}"_s.arg(QString(100, u'x'));
        QTest::newRow("long") << longText << u"语音连接失败：%1"_s.arg(longText.left(60));
    }

    void refusedJoins()
    {
        QFETCH(QString, desc);
        QFETCH(QString, notice);
        control(R"({"cmd":"offline","on":true})");
        Room r(*w);
        QCOMPARE(r.tick(), 1);
        QVERIFY(r->voiceActive());
        QVERIFY(g->entering);
        fire(1, QJsonDocument::fromJson(desc.toUtf8()).object());
        QTRY_COMPARE(r->stateLine()->text(), notice);
        QVERIFY(!r->voiceActive());
        QVERIFY(!r->micToggle()->isChecked() && !r->soundToggle()->isChecked());
        QCOMPARE(r->stateLine()->property("notice").toBool(), true);
    }

    void engineBusy()
    {
        // The engine is in another room: the window neither mutes nor leaves it.
        QSignalSpy results(g, &GmeClient::joinResult);
        QVERIFY(g->setup(u"57"_s));
        QVERIFY(g->enterRoom(u"qzvv_777"_s));
        QVERIFY(results.wait(20000));
        QVERIFY(g->inRoom);
        g->setMic(true);
        Room r(*w);
        QCOMPARE(r.tick(), 1);
        QVERIFY(!r->voiceActive()); // no automatic join either
        r->soundToggle()->click();
        QCOMPARE(r->stateLine()->text(), u"正在语音房开麦中，请先退出语音房"_s);
        QVERIFY(g->inRoom);
        QVERIFY(g->micWanted);
        r->soundToggle()->click();
        QVERIFY(g->inRoom);
        QVERIFY(g->micWanted);
        g->exitRoom();
    }

    void forbidOnlyFromHost()
    {
        w->hub.reply(kStatePath, { good(guestFrame()) });
        Room r(*w);
        joined(r);
        QListWidgetItem* other = r->memberList()->item(2);
        QCOMPARE(other->data(256).toInt(), 58);
        const auto forbid = [&](const QString& who, bool on, const QString& by) {
            fire(6000, { { "isACK", false }, { "ReceiverID", who }, { "OperateValue", on }, { "SenderID", by } });
        };
        // Another member's forbid is not believed.
        r->micToggle()->click();
        QVERIFY(r->micToggle()->isChecked());
        r->setRoomStateText(QString());
        forbid(u"58"_s, true, u"59"_s);
        forbid(u"57"_s, true, u"58"_s);
        QTest::qWait(300);
        QVERIFY(isGrey(badgeColour(r->memberList()->item(2))));
        QCOMPARE(r->stateLine()->text(), QString());
        QVERIFY(r->micToggle()->isChecked());
        forbid(u"57"_s, false, u"58"_s);
        QTest::qWait(200);
        QCOMPARE(r->stateLine()->text(), QString());
        // The host's is.
        forbid(u"58"_s, true, u"60"_s);
        QTRY_VERIFY(isRed(badgeColour(r->memberList()->item(2))));
        forbid(u"57"_s, true, u"60"_s);
        QTRY_COMPARE(r->stateLine()->text(), u"房主禁言了你的麦克风，暂时不能说话"_s);
        QVERIFY(!r->micToggle()->isChecked());
        forbid(u"57"_s, false, u"60"_s);
        QTRY_COMPARE(r->stateLine()->text(), u"房主解除了禁言，现在可以说话了"_s);

        // Audio events colour the others' badges.
        fire(4, { { "event_id", 5 }, { "user_list", QJsonArray { "60" } } });
        QTRY_VERIFY(isGreen(badgeColour(r->memberList()->item(0))));
        fire(4, { { "event_id", 6 }, { "user_list", QJsonArray { "60" } } });
        QTRY_VERIFY(isGrey(badgeColour(r->memberList()->item(0))));
        fire(4, { { "event_id", 7 }, { "user_list", QJsonArray { "60" } } });
        fire(4, { { "event_id", 5 } });
        QTest::qWait(200);
        QVERIFY(isGrey(badgeColour(r->memberList()->item(0))));
    }

    void hostMenu()
    {
        Room r(*w);
        r->setHostToolsVisible(true);
        joined(r);
        QListWidget* list = r->memberList();
        const auto menuOn = [&](int row, bool choose = false) {
            const QPoint at = list->visualItemRect(list->item(row)).center();
            return nextMenuAction(
                r.window, [&] { emit list->customContextMenuRequested(at); }, choose);
        };
        r.window->show();
        QCOMPARE(menuOn(0), QString()); // the user's own row
        QCOMPARE(menuOn(1), u"禁言（不让他说话）"_s);
        // The voice room forbids the member; the stand-in answers with an
        // acknowledgement only, so the window's badge waits for the event.
        QCOMPARE(menuOn(1, true), u"禁言（不让他说话）"_s);
        fire(6000, { { "isACK", false }, { "ReceiverID", "58" }, { "OperateValue", true }, { "SenderID", "57" } });
        QTRY_VERIFY(isRed(badgeColour(list->item(1))));
        QCOMPARE(menuOn(1), u"解除禁言（允许他说话）"_s);

        // Rows without a hub account get no menu; without voice the choice
        // explains itself.
        w->hub.reply(kStatePath,
            { good({ { "members", QJsonArray { member(u"阿甲"_s, 57, true, true), member(QString(), 0) } } }) });
        QCOMPARE(r.tick(), 1);
        QCOMPARE(list->item(1)->text(), u"玩家"_s);
        QCOMPARE(menuOn(1), QString());
        r->soundToggle()->click();
        w->hub.reply(kStatePath, { good() });
        QCOMPARE(r.tick(), 1);
        QCOMPARE(menuOn(1, true), u"解除禁言（允许他说话）"_s);
        QCOMPARE(r->stateLine()->text(), u"语音还没连上，禁言没生效"_s);
    }
};

QTEST_MAIN(tst_ClubRoomVoice)
#include "tst_ClubRoomVoice.moc"
