#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QSettings userSettings()
{
    return QSettings(QStringLiteral("Kestal"), QStringLiteral("Launcher"));
}

bool copyProgram(const QString& program, const QString& target)
{
    const QByteArray bytes = readFile(program);
    return !bytes.isEmpty() && writeFile(target, bytes)
        && QFile::setPermissions(target, QFile::permissions(program) | QFile::ReadOwner | QFile::ExeOwner);
}

QString installLauncher(const QString& appDir)
{
    const QString target = appDir + QStringLiteral("/Kestal");
    return copyProgram(qEnvironmentVariable("KESTAL_LAUNCHER"), target) ? target : QString();
}

TempFolder::TempFolder() = default;

bool TempFolder::write(const QString& name, const QByteArray& content) const
{
    return writeFile(file(name), content);
}

bool mountOwnSharedTmp(QString* error)
{
    // Set only inside the namespaces that support/isolate makes.
    if (!qEnvironmentVariableIsSet("KESTAL_PRIVATE_NETNS")) {
        *error = QStringLiteral("not in a namespace of its own (support/isolate)");
        return false;
    }
    const QString folder = qEnvironmentVariable("KESTAL_TEST_ROOT") + QStringLiteral("/shared-tmp");
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("mkdir -p \"$0\" && chmod 1777 \"$0\" && mount --bind \"$0\" /tmp"),
            folder });
    if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
        *error = QString::fromLocal8Bit(mount.readAll());
        return false;
    }
    return true;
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
