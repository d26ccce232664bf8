#include "GameRoster.h"

#include <QJsonArray>

void GameRoster::seed()
{
    m_byAccount.clear();
    m_byAccount.insert(QStringLiteral("demo"),
        {
            { 1001, QStringLiteral("艾琳娜"), 4, 11, 1, 60, true },
            { 1002, QStringLiteral("铁锤"), 3, 1, 0, 60, false },
            { 1003, QStringLiteral("影刃"), 5, 4, 0, 42, false },
        });
}

const GameRoster::Character* GameRoster::byGuid(const QString& account, quint64 guid) const
{
    const auto it = m_byAccount.constFind(account);
    if (it == m_byAccount.constEnd())
        return nullptr;
    for (const Character& c : *it) {
        if (c.guid == guid)
            return &c;
    }
    return nullptr;
}

const GameRoster::Character* GameRoster::byName(const QString& account, const QString& name) const
{
    const auto it = m_byAccount.constFind(account);
    if (it == m_byAccount.constEnd())
        return nullptr;
    for (const Character& c : *it) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

QJsonObject GameRoster::toJson() const
{
    QJsonObject out;
    for (auto it = m_byAccount.constBegin(); it != m_byAccount.constEnd(); ++it) {
        QJsonArray list;
        for (const Character& c : it.value()) {
            list.append(QJsonObject { { QStringLiteral("guid"), qint64(c.guid) }, { QStringLiteral("name"), c.name },
                { QStringLiteral("race"), c.race }, { QStringLiteral("class"), c.klass },
                { QStringLiteral("gender"), c.gender }, { QStringLiteral("level"), c.level },
                { QStringLiteral("online"), c.online } });
        }
        out.insert(it.key(), list);
    }
    return out;
}

QString GameRoster::apply(const QJsonObject& roster)
{
    for (auto it = roster.begin(); it != roster.end(); ++it) {
        if (!it.value().isArray())
            return QStringLiteral("roster.") + it.key() + QStringLiteral(" must be an array");
        QList<Character> list;
        for (const QJsonValue& v : it.value().toArray()) {
            const QJsonObject o = v.toObject();
            Character c;
            c.guid = quint64(o.value(QStringLiteral("guid")).toDouble());
            c.name = o.value(QStringLiteral("name")).toString();
            c.race = o.value(QStringLiteral("race")).toInt();
            c.klass = o.value(QStringLiteral("class")).toInt();
            c.gender = o.value(QStringLiteral("gender")).toInt();
            c.level = o.value(QStringLiteral("level")).toInt();
            c.online = o.value(QStringLiteral("online")).toBool();
            list.append(c);
        }
        m_byAccount.insert(it.key(), list);
    }
    return {};
}
