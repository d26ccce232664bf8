#include "RescueDesk.h"

#include "GameRoster.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QUuid>

namespace {

const QString kBook = QStringLiteral("gamesite-rescue");

// The app API speaks {"error": text}.
HttpResponse error(int status, const QString& text)
{
    HttpResponse r = HttpResponse::json(status, QJsonObject { { QStringLiteral("error"), text } });
    r.refusal = text;
    return r;
}

bool alliance(int race)
{
    return race == 1 || race == 3 || race == 4 || race == 7 || race == 11;
}

} // namespace

RescueDesk::RescueDesk(DeskContext& context)
    : m_context(context)
    , m_plan(defaultPlan())
{
    load();
}

QJsonObject RescueDesk::defaultPlan()
{
    return { { QStringLiteral("status"), QStringLiteral("done") }, { QStringLiteral("pending_ms"), 2000 },
        { QStringLiteral("executing_ms"), 2500 } };
}

void RescueDesk::install(const AddDeskRoute& add)
{
    add("POST", QStringLiteral("/api/app/login"), [this](const HttpRequest& r) { return login(r); });
    add("GET", QStringLiteral("/api/app/characters"), [this](const HttpRequest& r) { return characters(r); });
    add("POST", QStringLiteral("/api/app/stuck/rescue"), [this](const HttpRequest& r) { return rescue(r); });
    add("GET", QStringLiteral("/api/app/stuck/status"), [this](const HttpRequest& r) { return status(r); });
}

QString RescueDesk::accountOf(const HttpRequest& request) const
{
    return m_appTokens.value(QString::fromUtf8(request.header("X-App-Token")));
}

qint64 RescueDesk::endsAt(const Request& r)
{
    return r.acceptedAt + qint64(r.plan.value(QStringLiteral("pending_ms")).toDouble())
        + qint64(r.plan.value(QStringLiteral("executing_ms")).toDouble());
}

bool RescueDesk::inCooldown(const QString& account, qint64 now) const
{
    for (const Request& r : m_requests) {
        if (r.account != account || r.plan.value(QStringLiteral("status")).toString() != QStringLiteral("done"))
            continue;
        const qint64 doneAt = endsAt(r);
        if (doneAt <= now && now < doneAt + kCooldownMs)
            return true;
    }
    return false;
}

HttpResponse RescueDesk::login(const HttpRequest& request)
{
    QJsonObject body;
    if (!deskwire::jsonObject(request.body, &body))
        return error(400, QStringLiteral("请求格式错误"));
    const QString account = body.value(QStringLiteral("username")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (account.isEmpty() || password.isEmpty())
        return error(400, QStringLiteral("请输入账号和密码"));
    if (!m_context.passwordMatches(account, password))
        return error(401, QStringLiteral("账号或密码错误"));
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    m_appTokens.insert(token, account);
    save();
    return HttpResponse::json(
        200, QJsonObject { { QStringLiteral("token"), token }, { QStringLiteral("account"), account } });
}

HttpResponse RescueDesk::characters(const HttpRequest& request)
{
    const QString account = accountOf(request);
    if (account.isEmpty())
        return error(401, QStringLiteral("登录已过期"));
    QJsonArray list;
    for (const GameRoster::Character& c : m_context.roster->characters(account)) {
        list.append(QJsonObject { { QStringLiteral("guid"), qint64(c.guid) }, { QStringLiteral("name"), c.name },
            { QStringLiteral("level"), c.level }, { QStringLiteral("online"), c.online } });
    }
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("characters"), list } });
}

HttpResponse RescueDesk::rescue(const HttpRequest& request)
{
    const QString account = accountOf(request);
    if (account.isEmpty())
        return error(401, QStringLiteral("登录已过期"));
    bool numeric = false;
    const quint64 guid = request.header("X-Char-Guid").toULongLong(&numeric);
    const GameRoster::Character* c = numeric ? m_context.roster->byGuid(account, guid) : nullptr;
    if (!c)
        return error(400, QStringLiteral("角色不存在"));
    const qint64 now = m_context.nowMs();
    for (const Request& r : std::as_const(m_requests)) {
        if (r.account == account && r.guid == guid && now < endsAt(r))
            return error(409, QStringLiteral("该角色已有进行中的救援"));
    }
    Request r;
    r.id = QStringLiteral("sr-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    r.account = account;
    r.guid = guid;
    r.acceptedAt = now;
    r.plan = m_plan;
    const QString end = m_plan.value(QStringLiteral("status")).toString();
    if (inCooldown(account, now)) {
        r.plan.insert(QStringLiteral("status"), QStringLiteral("rejected"));
        r.plan.insert(QStringLiteral("reason"), QStringLiteral("cooldown"));
    } else if (end == QStringLiteral("done") && !c->online) {
        r.plan.insert(QStringLiteral("status"), QStringLiteral("rejected"));
        r.plan.insert(QStringLiteral("reason"), QStringLiteral("offline"));
    } else if (end == QStringLiteral("done") && !r.plan.contains(QStringLiteral("dest_name"))) {
        r.plan.insert(QStringLiteral("dest_name"),
            alliance(c->race) ? QStringLiteral("暴风城 · 狮王之傲旅店") : QStringLiteral("奥格瑞玛 · 力量谷旅店"));
    }
    m_requests.append(r);
    save();
    return HttpResponse::json(202, QJsonObject { { QStringLiteral("request_id"), r.id } });
}

HttpResponse RescueDesk::status(const HttpRequest& request)
{
    const QString account = accountOf(request);
    if (account.isEmpty())
        return error(401, QStringLiteral("登录已过期"));
    const QString id = QUrlQuery(QString::fromUtf8(request.query()))
                           .queryItemValue(QStringLiteral("request_id"), QUrl::FullyDecoded);
    const quint64 guid = request.header("X-Char-Guid").toULongLong();
    const qint64 now = m_context.nowMs();
    for (const Request& r : std::as_const(m_requests)) {
        if (r.id != id)
            continue;
        if (r.account != account || r.guid != guid || now - r.acceptedAt >= kForgetAfterMs)
            break;
        const qint64 elapsed = now - r.acceptedAt;
        QJsonObject out;
        if (elapsed < qint64(r.plan.value(QStringLiteral("pending_ms")).toDouble())) {
            out.insert(QStringLiteral("status"), QStringLiteral("pending"));
        } else if (now < endsAt(r)) {
            out.insert(QStringLiteral("status"), QStringLiteral("executing"));
        } else {
            for (const char* key : { "status", "reason", "dest_name" }) {
                if (r.plan.contains(QLatin1String(key)))
                    out.insert(QLatin1String(key), r.plan.value(QLatin1String(key)));
            }
        }
        return HttpResponse::json(200, out);
    }
    return error(404, QStringLiteral("救援单不存在"));
}

QString RescueDesk::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("rescue_plan"))) {
        const QJsonValue v = patch.value(QStringLiteral("rescue_plan"));
        if (!v.isObject())
            return QStringLiteral("rescue_plan must be an object");
        const QJsonObject plan = v.toObject();
        for (auto it = plan.begin(); it != plan.end(); ++it) {
            if (it.value().isNull())
                m_plan.remove(it.key());
            else
                m_plan.insert(it.key(), it.value());
        }
    }
    if (patch.value(QStringLiteral("app_tokens_revoke")).toBool())
        m_appTokens.clear();
    save();
    return {};
}

void RescueDesk::state(QJsonObject& into) const
{
    QJsonArray requests;
    for (const Request& r : m_requests) {
        requests.append(QJsonObject { { QStringLiteral("request_id"), r.id }, { QStringLiteral("account"), r.account },
            { QStringLiteral("guid"), qint64(r.guid) }, { QStringLiteral("accepted_at"), r.acceptedAt },
            { QStringLiteral("plan"), r.plan } });
    }
    QJsonObject tokens;
    for (auto it = m_appTokens.constBegin(); it != m_appTokens.constEnd(); ++it)
        tokens.insert(it.key(), it.value());
    into.insert(QStringLiteral("rescue_plan"), m_plan);
    into.insert(QStringLiteral("rescue_requests"), requests);
    into.insert(QStringLiteral("app_tokens"), tokens);
}

void RescueDesk::save() const
{
    QJsonObject book;
    state(book);
    m_context.saveBook(kBook, book);
}

void RescueDesk::load()
{
    const QJsonObject book = m_context.loadBook(kBook);
    if (book.isEmpty())
        return;
    m_plan = book.value(QStringLiteral("rescue_plan")).toObject(defaultPlan());
    const QJsonObject tokens = book.value(QStringLiteral("app_tokens")).toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        m_appTokens.insert(it.key(), it.value().toString());
    for (const QJsonValue& v : book.value(QStringLiteral("rescue_requests")).toArray()) {
        const QJsonObject o = v.toObject();
        m_requests.append({ o.value(QStringLiteral("request_id")).toString(),
            o.value(QStringLiteral("account")).toString(), quint64(o.value(QStringLiteral("guid")).toDouble()),
            qint64(o.value(QStringLiteral("accepted_at")).toDouble()), o.value(QStringLiteral("plan")).toObject() });
    }
}

void RescueDesk::reset()
{
    m_appTokens.clear();
    m_requests.clear();
    m_plan = defaultPlan();
    save();
}
