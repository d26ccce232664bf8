// Linux backend of LocalGames: the test values of KESTAL_TEST_REGISTRY (see
// the header) in place of the registry and the drives, and the process list
// in place of tasklist.
#include "platform/LocalGames.h"
#include "platform/Processes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

namespace kestal::platform {
namespace {

constexpr char kLayersKey[]
    = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

QString testFile()
{
    return QString::fromLocal8Bit(qgetenv("KESTAL_TEST_REGISTRY"));
}

QJsonObject load()
{
    const QString path = testFile();
    if (path.isEmpty())
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The member of `object` whose name equals `name` ignoring case, as the registry compares.
QString memberName(const QJsonObject& object, const QString& name)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return {};
}

QString fullKey(RegistryHive hive, const std::string& subkey)
{
    const QString root = hive == RegistryHive::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER")
                                                           : QStringLiteral("HKEY_LOCAL_MACHINE");
    return root + u'\\' + QString::fromStdString(subkey);
}

} // namespace

std::string registryString(RegistryHive hive, const std::string& subkey, const std::string& valueName)
{
    const QJsonObject values = load().value(QStringLiteral("values")).toObject();
    const QString key = memberName(values, fullKey(hive, subkey));
    if (key.isEmpty())
        return {};
    const QJsonObject entries = values.value(key).toObject();
    const QString name = memberName(entries, QString::fromStdString(valueName));
    if (name.isEmpty() || !entries.value(name).isString())
        return {};
    const QString text = entries.value(name).toString();
    return text.left(text.indexOf(QChar(u'\0'))).toStdString();
}

std::vector<std::string> existingDriveRoots(const std::vector<std::string>& drives)
{
    const QJsonObject table = load().value(QStringLiteral("drives")).toObject();
    std::vector<std::string> roots;
    for (const std::string& drive : drives) {
        const QString name = memberName(table, QString::fromStdString(drive));
        if (name.isEmpty())
            continue;
        const QString folder = table.value(name).toString();
        if (!folder.isEmpty() && QFileInfo(folder + u'/').isDir())
            roots.push_back(folder.toStdString());
    }
    return roots;
}

ToolAnswer imageListed(const std::string& imageName, std::chrono::milliseconds, std::chrono::milliseconds)
{
    if (load().value(QStringLiteral("tasklist")).toString() == QLatin1String("fail"))
        return ToolAnswer::Failed;
    const QString wanted = QString::fromStdString(imageName);
    for (const ProcessInfo& p : listProcesses()) {
        // A process that has ended but is not yet reaped is no running game.
        if (QString::fromStdString(p.exeName).compare(wanted, Qt::CaseInsensitive) == 0 && isProcessRunning(p.pid))
            return ToolAnswer::Yes;
    }
    return ToolAnswer::No;
}

void deleteCompatibilityLayer(const std::string&, const std::string& nativeExePath, std::chrono::milliseconds)
{
    QJsonObject all = load();
    QJsonObject values = all.value(QStringLiteral("values")).toObject();
    const QString key = memberName(values, QString::fromLatin1(kLayersKey));
    if (key.isEmpty())
        return;
    QJsonObject entries = values.value(key).toObject();
    const QString name = memberName(entries, QString::fromStdString(nativeExePath));
    if (name.isEmpty())
        return;
    entries.remove(name);
    values.insert(key, entries);
    all.insert(QStringLiteral("values"), values);
    QSaveFile f(testFile());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(all).toJson());
        f.commit();
    }
}

} // namespace kestal::platform
