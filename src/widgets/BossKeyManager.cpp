#include "widgets/BossKeyManager.h"

#include "base/AppConfig.h"
#include "platform/HotKey.h"

#include <QCoreApplication>
#include <QSettings>

using namespace Qt::StringLiterals;
namespace platform = kestal::platform;

namespace {

constexpr int kBossKeyId = 1;

} // namespace

BossKeyManager& BossKeyManager::instance()
{
    static BossKeyManager manager;
    return manager;
}

bool BossKeyManager::storedEnabled()
{
    return AppConfig::userSettings().value(u"bosskey_enabled"_s, false).toBool();
}

int BossKeyManager::storedKey()
{
    return qBound(1, AppConfig::userSettings().value(u"bosskey_key"_s, 9).toInt(), 12);
}

void BossKeyManager::configure(QWidget* window, bool enabled, int fKey, QWidget* loginDialog)
{
    unregister();

    m_window = window;
    m_functionKey = fKey;
    if (loginDialog)
        m_loginDialog = loginDialog;
    if (!enabled || !window)
        return;

    const auto handle = static_cast<std::uintptr_t>(window->winId());
    platform::HotKeyRegistrar& keys = platform::hotKeys();
    keys.setPressHandler([this](int id) {
        if (m_registered && id == m_hotKeyId)
            onPressed();
    });
    const platform::HotKeyStatus status
        = keys.registerHotKey(handle, kBossKeyId, platform::kHotKeyNoRepeat, static_cast<unsigned>(fKey + 111));
    if (status == platform::HotKeyStatus::Registered) {
        m_registered = true;
        m_hotKeyId = kBossKeyId;
        m_registeredHandle = handle;
        if (auto* app = QCoreApplication::instance())
            app->installNativeEventFilter(this);
    } else {
        // A desktop without global hot keys is reported like a key that
        // another program holds: either way there is no boss key.
        m_registrationFailed = true;
    }
}

void BossKeyManager::unregister()
{
    if (!m_registered || !m_window)
        return;
    platform::hotKeys().unregisterHotKey(m_registeredHandle, m_hotKeyId);
    m_registered = false;
}

bool BossKeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    const auto id
        = platform::hotKeyIdOfNativeMessage(std::string_view(eventType.constData(), eventType.size()), message);
    if (!id || *id != m_hotKeyId)
        return false;
    onPressed();
    return true;
}

void BossKeyManager::onPressed()
{
    QWidget* window = m_window.data();
    if (!window)
        return;
    if (window->isVisible()) {
        window->hide();
        return;
    }
    // While the login dialog stands in for the hidden main window, the key
    // must not bring up a main window nobody has signed in to.
    if (m_loginDialog && m_loginDialog->isVisible())
        return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}
