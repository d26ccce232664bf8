#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

namespace testenv {

namespace {

// Root ignores a folder's modes, but not a file's immutable flag; chattr sets
// it only for root, so its failure tells an ordinary user apart too.
bool setImmutable(const QString& path, bool on)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), { on ? QStringLiteral("+i") : QStringLiteral("-i"), path });
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

const QFile::Permissions kOpenFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

HeldFile::HeldFile(const QString& path)
    : m_path(path)
{
    if (setImmutable(path, true)) {
        m_error = EPERM;
        return;
    }
    // A read-only folder holds its files only for a user the modes bind: a
    // file that can still be made there means nothing is held.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner))
        return;
    QFile probe(folder + QStringLiteral("/.held-probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QFile::setPermissions(folder, kOpenFolder);
        return;
    }
    m_error = EACCES;
}

HeldFile::~HeldFile()
{
    if (m_error == EPERM)
        setImmutable(m_path, false);
    else if (m_error == EACCES)
        QFile::setPermissions(QFileInfo(m_path).absolutePath(), kOpenFolder);
}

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
    const QString root = qEnvironmentVariable("KESTAL_TEST_ROOT");
    // The new /tmp hides whatever lived under the old one, and much that the
    // test goes on using may live there: the clone with its build tree (this
    // program, the launcher, the dev service, the sources), and
    // support/isolate's own folders (HOME, TMPDIR) when the caller's
    // temporary folder was /tmp. Each entry of the old /tmp that holds one of
    // them is bound again under its own name in the new one, so every path
    // the test knows stays valid; nothing else of the machine's /tmp shows.
    const QString tmp = QDir(QStringLiteral("/tmp")).canonicalPath();
    QStringList kept;
    const QStringList used { root, QCoreApplication::applicationDirPath(), QDir::currentPath(), sourceDir(),
        devKeyDir(), qEnvironmentVariable("KESTAL_LAUNCHER"), qEnvironmentVariable("KESTAL_DEVSERVICE"),
        qEnvironmentVariable("HOME"), qEnvironmentVariable("TMPDIR"), qEnvironmentVariable("XDG_CONFIG_HOME"),
        qEnvironmentVariable("XDG_RUNTIME_DIR") };
    for (const QString& path : used) {
        const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
        if (tmp.isEmpty() || !canonical.startsWith(tmp + u'/'))
            continue;
        const QString entry = canonical.mid(tmp.size() + 1).section(u'/', 0, 0);
        if (!kept.contains(entry))
            kept << entry;
    }
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(QStringLiteral("sh"),
        QStringList { QStringLiteral("-c"),
            QStringLiteral("set -e; new=$1; old=$2; shift 2\n"
                           "mkdir -p \"$new\"; chmod 1777 \"$new\"\n"
                           "for name do\n"
                           "    if [ -d \"$old/$name\" ]; then mkdir -p \"$new/$name\"; else : >\"$new/$name\"; fi\n"
                           "    mount --bind \"$old/$name\" \"$new/$name\"\n"
                           "done\n"
                           "mount --rbind \"$new\" /tmp"),
            QStringLiteral("sh"), root + QStringLiteral("/shared-tmp"), tmp }
            + kept);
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
