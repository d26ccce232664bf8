#include "StatsWorld.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace statsworld {

bool seedSession(HubWorld& hub, qint64 epoch, const QString& map)
{
    const QJsonObject session { { u"id"_s, kSessionId }, { u"game_id"_s, u"cstrike"_s }, { u"host"_s, u"demo"_s },
        { u"host_name"_s, u"Kal"_s },
        { u"members"_s,
            QJsonArray { QJsonObject { { u"user"_s, u"demo"_s }, { u"member_token"_s, kMemberToken },
                { u"self_name"_s, u"Kal"_s }, { u"keep_alive"_s, true } } } },
        { u"matches"_s,
            QJsonArray { QJsonObject {
                { u"epoch"_s, epoch }, { u"host"_s, u"demo"_s }, { u"map"_s, map }, { u"ended_ms"_s, 0 } } } } };
    const QJsonObject answer = hub.service().setState(
        u"hub"_s, { { u"sessions"_s, QJsonObject { { u"sessions"_s, QJsonArray { session } } } } });
    return !answer.contains(u"error"_s);
}

std::unique_ptr<GameSession, void (*)(GameSession*)> makeSession(qint64 epoch)
{
    AppConfig config;
    config.hubBaseUrl = HubWorld::deadBase();
    auto* s = new GameSession(config, u"machine-stats"_s);
    s->creds.sessionId = QString::number(kSessionId);
    s->creds.memberToken = kMemberToken;
    s->matchEpoch = epoch;
    return { s, [](GameSession* g) {
                g->creds = SessionCredentials();
                delete g;
            } };
}

QString line(const QString& body)
{
    return u"L 12/14/2026 - 17:02:03: "_s + body;
}

QJsonArray reportsReceived(HubWorld& hub)
{
    QJsonArray out;
    for (const QJsonValue& v : hub.requests(kReportPath, u"POST"_s))
        out.append(QJsonDocument::fromJson(v.toObject().value(u"body"_s).toString().toUtf8()).object());
    return out;
}

} // namespace statsworld
