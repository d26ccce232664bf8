#include "hub/TaskClient.h"

#include "hub/HubRequest.h"
#include "hub/TypedHub.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

void readTasks(const QJsonObject& top, const QString& key, QList<DailyTaskRow>& rows)
{
    for (const QJsonValue& entry : hubreq::arrayOf(top.value(key))) {
        const QJsonObject o = hubreq::objectOf(entry);
        rows.append(DailyTaskRow { hubreq::stringOf(o.value(u"code"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::intOf(o.value(u"target"_s)), hubreq::intOf(o.value(u"progress"_s)),
            hubreq::intOf(o.value(u"sparks"_s)), hubreq::intOf(o.value(u"coins"_s)), hubreq::boolOf(o.value(u"done"_s)),
            hubreq::boolOf(o.value(u"claimed"_s)) });
    }
}

void readTiers(const QJsonObject& top, const QString& key, QList<TrackTierRow>& rows)
{
    for (const QJsonValue& entry : hubreq::arrayOf(top.value(key))) {
        const QJsonObject o = hubreq::objectOf(entry);
        rows.append(TrackTierRow { hubreq::stringOf(o.value(u"code"_s)), hubreq::intOf(o.value(u"need"_s)),
            hubreq::intOf(o.value(u"coins"_s)), hubreq::boolOf(o.value(u"claimed"_s)),
            hubreq::boolOf(o.value(u"reachable"_s)) });
    }
}

} // namespace

TaskClient::TaskClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
}

QNetworkRequest TaskClient::authorizedRequest(const QUrl& url) const
{
    return typedhub::authorizedRequest(url, token);
}

void TaskClient::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
    const std::function<void(int status, const QByteArray& body)>& handler)
{
    typedhub::send(manager, this, request, verb, body, handler);
}

QString TaskClient::mapError(int status, const QByteArray& body) const
{
    return typedhub::mapError(status, body, "[TaskClient] 网络失败");
}

TaskSnapshot TaskClient::readSnapshot(const QByteArray& body)
{
    const QJsonObject top = hubreq::objectOf(body);
    TaskSnapshot s;
    s.period_day = hubreq::stringOf(top.value(u"period_day"_s));
    s.period_week = hubreq::stringOf(top.value(u"period_week"_s));
    s.week_sparks = hubreq::intOf(top.value(u"week_sparks"_s));
    readTasks(top, u"daily"_s, s.daily);
    readTiers(top, u"track"_s, s.track);
    readTasks(top, u"weekly"_s, s.weekly);
    readTasks(top, u"growth"_s, s.growth);
    readTiers(top, u"charm"_s, s.charm);
    readTiers(top, u"power"_s, s.power);
    s.charm_value = hubreq::intOf(top.value(u"charm_value"_s));
    s.power_value = hubreq::intOf(top.value(u"power_value"_s));
    return s;
}

void TaskClient::my(std::function<void(bool ok, const TaskSnapshot& snapshot, const QString& message)> callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/tasks"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readSnapshot(body), QString());
            else
                callback(false, TaskSnapshot {}, mapError(status, body));
        });
}

void TaskClient::claimAt(const QString& path, const QByteArray& body, ClaimCallback callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, path)), "POST", body,
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status != 200) {
                callback(false, 0, 0, mapError(status, reply));
                return;
            }
            const QJsonObject o = hubreq::objectOf(reply);
            callback(true, hubreq::intOf(o.value(u"coins"_s)), hubreq::intOf(o.value(u"sparks_added"_s)), QString());
        });
}

void TaskClient::claim(const QString& code, ClaimCallback callback)
{
    claimAt(u"/api/tasks/claim"_s, hubreq::compact({ { u"code"_s, code.trimmed() } }), std::move(callback));
}

void TaskClient::claimAll(ClaimCallback callback)
{
    claimAt(u"/api/tasks/claim_all"_s, QByteArray(), std::move(callback));
}
