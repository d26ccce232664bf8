// The sound switch, the click mute and the click filter, heard through a
// recorder behind the platform's sound service.
#include "base/AppConfig.h"
#include "base/Clock.h"
#include "widgets/SoundFx.h"
#include "widgets/UiSfxFilter.h"
#include "platform/Sound.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

class SoundRecorder : public kestal::platform::SoundSink {
public:
    void play(const std::string& path) override { events << u"play "_s + QString::fromStdString(path); }
    void stop() override { events << u"stop"_s; }
    QStringList events;
};

} // namespace

class TestSoundFx : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pathOfEachSound_data();
    void pathOfEachSound();
    void switchDefaultsOnAndIsReadOnce();
    void switchingOffStopsAndSilences();
    void clickMuteAfterLongSounds_data();
    void clickMuteAfterLongSounds();
    void missingFileStillMutesClicks();
    void unheardSuccessMutesNothing();

    void filterPlaysClickFor_data();
    void filterPlaysClickFor();
    void filterNeverConsumesTheClick();

private:
    QString soundFile(const QString& name) const { return m_app.file(u"resources/sounds/"_s + name + u".wav"_s); }
    void freezeAt(qint64 ms);

    testenv::TempFolder m_app;
    SoundRecorder m_recorder;
};

void TestSoundFx::initTestCase()
{
    testenv::isolateUserFolders();
    if (!AppConfig::setAppDirForTest(m_app.path()))
        QSKIP("needs a dev build (application folder override)");
    for (const QString& name : { u"click"_s, u"message"_s, u"success"_s, u"error"_s })
        QVERIFY(m_app.write(u"resources/sounds/"_s + name + u".wav"_s, "RIFF"));
    kestal::platform::setSoundSinkForTesting(&m_recorder);
}

void TestSoundFx::cleanupTestCase()
{
    kestal::platform::setSoundSinkForTesting(nullptr);
    AppConfig::setAppDirForTest(QString());
    Clock::resetForTest();
}

void TestSoundFx::init()
{
    QSettings(u"Kestal"_s, u"Launcher"_s).clear();
    SoundFx::resetForTest();
    Clock::resetForTest();
    m_recorder.events.clear();
}

void TestSoundFx::freezeAt(qint64 ms)
{
    if (!Clock::setNowForTest(ms))
        QSKIP("needs a dev build (fixed clock)");
}

void TestSoundFx::pathOfEachSound_data()
{
    QTest::addColumn<int>("sfx");
    QTest::addColumn<QString>("file");
    QTest::newRow("click") << int(SoundFx::Click) << u"click.wav"_s;
    QTest::newRow("message") << int(SoundFx::Message) << u"message.wav"_s;
    QTest::newRow("success") << int(SoundFx::Success) << u"success.wav"_s;
    QTest::newRow("error") << int(SoundFx::Error) << u"error.wav"_s;
    QTest::newRow("unknown value") << 7 << u"error.wav"_s;
}

void TestSoundFx::pathOfEachSound()
{
    QFETCH(int, sfx);
    QFETCH(QString, file);
    QCOMPARE(SoundFx::path(static_cast<SoundFx::Sfx>(sfx)), m_app.path() + u"/resources/sounds/"_s + file);
}

void TestSoundFx::switchDefaultsOnAndIsReadOnce()
{
    QVERIFY(SoundFx::enabled());
    SoundFx::play(SoundFx::Message);
    QCOMPARE(m_recorder.events, QStringList { u"play "_s + soundFile(u"message"_s) });

    // Another writer's change is not seen until the next process.
    QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"sound_enabled"_s, false);
    QVERIFY(SoundFx::enabled());
    SoundFx::resetForTest();
    QVERIFY(!SoundFx::enabled());
}

void TestSoundFx::switchingOffStopsAndSilences()
{
    SoundFx::play(SoundFx::Success);
    SoundFx::setEnabled(false);
    QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"sound_enabled"_s).toBool(), false);
    QCOMPARE(m_recorder.events.last(), u"stop"_s);

    SoundFx::play(SoundFx::Message);
    SoundFx::setEnabled(true);
    QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"sound_enabled"_s).toBool(), true);
    // Switching on again plays nothing by itself.
    QCOMPARE(m_recorder.events, (QStringList { u"play "_s + soundFile(u"success"_s), u"stop"_s }));
}

void TestSoundFx::clickMuteAfterLongSounds_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("then");
    QTest::addColumn<bool>("heard");
    QTest::newRow("click 2599 ms after error") << int(SoundFx::Error) << 2599 << int(SoundFx::Click) << false;
    QTest::newRow("click 2600 ms after error") << int(SoundFx::Error) << 2600 << int(SoundFx::Click) << true;
    QTest::newRow("click 2599 ms after success") << int(SoundFx::Success) << 2599 << int(SoundFx::Click) << false;
    QTest::newRow("click 2600 ms after success") << int(SoundFx::Success) << 2600 << int(SoundFx::Click) << true;
    QTest::newRow("message right after error") << int(SoundFx::Error) << 1 << int(SoundFx::Message) << true;
    QTest::newRow("click right after message") << int(SoundFx::Message) << 1 << int(SoundFx::Click) << true;
    QTest::newRow("error right after success") << int(SoundFx::Success) << 1 << int(SoundFx::Error) << true;
}

void TestSoundFx::clickMuteAfterLongSounds()
{
    QFETCH(int, first);
    QFETCH(int, delayMs);
    QFETCH(int, then);
    QFETCH(bool, heard);
    const qint64 t0 = 1'700'000'000'000;
    freezeAt(t0);
    SoundFx::play(static_cast<SoundFx::Sfx>(first));
    freezeAt(t0 + delayMs);
    SoundFx::play(static_cast<SoundFx::Sfx>(then));

    QStringList expected { u"play "_s + SoundFx::path(static_cast<SoundFx::Sfx>(first)) };
    if (heard)
        expected << u"play "_s + SoundFx::path(static_cast<SoundFx::Sfx>(then));
    QCOMPARE(m_recorder.events, expected);
}

void TestSoundFx::missingFileStillMutesClicks()
{
    QVERIFY(QFile::remove(soundFile(u"success"_s)));
    auto restore = qScopeGuard([this] { m_app.write(u"resources/sounds/success.wav"_s, "RIFF"); });
    freezeAt(1'700'000'000'000);
    SoundFx::play(SoundFx::Success);
    freezeAt(1'700'000'000'000 + 100);
    SoundFx::play(SoundFx::Click);
    QVERIFY(m_recorder.events.isEmpty());
}

void TestSoundFx::unheardSuccessMutesNothing()
{
    SoundFx::setEnabled(false);
    freezeAt(1'700'000'000'000);
    SoundFx::play(SoundFx::Success);
    SoundFx::setEnabled(true);
    freezeAt(1'700'000'000'000 + 100);
    SoundFx::play(SoundFx::Click);
    QCOMPARE(m_recorder.events, (QStringList { u"stop"_s, u"play "_s + soundFile(u"click"_s) }));
}

void TestSoundFx::filterPlaysClickFor_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("buttonOrKey");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("click");

    const int press = QEvent::MouseButtonPress;
    const int release = QEvent::MouseButtonRelease;
    const int key = QEvent::KeyPress;
    QTest::newRow("left press on push button") << u"push"_s << true << press << int(Qt::LeftButton) << false << true;
    QTest::newRow("left press on disabled push button")
        << u"push"_s << false << press << int(Qt::LeftButton) << false << false;
    QTest::newRow("right press on push button") << u"push"_s << true << press << int(Qt::RightButton) << false << false;
    QTest::newRow("left release on push button")
        << u"push"_s << true << release << int(Qt::LeftButton) << false << false;
    QTest::newRow("left press on tab bar") << u"tabs"_s << true << press << int(Qt::LeftButton) << false << true;
    QTest::newRow("left press on disabled tab bar")
        << u"tabs"_s << false << press << int(Qt::LeftButton) << false << true;
    QTest::newRow("left press on tool button") << u"tool"_s << true << press << int(Qt::LeftButton) << false << false;
    QTest::newRow("left press on label") << u"label"_s << true << press << int(Qt::LeftButton) << false << false;
    QTest::newRow("left release on menu") << u"menu"_s << true << release << int(Qt::LeftButton) << false << true;
    QTest::newRow("right release on menu") << u"menu"_s << true << release << int(Qt::RightButton) << false << false;
    QTest::newRow("left press on menu") << u"menu"_s << true << press << int(Qt::LeftButton) << false << false;
    QTest::newRow("space on push button") << u"push"_s << true << key << int(Qt::Key_Space) << false << true;
    QTest::newRow("held space repeating") << u"push"_s << true << key << int(Qt::Key_Space) << true << false;
    QTest::newRow("return on tool button") << u"tool"_s << true << key << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad enter on check box") << u"check"_s << true << key << int(Qt::Key_Enter) << false << true;
    QTest::newRow("space on radio button") << u"radio"_s << true << key << int(Qt::Key_Space) << false << true;
    QTest::newRow("space on disabled button") << u"push"_s << false << key << int(Qt::Key_Space) << false << false;
    QTest::newRow("letter on push button") << u"push"_s << true << key << int(Qt::Key_A) << false << false;
    QTest::newRow("space on label") << u"label"_s << true << key << int(Qt::Key_Space) << false << false;
}

void TestSoundFx::filterPlaysClickFor()
{
    QFETCH(QString, widget);
    QFETCH(bool, enabled);
    QFETCH(int, eventType);
    QFETCH(int, buttonOrKey);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, click);

    std::unique_ptr<QWidget> target;
    if (widget == u"push")
        target = std::make_unique<QPushButton>(u"OK"_s);
    else if (widget == u"tabs")
        target = std::make_unique<QTabBar>();
    else if (widget == u"tool")
        target = std::make_unique<QToolButton>();
    else if (widget == u"check")
        target = std::make_unique<QCheckBox>(u"x"_s);
    else if (widget == u"radio")
        target = std::make_unique<QRadioButton>(u"x"_s);
    else if (widget == u"menu")
        target = std::make_unique<QMenu>();
    else
        target = std::make_unique<QLabel>(u"x"_s);
    target->setEnabled(enabled);

    UiSfxFilter filter(qApp);
    qApp->installEventFilter(&filter);
    if (eventType == QEvent::KeyPress) {
        QKeyEvent event(QEvent::KeyPress, buttonOrKey, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(target.get(), &event);
    } else {
        const auto button = static_cast<Qt::MouseButton>(buttonOrKey);
        const Qt::MouseButtons held = eventType == QEvent::MouseButtonPress ? button : Qt::NoButton;
        QMouseEvent event(
            static_cast<QEvent::Type>(eventType), QPointF(2, 2), QPointF(2, 2), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(target.get(), &event);
    }
    qApp->removeEventFilter(&filter);

    const QStringList expected = click ? QStringList { u"play "_s + soundFile(u"click"_s) } : QStringList {};
    QCOMPARE(m_recorder.events, expected);
}

void TestSoundFx::filterNeverConsumesTheClick()
{
    UiSfxFilter* filter = new UiSfxFilter(qApp);
    qApp->installEventFilter(filter);
    auto remove = qScopeGuard([filter] { delete filter; });

    QWidget window;
    auto* button = new QPushButton(u"OK"_s, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(m_recorder.events.count(u"play "_s + soundFile(u"click"_s)), 1);
}

QTEST_MAIN(TestSoundFx)
#include "tst_soundfx.moc"
