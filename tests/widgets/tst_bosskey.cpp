// The boss key against a fake hot-key registrar: registration, refusal, the
// hide/restore presses and the settings dialog.
#include "widgets/BossKeyDialog.h"
#include "widgets/BossKeyManager.h"
#include "widgets/Theme.h"
#include "platform/HotKey.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <map>
#include <set>

using namespace Qt::StringLiterals;
namespace platform = kestal::platform;

namespace {

// Holds registrations like the system would; keys in `taken` belong to
// "another program". press() delivers only keys that are registered.
class FakeHotKeys : public platform::HotKeyRegistrar {
public:
    struct Registration {
        std::uintptr_t window;
        unsigned modifiers;
        unsigned virtualKey;
    };

    platform::HotKeyStatus registerHotKey(std::uintptr_t window, int id, unsigned modifiers, unsigned vk) override
    {
        ++attempts;
        if (unsupported)
            return platform::HotKeyStatus::Unsupported;
        if (taken.count(vk))
            return platform::HotKeyStatus::Refused;
        registrations[id] = { window, modifiers, vk };
        return platform::HotKeyStatus::Registered;
    }

    void unregisterHotKey(std::uintptr_t, int id) override
    {
        ++unregistrations;
        registrations.erase(id);
    }

    void setPressHandler(PressHandler h) override { handler = std::move(h); }

    void pressKey(unsigned vk)
    {
        for (const auto& [id, reg] : registrations) {
            if (reg.virtualKey == vk && handler)
                handler(id);
        }
    }

    std::map<int, Registration> registrations;
    std::set<unsigned> taken;
    bool unsupported = false;
    int attempts = 0;
    int unregistrations = 0;
    PressHandler handler;
};

constexpr unsigned vkF(int n)
{
    return platform::kVirtualKeyF1 + unsigned(n - 1);
}

} // namespace

class TestBossKey : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registersTheFunctionKeyWithoutRepeat();
    void pressHidesThenRestoresUnminimised();
    void pressDoesNothingBehindTheLoginDialog();
    void refusedKeyIsReported_data();
    void refusedKeyIsReported();
    void disabledOrWindowlessRegistersNothing();
    void destroyedWindowMakesThePressANoOp();
    void foreignNativeEventsPassThrough();
    void systemRegistrarOffscreenIsUnsupported();

    void dialogShowsStoredSettings_data();
    void dialogShowsStoredSettings();
    void dialogSavingDisabledUnregisters();
    void dialogSavingTakenKeyLeavesNoBossKey();
    void dialogScreenshot();

private:
    BossKeyManager& manager() { return BossKeyManager::instance(); }

    FakeHotKeys* m_keys = nullptr;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QWidget> m_login;
};

void TestBossKey::initTestCase()
{
    testenv::isolateUserFolders();
}

void TestBossKey::init()
{
    QSettings(u"Kestal"_s, u"Launcher"_s).clear();
    m_keys = new FakeHotKeys;
    platform::setHotKeysForTesting(m_keys);
    m_window = std::make_unique<QWidget>();
    m_window->resize(300, 200);
    m_login = std::make_unique<QWidget>();
}

void TestBossKey::cleanup()
{
    manager().configure(nullptr, false, 9, nullptr);
    manager().clearRegistrationFailed();
    m_login.reset();
    m_window.reset();
    platform::setHotKeysForTesting(nullptr);
    delete m_keys;
    m_keys = nullptr;
}

void TestBossKey::registersTheFunctionKeyWithoutRepeat()
{
    manager().configure(m_window.get(), true, 9, m_login.get());
    QVERIFY(manager().isRegistered());
    QCOMPARE(manager().hotKeyId(), 1);
    QVERIFY(!manager().registrationFailed());
    QCOMPARE(m_keys->registrations.size(), std::size_t(1));
    const auto& reg = m_keys->registrations.at(1);
    QCOMPARE(reg.window, std::uintptr_t(m_window->winId()));
    QCOMPARE(reg.modifiers, platform::kHotKeyNoRepeat); // held keys trigger once
    QCOMPARE(reg.virtualKey, 120u); // F9

    // A new configuration leaves the old key first: one key at a time, id 1.
    manager().configure(m_window.get(), true, 12, nullptr);
    QCOMPARE(m_keys->registrations.size(), std::size_t(1));
    QCOMPARE(m_keys->registrations.at(1).virtualKey, 123u);
    QCOMPARE(manager().functionKey(), 12);
}

void TestBossKey::pressHidesThenRestoresUnminimised()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showMinimized();
    QVERIFY(m_window->isMinimized());
    manager().configure(m_window.get(), true, 9, m_login.get());

    m_keys->pressKey(vkF(9));
    QVERIFY(!m_window->isVisible());

    m_keys->pressKey(vkF(9));
    QVERIFY(m_window->isVisible());
    QVERIFY(!(m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
    // (Raising and activating cannot be observed offscreen: the plugin has no
    // window stack and ignores activation requests.)

    // Other function keys are not ours.
    m_keys->pressKey(vkF(8));
    QVERIFY(m_window->isVisible());
}

void TestBossKey::pressDoesNothingBehindTheLoginDialog()
{
    m_login->show();
    manager().configure(m_window.get(), true, 9, m_login.get());
    QVERIFY(!m_window->isVisible());
    m_keys->pressKey(vkF(9));
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_login->isVisible());

    // A null login dialog keeps the stored one.
    manager().configure(m_window.get(), true, 9, nullptr);
    m_keys->pressKey(vkF(9));
    QVERIFY(!m_window->isVisible());

    // Once the login is gone the key restores the window, and hides it again.
    m_login->hide();
    m_keys->pressKey(vkF(9));
    QVERIFY(m_window->isVisible());
    m_login->show();
    m_keys->pressKey(vkF(9));
    QVERIFY(!m_window->isVisible());
}

void TestBossKey::refusedKeyIsReported_data()
{
    QTest::addColumn<bool>("unsupported");
    QTest::newRow("key held by another program") << false;
    QTest::newRow("desktop without global hot keys") << true;
}

void TestBossKey::refusedKeyIsReported()
{
    QFETCH(bool, unsupported);
    m_keys->unsupported = unsupported;
    m_keys->taken.insert(vkF(9));
    manager().configure(m_window.get(), true, 9, m_login.get());
    QVERIFY(!manager().isRegistered());
    QVERIFY(manager().registrationFailed());
    QVERIFY(m_keys->registrations.empty());

    // Only the flag's reader clears it, not a later success.
    m_keys->unsupported = false;
    manager().configure(m_window.get(), true, 5, nullptr);
    QVERIFY(manager().isRegistered());
    QVERIFY(manager().registrationFailed());
    manager().clearRegistrationFailed();
    QVERIFY(!manager().registrationFailed());
}

void TestBossKey::disabledOrWindowlessRegistersNothing()
{
    manager().configure(m_window.get(), true, 9, nullptr);
    QVERIFY(manager().isRegistered());
    manager().configure(m_window.get(), false, 9, nullptr);
    QVERIFY(!manager().isRegistered());
    QVERIFY(m_keys->registrations.empty());

    manager().configure(nullptr, true, 9, nullptr);
    QVERIFY(!manager().isRegistered());
    QCOMPARE(m_keys->attempts, 1);
    QVERIFY(!manager().registrationFailed());
}

void TestBossKey::destroyedWindowMakesThePressANoOp()
{
    manager().configure(m_window.get(), true, 9, nullptr);
    m_window.reset();
    m_keys->pressKey(vkF(9)); // must not touch the dead window
    const int before = m_keys->unregistrations;
    manager().unregister(); // nothing to call the system for
    QCOMPARE(m_keys->unregistrations, before);
}

void TestBossKey::foreignNativeEventsPassThrough()
{
    manager().configure(m_window.get(), true, 9, nullptr);
    m_window->show();
    qintptr result = 7;
    QVERIFY(!manager().nativeEventFilter("xcb_generic_event_t", nullptr, &result));
    QVERIFY(!manager().nativeEventFilter("windows_generic_MSG", nullptr, &result));
    QCOMPARE(result, qintptr(7));
    QVERIFY(m_window->isVisible());
}

void TestBossKey::systemRegistrarOffscreenIsUnsupported()
{
    platform::setHotKeysForTesting(nullptr);
    QCOMPARE(
        platform::hotKeys().registerHotKey(std::uintptr_t(m_window->winId()), 1, platform::kHotKeyNoRepeat, vkF(9)),
        platform::HotKeyStatus::Unsupported);
    // ...which the manager reports as a failed registration.
    manager().configure(m_window.get(), true, 9, nullptr);
    QVERIFY(!manager().isRegistered());
    QVERIFY(manager().registrationFailed());
    platform::setHotKeysForTesting(m_keys);
}

void TestBossKey::dialogShowsStoredSettings_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false << u"F9"_s;
    QTest::newRow("on, F5") << QVariant(true) << QVariant(5) << true << u"F5"_s;
    QTest::newRow("key 0") << QVariant(false) << QVariant(0) << false << u"F1"_s;
    QTest::newRow("key -3") << QVariant() << QVariant(-3) << false << u"F1"_s;
    QTest::newRow("key 13") << QVariant() << QVariant(13) << false << u"F12"_s;
    QTest::newRow("key 99") << QVariant(true) << QVariant(99) << true << u"F12"_s;
}

void TestBossKey::dialogShowsStoredSettings()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, key);
    QFETCH(bool, checked);
    QFETCH(QString, shown);
    {
        QSettings settings(u"Kestal"_s, u"Launcher"_s);
        if (enabled.isValid())
            settings.setValue(u"bosskey_enabled"_s, enabled);
        if (key.isValid())
            settings.setValue(u"bosskey_key"_s, key);
    }
    BossKeyDialog dialog;
    auto* check = dialog.findChild<QCheckBox*>(u"authCheck"_s);
    auto* combo = dialog.findChild<QComboBox*>();
    QVERIFY(check && combo);
    QCOMPARE(check->isChecked(), checked);
    QCOMPARE(combo->count(), 12);
    QCOMPARE(combo->itemText(0), u"F1"_s);
    QCOMPARE(combo->itemText(11), u"F12"_s);
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(dialog.size(), QSize(460, 380));
}

void TestBossKey::dialogSavingDisabledUnregisters()
{
    m_window->show();
    manager().configure(m_window.get(), true, 9, m_login.get());
    QVERIFY(manager().isRegistered());

    BossKeyDialog dialog(m_window.get());
    dialog.findChild<QCheckBox*>(u"authCheck"_s)->setChecked(false);
    dialog.findChild<QComboBox*>()->setCurrentIndex(3);
    QTest::mouseClick(dialog.findChild<QPushButton*>(u"btnPrimary"_s), Qt::LeftButton);

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QSettings settings(u"Kestal"_s, u"Launcher"_s);
    QCOMPARE(settings.value(u"bosskey_enabled"_s).toBool(), false);
    QCOMPARE(settings.value(u"bosskey_key"_s).toInt(), 4);
    QVERIFY(!manager().isRegistered());
    QVERIFY(m_keys->registrations.empty());
    m_keys->pressKey(vkF(9));
    QVERIFY(m_window->isVisible());
}

void TestBossKey::dialogSavingTakenKeyLeavesNoBossKey()
{
    m_window->show();
    m_login->show();
    manager().configure(m_window.get(), true, 9, m_login.get());
    m_keys->taken.insert(vkF(3));

    // The dialog's parent is a child of the main window: its top-level window is configured.
    auto* page = new QWidget(m_window.get());
    BossKeyDialog dialog(page);
    dialog.findChild<QCheckBox*>(u"authCheck"_s)->setChecked(true);
    dialog.findChild<QComboBox*>()->setCurrentIndex(2);
    QTest::mouseClick(dialog.findChild<QPushButton*>(u"btnPrimary"_s), Qt::LeftButton);

    QCOMPARE(dialog.result(), int(QDialog::Accepted)); // closes without waiting for the outcome
    QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"bosskey_key"_s).toInt(), 3);
    QVERIFY(!manager().isRegistered());
    QVERIFY(m_keys->registrations.empty());
    QVERIFY(manager().registrationFailed());

    // The stored login dialog survived the dialog's null one: F5 registered
    // later still waits behind it.
    m_login->show();
    manager().configure(m_window.get(), true, 5, nullptr);
    m_window->hide();
    m_keys->pressKey(vkF(5));
    QVERIFY(!m_window->isVisible());
}

void TestBossKey::dialogScreenshot()
{
    const QString shotDir = qEnvironmentVariable("KESTAL_WIDGET_SHOTS");
    if (shotDir.isEmpty())
        QSKIP("set KESTAL_WIDGET_SHOTS to a folder to get the screenshot");
    qApp->setStyleSheet(Theme::qss());
    auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    BossKeyDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.grab().save(shotDir + u"/bosskey-dialog.png"_s));
}

QTEST_MAIN(TestBossKey)
#include "tst_bosskey.moc"
