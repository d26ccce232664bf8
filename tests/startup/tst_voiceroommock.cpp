#include "support/TestEnv.h"
#include "voice/VoiceRoomPage.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

class TestVoiceRoomMock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }

    void openId_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("openId");
        QTest::newRow("abc") << u"abc"_s << u"34182637873"_s;
        QTest::newRow("empty account") << QString() << u"10001"_s;
    }

    void openId()
    {
        QFETCH(QString, account);
        QTEST(VoiceRoomPage::gmeOpenIdFor(account), "openId");
    }

    void mockRoomFillsThePane()
    {
        VoiceRoomPage page(u"https://127.0.0.10"_s);
        auto* stack = page.findChild<QStackedWidget*>();
        QVERIFY(stack);
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(!page.isInRoom());

        page.devShowRoomMock();
        QCOMPARE(stack->currentIndex(), 1);
        QVERIFY(page.isInRoom());
        QVERIFY(page.isMockRoom());
        QCOMPARE(page.currentAccount(), u"ui-shot"_s);
        QCOMPARE(page.seatCount(), 12);
        QCOMPARE(page.findChild<QLabel*>(u"voiceRoomTitle"_s)->text(), u"房间 888888 · 记忆茶馆"_s);
        QCOMPARE(page.findChild<QLabel*>(u"voiceRoomSub"_s)->text(), u"房主 老张 · 4 人在线 · 内测展示"_s);
        QCOMPARE(page.findChild<QLabel*>(u"voiceStatus"_s)->text(), u"内测展示态（非真实房间）"_s);
        auto* chat = page.findChild<QListWidget*>(u"voiceChat"_s);
        QCOMPARE(chat->count(), 6);
        QVERIFY(chat->item(2)->text().contains(u"晚上好，今晚聊聊怀旧服"_s));
        QVERIFY(page.findChild<QLabel*>(u"voiceListenerBar"_s)->text().contains(u"隔壁老王"_s));
        const auto buttons = page.findChildren<QPushButton*>();
        QVERIFY(std::any_of(buttons.begin(), buttons.end(),
            [](QPushButton* b) { return b->text() == u"开麦发言"_s && b->isEnabled(); }));

        // Showing it twice leaves one copy of everything.
        page.devShowRoomMock();
        QCOMPARE(chat->count(), 6);

        page.forceLeaveRoom();
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(!page.isInRoom());
        QCOMPARE(chat->count(), 0);
    }
};

QTEST_MAIN(TestVoiceRoomMock)
#include "tst_voiceroommock.moc"
