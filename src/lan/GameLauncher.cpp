// Install discovery, launch arguments, launch and the server probe of the
// LAN games.
#include "lan/GameLauncher.h"

#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "platform/LocalGames.h"
#include "widgets/DialogEnd.h"
#include "widgets/PlainBox.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUdpSocket>

#include <chrono>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
namespace platform = kestal::platform;

namespace {

const QString kRegExe = u"C:/Windows/System32/reg.exe"_s;

// ---------------------------------------------------------------------------
// The local 8-bit code page

QByteArray g_testCodePage;

QByteArray toLocal8(const QString& text)
{
    if (g_testCodePage.isEmpty())
        return text.toLocal8Bit();
    QStringEncoder encoder(g_testCodePage.constData());
    return encoder.encode(text);
}

QString fromLocal8(const QByteArray& bytes)
{
    if (g_testCodePage.isEmpty())
        return QString::fromLocal8Bit(bytes);
    QStringDecoder decoder(g_testCodePage.constData());
    return decoder.decode(bytes);
}

// ---------------------------------------------------------------------------
// Install discovery

QString toSlashPath(const QString& path)
{
    QString slash = path;
    slash.replace(u'\\', u'/');
    return slash;
}

bool installValidFor(const QString& exePath, const QString& modDir, const QString& exeName)
{
    if (exePath.isEmpty() || exeName.isEmpty())
        return false;
    const QFileInfo exe(exePath);
    if (!exe.isFile())
        return false;
    if (exe.fileName().compare(exeName, Qt::CaseInsensitive) != 0)
        return false;
    return modDir.isEmpty() || QFileInfo(exe.path() + u'/' + modDir).isDir();
}

QString registryValue(platform::RegistryHive hive, const char* subkey, const char* value)
{
    return QString::fromStdString(platform::registryString(hive, subkey, value));
}

// Paths read from the registry and from Steam's files are used only when they
// are absolute: a relative one would be taken against whatever folder the
// launcher happens to run in.
bool usablePath(const QString& slashPath)
{
    return !slashPath.isEmpty() && QDir::isAbsolutePath(slashPath);
}

QStringList steamRoots()
{
    struct Value {
        platform::RegistryHive hive;
        const char* key;
        const char* name;
    };
    static const Value kValues[] = {
        { platform::RegistryHive::CurrentUser, "Software\\Valve\\Steam", "SteamPath" },
        { platform::RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath" },
    };
    QStringList roots;
    for (const Value& v : kValues) {
        const QString root = toSlashPath(registryValue(v.hive, v.key, v.name));
        if (usablePath(root) && !roots.contains(root))
            roots << root;
    }
    return roots;
}

QString readUtf8(const QString& filePath, bool* ok = nullptr)
{
    QFile f(filePath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    return QString::fromUtf8(f.readAll());
}

QStringList steamLibraries(const QStringList& roots)
{
    static const QRegularExpression kPath(u"\"path\"\\s+\"([^\"]+)\""_s);
    QStringList libraries = roots;
    for (const QString& root : roots) {
        bool ok = false;
        const QString text = readUtf8(root + u"/config/libraryfolders.vdf"_s, &ok);
        if (!ok)
            continue;
        for (auto it = kPath.globalMatch(text); it.hasNext();) {
            const QString library = toSlashPath(it.next().captured(1));
            if (usablePath(library) && !libraries.contains(library))
                libraries << library;
        }
    }
    return libraries;
}

QString vdfStringValue(const QString& filePath, const QString& key)
{
    static QHash<QString, QRegularExpression> patterns;
    auto it = patterns.find(key);
    if (it == patterns.end())
        it = patterns.insert(key, QRegularExpression(u'"' + QRegularExpression::escape(key) + u"\"\\s+\"([^\"]+)\""_s));
    bool ok = false;
    const QString text = readUtf8(filePath, &ok);
    if (!ok)
        return {};
    return it->match(text).captured(1);
}

// A manifest's "installdir" names one folder under steamapps/common; a value
// that climbs out of it or names another place entirely is not followed.
bool isPlainFolderName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(u':');
}

QString steamClientFor(const QString& library)
{
    const QString own = library + u"/steam.exe"_s;
    if (QFileInfo(own).isFile())
        return own;
    for (const QString& root : steamRoots()) {
        const QString client = root + u"/steam.exe"_s;
        if (QFileInfo(client).isFile())
            return client;
    }
    return {};
}

GameInstall detectSteamByPath(const QString& exePath)
{
    static const QRegularExpression kSteamGame(
        QRegularExpression::anchoredPattern(u"(.*)/steamapps/common/([^/]+)/hl\\.exe"_s),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kManifest(QRegularExpression::anchoredPattern(u"appmanifest_(\\d+)\\.acf"_s));
    const QRegularExpressionMatch m = kSteamGame.match(toSlashPath(exePath));
    if (!m.hasMatch())
        return { exePath, {}, 0 };
    const QString library = m.captured(1);
    const QString gameFolder = m.captured(2);
    const QString client = steamClientFor(library);
    if (client.isEmpty())
        return { exePath, {}, 0 };

    int appId = 0;
    const QString steamapps = library + u"/steamapps"_s;
    const QStringList manifests = QDir(steamapps).entryList({ u"appmanifest_*.acf"_s }, QDir::Files, QDir::Name);
    for (const QString& name : manifests) {
        const QRegularExpressionMatch mm = kManifest.match(name);
        if (!mm.hasMatch())
            continue;
        const QString installDir = vdfStringValue(steamapps + u'/' + name, u"installdir"_s);
        if (installDir.compare(gameFolder, Qt::CaseInsensitive) == 0) {
            appId = mm.captured(1).toInt(); // 0 when it does not fit
            break;
        }
    }
    if (appId == 0)
        appId = 10;
    return { exePath, client, appId };
}

bool isCandidateDirName(const QString& name)
{
    static const QStringList kNames = { u"Counter-Strike 1.6"_s, u"CS1.6"_s, u"CS 1.6"_s, u"Counter-Strike"_s,
        u"Half-Life"_s, u"反恐精英"_s, u"CS"_s };
    return kNames.contains(name, Qt::CaseInsensitive);
}

bool isNeverEntered(const QString& name)
{
    static const QStringList kNames
        = { u"windows"_s, u"winnt"_s, u"$recycle.bin"_s, u"system volume information"_s, u"perflogs"_s };
    return kNames.contains(name, Qt::CaseInsensitive);
}

constexpr int kScanFolderCap = 20000;

GameInstall scanDisk(const QString& modDir)
{
    static const std::vector<std::string> kDrives = { "C:", "D:", "E:" };
    QStringList level;
    for (const std::string& root : platform::existingDriveRoots(kDrives))
        level << QString::fromStdString(root);

    int listed = 0;
    for (int depth = 0; depth < 3; ++depth) {
        if (level.isEmpty())
            return {};
        QStringList next;
        for (const QString& folder : level) {
            if (++listed > kScanFolderCap)
                return {};
            const QStringList names
                = QDir(folder + u'/')
                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                          QDir::Unsorted);
            for (const QString& name : names) {
                if (isNeverEntered(name))
                    continue;
                const QString child = folder + u'/' + name;
                if (isCandidateDirName(name)) {
                    const QString exe = child + u"/hl.exe"_s;
                    if (installValidFor(exe, modDir, u"hl.exe"_s))
                        return detectSteamByPath(exe);
                }
                if (depth < 2)
                    next << child;
            }
        }
        level = next;
    }
    return {};
}

GameInstall searchSteamLibraries(const QString& modDir)
{
    static const int kAppIds[] = { 10, 70 };
    for (const QString& library : steamLibraries(steamRoots())) {
        for (const int appId : kAppIds) {
            const QString steamapps = library + u"/steamapps"_s;
            const QString installDir
                = vdfStringValue(steamapps + u"/appmanifest_"_s + QString::number(appId) + u".acf"_s, u"installdir"_s);
            if (!isPlainFolderName(installDir))
                continue;
            const QString exe = steamapps + u"/common/"_s + installDir + u"/hl.exe"_s;
            if (!installValidFor(exe, modDir, u"hl.exe"_s))
                continue;
            const QString client = steamClientFor(library);
            return { exe, client, client.isEmpty() ? 0 : appId };
        }
    }
    return {};
}

GameInstall searchValveRegistry(const QString& modDir)
{
    static const char* const kKeys[] = {
        "SOFTWARE\\WOW6432Node\\Valve\\Half-Life",
        "SOFTWARE\\WOW6432Node\\Valve\\CounterStrike",
        "SOFTWARE\\Valve\\Half-Life",
        "SOFTWARE\\Valve\\CounterStrike",
    };
    for (const char* key : kKeys) {
        const QString folder = toSlashPath(registryValue(platform::RegistryHive::LocalMachine, key, "InstallPath"));
        if (!usablePath(folder))
            continue;
        const QString exe = folder + u"/hl.exe"_s;
        if (installValidFor(exe, modDir, u"hl.exe"_s))
            return { exe, {}, 0 };
    }
    return {};
}

// ---------------------------------------------------------------------------
// Launch arguments

struct ScreenSize {
    int width = 0;
    int height = 0;
};

std::optional<ScreenSize> screenSize()
{
    const QScreen* screen
        = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return std::nullopt;
    const QRect g = screen->geometry();
    return ScreenSize { qMax(g.width(), 800), qMax(g.height(), 600) };
}

QString sanitizeGameName(const QString& name)
{
    QString kept;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 0x4E00 && u <= 0x9FFF) || (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z')
            || (u >= u'a' && u <= u'z') || u == u'_';
        if (allowed && toLocal8(QString(c)) != "?")
            kept += c;
    }
    if (kept.isEmpty())
        return {};
    // At most 24 bytes in the local code page, never splitting a character:
    // in a double-byte code page a character that would take the 24th and a
    // 25th byte is left out, and so is everything after it.
    QByteArray out;
    for (const QChar c : kept) {
        const QByteArray bytes = toLocal8(QString(c));
        if (out.size() + bytes.size() > 24)
            break;
        out += bytes;
    }
    return fromLocal8(out);
}

// A dotted IPv4 address with decimal parts and an optional port 1 to 65535;
// the engine reads "+command" tokens from its command line, so anything else
// in a join address could run console commands in the joiner's game.
bool isHostAddress(const QString& address)
{
    // Anchored on the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression kAddress(QRegularExpression::anchoredPattern(
        u"(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})(?::([1-9][0-9]{0,4}))?"_s));
    const QRegularExpressionMatch m = kAddress.match(address);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return !m.hasCaptured(5) || m.captured(5).toInt() <= 65535;
}

// Fills a template; `fill` gives the argument for a placeholder key, or
// nothing when the key cannot be filled.
template <typename Fill> QStringList fillTemplate(const QStringList& tokens, const QString& playerName, Fill fill)
{
    const QString name = sanitizeGameName(playerName);
    if (tokens.isEmpty())
        return {};
    QStringList out;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        if (token == u"+name"_s && i + 1 < tokens.size() && tokens.at(i + 1) == u"{player_name}"_s) {
            if (!name.isEmpty())
                out << token << name;
            ++i;
        } else if (token.size() >= 2 && token.startsWith(u'{') && token.endsWith(u'}')) {
            const std::optional<QString> value = fill(token.mid(1, token.size() - 2));
            if (!value)
                return {};
            out << *value;
        } else {
            out << token;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Launch

// The file's lines rebuilt: `replace` gives the new bytes of a line (given
// trimmed of ASCII whitespace) or nothing to keep it byte for byte. A line
// keeps the break that followed it. Returns how many lines were replaced.
template <typename Replace> int rebuildLines(const QByteArray& content, QByteArray* out, Replace replace)
{
    int replaced = 0;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype nl = content.indexOf('\n', start);
        const bool broken = nl >= 0;
        const QByteArray line = content.mid(start, (broken ? nl : content.size()) - start);
        if (const std::optional<QByteArray> with = replace(line.trimmed())) {
            *out += *with;
            ++replaced;
        } else {
            *out += line;
        }
        if (broken)
            *out += '\n';
        start = broken ? nl + 1 : content.size();
    }
    return replaced;
}

bool readWhole(const QString& path, QByteArray* content)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *content = f.readAll();
    return true;
}

// Written through a temporary file, so a failed write leaves the player's
// file as it was.
bool writeWhole(const QString& path, const QByteArray& content)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.commit();
}

void applyCsNameCfg(const GameInstall& install, const QStringList& args)
{
    const qsizetype i = args.indexOf(u"+name"_s);
    if (i < 0 || i + 1 >= args.size())
        return;
    const QByteArray name = toLocal8(args.at(i + 1));
    if (name.isEmpty())
        return;
    const QByteArray nameLine = "name \"" + name + '"';

    const QString folder = QFileInfo(install.exePath).absolutePath();
    const QStringList subfolders
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString& sub : subfolders) {
        if (!sub.contains(u"cstrike"_s, Qt::CaseInsensitive))
            continue;
        const QString cfg = folder + u'/' + sub + u"/config.cfg"_s;
        QByteArray content;
        if (!readWhole(cfg, &content)) {
            if (!writeWhole(cfg, nameLine + '\n'))
                qWarning().noquote() << "[GameLauncher] cannot write" << cfg;
            continue;
        }
        const QString backup = cfg + u".vtqbak"_s;
        if (!QFileInfo::exists(backup))
            QFile::copy(cfg, backup);
        QByteArray rebuilt;
        const int replaced
            = rebuildLines(content, &rebuilt, [&](const QByteArray& trimmed) -> std::optional<QByteArray> {
                  if (trimmed.startsWith("name ") || trimmed == "name")
                      return nameLine;
                  return std::nullopt;
              });
        if (replaced == 0)
            rebuilt += '\n' + nameLine + '\n';
        if (!writeWhole(cfg, rebuilt))
            qWarning().noquote() << "[GameLauncher] cannot write" << cfg;
        if (!writeWhole(folder + u'/' + sub + u"/vantor_name.cfg"_s, nameLine + '\n'))
            qWarning().noquote() << "[GameLauncher] cannot write vantor_name.cfg in" << sub;
    }

    const QString autoexec = folder + u"/valve/autoexec.cfg"_s;
    QByteArray content;
    if (!readWhole(autoexec, &content))
        return;
    QByteArray rebuilt;
    rebuildLines(content, &rebuilt, [](const QByteArray& trimmed) -> std::optional<QByteArray> {
        if (trimmed == "// vantor name")
            return QByteArray();
        return std::nullopt;
    });
    // A last line without its break would otherwise run into the marker.
    if (!rebuilt.isEmpty() && !rebuilt.endsWith('\n'))
        rebuilt += '\n';
    rebuilt += "// vantor name\n" + nameLine + '\n';
    if (!writeWhole(autoexec, rebuilt))
        qWarning().noquote() << "[GameLauncher] cannot write" << autoexec;
}

constexpr int kPickAttempts = 3;
const QString kFindTitle = u"找一下你的游戏"_s;
const QString kWrongTitle = u"这个位置不像"_s;

QString installExeName(const GameAdapter& adapter)
{
    return adapter.launch.exeName.isEmpty() ? u"hl.exe"_s : adapter.launch.exeName;
}

QString findText(const GameAdapter& adapter)
{
    return u"Kestal联机没能自动找到你电脑上的 "_s + adapter.title
        + u"。\n\n请在接下来弹出的窗口里，选中游戏文件夹里的 "_s + installExeName(adapter)
        + u"（一般在游戏安装文件夹的根上）。\n\n如果你还没装这个游戏：Kestal联机只负责联机，不提供游戏安装文件。"_s;
}

QString wrongText(const GameAdapter& adapter)
{
    return u"选中的位置不像一套完整的 "_s + adapter.title + u"（没找到游戏主程序），请再选一次。"_s;
}

QString pickFilter(const QString& exeName)
{
    return exeName + u" ("_s + exeName + u");;所有文件 (*.*)"_s;
}

} // namespace

// ---------------------------------------------------------------------------

bool GameLauncher::setLocalCodePageForTest(const QByteArray& name)
{
    if (!Deployment::isDevBuild())
        return false;
    if (!name.isEmpty() && !QStringEncoder(name.constData()).isValid())
        return false;
    g_testCodePage = name;
    return true;
}

bool GameLauncher::installLooksValid(const QString& exePath, const QString& modDir)
{
    return installValidFor(exePath, modDir, u"hl.exe"_s);
}

GameInstall GameLauncher::findInstall(const GameAdapter& adapter)
{
    const QString exeName = installExeName(adapter);
    const QString modDir = adapter.launch.modDir;

    const QString saved = AppConfig::loadGameExePath(adapter.gameId);
    if (installValidFor(saved, modDir, exeName))
        return detectSteamByPath(saved);

    for (const QString& candidate : adapter.launch.exeCandidates) {
        if (installValidFor(candidate, modDir, exeName)) {
            AppConfig::saveGameExePath(adapter.gameId, candidate);
            return detectSteamByPath(candidate);
        }
    }

    // The Steam libraries, the Valve keys and the scan know only Half-Life's
    // executable: another game must never be resolved to, and saved as, one.
    if (exeName.compare(u"hl.exe"_s, Qt::CaseInsensitive) == 0) {
        for (const auto search : { searchSteamLibraries, searchValveRegistry, scanDisk }) {
            const GameInstall found = search(modDir);
            if (!found.exePath.isEmpty()) {
                AppConfig::saveGameExePath(adapter.gameId, found.exePath);
                return found;
            }
        }
    }
    return {};
}

GameInstall GameLauncher::resolveInstall(const GameAdapter& adapter, QWidget* parent)
{
    const GameInstall found = findInstall(adapter);
    if (!found.exePath.isEmpty())
        return found;
    for (int attempt = 0; attempt < kPickAttempts; ++attempt) {
        plainbox::exec(parent, QMessageBox::Information, kFindTitle, findText(adapter));
        const QString exeName = installExeName(adapter);
        const QString picked
            = QFileDialog::getOpenFileName(parent, u"选择 "_s + exeName, u"C:/"_s, pickFilter(exeName));
        if (picked.isEmpty())
            return {};
        const GameInstall install = acceptPicked(adapter, picked);
        if (!install.exePath.isEmpty())
            return install;
        plainbox::exec(parent, QMessageBox::Warning, kWrongTitle, wrongText(adapter));
    }
    return {};
}

namespace {

// One player's pick in steps, each a box or the picker shown modal without
// an event loop of its own; held by the handlers of what it shows.
struct InstallQuestion : std::enable_shared_from_this<InstallQuestion> {
    GameAdapter adapter;
    QPointer<QWidget> parent;
    std::function<void(QWidget*)> keep;
    std::function<void(const GameInstall&)> done;
    int attempt = 0;

    void show(QDialog* dialog)
    {
        if (keep)
            keep(dialog);
        dialogs::showModal(dialog);
    }

    void finish(const GameInstall& install)
    {
        if (parent && done)
            done(install);
    }

    // A box ended by what it was asked for answers no button: the question
    // stops there.
    void explain()
    {
        if (!parent)
            return;
        QMessageBox* box = plainbox::make(parent, QMessageBox::Information, kFindTitle, findText(adapter));
        QObject::connect(box, &QMessageBox::finished, box, [self = shared_from_this(), box] {
            if (plainbox::answerOf(box) == QMessageBox::Ok)
                self->pick();
            else
                self->finish({});
        });
        show(box);
    }

    void pick()
    {
        if (!parent)
            return;
        const QString exeName = installExeName(adapter);
        auto* picker = new QFileDialog(parent, u"选择 "_s + exeName, u"C:/"_s, pickFilter(exeName));
        picker->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(picker, &QFileDialog::finished, picker, [self = shared_from_this(), picker](int result) {
            const QStringList files = picker->selectedFiles();
            if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty()) {
                self->finish({});
                return;
            }
            const GameInstall install = GameLauncher::acceptPicked(self->adapter, files.first());
            if (!install.exePath.isEmpty()) {
                self->finish(install);
                return;
            }
            self->warn();
        });
        show(picker);
    }

    void warn()
    {
        if (!parent)
            return;
        QMessageBox* box = plainbox::make(parent, QMessageBox::Warning, kWrongTitle, wrongText(adapter));
        QObject::connect(box, &QMessageBox::finished, box, [self = shared_from_this(), box] {
            if (plainbox::answerOf(box) == QMessageBox::Ok && ++self->attempt < kPickAttempts)
                self->explain();
            else
                self->finish({});
        });
        show(box);
    }
};

} // namespace

void GameLauncher::askInstall(const GameAdapter& adapter, QWidget* parent, const std::function<void(QWidget*)>& keep,
    const std::function<void(const GameInstall&)>& done)
{
    auto question = std::make_shared<InstallQuestion>();
    question->adapter = adapter;
    question->parent = parent;
    question->keep = keep;
    question->done = done;
    question->explain();
}

GameInstall GameLauncher::acceptPicked(const GameAdapter& adapter, const QString& picked)
{
    if (!installValidFor(picked, adapter.launch.modDir, installExeName(adapter)))
        return {};
    AppConfig::saveGameExePath(adapter.gameId, picked);
    return detectSteamByPath(picked);
}

QStringList GameLauncher::buildJoinArgs(
    const LaunchProfile& profile, const QString& hostAddress, const QString& playerName)
{
    const std::optional<ScreenSize> screen = screenSize();
    return fillTemplate(profile.joinArgs, playerName, [&](const QString& key) -> std::optional<QString> {
        if (key == u"host_address"_s) {
            if (!isHostAddress(hostAddress)) {
                if (!hostAddress.isEmpty())
                    qWarning().noquote() << "[GameLauncher] refused a host address that is no IPv4 address";
                return std::nullopt;
            }
            return hostAddress;
        }
        if (key == u"screen_width"_s && screen)
            return QString::number(screen->width);
        if (key == u"screen_height"_s && screen)
            return QString::number(screen->height);
        return std::nullopt;
    });
}

QStringList GameLauncher::buildHostArgs(const LaunchProfile& profile, const QString& map,
    const QMap<QString, int>& settings, const QString& hostName, const QString& playerName)
{
    const std::optional<ScreenSize> screen = screenSize();
    return fillTemplate(profile.hostArgs, playerName, [&](const QString& key) -> std::optional<QString> {
        if (key == u"map"_s)
            return map.isEmpty() ? std::nullopt : std::optional<QString>(map);
        if (key == u"hostname"_s)
            return hostName.isEmpty() ? std::nullopt : std::optional<QString>(hostName);
        if (key == u"screen_width"_s)
            return screen ? std::optional<QString>(QString::number(screen->width)) : std::nullopt;
        if (key == u"screen_height"_s)
            return screen ? std::optional<QString>(QString::number(screen->height)) : std::nullopt;
        const auto it = settings.constFind(key);
        if (it == settings.constEnd())
            return std::nullopt;
        return QString::number(*it);
    });
}

bool GameLauncher::mapFileExists(const GameInstall& install, const QString& modDir, const QString& map)
{
    if (install.exePath.isEmpty() || map.isEmpty())
        return false;
    const QString folder = QFileInfo(install.exePath).absolutePath();
    return QFileInfo::exists(folder + u'/' + modDir + u"/maps/"_s + map + u".bsp"_s)
        || QFileInfo::exists(folder + u"/cstrike_downloads/maps/"_s + map + u".bsp"_s);
}

bool GameLauncher::gameStillOpen(const GameInstall& install)
{
    using std::chrono::milliseconds;
    const QString imageName = QFileInfo(install.exePath).fileName();
    if (imageName.isEmpty() || imageName.contains(u' '))
        return false;
    return platform::imageListed(imageName.toStdString(), milliseconds(2000), milliseconds(5000))
        == platform::ToolAnswer::Yes;
}

void GameLauncher::askGameClosed(const GameInstall& install, QWidget* parent, const std::function<void(QWidget*)>& keep,
    const std::function<void(bool closed)>& done)
{
    QMessageBox* box = plainbox::make(parent, QMessageBox::Warning, u"先关一下游戏"_s,
        u"你的电脑上还开着一个游戏窗口。\n\n请先把它关掉，然后点【我已关好，重试】。"_s, QMessageBox::NoButton);
    QPushButton* retry = box->addButton(u"我已关好，重试"_s, QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(retry);
    QObject::connect(
        box, &QMessageBox::finished, box, [box, retry, install, over = QPointer<QWidget>(parent), keep, done] {
            // A box ended by what it was asked for answers no button: the
            // launch stops there, without a word.
            const QAbstractButton* answer = box->clickedButton();
            if (!over || !answer)
                return;
            if (answer != retry)
                done(false);
            else if (gameStillOpen(install))
                askGameClosed(install, over, keep, done);
            else
                done(true);
        });
    if (keep)
        keep(box);
    dialogs::showModal(box);
}

bool GameLauncher::launchGame(const GameInstall& install, const QStringList& args, QString* errorText)
{
    using std::chrono::milliseconds;
    auto fail = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    if (install.exePath.isEmpty())
        return fail(u"游戏位置没找到"_s);

    const QString imageName = QFileInfo(install.exePath).fileName();

    QStringList launchList = args;
    if (const qsizetype i = launchList.indexOf(u"+name"_s); i >= 0) {
        if (i + 1 < launchList.size() && launchList.at(i + 1) != u"{player_name}"_s)
            launchList.removeAt(i + 1);
        launchList.removeAt(i);
    }
    launchList << u"+exec"_s << u"vantor_name.cfg"_s;

    const bool viaSteam = install.steamAppId != 0 && !install.steamExe.isEmpty();
    const QString program = viaSteam ? install.steamExe : install.exePath;
    const QStringList programArgs
        = viaSteam ? QStringList { u"-applaunch"_s, QString::number(install.steamAppId) } + launchList : launchList;

    if (imageName.compare(u"hl.exe"_s, Qt::CaseInsensitive) == 0)
        platform::deleteCompatibilityLayer(
            kRegExe.toStdString(), QDir::toNativeSeparators(install.exePath).toStdString(), milliseconds(10000));

    applyCsNameCfg(install, args);

    // The game outlives the launcher: it must not hold the launcher's output.
    QProcess process;
    process.setProgram(program);
    process.setArguments(programArgs);
    process.setWorkingDirectory(install.workDir());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        qWarning().noquote() << "[GameLauncher] start failed:" << program << process.errorString();
        return fail(u"游戏启动失败，请再试一次"_s);
    }
    qInfo().noquote() << "[GameLauncher] started" << QFileInfo(program).fileName() << "pid=" << pid
                      << (viaSteam ? "via Steam" : "directly");
    return true;
}

bool GameLauncher::isGameProcessAlive(const QString& exePath)
{
    using std::chrono::milliseconds;
    const QString imageName = QFileInfo(exePath).fileName();
    if (imageName.isEmpty() || imageName.contains(u' '))
        return true;
    // Any doubt counts as running: a watcher never ends a match on a failed query.
    return platform::imageListed(imageName.toStdString(), milliseconds(1000), milliseconds(1500))
        != platform::ToolAnswer::No;
}

bool GameLauncher::probeServer(const QString& host, int port, int timeoutMs)
{
    QHostAddress address;
    if (!address.setAddress(host) || port < 1 || port > 65535)
        return false;
    static const QByteArray kQuery = QByteArray("\xFF\xFF\xFF\xFF"
                                                "TSource Engine Query",
                                         24)
        + '\0';
    QUdpSocket socket;
    if (socket.writeDatagram(kQuery, address, static_cast<quint16>(port)) != kQuery.size())
        return false;
    // Only the queried server's own answer counts; anything else that reaches
    // the socket is dropped while the wait goes on.
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    for (;;) {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (datagram.senderPort() == port
                && datagram.senderAddress().isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
                return true;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        if (!socket.waitForReadyRead(static_cast<int>(left)) && !socket.hasPendingDatagrams())
            return false;
    }
}
