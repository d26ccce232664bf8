// The voice page where no voice engine can be set up (no voice library and no
// voice program, or a library the launcher refuses) against the dev game
// site: the room, its seats and its list work without voice, the failure
// stays on screen, and the microphone is never reported on.
#include "VoicePageProbe.h"
#include "VoiceTestSupport.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "support/DevService.h"
#include "voice/GmeClient.h"
#include "widgets/Theme.h"
#include "widgets/ThemeRoom.h"

#include <QDir>
#include <QFontDatabase>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using voicetest::PageProbe;

namespace {

constexpr int kWaitMs = 30000;
const QString kFailure = u"语音组件初始化失败（列表功能不受影响）"_s;
const QString kMicButton = u"语音组件不可用"_s;

} // namespace

class TestVoiceRoomNoEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        for (const QString& font : { u":/assets/fonts/VantorWenKai-Regular.ttf"_s,
                 u":/assets/fonts/HarmonyOS_Sans_SC.ttf"_s, u":/assets/fonts/lucide.ttf"_s })
            QFontDatabase::addApplicationFont(font);
        qApp->setStyleSheet(Theme::qss() + ThemeRoom::qss());
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        QVERIFY(Deployment::overrideForTest(d));
    }

    void cleanup() { service->reset(); }

    void roomWithoutVoice_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing installed") << QString() << QByteArray();
        QTest::newRow("library without its entry points") << QStringLiteral(GMESDK_EMPTY_LIB) << QByteArray();
        QTest::newRow("not a library") << QString() << QByteArray("MZ garbage");
    }

    void roomWithoutVoice()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, bytes);
        voicetest::AppFolder folder(QString(), library, bytes);
        GmeClient* g = GmeClient::instance();
        VoiceRoomPage page { QString() };
        PageProbe p(page);
        page.resize(1000, 620);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setAccount(u"alice"_s);
        voicetest::answerDialog(&page, u"无声"_s, QString());
        page.showCreateDialog();
        QVERIFY(QTest::qWaitFor([&] { return page.isInRoom(); }, kWaitMs));
        QVERIFY(!g->ctx && !g->processOnly);
        QCOMPARE(p.status()->text(), kFailure);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.mic()->text(), kMicButton);

        // A seat is taken as ever; the microphone still cannot be switched on.
        p.seats()[5]->onClick(5);
        QTRY_COMPARE_WITH_TIMEOUT(page.ownSeat(), 5, kWaitMs);
        QVERIFY(p.seats()[5]->isSelf);
        QCOMPARE(p.status()->text(), kFailure);
        QVERIFY(!p.mic()->isEnabled());
        QCOMPARE(p.mic()->text(), kMicButton);
        QCOMPARE(p.mic()->toolTip(), kFailure);
        QTest::mouseClick(p.mic(), Qt::LeftButton);
        QVERIFY(!g->micWanted);
        QCOMPARE(p.mic()->text(), kMicButton);
        QCOMPARE(p.status()->text(), kFailure);
        // Both texts whole.
        QTRY_VERIFY(p.mic()->width() >= p.mic()->sizeHint().width());
        QVERIFY(p.status()->height() >= p.status()->heightForWidth(p.status()->width()));
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(page.grab().save(dir + u"/voice-room-no-engine.png"_s));
        }

        // Back among the listeners, the failure is still what the line says.
        p.seats()[5]->onClick(5);
        QTRY_COMPARE_WITH_TIMEOUT(page.ownSeat(), -1, kWaitMs);
        QCOMPARE(p.status()->text(), kFailure);
        QCOMPARE(p.mic()->text(), kMicButton);

        // Another room tries the engine again; until then the button is as
        // in any room left.
        page.leaveRoom();
        QVERIFY(!page.isInRoom());
        QCOMPARE(p.mic()->text(), u"上座后可发言"_s);
        QCOMPARE(p.mic()->toolTip(), QString());
    }
};

QTEST_MAIN(TestVoiceRoomNoEngine)
#include "tst_voiceroom_noengine.moc"
