#include "WineSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString firstExisting(const QString& name, const QString& fallback)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? fallback : found;
}

} // namespace

WineSession::~WineSession()
{
    close();
}

QString WineSession::wine()
{
    return firstExisting(QStringLiteral("wine64"), QStringLiteral("/usr/lib/wine/wine64"));
}

QString WineSession::wineServer()
{
    return firstExisting(QStringLiteral("wineserver"), QStringLiteral("/usr/lib/wine/wineserver"));
}

QString WineSession::helper(const QString& name)
{
    return qEnvironmentVariable("KESTAL_WIN_BIN") + u'/' + name;
}

QString WineSession::open(const QString& prefixDir)
{
    const QString templateDir = qEnvironmentVariable("KESTAL_WINE_TEMPLATE");
    const QString script = qEnvironmentVariable("KESTAL_SOURCE_DIR") + QStringLiteral("/tests/win/wine-prefix");
    if (templateDir.isEmpty() || !QFileInfo::exists(templateDir + QStringLiteral("/system.reg")))
        return QStringLiteral("no template prefix in KESTAL_WINE_TEMPLATE (%1)").arg(templateDir);
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(script, { QStringLiteral("copy"), templateDir, prefixDir });
    if (!copy.waitForFinished(120000) || copy.exitCode() != 0)
        return QStringLiteral("copying the prefix failed: ") + QString::fromUtf8(copy.readAll());
    m_prefix = prefixDir;
    if (const QString failed = startServer(); !failed.isEmpty())
        return failed;

    if (qEnvironmentVariableIsSet("KESTAL_WINE_BACKTRACE")) {
        // Wine's debugger appends a crashed program's backtrace to
        // $KESTAL_WIN_OUTPUT/backtraces.txt.
        const QString debugger
            = QStringLiteral("C:\\windows\\system32\\cmd.exe /c C:\\windows\\system32\\winedbg.exe --auto %ld %ld >> ")
            + windowsPath(qEnvironmentVariable("KESTAL_WIN_OUTPUT") + QStringLiteral("/backtraces.txt"))
            + QStringLiteral(" 2>&1");
        run(QStringLiteral("reg"),
            { QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"),
                QStringLiteral("/v"), QStringLiteral("Debugger"), QStringLiteral("/d"), debugger,
                QStringLiteral("/f") },
            environment(), 30000);
    }
    return {};
}

QString WineSession::startServer()
{
    // Persistent, so the programs of the test share one server; its output
    // goes to a file so it never holds the test's pipes.
    QProcess server;
    server.setProcessEnvironment(environment());
    server.setStandardOutputFile(m_prefix + QStringLiteral(".server.log"), QIODevice::Append);
    server.setStandardErrorFile(m_prefix + QStringLiteral(".server.log"), QIODevice::Append);
    server.setStandardInputFile(QProcess::nullDevice());
    server.start(wineServer(), { QStringLiteral("-p") });
    if (!server.waitForFinished(30000) || server.exitCode() != 0)
        return QStringLiteral("the Wine server did not start");
    m_serverStarted = true;
    return {};
}

QString WineSession::restartServer()
{
    close();
    return startServer();
}

void WineSession::close()
{
    if (!m_serverStarted)
        return;
    m_serverStarted = false;
    QProcess kill;
    kill.setProcessEnvironment(environment());
    kill.start(wineServer(), { QStringLiteral("-k") });
    kill.waitForFinished(15000);
    QProcess wait;
    wait.setProcessEnvironment(environment());
    wait.start(wineServer(), { QStringLiteral("-w") });
    wait.waitForFinished(15000);
}

QString WineSession::windowsPath(const QString& hostPath) const
{
    const QString clean = QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath());
    const QString drive = QDir::cleanPath(driveC());
    if (!m_prefix.isEmpty() && (clean == drive || clean.startsWith(drive + u'/'))) {
        const QString rest = clean.mid(drive.size());
        return QString(QStringLiteral("C:") + (rest.isEmpty() ? QStringLiteral("/") : rest)).replace(u'/', u'\\');
    }
    return QString(QStringLiteral("Z:") + clean).replace(u'/', u'\\');
}

QProcessEnvironment WineSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No debugger: a crash ends the program instead of waiting for one. With
    // KESTAL_WINE_BACKTRACE set, Wine's debugger prints a backtrace and ends it.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"),
        qEnvironmentVariableIsSet("KESTAL_WINE_BACKTRACE") ? QStringLiteral("mscoree,mshtml=")
                                                           : QStringLiteral("winedbg.exe=d;mscoree,mshtml="));
    // Nothing of the host's Qt or of the build on the Windows program's path.
    env.remove(QStringLiteral("WINEPATH"));
    // A GUI program's messages go to the debugger on Windows; the tests want
    // them in their logs.
    env.insert(QStringLiteral("WINEQT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return env;
}

QProcessEnvironment WineSession::helperEnvironment() const
{
    QProcessEnvironment env = environment();
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("KESTAL_WIN_DLL_DIRS").split(u':', Qt::SkipEmptyParts))
        dirs << windowsPath(dir);
    env.insert(QStringLiteral("WINEPATH"), dirs.join(u';'));
    return env;
}

void WineSession::start(
    QProcess& process, const QString& exe, const QStringList& args, const QProcessEnvironment& env) const
{
    process.setProcessEnvironment(env);
    process.start(wine(), QStringList { exe } + args);
}

int WineSession::run(const QString& exe, const QStringList& args, const QProcessEnvironment& env, int timeoutMs,
    QByteArray* output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    start(p, exe, args, env);
    if (!p.waitForStarted(10000))
        return -1;
    const bool ended = p.waitForFinished(timeoutMs);
    if (output)
        *output = p.readAll();
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace winetest {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QProcess cp;
    cp.start(QStringLiteral("cp"), { QStringLiteral("-a"), from, to });
    return cp.waitForFinished(60000) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
}

QString outputFolder(const QString& name)
{
    QDir dir(qEnvironmentVariable("KESTAL_WIN_OUTPUT") + u'/' + name);
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    return dir.absolutePath();
}

} // namespace winetest
