// The voice page's room pane without a server: the demonstration room, how
// a room state is applied (wrong types and missing fields included), text
// from players shown as plain text, the chat list's cursor and cap, who is
// speaking, the voice status notices, the host's menus, and screenshots.
#include "VoicePageProbe.h"
#include "VoiceTestSupport.h"
#include "base/Clock.h"
#include "community/GameProfileCache.h"
#include "voice/GameAvatarCache.h"
#include "voice/GmeClient.h"
#include "voice/RoomCard.h"
#include "widgets/Theme.h"
#include "widgets/ThemeRoom.h"

#include <QDir>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using voicetest::PageProbe;

namespace {

QJsonObject seat(const QString& account, const QString& nickname, bool muted = false)
{
    return { { "account", account }, { "nickname", nickname }, { "gme_id", voicetest::openIdOf(account) },
        { "muted", muted } };
}

QJsonObject listener(const QString& account, const QString& nickname)
{
    return { { "account", account }, { "nickname", nickname } };
}

// A room held by ui-shot (the demonstration room's account) with three seats.
QJsonObject hostedRoom()
{
    return { { "room_id", "100001" }, { "name", "夜话" }, { "host", "ui-shot" }, { "host_nickname", "我" },
        { "online", 5 },
        { "seats",
            QJsonArray { seat("ui-shot", "我"), seat("amy", "艾米", true), QJsonObject(), seat("bob", "鲍勃") } },
        { "listeners",
            QJsonArray { listener("guest001", "隔壁老王"), listener("cat", "R&D 猫"), listener("", "无名") } } };
}

QString shotDir()
{
    const QString dir = QDir::currentPath() + u"/voice-shots"_s;
    QDir().mkpath(dir);
    return dir;
}

void pressOn(QWidget* w, Qt::MouseButton button)
{
    QMouseEvent press(
        QEvent::MouseButtonPress, QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

class TestVoiceRoomView : public QObject {
    Q_OBJECT

    // The demonstration room is the one way into a room without a server;
    // a room state applied on top replaces its seats and listeners.
    void enterMock(VoiceRoomPage& page, const QJsonObject& room = {})
    {
        page.devShowRoomMock();
        if (!room.isEmpty())
            page.applyRoomState(room);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        for (const QString& font : { u":/assets/fonts/VantorWenKai-Regular.ttf"_s,
                 u":/assets/fonts/HarmonyOS_Sans_SC.ttf"_s, u":/assets/fonts/lucide.ttf"_s })
            QFontDatabase::addApplicationFont(font);
        qApp->setStyleSheet(Theme::qss() + ThemeRoom::qss());
    }

    void cleanup() { Clock::resetForTest(); }

    void openId_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("openId");
        QTest::newRow("abc") << u"abc"_s << u"34182637873"_s;
        QTest::newRow("empty account") << QString() << u"10001"_s;
        QTest::newRow("chinese") << u"老王"_s << voicetest::openIdOf(u"老王"_s);
    }

    void openId()
    {
        QFETCH(QString, account);
        QTEST(VoiceRoomPage::gmeOpenIdFor(account), "openId");
    }

    void demonstrationRoom()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        QCOMPARE(p.stack->currentIndex(), 0);
        page.devShowRoomMock();
        QCOMPARE(p.stack->currentIndex(), 1);
        QVERIFY(page.isInRoom());
        QVERIFY(page.isMockRoom());
        QCOMPARE(page.currentAccount(), u"ui-shot"_s);
        QCOMPARE(p.title()->text(), u"房间 888888 · 记忆茶馆"_s);
        QCOMPARE(p.subtitle()->text(), u"房主 老张 · 4 人在线 · 内测展示"_s);
        QCOMPARE(p.status()->text(), u"内测展示态（非真实房间）"_s);
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        QVERIFY(p.mic()->isEnabled());
        QCOMPARE(p.listenerBar()->text(), u"旁听 · 1 人 ▾　●隔壁老王"_s);
        QCOMPARE(p.chat()->count(), 6);
        QCOMPARE(p.chat()->item(0)->textAlignment(), int(Qt::AlignCenter));
        QCOMPARE(p.chat()->item(0)->foreground().color(), QColor(0x969ca8));
        QCOMPARE(p.chat()->item(2)->text(), u"老张：晚上好，今晚聊聊怀旧服"_s);
        QCOMPARE(p.chat()->item(2)->foreground().color(), QColor(0xd9a94a));
        QCOMPARE(p.chat()->item(3)->foreground().color(), QColor(0x43a9f2));
        QCOMPARE(p.chat()->item(4)->foreground().color(), QColor(0xe8e2d0));
        const auto seats = p.seats();
        QCOMPARE(seats.size(), 12);
        QVERIFY(seats[0]->isHost && seats[3]->isSelf && seats[7]->occupied && !seats[1]->occupied);
        // The two talking members pulse once the speaking timer has ticked.
        QTRY_VERIFY(seats[0]->speaking && seats[3]->speaking);
        QVERIFY(!seats[2]->speaking);

        // Showing it twice leaves one copy of everything.
        page.devShowRoomMock();
        QCOMPARE(p.chat()->count(), 6);

        page.forceLeaveRoom();
        QCOMPARE(p.stack->currentIndex(), 0);
        QVERIFY(!page.isInRoom());
        QCOMPARE(p.chat()->count(), 0);
        QCOMPARE(p.mic()->text(), u"上座后可发言"_s);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.listenerBar()->text(), u"旁听 · 0 人 ▾"_s);
        QVERIFY(std::none_of(seats.begin(), seats.end(), [](SeatCell* c) { return c->occupied || c->speaking; }));
    }

    // Seats and listeners from a room state: twelve seats whatever the array
    // holds, wrong types read as empty, the own seat found and the host marked.
    void applyingARoomState()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page);
        QJsonArray seats { seat("ui-shot", "我"), 5, QJsonObject { { "nickname", "无号" }, { "muted", "yes" } } };
        for (int i = 3; i < 13; ++i)
            seats.append(seat(u"m%1"_s.arg(i), u"成员%1"_s.arg(i)));
        page.applyRoomState(
            { { "room_id", 100002 }, { "name", "<b>粗体</b>" }, { "host", "m3" }, { "host_nickname", QJsonArray() },
                { "online", "7" }, { "seats", seats }, { "listeners", QJsonArray { listener("x", "<i>斜</i>") } } });
        QCOMPARE(p.title()->text(), u"房间  · <b>粗体</b>"_s);
        QCOMPARE(p.title()->textFormat(), Qt::PlainText);
        QCOMPARE(p.subtitle()->text(), u"房主  · 0 人在线"_s);
        const auto cells = p.seats();
        QCOMPARE(page.ownSeat(), 0);
        QVERIFY(cells[0]->isSelf);
        QVERIFY(!cells[1]->occupied);
        QVERIFY(cells[2]->occupied);
        QCOMPARE(cells[2]->nickname, u"无号"_s);
        QVERIFY(cells[2]->account.isEmpty());
        QVERIFY(!cells[2]->muted);
        QVERIFY(cells[3]->isHost);
        QCOMPARE(cells[11]->nickname, u"成员11"_s);
        QCOMPARE(p.listenerBar()->text(), u"旁听 · 1 人 ▾"_s);

        // An empty state changes nothing; losing the own seat switches the
        // microphone off.
        page.applyRoomState({});
        QCOMPARE(cells[11]->nickname, u"成员11"_s);
        page.applyRoomState({ { "room_id", "1" }, { "name", "n" }, { "host", "m3" }, { "seats", QJsonArray() } });
        QCOMPARE(page.ownSeat(), -1);
        QVERIFY(std::none_of(cells.begin(), cells.end(), [](SeatCell* c) { return c->occupied; }));
        QCOMPARE(p.mic()->text(), u"上座后可发言"_s);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.status()->text(), u"你在旁听——点任意空位上座开麦"_s);
    }

    // The host's nickname fills only its own place; the count after it
    // stays where the line puts it.
    void hostNicknameAsWritten()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        QJsonObject room = hostedRoom();
        room.insert(u"host"_s, u"amy"_s);
        room.insert(u"host_nickname"_s, u"阿%1丽"_s);
        enterMock(page, room);
        QCOMPARE(p.subtitle()->text(), u"房主 阿%1丽 · 5 人在线"_s);
    }

    // The chat: the cursor drops repeats, the own echo hides the server's
    // copy, eighty lines at most, system lines also go to the banner.
    void chatList()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page, hostedRoom());
        const auto msg = [](qint64 seq, const QString& from, const QString& text) {
            return QJsonObject { { "seq", seq }, { "kind", "msg" }, { "account", from }, { "nickname", from },
                { "text", text } };
        };
        const int before = p.chat()->count();
        page.appendChat(msg(6, "amy", "<b>旧</b>"), false);
        QCOMPARE(p.chat()->count(), before);
        page.appendChat(msg(7, "amy", "<b>新</b>"), false);
        QCOMPARE(p.chat()->item(p.chat()->count() - 1)->text(), u"amy：<b>新</b>"_s);
        page.appendChat(msg(9, "ui-shot", "我的"), true);
        QCOMPARE(p.chat()->item(p.chat()->count() - 1)->foreground().color(), QColor(0xd9a94a));
        page.appendChat(msg(8, "bob", "插队"), false);
        page.appendChat(msg(9, "ui-shot", "我的"), false);
        QCOMPARE(p.chat()->count(), before + 3);
        page.appendChat(msg(9, "bob", "重复"), false);
        QCOMPARE(p.chat()->count(), before + 3);
        page.appendChat(QJsonObject { { "kind", "msg" }, { "text", "无序号" } }, false);
        QCOMPARE(p.chat()->count(), before + 3);
        page.appendChat(QJsonObject { { "kind", "msg" }, { "account", "ui-shot" }, { "text", "无序号" } }, true);
        QCOMPARE(p.chat()->count(), before + 4);

        page.appendChat(QJsonObject { { "seq", 20 }, { "kind", "seat" }, { "text", "鲍勃 上座 4 号麦" } }, false);
        QCOMPARE(p.banner()->text(), u"鲍勃 上座 4 号麦"_s);
        QVERIFY(p.banner()->isVisible() || !page.isVisible());

        for (int i = 0; i < 100; ++i)
            page.appendChat(msg(100 + i, "bob", QString::number(i)), false);
        QCOMPARE(p.chat()->count(), 80);
        QCOMPARE(p.chat()->item(0)->text(), u"bob：20"_s);
    }

    // Engine events mark speakers: type 8 always, type 1020 only next to a
    // loud "volume"/"vol" member, in nested objects but not in arrays.
    void speakingFromEvents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("speaking");
        const QString amy = voicetest::openIdOf(u"amy"_s);
        QTest::newRow("1020 Volume as text 7") << 1020 << u"{\"Volume\":\"7\",\"id\":\"%1\"}"_s.arg(amy) << true;
        QTest::newRow("1020 volume 5") << 1020 << u"{\"volume\":5,\"id\":\"%1\"}"_s.arg(amy) << false;
        QTest::newRow("1020 nested") << 1020 << u"{\"u\":{\"VOL\":9,\"id\":\"%1\"}}"_s.arg(amy) << true;
        QTest::newRow("1020 in an array") << 1020 << u"{\"l\":[{\"volume\":40,\"id\":\"%1\"}]}"_s.arg(amy) << false;
        QTest::newRow("8") << 8 << u"{\"x\":{\"id\":\"%1\"}}"_s.arg(amy) << true;
        QTest::newRow("4") << 4 << u"{\"id\":\"%1\"}"_s.arg(amy) << false;
        QTest::newRow("not an object") << 8 << u"[\"%1\"]"_s.arg(amy) << false;
    }

    void speakingFromEvents()
    {
        QFETCH(int, type);
        QFETCH(QString, json);
        QFETCH(bool, speaking);
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page, hostedRoom());
        emit GmeClient::instance()->event(type, json);
        // The mark shows at the next 40 ms tick, which a loaded machine delays.
        if (speaking)
            QTRY_VERIFY(p.seats()[1]->speaking);
        else
            QTest::qWait(120);
        QCOMPARE(p.seats()[1]->speaking, speaking);
        QVERIFY(!p.seats()[3]->speaking);
    }

    // A member heard 1999 ms ago still pulses; at 2000 ms it stops.
    void speakingHold()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page, hostedRoom());
        const qint64 t = QDateTime::currentMSecsSinceEpoch();
        Clock::setNowForTest(t);
        emit GmeClient::instance()->event(8, u"{\"id\":\"%1\"}"_s.arg(voicetest::openIdOf(u"bob"_s)));
        Clock::setNowForTest(t + 1999);
        QTRY_VERIFY(p.seats()[3]->speaking);
        Clock::setNowForTest(t + 2000);
        QTRY_VERIFY(!p.seats()[3]->speaking);
    }

    // Voice status notices: the host's ban switches the own microphone off;
    // a lost channel hides the reconnect notices, and switches the
    // microphone off with its button saying why.
    void statusNotices()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page, hostedRoom());
        GmeClient* g = GmeClient::instance();
        emit g->lkReconnecting();
        QCOMPARE(p.status()->text(), u"语音网络不稳，正在重连…"_s);
        emit g->lkReconnected();
        QCOMPARE(p.status()->text(), u"语音已重新连接"_s);
        emit g->joinResult(true, QString());
        QCOMPARE(p.status()->text(), u"语音已重新连接"_s);

        emit g->forbidChanged(u"777"_s, true, QString());
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        emit g->forbidChanged(voicetest::openIdOf(u"ui-shot"_s), true, u"1"_s);
        QCOMPARE(p.status()->text(), u"房主禁言了你的麦克风"_s);
        QCOMPARE(p.mic()->text(), u"开麦发言"_s);
        emit g->forbidChanged(voicetest::openIdOf(u"ui-shot"_s), false, QString());
        QCOMPARE(p.status()->text(), u"房主解除了你的禁言，可开麦发言"_s);

        p.mic()->click();
        QCOMPARE(p.mic()->text(), u"静音自己"_s);
        QVERIFY(g->micWanted);
        const QString fifty = QString(10, u'甲') + QString(40, u'x');
        const QString lost = u"语音已断开（%1），退出房间重新进入可恢复"_s.arg(fifty.left(40));
        emit g->joinResult(false, fifty);
        QCOMPARE(p.status()->text(), lost);
        QVERIFY(!g->micWanted);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.mic()->text(), u"语音未连接"_s);
        QCOMPARE(p.mic()->toolTip(), lost);
        emit g->lkReconnecting();
        emit g->lkReconnected();
        QCOMPARE(p.status()->text(), lost);
    }

    // The own seat follows the current character; a custom avatar keeps its
    // picture and only the name changes.
    void ownSeatFollowsTheCharacter()
    {
        GameProfileCache* cache = GameProfileCache::instance();
        cache->demoInjectCharacters({ { u"风行者"_s, 10, 3, 1, 70 }, { u"铁炉"_s, 3, 1, 0, 60 } });
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        voiceAvatars()->memory.remove(u"ui-shot"_s);
        enterMock(page, hostedRoom());
        SeatCell* own = p.seats()[0];
        cache->setCurrentChar(u"铁炉"_s);
        QCOMPARE(own->charName, u"铁炉"_s);
        QVERIFY(!own->avatar.isNull());
        QVERIFY(p.seats()[1]->charName.isEmpty());

        QPixmap custom(8, 8);
        custom.fill(Qt::red);
        voiceAvatars()->memory.insert(u"ui-shot"_s, { custom, Clock::nowSecs() });
        page.applyRoomState(hostedRoom());
        QVERIFY(own->hasCustomAvatar);
        cache->setCurrentChar(u"风行者"_s);
        QCOMPARE(own->charName, u"风行者"_s);
        QCOMPARE(own->avatar.toImage().pixelColor(4, 4), QColor(Qt::red));
        voiceAvatars()->memory.remove(u"ui-shot"_s);
    }

    // The host's menus: mute or its release first, "&" shown as written, no
    // actions on the own entry or on a listener without an account.
    void hostMenus()
    {
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        enterMock(page, hostedRoom());
        page.resize(900, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QStringList seatMenu;
        voicetest::onNextPopup(this, [&](QMenu* menu) { seatMenu = voicetest::entries(menu); });
        pressOn(p.seats()[1], Qt::LeftButton);
        QCOMPARE(
            seatMenu, (QStringList { u"解除禁言"_s, u"抱回观众席"_s, u"---"_s, u"请出房间(30 分钟内无法再进入)"_s }));
        voicetest::onNextPopup(this, [&](QMenu* menu) { seatMenu = voicetest::entries(menu); });
        pressOn(p.seats()[3], Qt::LeftButton);
        QCOMPARE(seatMenu.value(0), u"禁言(公屏)"_s);

        QStringList listenerMenu;
        QStringList submenu;
        voicetest::onNextPopup(this, [&](QMenu* menu) {
            listenerMenu = voicetest::entries(menu);
            if (QMenu* sub = menu->actions().value(1)->menu())
                submenu = voicetest::entries(sub);
        });
        p.listenerBar()->click();
        QCOMPARE(listenerMenu, (QStringList { u"隔壁老王 ▸"_s, u"R&&D 猫 ▸"_s, u"无名"_s }));
        QCOMPARE(submenu, (QStringList { u"禁言(公屏)"_s, u"请出房间(30 分钟禁入)"_s }));

        // Not the host: the same click asks for the seat instead of a menu.
        QJsonObject notMine = hostedRoom();
        notMine.insert("host", "amy");
        page.applyRoomState(notMine);
        voicetest::onNextPopup(this, [&](QMenu* menu) { listenerMenu = voicetest::entries(menu); });
        p.listenerBar()->click();
        QCOMPARE(listenerMenu, (QStringList { u"隔壁老王"_s, u"R&&D 猫"_s, u"无名"_s }));
    }

    void roomCardClicks()
    {
        RoomCard card;
        QStringList clicked;
        card.roomId = u"123456"_s;
        card.onClick = [&](const QString& id) { clicked << id; };
        pressOn(&card, Qt::RightButton);
        QVERIFY(clicked.isEmpty());
        pressOn(&card, Qt::LeftButton);
        QCOMPARE(clicked, QStringList { u"123456"_s });
        QCOMPARE(card.height(), 72);
    }

    // In the pane of the smallest main window the three seat rows do not
    // fit; they scroll and never overlap.
    void seatsNeverOverlap()
    {
        // A fixed window around the page, as the main window is.
        QWidget window;
        window.setFixedSize(720, 380);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* pagePtr = new VoiceRoomPage(QString(), &window);
        VoiceRoomPage& page = *pagePtr;
        layout->addWidget(pagePtr);
        page.devShowRoomMock();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<SeatCell*> cells = PageProbe(page).seats();
        QCOMPARE(cells.size(), 12);
        QTRY_VERIFY(cells[11]->y() - cells[7]->y() >= 100);
        for (int i = 0; i < cells.size(); ++i) {
            QCOMPARE(cells[i]->size(), QSize(84, 100));
            for (int j = i + 1; j < cells.size(); ++j)
                QVERIFY(!cells[i]->geometry().intersects(cells[j]->geometry()));
        }
    }

    // Screenshots of the list cards, a real room and the demonstration room.
    void screenshots()
    {
        QWidget list;
        list.setStyleSheet(u"background:#141922;"_s);
        auto* layout = new QVBoxLayout(&list);
        const QList<std::tuple<QString, QString, QString, int, bool>> rooms {
            { u"100001"_s, u"夜话·怀旧服闲聊"_s, u"老张"_s, 12, false },
            { u"100002"_s, u"一个名字非常非常非常非常非常非常非常非常非常非常长的房间<b>不加粗</b>"_s, u"王姨"_s, 3,
                true },
            { u"100003"_s, u"空主持"_s, QString(), 0, false },
        };
        RoomCard* hovered = nullptr;
        for (const auto& [id, name, host, online, locked] : rooms) {
            auto* card = new RoomCard(&list);
            card->roomId = id;
            card->name = name;
            card->hostNickname = host;
            card->online = online;
            card->locked = locked;
            layout->addWidget(card);
            hovered = hovered ? hovered : card;
        }
        hovered->hovered = true;
        list.resize(760, 260);
        QVERIFY(list.grab().save(shotDir() + u"/voice-list-cards.png"_s));

        VoiceRoomPage page { QString() };
        page.resize(1000, 620);
        enterMock(page, hostedRoom());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::qWait(200);
        QVERIFY(page.grab().save(shotDir() + u"/voice-room-state.png"_s));

        VoiceRoomPage mock { QString() };
        mock.resize(1000, 620);
        mock.devShowRoomMock();
        mock.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mock));
        QTest::qWait(200);
        QVERIFY(mock.grab().save(shotDir() + u"/voice-room-mock.png"_s));
    }
};

QTEST_MAIN(TestVoiceRoomView)
#include "tst_voiceroomview.moc"
