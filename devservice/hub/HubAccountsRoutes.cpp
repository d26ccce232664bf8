// The account endpoints: the challenge login, registration, the token check
// and sign-out, the profile, avatars and account deletion.
#include "HubAccounts.h"

#include "HubContext.h"
#include "HubCrypto.h"
#include "HubFields.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubShop.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <climits>
#include <optional>

namespace {

constexpr qint64 kNicknameCooldownMs = 90LL * 24 * 3600 * 1000;
constexpr int kSignatureMax = 30;

bool lowerHex(const QString& text, qsizetype length)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]*$"));
    return text.size() == length && re.match(text).hasMatch();
}

QByteArray imageType(const HttpRequest& request)
{
    return request.header("Content-Type").split(';').first().trimmed().toLower();
}

bool looksLike(const QByteArray& type, const QByteArray& bytes)
{
    if (type == "image/png")
        return bytes.startsWith("\x89PNG\r\n\x1a\n");
    if (type == "image/jpeg")
        return bytes.startsWith("\xff\xd8\xff");
    return false;
}

HttpResponse image(const QByteArray& bytes, const QByteArray& type)
{
    return HttpResponse::raw(200, bytes, type.isEmpty() ? QByteArrayLiteral("application/octet-stream") : type);
}

} // namespace

void HubAccounts::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("POST", QStringLiteral("/api/auth/challenge"), R::Json, [this](HubCall& c) { return challenge(c); });
    r.add("POST", QStringLiteral("/api/auth/login"), R::Json, [this](HubCall& c) { return login(c); });
    r.add("POST", QStringLiteral("/api/auth/register"), R::Json, [this](HubCall& c) { return registerAccount(c); });
    r.add("GET", QStringLiteral("/api/auth/me"), R::Bearer, [this](HubCall& c) { return me(c); });
    r.add("POST", QStringLiteral("/api/auth/logout"), R::Bearer, [this](HubCall& c) { return logout(c); });
    r.add("PATCH", QStringLiteral("/api/auth/profile"), R::Bearer | R::Json,
        [this](HubCall& c) { return updateProfile(c); });
    r.add("POST", QStringLiteral("/api/auth/avatar"), R::Bearer, [this](HubCall& c) { return uploadAvatar(c); });
    r.add("GET", QStringLiteral("/api/auth/avatar"), R::Bearer, [this](HubCall& c) { return ownAvatar(c); });
    r.add("GET", QStringLiteral("/api/users/{}/avatar"), R::Public, [this](HubCall& c) { return userAvatar(c); });
    r.add("POST", QStringLiteral("/api/account/delete"), R::Bearer | R::Json,
        [this](HubCall& c) { return deleteAccount(c); });
}

HttpResponse HubAccounts::challenge(HubCall& call)
{
    HubFields f(call.body);
    const QString username = f.text("username");
    if (!f.ok())
        return f.error();
    const qint64 now = hub().nowMs();
    dropExpiredChallenges(now);
    const HubUser* u = user(username);
    const QByteArray nonce = HubCrypto::randomBytes(16).toHex();
    m_challenges.insert(nonce, { username, now });
    return HubReply::ok({ { QStringLiteral("salt"), QString::fromLatin1(u ? u->salt : madeUpSalt(username)) },
        { QStringLiteral("nonce"), QString::fromLatin1(nonce) } });
}

HttpResponse HubAccounts::login(HubCall& call)
{
    HubFields f(call.body);
    const QString username = f.text("username");
    const QByteArray nonce = f.text("nonce").toLatin1();
    const QByteArray proof = f.text("proof").toLatin1();
    if (!f.ok())
        return f.error();
    // One text for every refusal, so a caller learns nothing about which part
    // was wrong; the request log keeps the reason.
    const QString refused = QStringLiteral("账号或密码错误");
    const qint64 now = hub().nowMs();
    // A nonce is spent by any login that names it, right or wrong.
    const std::optional<Challenge> c
        = m_challenges.contains(nonce) ? std::optional<Challenge>(m_challenges.take(nonce)) : std::nullopt;
    if (!c)
        return HubReply::refuse(401, refused, QStringLiteral("unknown or spent nonce"));
    if (c->username != username)
        return HubReply::refuse(401, refused, QStringLiteral("nonce of another user name"));
    if (now - c->issuedMs > m_challengeLifetimeMs)
        return HubReply::refuse(401, refused, QStringLiteral("challenge expired"));
    HubUser* u = user(username);
    if (!u)
        return HubReply::refuse(401, refused, QStringLiteral("no such account"));
    if (!HubCrypto::same(HubCrypto::proofHex(authHash(*u), nonce), proof))
        return HubReply::refuse(401, refused, QStringLiteral("wrong proof"));
    hub().record(u->id, HubMetric::kLogin);
    return HubReply::ok(signIn(*u));
}

HttpResponse HubAccounts::registerAccount(HubCall& call)
{
    HubFields f(call.body);
    const QString username = f.text("username");
    const QString salt = f.text("salt");
    const QString authHash = f.text("auth_hash");
    const QString nickname = f.optionalText("nickname").value_or(QString());
    if (f.ok() && !validUsername(username))
        f.reject("username", QStringLiteral("2-20 letters, digits or _"));
    if (f.ok() && !lowerHex(salt, 32))
        f.reject("salt", QStringLiteral("32 lower-case hex digits"));
    if (f.ok() && !lowerHex(authHash, 64))
        f.reject("auth_hash", QStringLiteral("64 lower-case hex digits"));
    if (f.ok() && !nickname.isEmpty() && !validNickname(nickname))
        f.reject("nickname", QStringLiteral("昵称要用2-16个字，不能带表情符号"));
    if (!f.ok())
        return f.error();
    for (const auto& [id, u] : m_users) {
        if (u.username.compare(username, Qt::CaseInsensitive) == 0)
            return HubReply::refuse(409, QStringLiteral("这个名字已被占用"));
    }
    HubUser& u = addUser(username, nickname);
    u.salt = salt.toLatin1();
    u.authHash = authHash.toLatin1();
    hub().record(u.id, HubMetric::kLogin);
    return HubReply::ok(signIn(u));
}

HttpResponse HubAccounts::me(HubCall& call)
{
    hub().record(call.user->id, HubMetric::kLogin);
    return HubReply::ok(record(*call.user));
}

HttpResponse HubAccounts::logout(HubCall& call)
{
    m_tokens.remove(HubCrypto::sha256(bearerToken(call.request)).toHex());
    return HubReply::noContent();
}

HttpResponse HubAccounts::updateProfile(HubCall& call)
{
    HubUser& u = *call.user;
    HubFields f(call.body);
    const std::optional<QString> nickname = f.optionalText("nickname");
    const std::optional<qint64> avatarId = f.optionalInteger("avatar_id");
    const std::optional<qint64> gender = f.optionalInteger("gender");
    const std::optional<QString> birthday = f.optionalText("birthday");
    const std::optional<QString> signature = f.optionalText("signature");
    if (f.ok() && nickname && !validNickname(*nickname))
        f.reject("nickname", QStringLiteral("昵称要用2-16个字，不能带表情符号"));
    if (f.ok() && avatarId && (*avatarId < 0 || *avatarId >= kBuiltInAvatars))
        f.reject("avatar_id", QStringLiteral("no such built-in avatar"));
    if (f.ok() && gender && (*gender < 0 || *gender > 2))
        f.reject("gender", QStringLiteral("0, 1 or 2"));
    if (f.ok() && birthday && !birthday->isEmpty()) {
        const QDate d = QDate::fromString(*birthday, QStringLiteral("yyyy-MM-dd"));
        const QDate today = QDateTime::fromMSecsSinceEpoch(hub().nowMs()).date();
        if (!d.isValid() || d.year() < 1900 || d > today)
            f.reject("birthday", QStringLiteral("yyyy-MM-dd, a date in the past"));
    }
    if (f.ok() && signature && signature->size() > kSignatureMax)
        f.reject("signature", QStringLiteral("at most 30 characters"));
    if (!f.ok())
        return f.error();

    const qint64 now = hub().nowMs();
    const bool renaming = nickname && *nickname != u.nickname;
    if (renaming && !u.nicknameChangedAt.isEmpty()) {
        const QDateTime last = QDateTime::fromString(u.nicknameChangedAt, Qt::ISODate);
        // Inside the three months only a rename card lets the name change; it is used up.
        if (last.isValid() && now < last.toMSecsSinceEpoch() + kNicknameCooldownMs
            && !hub().shop().useItem(u.id, HubShop::kRenameEffect))
            return HubReply::refuse(403, QStringLiteral("三个月只能改一次昵称"));
    }
    if (renaming) {
        u.nickname = *nickname;
        u.nicknameChangedAt = HubContext::stamp(now);
    }
    if (avatarId)
        u.avatarId = int(*avatarId);
    if (gender)
        u.gender = int(*gender);
    if (birthday)
        u.birthday = *birthday;
    if (signature)
        u.signature = *signature;
    return HubReply::ok(record(u));
}

HttpResponse HubAccounts::uploadAvatar(HubCall& call)
{
    const QByteArray type = imageType(call.request);
    const QByteArray& bytes = call.request.body;
    if (type != "image/png" && type != "image/jpeg")
        return HubReply::refuse(415, QStringLiteral("头像只支持 PNG 或 JPEG 图片"));
    if (bytes.size() > kMaxAvatarBytes)
        return HubReply::refuse(422, QStringLiteral("图片不能超过 200KB"));
    if (!looksLike(type, bytes))
        return HubReply::refuse(415, QStringLiteral("图片内容和类型不符"));
    call.user->avatar = bytes;
    call.user->avatarType = type;
    hub().record(call.user->id, HubMetric::kAvatarUploaded);
    return HubReply::ok(record(*call.user));
}

HttpResponse HubAccounts::ownAvatar(HubCall& call)
{
    if (call.user->avatar.isEmpty())
        return HubReply::refuse(404, QStringLiteral("还没有上传头像"));
    return image(call.user->avatar, call.user->avatarType);
}

HttpResponse HubAccounts::userAvatar(HubCall& call)
{
    qint64 id = 0;
    if (!call.id(0, &id))
        return HubReply::invalid(QStringLiteral("path"), QStringLiteral("user_id"), QStringLiteral("not an integer"));
    const HubUser* u = id > 0 && id <= INT_MAX ? user(int(id)) : nullptr;
    if (!u || u->avatar.isEmpty())
        return HubReply::refuse(404, QStringLiteral("没有头像"));
    return image(u->avatar, u->avatarType);
}

HttpResponse HubAccounts::deleteAccount(HubCall& call)
{
    HubFields f(call.body);
    const QString confirm = f.text("confirm");
    if (!f.ok())
        return f.error();
    if (confirm != call.user->nickname)
        return HubReply::refuse(422, QStringLiteral("输入的昵称和账号不一致"));
    hub().forgetUser(call.user->id);
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}
