#include "GameSiteCommunity.h"

#include "GameRoster.h"
#include "RescueDesk.h"
#include "ShopDesk.h"
#include "TicketDesk.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrlQuery>

GameSiteCommunity::GameSiteCommunity(const QString& stateDir, const Hooks& hooks)
    : m_hooks(hooks)
    , m_roster(std::make_unique<GameRoster>())
{
    m_context.stateDir = stateDir;
    m_context.nowMs = [this] { return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs; };
    m_context.accountForGameToken = [this](const QString& token) { return accountForGameToken(token); };
    m_context.passwordMatches = m_hooks.passwordMatches;
    m_context.fileKey = m_hooks.fileKey;
    m_context.roster = m_roster.get();
    m_shop = std::make_unique<ShopDesk>(m_context);
    m_tickets = std::make_unique<TicketDesk>(m_context);
    m_rescue = std::make_unique<RescueDesk>(m_context);
}

GameSiteCommunity::~GameSiteCommunity() = default;

void GameSiteCommunity::install(const AddDeskRoute& add)
{
    add("GET", QStringLiteral("/api/game-profile"), [this](const HttpRequest& r) { return profile(r); });
    m_shop->install(add);
    m_tickets->install(add);
    m_rescue->install(add);
}

QString GameSiteCommunity::accountForGameToken(const QString& token) const
{
    if (token.isEmpty())
        return {};
    const QString extra = m_extraTokens.value(token);
    return extra.isEmpty() ? m_hooks.accountForGameToken(token) : extra;
}

HttpResponse GameSiteCommunity::profile(const HttpRequest& request)
{
    // The token comes twice, in the query and as the Bearer token; both must name it.
    const QString token
        = QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString account = accountForGameToken(token);
    if (account.isEmpty() || request.header("Authorization") != "Bearer " + token.toUtf8())
        return HttpResponse::refuse(401, QStringLiteral("登录已过期，请重新登录"));
    QJsonArray list;
    for (const GameRoster::Character& c : m_roster->characters(account)) {
        list.append(QJsonObject { { QStringLiteral("name"), c.name }, { QStringLiteral("race"), c.race },
            { QStringLiteral("class"), c.klass }, { QStringLiteral("gender"), c.gender },
            { QStringLiteral("level"), c.level } });
    }
    return HttpResponse::json(
        200, QJsonObject { { QStringLiteral("success"), true }, { QStringLiteral("characters"), list } });
}

void GameSiteCommunity::state(QJsonObject& into) const
{
    QJsonObject tokens;
    for (auto it = m_extraTokens.constBegin(); it != m_extraTokens.constEnd(); ++it)
        tokens.insert(it.key(), it.value());
    into.insert(QStringLiteral("roster"), m_roster->toJson());
    into.insert(QStringLiteral("game_tokens"), tokens);
    into.insert(QStringLiteral("clock_ms"), m_context.nowMs());
    m_shop->state(into);
    m_tickets->state(into);
    m_rescue->state(into);
}

QString GameSiteCommunity::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("roster"))) {
        const QString error = m_roster->apply(patch.value(QStringLiteral("roster")).toObject());
        if (!error.isEmpty())
            return error;
    }
    const QJsonObject tokens = patch.value(QStringLiteral("game_tokens")).toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        m_extraTokens.insert(it.key(), it.value().toString());
    if (patch.contains(QStringLiteral("clock_advance_ms")))
        m_clockOffsetMs += qint64(patch.value(QStringLiteral("clock_advance_ms")).toDouble());
    for (const auto& apply : { std::function<QString()>([&] { return m_shop->setState(patch); }),
             std::function<QString()>([&] { return m_tickets->setState(patch); }),
             std::function<QString()>([&] { return m_rescue->setState(patch); }) }) {
        const QString error = apply();
        if (!error.isEmpty())
            return error;
    }
    return {};
}

void GameSiteCommunity::reset()
{
    m_clockOffsetMs = 0;
    m_extraTokens.clear();
    m_roster->seed();
    m_shop->reset();
    m_tickets->reset();
    m_rescue->reset();
}
