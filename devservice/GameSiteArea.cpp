#include "GameSiteArea.h"

#include "GameAvatarUpload.h"
#include "GameSiteCommunity.h"
#include "GameSiteVoice.h"
#include "SecfgBuilder.h"
#include "ServiceCore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace {

constexpr qint64 kCodeLifetimeSecs = 600;

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

bool parseBody(const HttpRequest& request, QJsonObject* out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

bool plausibleEmail(const QString& email)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return re.match(email).hasMatch();
}

HttpResponse ok(QJsonObject extra = {})
{
    extra.insert(QStringLiteral("success"), true);
    return HttpResponse::json(200, extra);
}

HttpResponse badBody()
{
    return HttpResponse::refuse(400, QStringLiteral("请求格式错误"));
}

} // namespace

GameSiteArea::GameSiteArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, true, parent)
{
    using V = SignatureVerifier::Version;
    addRoute(
        "GET", QStringLiteral("/api/secfg"), signedRoute(V::V2, [this](const HttpRequest& r) { return secfg(r); }));
    addRoute("POST", QStringLiteral("/api/public/login"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return login(r); }));
    addRoute("POST", QStringLiteral("/api/public/send-verify-code"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return sendCode(r, QStringLiteral("register")); }));
    addRoute("POST", QStringLiteral("/api/public/send-reset-code"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return sendCode(r, QStringLiteral("reset")); }));
    addRoute("POST", QStringLiteral("/api/public/register"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return registerAccount(r); }));
    addRoute("POST", QStringLiteral("/api/public/reset-password"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return resetPassword(r); }));
    addRoute("POST", QStringLiteral("/api/public/change-password"),
        signedRoute(V::V1, [this](const HttpRequest& r) { return changePassword(r); }));
    addRoute("POST", QStringLiteral("/api/game-processes"),
        signedRoute(V::V2, [this](const HttpRequest& r) { return report(r, m_processes); }));
    addRoute("POST", QStringLiteral("/api/game-presence"),
        signedRoute(V::V2, [this](const HttpRequest& r) { return report(r, m_presence); }));
    m_voice = std::make_unique<GameSiteVoice>(core, [this](const QString& token) { return m_tokens.value(token); });
    m_voice->addRoutes([this](const QByteArray& method, const QString& path, bool signedV2, Route route) {
        addRoute(method, path, signedV2 ? signedRoute(V::V2, std::move(route)) : std::move(route));
    });
    // The picture lands where the avatar GET above serves it from.
    addRoute("POST", QStringLiteral("/api/game-avatar"),
        GameAvatarUpload { [this](const QString& token) { return m_community->accountForGameToken(token); },
            [this](const QString& account, const QByteArray& picture) {
                m_voice->setState({ { QStringLiteral("avatars"),
                    QJsonObject { { account, QString::fromLatin1(picture.toBase64()) } } } });
            } });
    // Both are public: the launcher asks them without a signature or token.
    addRoute("GET", QStringLiteral("/api/game-status"),
        [this](const HttpRequest&) { return HttpResponse::json(200, m_gameStatus); });
    addRoute("GET", QStringLiteral("/api/game-notice"),
        [this](const HttpRequest&) { return HttpResponse::json(200, m_gameNotice); });
    seed();
    GameSiteCommunity::Hooks hooks;
    hooks.accountForGameToken = [this](const QString& token) { return m_tokens.value(token); };
    hooks.passwordMatches = [this](const QString& account, const QString& password) {
        const Account* a = findAccount(account);
        return a && a->password == password;
    };
    hooks.fileKey = [this] { return this->core().values().fileKey; };
    m_community = std::make_unique<GameSiteCommunity>(core.stateDir(), hooks);
    m_community->install(
        [this](const QByteArray& method, const QString& path, DeskRoute route) { addRoute(method, path, route); });
}

GameSiteArea::~GameSiteArea() = default;

QString GameSiteArea::defaultAddress() const
{
    return QStringLiteral(KESTAL_DEV_SERVICE_DOMAIN ":443");
}

void GameSiteArea::seed()
{
    m_accounts
        = { { QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("demo@" KESTAL_DEV_MAIL_DOMAIN) } };
    m_tokens.clear();
    m_codes.clear();
    m_secfgRaw.clear();
    m_processes = {};
    m_presence = {};
    m_gameStatus = { { QStringLiteral("online"), true }, { QStringLiteral("onlineCount"), 128 } };
    m_gameNotice = { { QStringLiteral("enabled"), false },
        { QStringLiteral("latest_launcher_version"), QStringLiteral(KESTAL_DEV_LAUNCHER_VERSION) } };
    m_verifier.forgetNonces();
    if (m_voice)
        m_voice->reset();
}

void GameSiteArea::reset()
{
    seed();
    m_community->reset();
}

GameSiteArea::Route GameSiteArea::signedRoute(SignatureVerifier::Version version, Route route)
{
    return [this, version, route](const HttpRequest& request) {
        SignatureVerifier::Request s;
        s.method = request.method;
        s.target = request.target;
        s.authorization = request.header("Authorization");
        if (request.hasHeader("X-Sig-Ver"))
            s.sigVer = request.header("X-Sig-Ver");
        s.body = request.body;
        m_verifier.setKeys(core().values().acceptedHmacKeys());
        const SignatureVerifier::Result result = m_verifier.verify(version, s, QDateTime::currentSecsSinceEpoch());
        if (!result.ok)
            return HttpResponse::refuse(401, QStringLiteral("invalid signature"), result.reason);
        return route(request);
    };
}

QByteArray GameSiteArea::secfgFile() const
{
    if (!m_secfgRaw.isEmpty())
        return m_secfgRaw;
    return SecfgBuilder::build(core().values().secfgEntries(), core().values().secFileKey);
}

HttpResponse GameSiteArea::secfg(const HttpRequest&)
{
    const QByteArray file = secfgFile();
    if (file.isEmpty())
        return HttpResponse::refuse(500, QStringLiteral("secure configuration unavailable"));
    return ok({ { QStringLiteral("version"),
                    QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()) },
        { QStringLiteral("data"), QString::fromLatin1(file.toBase64()) } });
}

void GameSiteArea::tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob)
{
    if (request.path() != "/api/secfg" || response.status != 200) {
        HttpArea::tamper(request, response, knob);
        return;
    }
    // "data": the file changes but the version still names the original, so
    // the digest check must catch it. "file": a consistent version over a
    // file whose trailer no longer matches, so the file's own check must.
    QJsonObject o = QJsonDocument::fromJson(response.body).object();
    QByteArray file = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
    if (!file.isEmpty())
        file[file.size() / 2] = char(file[file.size() / 2] ^ 0x01);
    o.insert(QStringLiteral("data"), QString::fromLatin1(file.toBase64()));
    if (knob.definition.value(QStringLiteral("mode")).toString() == QStringLiteral("file"))
        o.insert(QStringLiteral("version"),
            QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
    response.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
}

GameSiteArea::Account* GameSiteArea::findAccount(const QString& account)
{
    for (Account& a : m_accounts) {
        if (a.account == account)
            return &a;
    }
    return nullptr;
}

GameSiteArea::Account* GameSiteArea::findByEmail(const QString& email)
{
    for (Account& a : m_accounts) {
        if (a.email.compare(email, Qt::CaseInsensitive) == 0)
            return &a;
    }
    return nullptr;
}

bool GameSiteArea::takeCode(const QString& email, const QString& code, const QString& purpose)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (qsizetype i = m_codes.size() - 1; i >= 0; --i) {
        const Code& c = m_codes[i];
        if (c.email.compare(email, Qt::CaseInsensitive) == 0 && c.purpose == purpose && c.code == code
            && now - c.sentAt <= kCodeLifetimeSecs) {
            m_codes.removeAt(i);
            return true;
        }
    }
    return false;
}

HttpResponse GameSiteArea::login(const HttpRequest& request)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    const QString account = str(body, "account");
    const QString password = str(body, "password");
    if (account.isEmpty() || password.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("请输入账号和密码"));
    const Account* a = findAccount(account);
    if (!a || a->password != password)
        return HttpResponse::refuse(401, QStringLiteral("账号或密码错误"));
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    m_tokens.insert(token, a->account);
    return ok({ { QStringLiteral("account"), a->account }, { QStringLiteral("token"), token } });
}

HttpResponse GameSiteArea::sendCode(const HttpRequest& request, const QString& purpose)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    const QString email = str(body, "email").trimmed();
    if (!plausibleEmail(email))
        return HttpResponse::refuse(400, QStringLiteral("邮箱格式不正确"));
    const bool registered = findByEmail(email) != nullptr;
    if (purpose == QStringLiteral("register") && registered)
        return HttpResponse::refuse(409, QStringLiteral("该邮箱已被注册"));
    if (purpose == QStringLiteral("reset") && !registered)
        return HttpResponse::refuse(404, QStringLiteral("该邮箱未注册"));
    const QString code
        = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    m_codes.append({ email, code, purpose, QDateTime::currentSecsSinceEpoch() });
    return ok();
}

HttpResponse GameSiteArea::registerAccount(const HttpRequest& request)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    const QString account = str(body, "account");
    const QString password = str(body, "password");
    const QString email = str(body, "email").trimmed();
    const QString code = str(body, "code");
    if (account.isEmpty() || password.isEmpty() || email.isEmpty() || code.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("请填写完整的注册信息"));
    if (password.size() < 6)
        return HttpResponse::refuse(400, QStringLiteral("密码长度至少为 6 位"));
    if (findAccount(account))
        return HttpResponse::refuse(409, QStringLiteral("账号已存在"));
    if (findByEmail(email))
        return HttpResponse::refuse(409, QStringLiteral("该邮箱已被注册"));
    if (!takeCode(email, code, QStringLiteral("register")))
        return HttpResponse::refuse(400, QStringLiteral("验证码错误或已过期"));
    m_accounts.append({ account, password, email });
    return ok();
}

HttpResponse GameSiteArea::resetPassword(const HttpRequest& request)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    const QString account = str(body, "account");
    const QString email = str(body, "email").trimmed();
    const QString code = str(body, "code");
    const QString newPassword = str(body, "newPassword");
    if (account.isEmpty() || email.isEmpty() || code.isEmpty() || newPassword.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("请填写完整的信息"));
    if (newPassword.size() < 6)
        return HttpResponse::refuse(400, QStringLiteral("密码长度至少为 6 位"));
    Account* a = findAccount(account);
    if (!a || a->email.compare(email, Qt::CaseInsensitive) != 0)
        return HttpResponse::refuse(400, QStringLiteral("账号与邮箱不匹配"));
    if (!takeCode(email, code, QStringLiteral("reset")))
        return HttpResponse::refuse(400, QStringLiteral("验证码错误或已过期"));
    a->password = newPassword;
    return ok();
}

HttpResponse GameSiteArea::changePassword(const HttpRequest& request)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    const QString account = str(body, "account");
    const QString oldPassword = str(body, "old_password");
    const QString newPassword = str(body, "new_password");
    if (account.isEmpty() || oldPassword.isEmpty() || newPassword.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("请填写完整的信息"));
    Account* a = findAccount(account);
    if (!a || a->password != oldPassword)
        return HttpResponse::refuse(401, QStringLiteral("原密码错误"));
    if (newPassword.size() < 6)
        return HttpResponse::refuse(400, QStringLiteral("密码长度至少为 6 位"));
    a->password = newPassword;
    return ok({ { QStringLiteral("message"), QStringLiteral("密码修改成功") } });
}

HttpResponse GameSiteArea::report(const HttpRequest& request, QJsonArray& into)
{
    QJsonObject body;
    if (!parseBody(request, &body))
        return badBody();
    into.append(body);
    return ok();
}

QJsonObject GameSiteArea::state() const
{
    QJsonArray accounts;
    for (const Account& a : m_accounts) {
        accounts.append(QJsonObject { { QStringLiteral("account"), a.account },
            { QStringLiteral("password"), a.password }, { QStringLiteral("email"), a.email } });
    }
    QJsonArray codes;
    for (const Code& c : m_codes) {
        codes.append(QJsonObject { { QStringLiteral("email"), c.email }, { QStringLiteral("code"), c.code },
            { QStringLiteral("purpose"), c.purpose }, { QStringLiteral("sentAt"), c.sentAt } });
    }
    QJsonObject tokens;
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it)
        tokens.insert(it.key(), it.value());
    QJsonObject out {
        { QStringLiteral("values"), core().values().toJson() },
        { QStringLiteral("secfg_raw"), QString::fromLatin1(m_secfgRaw.toBase64()) },
        { QStringLiteral("accounts"), accounts },
        { QStringLiteral("codes"), codes },
        { QStringLiteral("tokens"), tokens },
        { QStringLiteral("processes"), m_processes },
        { QStringLiteral("presence"), m_presence },
        { QStringLiteral("voice"), m_voice->state() },
        { QStringLiteral("game_status"), m_gameStatus },
        { QStringLiteral("game_notice"), m_gameNotice },
    };
    m_community->state(out);
    return out;
}

QString GameSiteArea::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("values"))) {
        const QString error = core().values().apply(patch.value(QStringLiteral("values")).toObject());
        if (!error.isEmpty())
            return error;
    }
    if (patch.contains(QStringLiteral("voice"))) {
        const QString error = m_voice->setState(patch.value(QStringLiteral("voice")).toObject());
        if (!error.isEmpty())
            return error;
    }
    for (const char* key : { "game_status", "game_notice" }) {
        if (patch.contains(QLatin1String(key)) && !patch.value(QLatin1String(key)).isObject())
            return QLatin1String(key) + QStringLiteral(" must be an object");
    }
    if (patch.contains(QStringLiteral("game_status")))
        m_gameStatus = patch.value(QStringLiteral("game_status")).toObject();
    if (patch.contains(QStringLiteral("game_notice")))
        m_gameNotice = patch.value(QStringLiteral("game_notice")).toObject();
    if (patch.contains(QStringLiteral("secfg_raw")))
        m_secfgRaw = QByteArray::fromBase64(patch.value(QStringLiteral("secfg_raw")).toString().toLatin1());
    for (const QJsonValue& v : patch.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject o = v.toObject();
        const Account a { str(o, "account"), str(o, "password"), str(o, "email") };
        if (a.account.isEmpty())
            return QStringLiteral("an account needs a name");
        if (Account* existing = findAccount(a.account))
            *existing = a;
        else
            m_accounts.append(a);
    }
    for (const QJsonValue& v : patch.value(QStringLiteral("codes")).toArray()) {
        const QJsonObject o = v.toObject();
        Code c { str(o, "email"), str(o, "code"), str(o, "purpose"), QDateTime::currentSecsSinceEpoch() };
        if (c.purpose.isEmpty())
            c.purpose = QStringLiteral("register");
        m_codes.append(c);
    }
    return m_community->setState(patch);
}
