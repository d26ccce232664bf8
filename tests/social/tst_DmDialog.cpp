// Direct messages between two seeded accounts through the dev hub: what one
// sends the other's conversation shows once, invitations become a join
// button, and the hub's refusals become the dialog's notices.
#include "../hub/HubWorld.h"

#include "base/OffThread.h"
#include "social/ChatModel.h"
#include "social/ChatView.h"
#include "social/DmDialog.h"
#include "social/InviteDialog.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

// An older message of the dev hub's long conversations, as it sends it.
QString olderText(qint64 seq)
{
    return u"第%1条旧消息"_s.arg(seq) + QString(int(seq % 5) * 6, u'哈');
}

QStringList shownTexts(DmDialog& dialog)
{
    QStringList texts;
    for (const ChatModel::Entry& e : dialog.findChild<ChatView*>()->model()->entries())
        texts << (e.gap ? u"<gap>"_s : e.text);
    return texts;
}

} // namespace

class tst_DmDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void messageAndInvitationDeliveredOnce();
    void sendRefusals_data();
    void sendRefusals();
    void unsupportedConversationStops();
    void longReplyShownAwayFromTheWindow();
    void laterShortReplyWins();

private:
    int userId(const QString& user);
    bool setDmLength(int length);
    std::unique_ptr<HubWorld> m_hub;
};

void tst_DmDialog::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_DmDialog::cleanup()
{
    m_hub->reset();
}

int tst_DmDialog::userId(const QString& user)
{
    const QJsonArray users
        = m_hub->service().state(u"hub"_s).value(u"accounts"_s).toObject().value(u"users"_s).toArray();
    for (const QJsonValue& v : users) {
        if (v.toObject().value(u"username"_s).toString() == user)
            return v.toObject().value(u"id"_s).toInt();
    }
    return 0;
}

bool tst_DmDialog::setDmLength(int length)
{
    return m_hub->service()
        .setState(u"hub"_s, QJsonObject { { u"lists"_s, QJsonObject { { u"dm"_s, length } } } })
        .contains(u"lists"_s);
}

void tst_DmDialog::messageAndInvitationDeliveredOnce()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const QString alice = m_hub->signIn(u"alice"_s, u"alice123"_s);
    DmDialog demoSide(m_hub->base(), demo, userId(u"alice"_s), u"阿丽丝"_s, nullptr);
    DmDialog aliceSide(m_hub->base(), alice, userId(u"demo"_s), u"演示玩家"_s, nullptr);
    QSignalSpy join(&demoSide, &DmDialog::joinRequested);
    demoSide.show();
    aliceSide.show();
    QTRY_COMPARE_WITH_TIMEOUT(
        shownTexts(demoSide), QStringList({ u"今晚一起打副本吗？"_s, u"八点老地方集合"_s }), kWaitMs);
    QCOMPARE(demoSide.findChild<QLabel*>(u"logo"_s)->textFormat(), Qt::PlainText);
    QCOMPARE(m_hub->requests(u"/api/friends/%1/dm"_s.arg(userId(u"alice"_s)), u"GET"_s)
                 .first()
                 .toObject()
                 .value(u"target"_s)
                 .toString(),
        u"/api/friends/%1/dm?after_seq=0&limit=20"_s.arg(userId(u"alice"_s)));

    // Alice writes; Demo's next polls show it once.
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(aliceSide).size(), 2, kWaitMs);
    aliceSide.findChild<ChatView*>()->input()->setText(u"  <img src=x>好的  "_s);
    emit aliceSide.findChild<ChatView*>()->sendRequested();
    QTRY_VERIFY_WITH_TIMEOUT(aliceSide.findChild<ChatView*>()->input()->text().isEmpty(), kWaitMs);
    demoSide.pollMessages();
    demoSide.pollMessages();
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(demoSide).size(), 3, kWaitMs);
    QTest::qWait(500);
    demoSide.pollMessages();
    QTest::qWait(500);
    QCOMPARE(shownTexts(demoSide).last(), u"<img src=x>好的"_s);
    QCOMPARE(shownTexts(demoSide).size(), 3);
    // The own message comes back in the next poll and is not shown twice.
    aliceSide.pollMessages();
    QTest::qWait(500);
    QCOMPARE(shownTexts(aliceSide).size(), 3);

    // Alice invites Demo: one row, a join button that asks for session 77.
    InviteDialog invite(m_hub->base(), alice, 77, u"反恐精英"_s, nullptr);
    auto* friends = invite.findChild<QListWidget*>();
    QTRY_VERIFY_WITH_TIMEOUT(
        friends->count() > 0 && friends->item(0)->data(InviteDialog::UidRole).toInt() > 0, kWaitMs);
    emit friends->itemClicked(friends->item(0));
    QTRY_VERIFY_WITH_TIMEOUT(!invite.isVisible(), kWaitMs);
    demoSide.pollMessages();
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(demoSide).size(), 4, kWaitMs);
    QCOMPARE(shownTexts(demoSide).last(), u"【对局邀请】加入 反恐精英 的对局"_s);
    QPushButton* joinButton = nullptr;
    for (QPushButton* b : demoSide.findChildren<QPushButton*>()) {
        if (b->text() == u"加入对局"_s)
            joinButton = b;
    }
    QVERIFY(joinButton && joinButton->isVisibleTo(&demoSide));
    joinButton->click();
    QCOMPARE(join.size(), 1);
    QCOMPARE(join.at(0).at(0).toInt(), 77);
    QVERIFY(m_hub->requests(u"/api/friends/%1/dm/read"_s.arg(userId(u"alice"_s)), u"POST"_s).size() >= 1);

    // The conversation as the player sees it.
    QVERIFY(testui::applyLook());
    demoSide.findChild<ChatView*>()->input()->setText(u"马上到"_s);
    QTest::qWait(300);
    QVERIFY(demoSide.grab().save(
        QDir(qEnvironmentVariable("KESTAL_SHOT_DIR", QDir::tempPath())).filePath(u"social-conversation.png"_s)));
}

void tst_DmDialog::sendRefusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notice");
    QTest::newRow("too fast") << 429 << u"发得太快啦，歇一口气再发"_s;
    QTest::newRow("not friends") << 403 << u"对方已经不是你的好友了"_s;
    QTest::newRow("other") << 500 << u"没发出去，网络恢复了再点发送"_s;
}

void tst_DmDialog::sendRefusals()
{
    QFETCH(int, status);
    QFETCH(QString, notice);
    QVERIFY(m_hub->knob({ { u"path"_s, u"/api/friends/9/dm"_s }, { u"method"_s, u"POST"_s },
        { u"action"_s, u"answer"_s }, { u"status"_s, status }, { u"body"_s, u"{}"_s } }));
    DmDialog dialog(m_hub->base(), u"t"_s, 9, u"甲"_s, nullptr);
    auto* chat = dialog.findChild<ChatView*>();
    chat->input()->setText(u"   "_s);
    emit chat->sendRequested();
    QTest::qWait(300);
    QCOMPARE(m_hub->requests(u"/api/friends/9/dm"_s, u"POST"_s).size(), 0);
    chat->input()->setText(u"在吗"_s);
    emit chat->sendRequested();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLabel*>(u"logoSub"_s)->text(), notice, kWaitMs);
    QCOMPARE(chat->input()->text(), u"在吗"_s);
}

void tst_DmDialog::unsupportedConversationStops()
{
    QVERIFY(m_hub->knob({ { u"path"_s, u"/api/friends/9/dm"_s }, { u"method"_s, u"GET"_s },
        { u"action"_s, u"answer"_s }, { u"status"_s, 404 }, { u"body"_s, u"{}"_s } }));
    DmDialog dialog(m_hub->base(), u"t"_s, 9, u"甲"_s, nullptr);
    dialog.show();
    auto* chat = dialog.findChild<ChatView*>();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->supported, kWaitMs);
    QVERIFY(!chat->input()->isEnabled());
    QTest::qWait(3500);
    QCOMPARE(m_hub->requests(u"/api/friends/9/dm"_s, u"GET"_s).size(), 1);
}

void tst_DmDialog::longReplyShownAwayFromTheWindow()
{
    // Asked for 20, the hub sends 10,000 older messages and the two real ones.
    QVERIFY(setDmLength(10000));
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const QString alice = m_hub->signIn(u"alice"_s, u"alice123"_s);

    // The lists' worker held: the reply comes, and nothing of it is shown.
    auto hold = std::make_shared<QSemaphore>();
    auto holding = std::make_shared<QSemaphore>();
    offthread::listsThread().start([hold, holding] {
        holding->release();
        hold->acquire();
    });
    auto release = qScopeGuard([hold] { hold->release(); });
    holding->acquire();
    DmDialog dialog(m_hub->base(), demo, userId(u"alice"_s), u"阿丽丝"_s, nullptr);
    QSignalSpy replies(dialog.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, kWaitMs);
    QTest::qWait(100);
    QCOMPARE(dialog.findChild<ChatView*>()->model()->rowCount(), 0);
    release.dismiss();
    hold->release();

    // The newest 500, oldest first, no gap, the real messages last.
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(dialog).size(), ChatModel::kMaxRows, kWaitMs);
    QStringList expected;
    for (qint64 seq = 9503; seq <= 10000; ++seq)
        expected << olderText(seq);
    expected << u"今晚一起打副本吗？"_s << u"八点老地方集合"_s;
    QCOMPARE(shownTexts(dialog), expected);
    QCOMPARE(dialog.pollCursor(), qint64(10002));

    // A poll after it adds what came since at the end.
    DmDialog aliceSide(m_hub->base(), alice, userId(u"demo"_s), u"演示玩家"_s, nullptr);
    aliceSide.findChild<ChatView*>()->input()->setText(u"还在吗"_s);
    emit aliceSide.findChild<ChatView*>()->sendRequested();
    QTRY_VERIFY_WITH_TIMEOUT(aliceSide.findChild<ChatView*>()->input()->text().isEmpty(), kWaitMs);
    dialog.pollMessages();
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(dialog).last(), u"还在吗"_s, kWaitMs);
    expected.removeFirst();
    expected << u"还在吗"_s;
    QCOMPARE(shownTexts(dialog), expected);
    QCOMPARE(dialog.pollCursor(), qint64(10003));
}

void tst_DmDialog::laterShortReplyWins()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const int alice = userId(u"alice"_s);
    const QString dmPath = u"/api/friends/%1/dm"_s.arg(alice);
    // The first poll is answered with 10,002 messages, and late.
    QVERIFY(setDmLength(10000));
    QVERIFY(m_hub->knob({ { u"path"_s, dmPath }, { u"method"_s, u"GET"_s }, { u"action"_s, u"delay"_s },
        { u"ms"_s, 1500 }, { u"count"_s, 1 } }));
    // Hidden, it polls only when told to.
    DmDialog dialog(m_hub->base(), demo, alice, u"阿丽丝"_s, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(dmPath, u"GET"_s).size(), 1, kWaitMs);
    // The second, asked after it, with the same cursor, gets the two real
    // messages at once.
    QVERIFY(setDmLength(0));
    dialog.pollMessages();
    // Both answers taken (each is followed by the read mark).
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(dmPath + u"/read"_s, u"POST"_s).size(), 2, kWaitMs);
    QCOMPARE(m_hub->requests(dmPath, u"GET"_s).size(), 2);
    QCOMPARE(shownTexts(dialog), QStringList({ u"今晚一起打副本吗？"_s, u"八点老地方集合"_s }));
    QCOMPARE(dialog.pollCursor(), qint64(2));
}

QTEST_MAIN(tst_DmDialog)
#include "tst_DmDialog.moc"
