// kestal-seed-settings: writes per-user settings the way the launcher keeps
// them, for tests and the demo that start the real launcher.
//   kestal-seed-settings key=value ... ; "key=protect:secret" stores the
//   secret in the launcher's protected "dp1:" form; "true"/"false" are flags.
#include "base/AppConfig.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QSettings settings(QStringLiteral("Kestal"), QStringLiteral("Launcher"));
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        if (eq <= 0) {
            err << "kestal-seed-settings: expected key=value, got " << arg << "\n";
            return 2;
        }
        const QString key = arg.left(eq);
        const QString value = arg.mid(eq + 1);
        if (value.startsWith(QLatin1String("protect:"))) {
            const auto stored = AppConfig::protectToDp1(value.mid(8), QStringLiteral("KestalGate"));
            if (!stored) {
                err << "kestal-seed-settings: could not protect the value of " << key << "\n";
                return 1;
            }
            settings.setValue(key, *stored);
        } else if (value == QLatin1String("true") || value == QLatin1String("false")) {
            settings.setValue(key, value == QLatin1String("true"));
        } else {
            settings.setValue(key, value);
        }
    }
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}
