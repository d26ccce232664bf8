#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <QSet>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class ServiceCore;

// The game site's voice rooms: the room list, create, join and leave, room
// tickets, state with chat, seats, chat and the host's mute, unseat and kick;
// plus the top character and the avatar picture of any account.
//
// State (under "voice" in the game site's state): "ticket_form" ("jwt" for
// the voice process, "gme" for the SDK engine, "none" answers 404),
// "characters" ({account: {name, race, class, gender, level}}), "avatars"
// ({account: Base64 picture, "" removes}); read-only: "rooms".
class GameSiteVoice {
public:
    using Route = std::function<HttpResponse(const HttpRequest&)>;
    // Registers a route; `signedV2` routes need the version-2 signature.
    using AddRoute = std::function<void(const QByteArray& method, const QString& path, bool signedV2, Route route)>;
    // The account a game-site login token belongs to; empty when unknown.
    using TokenOwner = std::function<QString(const QString& token)>;

    GameSiteVoice(ServiceCore& core, TokenOwner tokenOwner);

    void addRoutes(const AddRoute& add);
    QJsonObject state() const;
    QString setState(const QJsonObject& patch);
    void reset();

    // The voice openid both voice engines name a member by.
    static QString openIdOf(const QString& account);

private:
    struct Member {
        QString nickname;
        QString gmeId;
        qint64 lastSeen = 0;
    };
    struct Seat {
        QString account;
        bool muted = false;
    };
    struct ChatLine {
        qint64 seq = 0;
        QString kind;
        QString account;
        QString nickname;
        QString text;
    };
    struct Room {
        QString id;
        QString name;
        QString password;
        QString host;
        QMap<QString, Member> members; // account -> member, in account order
        QStringList order; // accounts in joining order, for the listener list
        std::array<Seat, 12> seats;
        QList<ChatLine> chat;
        qint64 nextSeq = 1;
        QHash<QString, qint64> kickedUntil;
        QSet<QString> muted;
    };

    HttpResponse list(const HttpRequest& request);
    HttpResponse create(const HttpRequest& request);
    HttpResponse roomAction(const HttpRequest& request);
    HttpResponse ticket(const HttpRequest& request);
    HttpResponse character(const HttpRequest& request);
    HttpResponse avatar(const HttpRequest& request);

    // Parses the body and checks "account" and "token"; an answer when refused.
    std::optional<HttpResponse> readBody(const HttpRequest& request, QJsonObject* body) const;
    QJsonObject roomJson(const Room& room) const;
    void say(Room& room, const QString& kind, const QString& text, const QString& account = {},
        const QString& nickname = {});
    void removeMember(Room& room, const QString& account);
    void prune(Room& room, qint64 now);
    void applyVoiceMute(const Room& room, const QString& account, bool muted);

    ServiceCore& m_core;
    TokenOwner m_tokenOwner;
    QMap<QString, Room> m_rooms;
    int m_nextRoom = 100001;
    QString m_ticketForm;
    QJsonObject m_characters;
    QHash<QString, QByteArray> m_avatars;
};
