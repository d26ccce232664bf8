// The per-user settings store of the Windows build, under Wine: the lobby's
// game filter written through it comes back from a fresh store and sits in
// the launcher's key of the current user's registry, beside every other
// setting; the store without an organisation, which the filter once used,
// keeps nothing at all.
#include "base/AppConfig.h"

#include <QSettings>
#include <QTest>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace {

// A text value as the registry holds it, read past Qt; empty when absent.
QString registryText(const wchar_t* key, const wchar_t* name)
{
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer);
}

} // namespace

class TestWineSettings : public QObject {
    Q_OBJECT

private slots:
    void init() { AppConfig::userSettings().remove(u"lobby"_s); }
    void cleanup() { AppConfig::userSettings().remove(u"lobby"_s); }

    void gameFilterRoundTrip()
    {
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
        QCOMPARE(AppConfig::userSettings().value(u"lobby/gameFilter"_s).toString(), u"custom"_s);
        QCOMPARE(registryText(L"Software\\Kestal\\Launcher\\lobby", L"gameFilter"), u"custom"_s);
        AppConfig::userSettings().remove(u"lobby"_s);
        QCOMPARE(registryText(L"Software\\Kestal\\Launcher\\lobby", L"gameFilter"), QString());
    }

    void storeWithoutOrganisationKeepsNothing()
    {
        {
            QSettings bare;
            bare.setValue(u"lobby/gameFilter"_s, u"custom"_s);
            bare.sync();
            QCOMPARE(bare.status(), QSettings::AccessError);
        }
        QVERIFY(!QSettings().contains(u"lobby/gameFilter"_s));
        QVERIFY(!AppConfig::userSettings().contains(u"lobby/gameFilter"_s));
    }
};

QTEST_GUILESS_MAIN(TestWineSettings)
#include "tst_wine_Settings.moc"
