// The account store: users, tokens and challenges, their state form and the
// Bearer check. The endpoints are in HubAccountsRoutes.cpp.
#include "HubAccounts.h"

#include "HubContext.h"
#include "HubCrypto.h"
#include "HubReply.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Seeded accounts get a salt of their own that stays the same across resets,
// so their PBKDF2 runs once per process, not at every reset.
QByteArray seedSalt(const QString& username)
{
    return HubCrypto::sha256("kestal-dev-hub-seed:" + username.toUtf8()).left(16).toHex();
}

QByteArray cachedAuthHash(const QString& password, const QByteArray& saltHex, const QString& username)
{
    static QHash<QString, QByteArray> cache;
    const QString key = username + QLatin1Char('\n') + QString::fromLatin1(saltHex) + QLatin1Char('\n') + password;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, HubCrypto::authHashHex(password, QByteArray::fromHex(saltHex), username));
    return *it;
}

bool lowerHex(const QByteArray& text, qsizetype length)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]*$"));
    return text.size() == length && re.match(QString::fromLatin1(text)).hasMatch();
}

struct SeedUser {
    const char* username;
    const char* password;
    const char* nickname;
    int avatarId;
    int tier;
};

// demo is the game site's demo account too; the others are its friends,
// a friend request and a club owner, so every page has something to show.
const SeedUser kSeedUsers[] = {
    { "demo", "demo123", "演示玩家", 3, 1 },
    { "alice", "alice123", "阿丽丝", 5, 2 },
    { "bob", "bob123", "小波", 8, 0 },
    { "carol", "carol123", "卡萝", 11, 0 },
    { "dave", "dave123", "大卫", 14, 1 },
};

QString seedPassword(const QString& username)
{
    for (const SeedUser& s : kSeedUsers) {
        if (username == QLatin1String(s.username))
            return QString::fromUtf8(s.password);
    }
    return {};
}

} // namespace

HubAccounts::HubAccounts(HubContext& hub)
    : HubTopic(hub)
    , m_saltSecret(HubCrypto::randomBytes(32))
{
}

void HubAccounts::seed()
{
    m_users.clear();
    m_tokens.clear();
    m_challenges.clear();
    m_nextId = 1;
    m_nextPublicId = 10000001;
    m_tokenLifetimeMs = kDefaultTokenLifetimeMs;
    m_challengeLifetimeMs = kDefaultChallengeLifetimeMs;
    for (const SeedUser& s : kSeedUsers) {
        HubUser& u = addUser(QString::fromUtf8(s.username), QString::fromUtf8(s.nickname));
        u.salt = seedSalt(u.username);
        u.pendingPassword = QString::fromUtf8(s.password);
        u.avatarId = s.avatarId;
        u.tier = s.tier;
    }
    if (HubUser* demo = user(QStringLiteral("demo")))
        demo->signature = QStringLiteral("周末一起开黑");
}

HubUser& HubAccounts::addUser(const QString& username, const QString& nickname)
{
    HubUser u;
    u.id = m_nextId++;
    u.publicId = m_nextPublicId++;
    u.username = username;
    u.nickname = nickname.isEmpty() ? username : nickname;
    return m_users.emplace(u.id, u).first->second;
}

const QByteArray& HubAccounts::authHash(HubUser& u)
{
    if (!u.pendingPassword.isEmpty()) {
        u.authHash = cachedAuthHash(u.pendingPassword, u.salt, u.username);
        u.pendingPassword.clear();
    }
    return u.authHash;
}

QList<const HubUser*> HubAccounts::users() const
{
    QList<const HubUser*> out;
    for (const auto& [id, u] : m_users)
        out.append(&u);
    return out;
}

HubUser* HubAccounts::user(int id)
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &it->second;
}

const HubUser* HubAccounts::user(int id) const
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &it->second;
}

HubUser* HubAccounts::user(const QString& username)
{
    for (auto& [id, u] : m_users) {
        if (u.username == username)
            return &u;
    }
    return nullptr;
}

QList<int> HubAccounts::userIds() const
{
    QList<int> ids;
    for (const auto& [id, u] : m_users)
        ids << id;
    return ids;
}

void HubAccounts::forgetUser(int userId)
{
    m_users.erase(userId);
    m_tokens.removeIf([userId](const auto& it) { return it.value().userId == userId; });
}

bool HubAccounts::validUsername(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]{2,20}$"));
    return re.match(name).hasMatch();
}

bool HubAccounts::validNickname(const QString& name)
{
    // Letters, digits, "_", inner spaces and the CJK unified ideographs; no
    // emoji (their surrogate halves fall outside every allowed range).
    if (name.size() < 2 || name.size() > 16 || name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = u == ' ' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')
            || (u >= 'a' && u <= 'z') || (u >= 0x4E00 && u <= 0x9FFF);
        if (!ok)
            return false;
    }
    return true;
}

QByteArray HubAccounts::bearerToken(const HttpRequest& request)
{
    const QByteArray header = request.header("Authorization");
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space).compare("Bearer", Qt::CaseInsensitive) != 0)
        return {};
    return header.mid(space + 1).trimmed();
}

HubUser* HubAccounts::authenticate(const HttpRequest& request, HttpResponse* refusal)
{
    const QByteArray token = bearerToken(request);
    if (token.isEmpty()) {
        *refusal = HubReply::refuse(401, QStringLiteral("请先登录"), QStringLiteral("no bearer token"));
        return nullptr;
    }
    const QByteArray digest = HubCrypto::sha256(token).toHex();
    const auto it = m_tokens.constFind(digest);
    if (it == m_tokens.cend()) {
        *refusal = HubReply::refuse(401, QStringLiteral("登录已失效，请重新登录"), QStringLiteral("unknown token"));
        return nullptr;
    }
    const qint64 now = hub().nowMs();
    if (now >= it->expiresMs) {
        m_tokens.remove(digest);
        *refusal = HubReply::refuse(401, QStringLiteral("登录已过期，请重新登录"), QStringLiteral("token expired"));
        return nullptr;
    }
    HubUser* u = user(it->userId);
    if (!u) {
        *refusal = HubReply::refuse(401, QStringLiteral("登录已失效，请重新登录"), QStringLiteral("account gone"));
        return nullptr;
    }
    u->lastSeenMs = now;
    return u;
}

QJsonObject HubAccounts::record(const HubUser& u) const
{
    return {
        { QStringLiteral("username"), u.username },
        { QStringLiteral("nickname"), u.nickname },
        { QStringLiteral("avatar_id"), u.avatarId },
        { QStringLiteral("tier"), u.tier },
        { QStringLiteral("public_id"), u.publicId },
        { QStringLiteral("avatar_custom"), !u.avatar.isEmpty() },
        { QStringLiteral("nickname_changed_at"),
            u.nicknameChangedAt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(u.nicknameChangedAt) },
        { QStringLiteral("gender"), u.gender },
        { QStringLiteral("birthday"), u.birthday },
        { QStringLiteral("signature"), u.signature },
    };
}

QJsonObject HubAccounts::signIn(HubUser& u)
{
    const QByteArray token
        = HubCrypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const qint64 now = hub().nowMs();
    const qint64 expires = now + m_tokenLifetimeMs;
    m_tokens.insert(HubCrypto::sha256(token).toHex(), { u.id, expires });
    u.lastSeenMs = now;
    QJsonObject o = record(u);
    o.insert(QStringLiteral("token"), QString::fromLatin1(token));
    o.insert(QStringLiteral("expires_at"), HubContext::stamp(expires));
    return o;
}

QByteArray HubAccounts::madeUpSalt(const QString& username) const
{
    return HubCrypto::hmacSha256(m_saltSecret, username.toUtf8()).left(16).toHex();
}

void HubAccounts::dropExpiredChallenges(qint64 now)
{
    m_challenges.removeIf([&](const auto& it) { return now - it.value().issuedMs > m_challengeLifetimeMs; });
}

QJsonObject HubAccounts::save() const
{
    QJsonArray users;
    for (const auto& [id, u] : m_users) {
        QJsonObject o {
            { QStringLiteral("id"), u.id },
            { QStringLiteral("public_id"), u.publicId },
            { QStringLiteral("username"), u.username },
            { QStringLiteral("nickname"), u.nickname },
            { QStringLiteral("avatar_id"), u.avatarId },
            { QStringLiteral("tier"), u.tier },
            { QStringLiteral("nickname_changed_at"), u.nicknameChangedAt },
            { QStringLiteral("gender"), u.gender },
            { QStringLiteral("birthday"), u.birthday },
            { QStringLiteral("signature"), u.signature },
            { QStringLiteral("salt"), QString::fromLatin1(u.salt) },
        };
        // Only a seeded password is ever pending, and the seed is no secret.
        if (u.pendingPassword.isEmpty())
            o.insert(QStringLiteral("auth_hash"), QString::fromLatin1(u.authHash));
        else
            o.insert(QStringLiteral("password"), u.pendingPassword);
        if (!u.avatar.isEmpty()) {
            o.insert(QStringLiteral("avatar_base64"), QString::fromLatin1(u.avatar.toBase64()));
            o.insert(QStringLiteral("avatar_type"), QString::fromLatin1(u.avatarType));
        }
        users.append(o);
    }
    QJsonArray tokens;
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it) {
        const HubUser* u = user(it->userId);
        tokens.append(QJsonObject { { QStringLiteral("sha256"), QString::fromLatin1(it.key()) },
            { QStringLiteral("user"), u ? u->username : QString() }, { QStringLiteral("expires_ms"), it->expiresMs } });
    }
    return {
        { QStringLiteral("users"), users },
        { QStringLiteral("tokens"), tokens },
        { QStringLiteral("token_lifetime_ms"), m_tokenLifetimeMs },
        { QStringLiteral("challenge_lifetime_ms"), m_challengeLifetimeMs },
    };
}

QString HubAccounts::loadUser(const QJsonObject& o, std::map<int, HubUser>& users, int& nextId, int& nextPublicId) const
{
    const QString username = str(o, "username");
    if (!validUsername(username))
        return QStringLiteral("bad user name: ") + username;
    HubUser* existing = nullptr;
    for (auto& [id, u] : users) {
        if (u.username == username)
            existing = &u;
    }
    HubUser u = existing ? *existing : HubUser {};
    if (!existing) {
        u.username = username;
        u.id = o.value(QStringLiteral("id")).toInt(nextId);
        u.publicId = o.value(QStringLiteral("public_id")).toInt(nextPublicId);
        if (u.id < 1 || users.count(u.id))
            return QStringLiteral("user id taken: ") + QString::number(u.id);
        nextId = std::max(nextId, u.id + 1);
        nextPublicId = std::max(nextPublicId, u.publicId + 1);
        u.nickname = username;
    }
    if (o.contains(QStringLiteral("nickname")))
        u.nickname = str(o, "nickname");
    if (o.contains(QStringLiteral("avatar_id")))
        u.avatarId = o.value(QStringLiteral("avatar_id")).toInt();
    if (o.contains(QStringLiteral("tier")))
        u.tier = o.value(QStringLiteral("tier")).toInt();
    if (o.contains(QStringLiteral("nickname_changed_at")))
        u.nicknameChangedAt = str(o, "nickname_changed_at");
    if (o.contains(QStringLiteral("gender")))
        u.gender = o.value(QStringLiteral("gender")).toInt();
    if (o.contains(QStringLiteral("birthday")))
        u.birthday = str(o, "birthday");
    if (o.contains(QStringLiteral("signature")))
        u.signature = str(o, "signature");
    if (o.contains(QStringLiteral("avatar_base64"))) {
        u.avatar = QByteArray::fromBase64(str(o, "avatar_base64").toLatin1());
        u.avatarType = str(o, "avatar_type").toLatin1();
    }
    if (o.contains(QStringLiteral("password"))) {
        u.salt = o.contains(QStringLiteral("salt")) ? str(o, "salt").toLatin1() : HubCrypto::randomBytes(16).toHex();
        if (!lowerHex(u.salt, 32))
            return QStringLiteral("salt must be 32 lower-case hex digits");
        const QString password = str(o, "password");
        u.authHash.clear();
        u.pendingPassword.clear();
        // A seeded account read back from the state file stays as quick to load as the seed.
        if (u.salt == seedSalt(u.username) && !password.isEmpty() && password == seedPassword(u.username))
            u.pendingPassword = password;
        else
            u.authHash = cachedAuthHash(password, u.salt, u.username);
    } else if (o.contains(QStringLiteral("auth_hash"))) {
        u.salt = str(o, "salt").toLatin1();
        u.authHash = str(o, "auth_hash").toLatin1();
        u.pendingPassword.clear();
    }
    if (!lowerHex(u.salt, 32) || (u.pendingPassword.isEmpty() && !lowerHex(u.authHash, 64)))
        return username + QStringLiteral(": needs a password, or a salt and an auth_hash");
    users[u.id] = u;
    return {};
}

QString HubAccounts::load(const QJsonObject& state)
{
    std::map<int, HubUser> users = m_users;
    int nextId = m_nextId;
    int nextPublicId = m_nextPublicId;
    for (const QJsonValue& v : state.value(QStringLiteral("users")).toArray()) {
        const QString error = loadUser(v.toObject(), users, nextId, nextPublicId);
        if (!error.isEmpty())
            return error;
    }
    QHash<QByteArray, Token> tokens = m_tokens;
    if (state.contains(QStringLiteral("tokens"))) {
        tokens.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("tokens")).toArray()) {
            const QJsonObject o = v.toObject();
            int id = 0;
            for (const auto& [uid, u] : users) {
                if (u.username == str(o, "user"))
                    id = uid;
            }
            if (id == 0)
                return QStringLiteral("token of an unknown user: ") + str(o, "user");
            tokens.insert(str(o, "sha256").toLatin1(), { id, o.value(QStringLiteral("expires_ms")).toInteger() });
        }
    }
    m_users = users;
    m_nextId = nextId;
    m_nextPublicId = nextPublicId;
    m_tokens = tokens;
    m_tokenLifetimeMs = state.value(QStringLiteral("token_lifetime_ms")).toInteger(m_tokenLifetimeMs);
    m_challengeLifetimeMs = state.value(QStringLiteral("challenge_lifetime_ms")).toInteger(m_challengeLifetimeMs);
    return {};
}
