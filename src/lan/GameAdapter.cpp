#include "GameAdapter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString text(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

int integer(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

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
        a.gameId = text(root, u"gameId"_s);
        a.title = text(root, u"title"_s);
        if (a.gameId.isEmpty() || a.title.isEmpty())
            continue;
        a.serverMode = text(root, u"serverMode"_s);
        a.exePath = text(root, u"exePath"_s);
        a.launchArgs = text(root, u"launchArgs"_s);
        a.needsBroadcast = root.value(u"needsBroadcast"_s).isBool() && root.value(u"needsBroadcast"_s).toBool();
        a.downloadId = text(root, u"downloadId"_s);

        const QJsonObject launch = object(root.value(u"launch"_s));
        LaunchProfile& p = a.launch;
        p.exeName = text(launch, u"exeName"_s);
        p.modDir = text(launch, u"modDir"_s);
        p.defaultPort = integer(launch, u"defaultPort"_s);
        p.exeCandidates = texts(launch, u"exeCandidates"_s);
        p.hostArgs = texts(launch, u"hostArgs"_s);
        p.joinArgs = texts(launch, u"joinArgs"_s);

        for (const QJsonValue& v : array(launch, u"maps"_s)) {
            const QJsonObject m = object(v);
            LaunchMap map { text(m, u"id"_s), text(m, u"label"_s) };
            if (!map.id.isEmpty())
                p.maps << map;
        }
        for (const QJsonValue& v : array(launch, u"settings"_s)) {
            const QJsonObject s = object(v);
            LaunchSetting setting;
            setting.key = text(s, u"key"_s);
            setting.label = text(s, u"label"_s);
            for (const QJsonValue& ov : array(s, u"options"_s)) {
                const QJsonObject o = object(ov);
                LaunchOption option { integer(o, u"value"_s), text(o, u"label"_s) };
                if (!option.label.isEmpty())
                    setting.options << option;
            }
            setting.defaultValue = integer(s, u"defaultValue"_s);
            if (!setting.key.isEmpty() && !setting.options.isEmpty())
                p.settings << setting;
        }
        result << a;
    }
    return result;
}
