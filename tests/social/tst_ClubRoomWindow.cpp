// The room window against a recorded-reply hub and a real game session:
// each frame's handling, bad and missing answers, the statuses' counters and
// backoffs, late replies, the chat cursor, the match-end verdict and its
// dialog, chat sending, the host's note and announcement, the room-number
// chip, the announcement bar, leaving, and the voice toggles where no voice
// engine can be set up.
#include "RoomFixture.h"
#include "hub/HubRequest.h"
#include "social/ChatModel.h"
#include "social/ChatView.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/GmeClient.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace roomtest;

namespace {

// In a table of hub answers: a 200 whose body passes the size cap.
constexpr int kPastCap = -1;

QJsonObject body(const FakeRequest& r)
{
    return r.json();
}

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The dialog the window has open: its own are modal and shown at once.
QWidget* shownModal()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() ? modal : nullptr;
}

// Answers the next modal with the button of that text; remembers its title.
void answer(
    QObject* context, const QString& button, QString* title = nullptr, std::function<void(QWidget*)> before = {})
{
    testui::onNextModal(context, [=](QWidget* w) {
        if (title)
            *title = w->windowTitle();
        if (before)
            before(w);
        if (QPushButton* b = buttonNamed(w, button))
            b->click();
    });
}

} // namespace

class tst_ClubRoomWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> m_app;
    std::unique_ptr<World> w;

    void replyState(QList<FakeReply> replies)
    {
        w->hub.reply(kStatePath, std::move(replies));
        w->hub.clearLog();
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        m_app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
        QVERIFY(testui::useLauncherFonts());
        w = std::make_unique<World>();
        QVERIFY(w->isReady());
        QCOMPARE(w->session->creds.sessionId, kSession);
    }

    void cleanupTestCase() { w.reset(); }

    void noRequestUnlessConnected()
    {
        replyState({ good() });
        GameSession idle(w->config, u"machine-2"_s);
        Room offline(*w, &idle);
        QCOMPARE(offline.tick(), 0);
        Room r(*w);
        const QString token = w->session->creds.memberToken;
        w->session->creds.memberToken.clear();
        QCOMPARE(r.tick(), 0);
        w->session->creds.memberToken = token;
        QCOMPARE(r.tick(), 1);
        const QJsonObject sent = body(w->hub.last(kStatePath));
        QCOMPARE(sent.value("member_token").toString(), u"m1"_s);
        QCOMPARE(sent.value("after_seq").toInteger(), 0);
    }

    void frameApplied()
    {
        replyState({ good({ { "announcement", "今晚八点开打，<b>别迟到</b>" },
            { "chat", QJsonArray { line(1, u"来了"_s), line(2, u"阿丙 进来了"_s, u"system"_s) } }, { "chat_cursor", 2 },
            { "match_started_at", 0 } }) });
        Room r(*w);
        QSignalSpy changed(r.window, &ClubRoomWindow::gameChangedByHost);
        QSignalSpy epochs(r.window, &ClubRoomWindow::matchEpochSeen);
        r->setHostToolsVisible(true);
        QCOMPARE(r->stateLine()->text(), u"连接中"_s);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->stateLine()->text(), u"已连接"_s);
        QCOMPARE(r->roomNoChip()->text(), u"房号 s1"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), u"cs16"_s);
        QCOMPARE(epochs.size(), 1);
        QCOMPARE(epochs.first().first().toLongLong(), 0);
        QListWidget* m = r->memberList();
        QCOMPARE(m->count(), 2);
        QCOMPARE(m->item(0)->text(), u"阿甲  ·  房主"_s);
        QCOMPARE(m->item(1)->text(), u"阿乙"_s);
        QCOMPARE(m->item(0)->data(256).toInt(), 57);
        QCOMPARE(m->item(0)->data(257).toBool(), true);
        QVERIFY(r->announcementBar()->isVisibleTo(r.window));
        QCOMPARE(r->announcementText(), u"今晚八点开打，<b>别迟到</b>"_s);
        for (QLabel* l : r->announcementBar()->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(r->chatView()->model()->rowCount(), 2);
        QCOMPARE(r->chatCursorForTest(), 2);

        // The same game again changes nothing; the next poll asks after 2.
        QCOMPARE(r.tick(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(body(w->hub.last(kStatePath)).value("after_seq").toInteger(), 2);
        // A line a notice left empty shows the connected state with the
        // next frame; a notice still shown keeps the line.
        r->setRoomStateText(QString());
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->stateLine()->text(), u"已连接"_s);
        r->showSystemNotice(u"备注已更新"_s, 6000);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->stateLine()->text(), u"备注已更新"_s);
    }

    void badFrames_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<bool>("chatOn");
        QTest::newRow("not json") << QByteArray("oops") << 1 << u"暂时看不到成员列表"_s << false;
        QTest::newRow("array") << QByteArray("[1,2]") << 1 << u"暂时看不到成员列表"_s << false;
        QTest::newRow("members a string") << QByteArray(R"({"members":"x","chat":{}})") << 0 << QString() << true;
        QTest::newRow("odd members") << QByteArray(
            R"({"members":[1,"a",null,{"uid":"7","name":5,"is_host":"yes"}],"chat":[{"text":"x"},{"seq":-4,"kind":"user"}]})")
                                     << 4 << u"玩家"_s << true;
        QTest::newRow("wrong scalars") << QByteArray(
            R"({"game_id":7,"announcement":["x"],"host_generation":"2","chat_cursor":"abc","match_started_at":{},"members":[{"name":"阿丁","uid":60}]})")
                                       << 1 << u"阿丁"_s << false;
    }

    void badFrames()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, rows);
        QFETCH(QString, firstRow);
        QFETCH(bool, chatOn);
        replyState({ FakeReply(200, reply) });
        Room r(*w);
        QSignalSpy closed(r.window, &ClubRoomWindow::closed);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->count(), rows);
        if (rows > 0)
            QCOMPARE(r->memberList()->item(0)->text(), firstRow);
        if (firstRow == u"暂时看不到成员列表"_s)
            QVERIFY(!(r->memberList()->item(0)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(r->chatView()->supported, chatOn);
        QCOMPARE(r->chatView()->model()->rowCount(), 0);
        QVERIFY(!r->announcementBar()->isVisibleTo(r.window));
        QCOMPARE(closed.size(), 0);
        // A frame without members keeps the ones shown.
        replyState({ good(), FakeReply(200, "{}") });
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->count(), 2);
    }

    void statuses_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("closed");
        QTest::addColumn<bool>("unstable");
        // The state line once the room is unstable.
        QTest::addColumn<QString>("says");
        const QString network = u"网络不稳定，消息可能延迟"_s;
        QTest::newRow("404 good 404") << QList<int> { 404, 200, 404 } << 0 << false << network;
        QTest::newRow("404 500 404") << QList<int> { 404, 500, 404 } << 1 << false << network;
        QTest::newRow("404 401 429 404") << QList<int> { 404, 401, 429, 404 } << 1 << false << network;
        QTest::newRow("four failures") << QList<int> { 500, 400, 502, 500 } << 0 << false << network;
        QTest::newRow("five failures") << QList<int> { 500, 500, 503, 500, 500 } << 0 << true << network;
        QTest::newRow("good resets") << QList<int> { 500, 500, 500, 500, 200, 500 } << 0 << false << network;
        QTest::newRow("401s") << QList<int> { 401, 401, 401, 401, 401, 401 } << 0 << false << network;
        // A state past the cap keeps the room, as no answer does, and says
        // what it is rather than blaming the network.
        const QString tooLarge = u"服务器返回的数据过大，无法加载"_s;
        QTest::newRow("404 past cap 404") << QList<int> { 404, kPastCap, 404 } << 1 << false << tooLarge;
        QTest::newRow("past cap five times")
            << QList<int> { kPastCap, kPastCap, kPastCap, kPastCap, kPastCap } << 0 << true << tooLarge;
    }

    void statuses()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, closed);
        QFETCH(bool, unstable);
        QFETCH(QString, says);
        QList<FakeReply> replies;
        for (int status : answers) {
            if (status == 200)
                replies.append(good());
            else if (status == kPastCap)
                replies.append(FakeReply(200, QByteArray(hubreq::kMaxReplyBytes + 1, ' ')));
            else
                replies.append(FakeReply(status, R"({"detail":"不行"})"));
        }
        replies.append(good());
        replyState(replies);
        Room r(*w);
        r->setRoomStateText(QString());
        QSignalSpy closedSpy(r.window, &ClubRoomWindow::closed);
        // The second 404 is the hub's word that the session is gone.
        QSignalSpy goneSpy(r.window, &ClubRoomWindow::sessionGone);
        for (int status : answers) {
            QCOMPARE(r.tick(), 1);
            if (status == 429) {
                // The next five ticks send nothing.
                for (int i = 0; i < 5; ++i)
                    QCOMPARE(r.tick(), 0);
            }
        }
        QCOMPARE(closedSpy.size(), closed);
        QCOMPARE(goneSpy.size(), closed);
        // A room that ended asks nothing more, and says its end once.
        if (closed)
            QCOMPARE(r.tick(), 0);
        QCOMPARE(r->stateLine()->text() == says, unstable);
    }

    // A poll that brings the same member keeps its icon, so the member list
    // does not leave new scaled copies in the pixmap cache on every poll; a
    // changed avatar gets its new icon. (The user's own row follows the
    // voice state, which the first poll's answer starts.)
    void membersKeepTheirIconsAcrossPolls()
    {
        const QJsonObject changed { { "members",
            QJsonArray { member(u"阿甲"_s, 57, true, true), member(u"阿乙"_s, 58, false, false, 5) } } };
        replyState({ good(), good(), good(changed) });
        Room r(*w);
        const auto otherIcon = [&] { return r->memberList()->item(1)->icon().cacheKey(); };
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->count(), 2);
        const qint64 first = otherIcon();
        QCOMPARE(r.tick(), 1);
        QCOMPARE(otherIcon(), first);
        QCOMPARE(r.tick(), 1);
        QVERIFY(otherIcon() != first);
        QVERIFY(!r->memberList()->item(1)->icon().isNull());
    }

    // A room of thousands: a poll that changes one member changes that row
    // alone, every other row stays the object it was; a poll with a few
    // members leaves just those. A room that long is read away from the
    // window: its rows stand a little after the answer.
    void longMemberListUpdatedInPlace()
    {
        const auto members = [](int count, int renamed) {
            QJsonArray list { member(u"阿甲"_s, 57, true, true) };
            for (int i = 1; i < count; ++i)
                list.append(member(i == renamed ? u"改了名"_s : u"玩家%1"_s.arg(i), 1000 + i, false, false, i % 12));
            return QJsonObject { { "members", list } };
        };
        replyState({ good(members(10000, -1)), good(members(10000, 5000)), good(members(3, -1)) });
        Room r(*w);
        QListWidget* list = r->memberList();
        QCOMPARE(r.tick(), 1);
        QTRY_COMPARE(list->count(), 10000);
        QList<QListWidgetItem*> before;
        for (int i = 0; i < list->count(); ++i)
            before << list->item(i);
        QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);

        QCOMPARE(r.tick(), 1);
        QTRY_COMPARE(list->item(5000)->text(), u"改了名"_s);
        QCOMPARE(list->count(), 10000);
        QCOMPARE(list->item(4999)->text(), u"玩家4999"_s);
        for (int i = 0; i < list->count(); ++i)
            QCOMPARE(list->item(i), before.at(i));
        // Besides the renamed member only the user's own row may change: its
        // badge follows the voice channel, which the first answer started.
        QSet<int> rows;
        for (const QList<QVariant>& signal : std::as_const(changed)) {
            QCOMPARE(signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row());
            rows.insert(signal.at(0).toModelIndex().row());
        }
        QVERIFY(rows.contains(5000));
        rows.remove(0);
        QCOMPARE(rows, QSet<int> { 5000 });
        QCOMPARE(inserted.size() + removed.size() + reset.size(), 0);

        QCOMPARE(r.tick(), 1);
        QTRY_COMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), u"阿甲  ·  房主"_s);
        QCOMPARE(list->item(2)->text(), u"玩家2"_s);
        QCOMPARE(list->item(2)->data(256).toInt(), 1002);
    }

    void lateReplyIgnored()
    {
        // Poll 1 answers late, after poll 2 was applied: its members are old.
        // Each late poll reaches the hub before the next one goes out: the
        // hub answers in the order the polls reach it, and two connections
        // can reach it in either order.
        QJsonObject old { { "members", QJsonArray { member(u"旧的"_s, 70) } } };
        replyState({ good(old, 1500), good() });
        Room r(*w);
        QCOMPARE(r.tick(false), 1);
        QTRY_COMPARE(w->hub.count(kStatePath), 1);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->item(0)->text(), u"阿甲  ·  房主"_s);
        QVERIFY(r.waitHandled(2));
        QCOMPARE(r->memberList()->count(), 2);
        QCOMPARE(r->memberList()->item(0)->text(), u"阿甲  ·  房主"_s);

        // Likewise a late failure counts nothing.
        replyState({ FakeReply(404, {}, {}, false, 1500), good(), FakeReply(404) });
        QSignalSpy closed(r.window, &ClubRoomWindow::closed);
        QCOMPARE(r.tick(false), 1);
        QTRY_COMPARE(w->hub.count(kStatePath), 1);
        QCOMPARE(r.tick(), 1);
        QVERIFY(r.waitHandled(4));
        QCOMPARE(r.tick(), 1);
        QCOMPARE(closed.size(), 0);

        // A reply for the session before setSession is dropped whole.
        replyState({ good({}, 1500) });
        QCOMPARE(r.tick(false), 1);
        r.setSession();
        QVERIFY(r.waitHandled(6));
        QCOMPARE(r->memberList()->count(), 0);
        QCOMPARE(r->roomNoChip()->text(), QString());
    }

    void chatCursorWentBack()
    {
        replyState({ good({ { "chat", QJsonArray { line(9, u"九"_s), line(10, u"十"_s) } }, { "chat_cursor", 10 } }),
            good({ { "chat", QJsonArray { line(1, u"一"_s) } }, { "chat_cursor", 3 } }),
            good({ { "chat", QJsonArray { line(1, u"一"_s) } }, { "chat_cursor", 3000000000LL } }) });
        Room r(*w);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->chatView()->model()->rowCount(), 3); // gap, 9, 10
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->chatView()->model()->rowCount(), 0);
        QCOMPARE(r->chatCursorForTest(), 0);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(body(w->hub.last(kStatePath)).value("after_seq").toInteger(), 0);
        QCOMPARE(r->chatView()->model()->rowCount(), 1);
        // A cursor beyond 32 bits is kept whole and sent back as it came.
        QCOMPARE(r->chatCursorForTest(), 3000000000LL);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(body(w->hub.last(kStatePath)).value("after_seq").toInteger(), 3000000000LL);
        QCOMPARE(r->chatView()->model()->rowCount(), 1);
    }

    void matchEnd_data()
    {
        QTest::addColumn<QList<QJsonObject>>("frames");
        QTest::addColumn<QList<QJsonObject>>("repoll");
        QTest::addColumn<QString>("title");
        const QJsonObject running { { "match_started_at", 1700 }, { "host_generation", 1 } };
        const QJsonObject over { { "match_started_at", 0 }, { "host_generation", 1 } };
        const QJsonObject handedOn { { "match_started_at", 0 }, { "host_generation", 2 } };
        QTest::newRow("over") << QList<QJsonObject> { running, over } << QList<QJsonObject> {} << u"对局已结束"_s;
        QTest::newRow("host left") << QList<QJsonObject> { running, handedOn } << QList<QJsonObject> {}
                                   << u"房主已退出房间"_s;
        QTest::newRow("re-poll: over") << QList<QJsonObject> { running } << QList<QJsonObject> { over }
                                       << u"对局已结束"_s;
        QTest::newRow("re-poll: host left")
            << QList<QJsonObject> { running } << QList<QJsonObject> { handedOn } << u"房主已退出房间"_s;
        QTest::newRow("re-poll: still running")
            << QList<QJsonObject> { running } << QList<QJsonObject> { running } << QString();
    }

    void matchEnd()
    {
        QFETCH(QList<QJsonObject>, frames);
        QFETCH(QList<QJsonObject>, repoll);
        QFETCH(QString, title);
        QList<FakeReply> replies;
        for (const QJsonObject& f : frames)
            replies.append(good(f));
        for (const QJsonObject& f : repoll)
            replies.append(good(f));
        replyState(replies);
        Room r(*w);
        QSignalSpy verdicts(r.window, &ClubRoomWindow::matchEndVerdict);
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(r.tick(), 1);
        const int before = r.handled();
        QString shown;
        answer(r.window, u"知道啦"_s, &shown, [&](QWidget* box) {
            QVERIFY(r->matchEndDialogOpen);
            QCOMPARE(static_cast<QMessageBox*>(box)->textFormat(), Qt::PlainText);
        });
        r.call([&] { r->evaluateAndShowMatchEnd(); });
        if (!repoll.isEmpty()) {
            // The last frame showed the match running: one re-poll decides,
            // without touching the request sequence or the cursor.
            QVERIFY(r.waitHandled(before + 1));
            QCOMPARE(body(w->hub.last(kStatePath)).value("after_seq").toInteger(), 0);
        }
        QTRY_COMPARE(shown, title);
        QCOMPARE(verdicts.size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty())
            QCOMPARE(verdicts.first().first().toBool(), title == u"房主已退出房间"_s);
        QVERIFY(!r->matchEndDialogOpen);
        QCOMPARE(r.handled(), before + int(repoll.size()));
    }

    void repollFailsThrice()
    {
        replyState({ good({ { "match_started_at", 1700 } }), FakeReply(500), FakeReply(429), FakeReply(502),
            good({ { "match_started_at", 0 } }) });
        Room r(*w);
        QSignalSpy verdicts(r.window, &ClubRoomWindow::matchEndVerdict);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r.call([&] { r->evaluateAndShowMatchEnd(); }), 1);
        QVERIFY(r.waitHandled(2));
        QCOMPARE(r.tick(), 1); // the tick re-polls in place of a poll
        for (int i = 0; i < 5; ++i) // the 429 backs off
            QCOMPARE(r.tick(), 0);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->stateLine()->text(), u"对局状态暂时没同步到，稍后会再同步"_s);
        QCOMPARE(verdicts.size(), 0);
        // The ticks are normal polls again.
        QCOMPARE(r.tick(), 1);
        QCOMPARE(verdicts.size(), 0);
    }

    // The owner drops the window while the match-end box is open: the box
    // goes with it at once, and that says nothing of the room's end.
    void removalEndsTheBox()
    {
        replyState({ good() });
        Room r(*w);
        QSignalSpy closed(r.window, &ClubRoomWindow::closed);
        QCOMPARE(r.tick(), 1);
        r->evaluateAndShowMatchEnd();
        QVERIFY(shownModal());
        QVERIFY(r->matchEndDialogOpen);
        ++r->generation;
        r->closeDialogs();
        QVERIFY(!shownModal());
        QVERIFY(!r->matchEndDialogOpen);
        QCOMPARE(closed.size(), 0);
        // Replies of the old generation are gone.
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->count(), 2);
    }

    void sendChat()
    {
        const QString chatPath = u"/api/sessions/s1/chat"_s;
        replyState({ good() });
        w->hub.reply(chatPath,
            { FakeReply(200, R"({"seq":5,"ts":"20:01"})"), FakeReply(429), FakeReply(200, R"({"seq":0})"),
                FakeReply(404), FakeReply(401), FakeReply(401), FakeReply(200, R"({"seq":6})") });
        Room r(*w);
        QCOMPARE(r.tick(), 1);
        ChatView* c = r->chatView();
        c->input()->setText(u"   "_s);
        c->sendButton()->click();
        QTest::qWait(200);
        QCOMPARE(w->hub.count(chatPath), 0);

        c->input()->setText(u"  开打  "_s);
        c->sendButton()->click();
        QTRY_COMPARE(c->model()->rowCount(), 1); // no gap before an own message
        QCOMPARE(body(w->hub.last(chatPath)).value("text").toString(), u"开打"_s);
        QCOMPARE(body(w->hub.last(chatPath)).value("member_token").toString(), u"m1"_s);
        QCOMPARE(c->model()->entries().last().text, u"开打"_s);
        QVERIFY(c->model()->entries().last().mine);
        QCOMPARE(c->input()->text(), QString());

        const auto sendAndWait = [&](const QString& text) {
            const int sent = w->hub.count(chatPath);
            c->input()->setText(text);
            c->sendButton()->click();
            QTRY_COMPARE(w->hub.count(chatPath), sent + 1);
            QTest::qWait(100);
        };
        sendAndWait(u"快"_s);
        QTRY_COMPARE(r->stateLine()->text(), u"发太快了"_s);
        QCOMPARE(c->input()->text(), u"快"_s);
        sendAndWait(u"零"_s);
        QTRY_COMPARE(r->stateLine()->text(), u"没发出去，网络恢复了再点发送"_s);
        QCOMPARE(c->input()->text(), u"零"_s);
        r->setRoomStateText(QString());
        sendAndWait(u"没了"_s);
        QCOMPARE(r->stateLine()->text(), QString());

        // 401: one resend per answer while the text stays; 6 goes through.
        sendAndWait(u"再试"_s);
        QTRY_COMPARE(w->hub.count(chatPath), 7);
        QTRY_COMPARE(c->input()->text(), QString());
        QCOMPARE(c->model()->entries().last().seq, 6);
        QCOMPARE(body(w->hub.last(chatPath)).value("text").toString(), u"再试"_s);

        // A 401 and then an edited text: no resend.
        w->hub.reply(chatPath, { FakeReply(401, {}, {}, false, 300) });
        c->input()->setText(u"原话"_s);
        c->sendButton()->click();
        c->input()->setText(u"改了"_s);
        QTRY_COMPARE(w->hub.count(chatPath), 8);
        QTest::qWait(1500);
        QCOMPARE(w->hub.count(chatPath), 8);
    }

    void noteAndAnnouncement()
    {
        const QString notePath = u"/api/sessions/s1/note"_s;
        const QString annPath = u"/api/sessions/s1/announcement"_s;
        replyState({ good({ { "announcement", "旧公告" } }) });
        w->hub.reply(notePath, { FakeReply(204), FakeReply(403) });
        w->hub.reply(annPath, { FakeReply(403), FakeReply(422) });
        Room r(*w);
        r->setHostToolsVisible(true);
        QCOMPARE(r.tick(), 1);
        QPushButton* noteBtn = buttonNamed(r.window, u"改备注"_s);
        QVERIFY(noteBtn && !noteBtn->isHidden());

        // An empty note is sent as well.
        answer(r.window, u"保存"_s);
        noteBtn->click();
        QTRY_COMPARE(w->hub.count(notePath), 1);
        QCOMPARE(body(w->hub.last(notePath)).value("note").toString(), QString());
        QTRY_COMPARE(r->stateLine()->text(), u"备注已更新"_s);
        answer(r.window, u"保存"_s, nullptr, [](QWidget* d) {
            QCOMPARE(d->findChild<QLineEdit*>()->maxLength(), 20);
            d->findChild<QLineEdit*>()->setText(u"  周末局 "_s);
        });
        noteBtn->click();
        QTRY_COMPARE(w->hub.count(notePath), 2);
        QCOMPARE(body(w->hub.last(notePath)).value("note").toString(), u"周末局"_s);
        QTRY_COMPARE(r->stateLine()->text(), u"只有开局的人能改备注"_s);
        answer(r.window, u"取消"_s);
        noteBtn->click();
        QTest::qWait(200);
        QCOMPARE(w->hub.count(notePath), 2);

        QToolButton* edit = nullptr;
        for (QToolButton* b : r->announcementBar()->findChildren<QToolButton*>())
            if (b->text() == u"编辑"_s)
                edit = b;
        QVERIFY(edit && edit->isVisibleTo(r.window));
        // Unchanged: nothing is sent.
        answer(r.window, u"保存"_s);
        edit->click();
        QTest::qWait(200);
        QCOMPARE(w->hub.count(annPath), 0);
        // 250 characters are cut to 200 and the dialog stays; a second save sends.
        int saves = 0;
        testui::onNextModal(r.window, [&](QWidget* d) {
            auto* text = d->findChild<QPlainTextEdit*>();
            text->setPlainText(QString(250, u'字'));
            buttonNamed(d, u"保存"_s)->click();
            saves = int(text->toPlainText().size());
            QVERIFY(d->isVisible());
            buttonNamed(d, u"保存"_s)->click();
        });
        edit->click();
        QTRY_COMPARE(saves, 200);
        QTRY_COMPARE(w->hub.count(annPath), 1);
        QCOMPARE(body(w->hub.last(annPath)).value("announcement").toString(), QString(200, u'字'));
        QTRY_COMPARE(r->stateLine()->text(), u"只有房主能改公告"_s);
        QCOMPARE(r->announcementText(), u"旧公告"_s); // the next frame brings it
        answer(r.window, u"保存"_s, nullptr, [](QWidget* d) { d->findChild<QPlainTextEdit*>()->setPlainText(u""_s); });
        edit->click();
        QTRY_COMPARE(r->stateLine()->text(), u"公告最多 200 个字"_s);
    }

    void chipAndBar()
    {
        replyState({ good({ { "announcement", QString(300, u'长') } }) });
        Room r(*w);
        r.window->show();
        QCOMPARE(r.tick(), 1);
        QLabel* chip = r->roomNoChip();
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), kSession);
        QCOMPARE(r->stateLine()->text(), u"房号已复制：s1"_s);

        auto* scroll = r->announcementBar()->findChild<QScrollArea*>();
        QLabel* line = nullptr;
        for (QLabel* l : r->announcementBar()->findChildren<QLabel*>())
            if (l->parentWidget() == r->announcementBar())
                line = l;
        QVERIFY(scroll && line);
        QVERIFY(!scroll->isVisible() && line->isVisible());
        QVERIFY(line->text().endsWith(u"…"_s));
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(scroll->isVisible() && !line->isVisible());
        QTRY_COMPARE(scroll->height(), 5 * line->sizeHint().height());
        // A drag over the text selects, it does not toggle.
        QLabel* full = scroll->findChild<QLabel*>();
        QTest::mousePress(full, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(full, Qt::LeftButton, {}, QPoint(60, 5));
        QVERIFY(scroll->isVisible());
        QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!scroll->isVisible() && line->isVisible());
    }

    void hubSilent()
    {
        // A hub that never answers: the window stays usable and the poll
        // goes on once the request gives up.
        replyState({ FakeReply(0, {}, {}, true), good() });
        Room r(*w);
        QSignalSpy closed(r.window, &ClubRoomWindow::closed);
        QCOMPARE(r.tick(false), 1);
        r->showSystemNotice(u"还在"_s, 6000);
        QCOMPARE(r->stateLine()->text(), u"还在"_s);
        QVERIFY(r.waitHandled(1));
        QCOMPARE(closed.size(), 0);
        QCOMPARE(r.tick(), 1);
        QCOMPARE(r->memberList()->count(), 2);
    }

    void leaving()
    {
        replyState({ good() });
        Room r(*w);
        QSignalSpy left(r.window, &ClubRoomWindow::leftRoom);
        QSignalSpy closed(r.window, &ClubRoomWindow::closed);
        QPushButton* leave = buttonNamed(r.window, u"离开房间"_s);
        leave->click();
        buttonNamed(shownModal(), u"再玩玩"_s)->click();
        QCOMPARE(left.size(), 0);
        // The owner ends the question itself (the room went): no leave.
        leave->click();
        QVERIFY(shownModal());
        r->closeDialogs();
        QVERIFY(!shownModal());
        QCOMPARE(left.size(), 0);
        leave->click();
        buttonNamed(shownModal(), u"离开"_s)->click();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().first().toString(), u"已离开房间"_s);
        // However it is answered, the question never tells the room's end.
        QCOMPARE(closed.size(), 0);
        QVERIFY(!r->micToggle()->isChecked() && !r->soundToggle()->isChecked());
    }

    // The application folder holds no voice SDK, the only engine that enters
    // a session's channel: with nothing else, or with the voice program
    // beside the launcher (which takes only rooms with a server's ticket).
    // The first member list tells it without a word: both toggles are off for
    // good and say why, a toggle switched on anyway stays off with the
    // reason and never asks for a retry, and every room after knows it
    // before its first member list.
    void voiceWithoutEngine_data()
    {
        QTest::addColumn<bool>("voiceProgram");
        // In this order: the voice program, once seen, is the engine's for
        // the rest of the run.
        QTest::newRow("nothing") << false;
        QTest::newRow("voice program only") << true;
    }

    void voiceWithoutEngine()
    {
        QFETCH(bool, voiceProgram);
        const QString failure = u"语音组件初始化失败，重启软件再试"_s;
        const QString program = AppConfig::appDir() + u"/qzvvoice"_s;
        if (voiceProgram)
            QVERIFY(testenv::writeFile(program, "stand-in"));
        const auto unavailable = [&](QPushButton* mic, QPushButton* sound) {
            QVERIFY(!mic->isEnabled() && !sound->isEnabled());
            QVERIFY(!mic->isChecked() && !sound->isChecked());
            QCOMPARE(mic->text(), u"语音不可用"_s);
            QCOMPARE(sound->text(), u"声音 关"_s);
            QCOMPARE(mic->toolTip(), failure);
            QCOMPARE(sound->toolTip(), failure);
        };
        replyState({ good() });
        {
            Room r(*w);
            QCOMPARE(r.tick(), 1);
            QCOMPARE(GmeClient::instance()->processOnly, voiceProgram);
            QVERIFY(!r->voiceActive());
            unavailable(r->micToggle(), r->soundToggle());
            if (QTest::currentTestFailed())
                return;
            QVERIFY(r->stateLine()->text() != failure);

            for (QPushButton* toggle : { r->micToggle(), r->soundToggle() }) {
                r->setRoomStateText(QString());
                toggle->setChecked(true);
                QVERIFY(!r->voiceActive());
                QVERIFY(!GmeClient::instance()->micWanted);
                QCOMPARE(r->stateLine()->text(), failure);
                unavailable(r->micToggle(), r->soundToggle());
                if (QTest::currentTestFailed())
                    return;
            }
        }
        Room next(*w);
        unavailable(next->micToggle(), next->soundToggle());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(next.tick(), 1);
        unavailable(next->micToggle(), next->soundToggle());
        QVERIFY(!next->voiceActive());
        QFile::remove(program);
    }

    void ownerOperations()
    {
        replyState({ good() });
        Room r(*w);
        QSignalSpy switched(r.window, &ClubRoomWindow::gameSwitchRequested);
        GameAdapter a, b;
        a.gameId = u"cs16"_s;
        a.title = u"反恐精英 1.6"_s;
        b.gameId = u"hldm"_s;
        b.title = u"半条命死亡竞赛"_s;
        r->setRoomGame(u"hldm"_s);
        r->setGameCatalog({ a, b });
        QComboBox* combo = r->gameCombo();
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), u"半条命死亡竞赛"_s);
        QVERIFY(!combo->isEnabled());
        r->setHostToolsVisible(true);
        r->setRoomGame(u"hldm"_s);
        QVERIFY(combo->isEnabled());
        combo->setCurrentIndex(0);
        QCOMPARE(switched.size(), 1);
        QCOMPARE(switched.first().first().toString(), u"cs16"_s);
        QCOMPARE(switched.size(), 1);

        QPushButton* enter = buttonNamed(r.window, u"进入对局"_s);
        QVERIFY(!enter->isEnabled());
        QCOMPARE(enter->toolTip(), u"房主还没开局"_s);
        r->setMatchEnterEnabled(true);
        QVERIFY(enter->isEnabled() && enter->toolTip().isEmpty());
        QSignalSpy start(r.window, &ClubRoomWindow::startMatchRequested);
        QSignalSpy invite(r.window, &ClubRoomWindow::inviteRequested);
        enter->click();
        buttonNamed(r.window, u"邀请好友"_s)->click();
        QCOMPARE(start.size(), 1);
        QCOMPARE(invite.size(), 1);

        // Notices: a long one takes the notice look, and each gives the line
        // back to the room's state only while it is still shown.
        r->showSystemNotice(u"长的"_s, 6001);
        QCOMPARE(r->stateLine()->property("notice").toBool(), true);
        r->showSystemNotice(u"短的"_s, 50);
        QCOMPARE(r->stateLine()->property("notice").toBool(), false);
        QTRY_COMPARE(r->stateLine()->text(), u"连接中"_s);
        QCOMPARE(r.tick(), 1);
        r->showSystemNotice(u"短的"_s, 50);
        QTRY_COMPARE(r->stateLine()->text(), u"已连接"_s);
        r->showSystemNotice(u"先的"_s, 50);
        r->setRoomStateText(u"后的"_s);
        QTest::qWait(200);
        QCOMPARE(r->stateLine()->text(), u"后的"_s);

        // A member row click asks for the card.
        QCOMPARE(r.tick(), 1);
        QSignalSpy card(r.window, &ClubRoomWindow::memberCardRequested);
        emit r->memberList()->itemClicked(r->memberList()->item(1));
        QCOMPARE(card.size(), 1);
        QCOMPARE(card.first(), (QList<QVariant> { 58, u"阿乙"_s, 3, false, false }));
    }
};

QTEST_MAIN(tst_ClubRoomWindow)
#include "tst_ClubRoomWindow.moc"
