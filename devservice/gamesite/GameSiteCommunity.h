#pragma once

#include "DeskContext.h"

#include <QHash>
#include <QJsonObject>

#include <memory>

class GameRoster;
class RescueDesk;
class ShopDesk;
class TicketDesk;

// The game site's pages for players between games: the account's game
// characters ("/api/game-profile"), the points shop, support tickets and the
// stuck-character rescue, on one dev clock and one roster.
//
// State, beside each desk's own keys: "roster" (see GameRoster), "game_tokens"
// ({"<token>": "<account>"}, merged: game tokens accepted beside those the
// sign-in issued), "clock_advance_ms" (moves the dev clock on), read-only
// "clock_ms".
class GameSiteCommunity {
public:
    struct Hooks {
        std::function<QString(const QString& token)> accountForGameToken;
        std::function<bool(const QString& account, const QString& password)> passwordMatches;
        std::function<QString()> fileKey;
    };

    GameSiteCommunity(const QString& stateDir, const Hooks& hooks);
    ~GameSiteCommunity();

    void install(const AddDeskRoute& add);
    void state(QJsonObject& into) const;
    QString setState(const QJsonObject& patch);
    void reset();
    // The account of a game token: signed-in ones and those of "game_tokens".
    QString accountForGameToken(const QString& token) const;

private:
    HttpResponse profile(const HttpRequest& request);

    Hooks m_hooks;
    qint64 m_clockOffsetMs = 0;
    QHash<QString, QString> m_extraTokens;
    std::unique_ptr<GameRoster> m_roster;
    DeskContext m_context;
    std::unique_ptr<ShopDesk> m_shop;
    std::unique_ptr<TicketDesk> m_tickets;
    std::unique_ptr<RescueDesk> m_rescue;
};
