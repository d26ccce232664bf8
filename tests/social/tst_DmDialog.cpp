// Direct messages between two seeded accounts through the dev hub: what one
// sends the other's conversation shows once, invitations become a join
// button, and the hub's refusals become the dialog's notices.
#include "../hub/HubWorld.h"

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
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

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

private:
    int userId(const QString& user);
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

QTEST_MAIN(tst_DmDialog)
#include "tst_DmDialog.moc"
