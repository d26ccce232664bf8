#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <map>

// One hub account. The hub never sees a password: it keeps the salt and the
// auth hash that registration sent, and checks each login's proof against them.
struct HubUser {
    int id = 0; // what the social endpoints call "user_id"
    int publicId = 0; // the account number shown to people
    QString username;
    QString nickname;
    int avatarId = 0;
    int tier = 0;
    QString nicknameChangedAt; // empty: never changed
    int gender = 0;
    QString birthday;
    QString signature;
    QByteArray salt; // 32 lower-case hex characters
    QByteArray authHash; // 64 lower-case hex characters; empty while pendingPassword is set
    // A seeded account's password (public, as the seed is), hashed at its
    // first login so that starting the service needs no key derivation.
    QString pendingPassword;
    QByteArray avatar;
    QByteArray avatarType;
    qint64 lastSeenMs = 0; // last request with a valid token; not kept across restarts
};

// Accounts, the challenge login, Bearer tokens, profiles and avatars.
//
// State "accounts": "users" ([{username, password?, salt?, auth_hash?,
// nickname, avatar_id, tier, public_id, gender, birthday, signature,
// nickname_changed_at, avatar_base64, avatar_type}]; a patch adds or
// replaces by user name, and an entry with a plain "password" gets a fresh
// salt and its auth hash; a seeded account that never signed in shows its
// seed password instead of an auth hash), "tokens" ([{sha256, user, expires_ms}]; only
// digests are kept), "token_lifetime_ms", "challenge_lifetime_ms".
class HubAccounts : public HubTopic {
public:
    static constexpr qint64 kDefaultTokenLifetimeMs = 30LL * 24 * 3600 * 1000;
    static constexpr qint64 kDefaultChallengeLifetimeMs = 120 * 1000;
    static constexpr qsizetype kMaxAvatarBytes = 200 * 1024;
    static constexpr int kBuiltInAvatars = 16;

    explicit HubAccounts(HubContext& hub);

    QString key() const override { return QStringLiteral("accounts"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    // The account's auth hash, worked out now when it was still pending.
    const QByteArray& authHash(HubUser& u);
    // Every account, by id.
    QList<const HubUser*> users() const;
    HubUser* user(int id);
    const HubUser* user(int id) const;
    HubUser* user(const QString& username);
    QList<int> userIds() const;

    // The user whose token the request carries; otherwise 401 in `refusal`.
    HubUser* authenticate(const HttpRequest& request, HttpResponse* refusal);
    // The account record of the account endpoints (without token).
    QJsonObject record(const HubUser& user) const;

    static bool validUsername(const QString& name);
    static bool validNickname(const QString& name);

private:
    struct Token {
        int userId = 0;
        qint64 expiresMs = 0;
    };
    struct Challenge {
        QString username;
        qint64 issuedMs = 0;
    };

    HttpResponse challenge(HubCall& call);
    HttpResponse login(HubCall& call);
    HttpResponse registerAccount(HubCall& call);
    HttpResponse me(HubCall& call);
    HttpResponse logout(HubCall& call);
    HttpResponse updateProfile(HubCall& call);
    HttpResponse uploadAvatar(HubCall& call);
    HttpResponse ownAvatar(HubCall& call);
    HttpResponse userAvatar(HubCall& call);
    HttpResponse deleteAccount(HubCall& call);

    // The token of an "Authorization: Bearer" header; empty without one.
    static QByteArray bearerToken(const HttpRequest& request);
    HubUser& addUser(const QString& username, const QString& nickname);
    // A new token for the user: the record with "token" and "expires_at".
    QJsonObject signIn(HubUser& user);
    // The salt a challenge shows for a name without account, the same on every
    // ask, so the challenge does not tell which names exist.
    QByteArray madeUpSalt(const QString& username) const;
    void dropExpiredChallenges(qint64 now);
    QString loadUser(const QJsonObject& o, std::map<int, HubUser>& users, int& nextId, int& nextPublicId) const;

    std::map<int, HubUser> m_users; // by id; pointers stay valid while others come and go
    QHash<QByteArray, Token> m_tokens; // by hex SHA-256 of the token
    QHash<QByteArray, Challenge> m_challenges; // by nonce
    int m_nextId = 1;
    int m_nextPublicId = 10000001;
    qint64 m_tokenLifetimeMs = kDefaultTokenLifetimeMs;
    qint64 m_challengeLifetimeMs = kDefaultChallengeLifetimeMs;
    QByteArray m_saltSecret;
};
