#include "GameAdapter.h"

#include "base/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const QJsonValue& v)
{
    return v.isObject() ? v.toObject() : QJsonObject();
}

QJsonArray array(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

QStringList texts(const QJsonObject& o, const QString& key)
{
    QStringList out;
    for (const QJsonValue& v : array(o, key)) {
        if (v.isString() && !v.toString().isEmpty())
            out << v.toString();
    }
    return out;
}

} // namespace

QList<GameAdapter> GameAdapter::loadAll(const QString& dir)
{
    QList<GameAdapter> result;
    const QDir folder(dir);
    const QStringList names = folder.entryList({ u"*.json"_s }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();

        GameAdapter a;
        a.gameId = json::stringMember(root, u"gameId"_s);
        a.title = json::stringMember(root, u"title"_s);
        if (a.gameId.isEmpty() || a.title.isEmpty())
            continue;
        a.serverMode = json::stringMember(root, u"serverMode"_s);
        a.exePath = json::stringMember(root, u"exePath"_s);
        a.launchArgs = json::stringMember(root, u"launchArgs"_s);
        a.needsBroadcast = root.value(u"needsBroadcast"_s).isBool() && root.value(u"needsBroadcast"_s).toBool();
        a.downloadId = json::stringMember(root, u"downloadId"_s);

        const QJsonObject launch = object(root.value(u"launch"_s));
        LaunchProfile& p = a.launch;
        p.exeName = json::stringMember(launch, u"exeName"_s);
        p.modDir = json::stringMember(launch, u"modDir"_s);
        p.defaultPort = json::intMember(launch, u"defaultPort"_s);
        p.exeCandidates = texts(launch, u"exeCandidates"_s);
        p.hostArgs = texts(launch, u"hostArgs"_s);
        p.joinArgs = texts(launch, u"joinArgs"_s);

        for (const QJsonValue& v : array(launch, u"maps"_s)) {
            const QJsonObject m = object(v);
            LaunchMap map { json::stringMember(m, u"id"_s), json::stringMember(m, u"label"_s) };
            if (!map.id.isEmpty())
                p.maps << map;
        }
        for (const QJsonValue& v : array(launch, u"settings"_s)) {
            const QJsonObject s = object(v);
            LaunchSetting setting;
            setting.key = json::stringMember(s, u"key"_s);
            setting.label = json::stringMember(s, u"label"_s);
            for (const QJsonValue& ov : array(s, u"options"_s)) {
                const QJsonObject o = object(ov);
                LaunchOption option { json::intMember(o, u"value"_s), json::stringMember(o, u"label"_s) };
                if (!option.label.isEmpty())
                    setting.options << option;
            }
            setting.defaultValue = json::intMember(s, u"defaultValue"_s);
            if (!setting.key.isEmpty() && !setting.options.isEmpty())
                p.settings << setting;
        }
        result << a;
    }
    return result;
}
