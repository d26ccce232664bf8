#include "base/AppConfig.h"

#include "base/Deployment.h"
#include "base/HostName.h"
#include "platform/UserProtect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <future>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr char kMachineIdSetting[] = "machineId";
constexpr int kRecentMax = 8;

// Each access opens its own short-lived store, so no object is shared across
// threads or held between calls.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

const QRegularExpression& relayRe()
{
    // Anchored on the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(u"(tcp|udp)[46]?://[A-Za-z0-9._:/-]{1,128}"_s));
    return re;
}

const QRegularExpression& uuidRe()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        u"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"_s));
    return re;
}

QMutex& appDirMutex()
{
    static QMutex m;
    return m;
}

QString& appDirOverride()
{
    static QString dir;
    return dir;
}

bool hubUrlAcceptable(const QUrl& url)
{
    const bool local = AppConfig::isLocalHostUrl(url);
    const QString scheme = url.scheme();
    if (!(scheme == u"https"_s || (scheme == u"http"_s && local)))
        return false;
    if (local)
        return true;
    // Both in the one normal form: "Game.Example.COM.", "game.example.com"
    // and a Chinese name in either of its forms each name one host.
    const QString domain = normalHost(Deployment::current().serviceDomain);
    const QString host = normalHost(url.host());
    return !domain.isEmpty() && (host == domain || host.endsWith(u'.' + domain));
}

// A program path override is taken only when it stays inside the application
// folder, so kestal.json cannot point EasyTier at an arbitrary program.
std::optional<QString> insideAppDir(const QJsonValue& value)
{
    const QString raw = value.toString().trimmed();
    if (raw.isEmpty())
        return std::nullopt;
    const QString base = AppConfig::appDir();
    const QString resolved = QDir::cleanPath(QDir(base).absoluteFilePath(raw));
    QString prefix = QDir(base).absolutePath();
    if (!prefix.endsWith(u'/') && !prefix.endsWith(u'\\'))
        prefix += u'/';
    if (!resolved.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    return resolved;
}

bool isMeshKey(const QString& s)
{
    if (s.size() != 8)
        return false;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

bool isRoomNumber(const QString& s)
{
    if (s.isEmpty() || s.size() > 10)
        return false;
    for (const QChar c : s) {
        const bool ascii = c >= u'0' && c <= u'9';
        const bool otherDigit = c.unicode() >= 0x80 && c.category() == QChar::Number_DecimalDigit;
        if (!ascii && !otherDigit)
            return false;
    }
    return true;
}

QStringList loadFiltered(const char* name, bool (*valid)(const QString&))
{
    const QStringList stored = AppConfig::userSettings().value(key(name)).toStringList();
    QStringList out;
    for (const QString& s : stored) {
        if (valid(s))
            out << s;
    }
    return out;
}

void pushFront(const char* name, const QString& value, bool (*valid)(const QString&))
{
    if (!valid(value))
        return;
    QStringList list = loadFiltered(name, valid);
    list.removeAll(value);
    list.prepend(value);
    while (list.size() > kRecentMax)
        list.removeLast();
    QSettings s = AppConfig::userSettings();
    if (s.value(key(name)).toStringList() != list)
        s.setValue(key(name), list);
}

} // namespace

AppConfig::AppConfig()
    : hubBaseUrl(Deployment::current().hubBaseUrl())
    , easyTierPath(u"resources/easytier-core.exe"_s)
    , easyTierCliPath(u"resources/easytier-cli.exe"_s)
    , relayUrl(Deployment::current().relayUrl())
{
}

AppConfig AppConfig::load()
{
    AppConfig c;
    QFile file(appDir() + u"/kestal.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return c;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();

    if (o.contains(u"hubBaseUrl"_s)) {
        QUrl url(o.value(u"hubBaseUrl"_s).toString(), QUrl::TolerantMode);
        if (hubUrlAcceptable(url)) {
            url.setHost(normalHost(url.host()));
            c.hubBaseUrl = url.toString();
        }
    }
    if (o.contains(u"easyTierPath"_s)) {
        if (const auto p = insideAppDir(o.value(u"easyTierPath"_s)))
            c.easyTierPath = *p;
    }
    if (o.contains(u"easyTierCliPath"_s)) {
        if (const auto p = insideAppDir(o.value(u"easyTierCliPath"_s)))
            c.easyTierCliPath = *p;
    }
    if (o.contains(u"heartbeatSeconds"_s))
        c.heartbeatSeconds = o.value(u"heartbeatSeconds"_s).toInt(0);
    if (o.contains(u"enableUdpBroadcastRelay"_s))
        c.enableUdpBroadcastRelay = o.value(u"enableUdpBroadcastRelay"_s).toBool(false);
    if (o.contains(u"defaultRpcBasePort"_s))
        c.defaultRpcBasePort = o.value(u"defaultRpcBasePort"_s).toInt(0);
    if (o.contains(u"directEnable"_s))
        c.directEnable = o.value(u"directEnable"_s).toBool(false);
    if (o.contains(u"relayUrl"_s)) {
        const QString relay = o.value(u"relayUrl"_s).toString().trimmed();
        if (relayRe().match(relay).hasMatch())
            c.relayUrl = relay;
        else if (!relay.isEmpty())
            qDebug() << "[AppConfig] relayUrl override illegal, ignored:" << relay;
    }
    return c;
}

QString AppConfig::appDir()
{
    {
        QMutexLocker lock(&appDirMutex());
        if (!appDirOverride().isEmpty())
            return appDirOverride();
    }
    return QCoreApplication::applicationDirPath();
}

bool AppConfig::setAppDirForTest(const QString& dir)
{
    if (!Deployment::isDevBuild())
        return false;
    QMutexLocker lock(&appDirMutex());
    appDirOverride() = QDir::fromNativeSeparators(dir);
    return true;
}

QString AppConfig::resolve(const QString& path) const
{
    if (QFileInfo(path).isRelative())
        return appDir() + u'/' + path;
    return path;
}

bool AppConfig::isLocalHostUrl(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host == u"localhost"_s)
        return true;
    if (!host.startsWith(u"127."_s))
        return false;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty())
            return false;
        for (const QChar c : p) {
            if (c < u'0' || c > u'9')
                return false;
        }
        bool ok = false;
        if (p.toUInt(&ok) > 255 || !ok)
            return false;
    }
    return true;
}

namespace {

QString readOrMakeMachineId()
{
    QSettings s = AppConfig::userSettings();
    const QString stored = s.value(key(kMachineIdSetting)).toString();
    if (uuidRe().match(stored).hasMatch())
        return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    s.setValue(key(kMachineIdSetting), id);
    s.sync();
    return id;
}

// Asked for and taken on the main thread only.
std::future<QString> g_preparedMachineId;

} // namespace

void AppConfig::prepareMachineId()
{
    if (g_preparedMachineId.valid())
        return;
    auto task = std::make_shared<std::packaged_task<QString()>>(&readOrMakeMachineId);
    g_preparedMachineId = task->get_future();
    QThreadPool::globalInstance()->start([task] { (*task)(); });
}

QString AppConfig::loadOrCreateMachineId()
{
    if (g_preparedMachineId.valid())
        return g_preparedMachineId.get();
    return readOrMakeMachineId();
}

QStringList AppConfig::loadRecentMeshKeys()
{
    return loadFiltered(kRecentMeshKeysSetting, isMeshKey);
}

void AppConfig::pushRecentMeshKey(const QString& meshKey)
{
    pushFront(kRecentMeshKeysSetting, meshKey, isMeshKey);
}

void AppConfig::clearRecentMeshKeys()
{
    AppConfig::userSettings().remove(key(kRecentMeshKeysSetting));
}

QStringList AppConfig::loadRecentRooms()
{
    return loadFiltered(kRecentRoomsSetting, isRoomNumber);
}

void AppConfig::pushRecentRoom(const QString& roomNo)
{
    pushFront(kRecentRoomsSetting, roomNo, isRoomNumber);
}

QString AppConfig::loadGameExePath(const QString& gameKey)
{
    if (gameKey.isEmpty())
        return {};
    return AppConfig::userSettings().value(u"gameExe/"_s + gameKey).toString();
}

void AppConfig::saveGameExePath(const QString& gameKey, const QString& path)
{
    if (gameKey.isEmpty() || path.isEmpty())
        return;
    QSettings s = AppConfig::userSettings();
    const QString k = u"gameExe/"_s + gameKey;
    if (s.value(k).toString() == path)
        return;
    s.setValue(k, path);
}

std::optional<QString> AppConfig::protectToDp1(const QString& secret, const QString& description)
{
    const QByteArray plain = secret.toUtf8();
    const auto blob = kestal::platform::protectForUser(
        { reinterpret_cast<const std::uint8_t*>(plain.constData()), std::size_t(plain.size()) },
        description.toStdString());
    if (!blob)
        return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(blob->data()), qsizetype(blob->size()));
    return u"dp1:"_s + QString::fromLatin1(bytes.toBase64());
}

QString AppConfig::unprotectStored(const QString& stored)
{
    if (!stored.startsWith(u"dp1:"_s))
        return stored;
    const QByteArray blob = QByteArray::fromBase64(stored.mid(4).toLatin1());
    const auto plain = kestal::platform::unprotectForUser(
        { reinterpret_cast<const std::uint8_t*>(blob.constData()), std::size_t(blob.size()) });
    if (!plain)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(plain->data()), qsizetype(plain->size()));
}

QString AppConfig::loadAuthToken()
{
    return unprotectStored(AppConfig::userSettings().value(key(kAuthTokenSetting)).toString());
}

void AppConfig::saveAuthToken(const QString& token)
{
    // Never fall back to the clear text: an old protected value is better
    // than a readable one.
    if (const auto protectedToken = protectToDp1(token, u"KestalAuthToken"_s))
        AppConfig::userSettings().setValue(key(kAuthTokenSetting), *protectedToken);
}

void AppConfig::clearAuthToken()
{
    AppConfig::userSettings().remove(key(kAuthTokenSetting));
}

QString AppConfig::loadAuthUsername()
{
    return AppConfig::userSettings().value(key(kAuthUsernameSetting)).toString();
}

void AppConfig::saveAuthUsername(const QString& name)
{
    QSettings s = AppConfig::userSettings();
    if (s.value(key(kAuthUsernameSetting)).toString() != name)
        s.setValue(key(kAuthUsernameSetting), name);
}

bool AppConfig::loadAuthRemember()
{
    return AppConfig::userSettings().value(key(kAuthRememberSetting), false).toBool();
}

void AppConfig::saveAuthRemember(bool on)
{
    AppConfig::userSettings().setValue(key(kAuthRememberSetting), on);
}

QSettings AppConfig::userSettings()
{
    return QSettings(u"Kestal"_s, u"Launcher"_s);
}
