// Setting up the facade when the voice SDK is missing or broken: the failure
// path, or the voice process alone when its program is there, never a crash.
// The SDK is never successfully loaded in this program, so every case still
// sees an empty context.
#include "VoiceTestSupport.h"
#include "platform/RuntimeLibrary.h"
#include "voice/GmeClient.h"

#include <QTest>

using namespace Qt::StringLiterals;
using voicetest::AppFolder;

class TestGmeClientNoSdk : public QObject {
    Q_OBJECT

    using Control = int (*)(const char*);

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }

    void brokenLibrary_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("voiceProgram");
        QTest::addColumn<bool>("setupOk");
        QTest::newRow("nothing") << QString() << QByteArray() << false << false;
        QTest::newRow("no library, voice process") << QString() << QByteArray() << true << true;
        QTest::newRow("not a library") << QString() << QByteArray("MZ garbage") << false << false;
        QTest::newRow("not a library, voice process") << QString() << QByteArray("MZ garbage") << true << true;
        QTest::newRow("no entry points") << QStringLiteral(GMESDK_EMPTY_LIB) << QByteArray() << false << false;
    }

    void brokenLibrary()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, voiceProgram);
        QFETCH(bool, setupOk);
        AppFolder folder(voiceProgram ? QStringLiteral(FAKEVOICE_BIN) : QString(), library, bytes);
        GmeClient* g = GmeClient::instance();
        g->processOnly = false;
        QCOMPARE(g->setup(u"20001"_s), setupOk);
        QVERIFY(!g->ctx);
        QCOMPARE(g->processOnly, setupOk);
        // Every GME operation stays harmless without a context.
        QVERIFY(!g->enterRoom(u"qzvv_1"_s));
        QVERIFY(!g->enterRoomWithAuth(u"qzvv_1"_s, "buffer"));
        QVERIFY(!g->enterRoomWithAuth(u"qzvv_1"_s, QByteArray()));
        QVERIFY(!g->forbidMember(u"20002"_s, true));
        g->setMic(true);
        g->setSpeaker(false);
        g->exitRoom();
        QCOMPARE(g->micLevel(), 0);
        QCOMPARE(g->peerLevel(u"20002"_s), 0);
    }

    // A library whose context getter gives nothing.
    void nullContext()
    {
        AppFolder folder(QString(), QStringLiteral(GMESDK_LIB));
        const auto library = kestal::platform::RuntimeLibrary::open(GMESDK_LIB);
        QVERIFY(library);
        auto* control = reinterpret_cast<Control>(library->symbol("gmestub_control"));
        QCOMPARE(control(R"({"cmd":"null_context","on":true})"), 0);
        GmeClient* g = GmeClient::instance();
        QVERIFY(!g->load());
        QVERIFY(!g->setup(u"20001"_s));
        QVERIFY(!g->ctx);
        control(R"({"cmd":"reset"})");
    }
};

QTEST_MAIN(TestGmeClientNoSdk)
#include "tst_gmeclient_nosdk.moc"
