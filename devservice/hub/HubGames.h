#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// The catalogue of games that sessions can be opened for. A game's
// "maxplayers" caps its sessions (0: no cap) unless a session's game
// configuration sets "maxplayers" itself.
//
// State "games": "games" ([{game_id, display_name, category, enabled,
// maxplayers}]).
class HubGames : public HubTopic {
public:
    struct Game {
        QString id;
        QString displayName;
        QString category;
        bool enabled = true;
        int maxPlayers = 0;
    };

    explicit HubGames(HubContext& hub);

    QString key() const override { return QStringLiteral("games"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;

    // An enabled game of that id; null otherwise.
    const Game* playable(const QString& id) const;
    // The game of that id, enabled or not; null when unknown.
    const Game* find(const QString& id) const;

private:
    QList<Game> m_games;
};
