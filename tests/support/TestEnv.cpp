#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace testenv {

QString sourceDir()
{
    return qEnvironmentVariable("KESTAL_SOURCE_DIR");
}

QString devKeyDir()
{
    return qEnvironmentVariable("KESTAL_DEV_KEY_DIR");
}

TempFolder::TempFolder() = default;

bool TempFolder::write(const QString& name, const QByteArray& content) const
{
    const QString path = file(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

void isolateUserFolders()
{
    // support/isolate already gave the process its own folders; outside it,
    // make private ones so a test run never touches the real user's.
    if (qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        return;
    static QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString config = root.filePath(QStringLiteral("config"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(config);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
}

} // namespace testenv
