#include "HubGames.h"

#include "HubReply.h"

#include <QJsonArray>

HubGames::HubGames(HubContext& hub)
    : HubTopic(hub)
{
}

void HubGames::addRoutes(HubRouter& r)
{
    r.add("GET", QStringLiteral("/api/games"), HubRouter::Bearer, [this](HubCall&) {
        QJsonArray games;
        for (const Game& g : m_games) {
            games.append(
                QJsonObject { { QStringLiteral("game_id"), g.id }, { QStringLiteral("display_name"), g.displayName },
                    { QStringLiteral("category"), g.category }, { QStringLiteral("enabled"), g.enabled } });
        }
        return HubReply::ok({ { QStringLiteral("games"), games } });
    });
}

void HubGames::seed()
{
    // A disabled game and one of another category, so the lobby's filter has
    // something to leave out.
    m_games = {
        { QStringLiteral("cs16"), QStringLiteral("反恐精英 1.6"), QStringLiteral("lan"), true, 32 },
        { QStringLiteral("custom"), QStringLiteral("自定义游戏"), QStringLiteral("lan"), true, 0 },
        { QStringLiteral("war3"), QStringLiteral("魔兽争霸 III"), QStringLiteral("lan"), false, 12 },
        { QStringLiteral("chess"), QStringLiteral("中国象棋"), QStringLiteral("web"), true, 2 },
    };
}

const HubGames::Game* HubGames::find(const QString& id) const
{
    for (const Game& g : m_games) {
        if (g.id == id)
            return &g;
    }
    return nullptr;
}

const HubGames::Game* HubGames::playable(const QString& id) const
{
    const Game* g = find(id);
    return g && g->enabled ? g : nullptr;
}

QJsonObject HubGames::save() const
{
    QJsonArray games;
    for (const Game& g : m_games) {
        games.append(QJsonObject { { QStringLiteral("game_id"), g.id },
            { QStringLiteral("display_name"), g.displayName }, { QStringLiteral("category"), g.category },
            { QStringLiteral("enabled"), g.enabled }, { QStringLiteral("maxplayers"), g.maxPlayers } });
    }
    return { { QStringLiteral("games"), games } };
}

QString HubGames::load(const QJsonObject& state)
{
    if (!state.contains(QStringLiteral("games")))
        return {};
    QList<Game> games;
    for (const QJsonValue& v : state.value(QStringLiteral("games")).toArray()) {
        const QJsonObject o = v.toObject();
        Game g { o.value(QStringLiteral("game_id")).toString(), o.value(QStringLiteral("display_name")).toString(),
            o.value(QStringLiteral("category")).toString(QStringLiteral("lan")),
            o.value(QStringLiteral("enabled")).toBool(true), o.value(QStringLiteral("maxplayers")).toInt() };
        if (g.id.isEmpty())
            return QStringLiteral("a game needs a game_id");
        games.append(g);
    }
    m_games = games;
    return {};
}
