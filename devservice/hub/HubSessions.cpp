#include "HubSessions.h"

#include "HubAccounts.h"
#include "HubArea.h"
#include "HubFields.h"
#include "HubReply.h"

HubSessions::HubSessions(HubArea& hub)
    : HubTopic(hub)
{
}

void HubSessions::addRoutes(HubRouter& r)
{
    // The match report carries the member token in its body instead of a
    // Bearer token.
    r.add("POST", QStringLiteral("/api/sessions/{}/match/report"), HubRouter::Json,
        [this](HubCall& c) { return matchReport(c); });
}

void HubSessions::seed()
{
    m_members.clear();
    m_reports = {};
}

void HubSessions::forgetUser(int userId)
{
    m_members.removeIf([userId](const Member& m) { return m.userId == userId; });
}

HttpResponse HubSessions::member(const QString& sessionId, const QString& memberToken, int userId, Member** out)
{
    *out = nullptr;
    bool sessionKnown = false;
    for (Member& m : m_members) {
        if (m.sessionId != sessionId)
            continue;
        sessionKnown = true;
        if (m.memberToken == memberToken && (userId <= 0 || m.userId == userId)) {
            *out = &m;
            return HubReply::ok({});
        }
    }
    if (!sessionKnown)
        return HubReply::refuse(404, QStringLiteral("对局不存在或已结束"));
    return HubReply::refuse(403, QStringLiteral("成员凭证无效"));
}

HttpResponse HubSessions::matchReport(HubCall& call)
{
    HubFields f(call.body);
    const QString memberToken = f.text("member_token");
    const QString status = f.text("status");
    const std::optional<qint64> epoch = f.optionalInteger("epoch");
    if (f.ok() && status != QStringLiteral("complete") && status != QStringLiteral("aborted"))
        f.reject("status", QStringLiteral("complete or aborted"));
    if (f.ok() && !call.body.value(QStringLiteral("players")).isArray())
        f.reject("players", QStringLiteral("value is not a valid list"));
    if (!f.ok())
        return f.error();
    Member* m = nullptr;
    const HttpResponse refusal = member(call.params.value(0), memberToken, 0, &m);
    if (!m)
        return refusal;
    // A report that the launcher's outbox sends again is taken once.
    for (const QJsonValue& v : m_reports) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("session_id")).toString() == m->sessionId
            && r.value(QStringLiteral("user")).toString() == hub().username(m->userId)
            && r.value(QStringLiteral("report")).toObject().value(QStringLiteral("epoch")).toInteger(-1)
                == epoch.value_or(-1))
            return HubReply::ok({ { QStringLiteral("ok"), true } });
    }
    m_reports.append(QJsonObject { { QStringLiteral("session_id"), m->sessionId },
        { QStringLiteral("user"), hub().username(m->userId) }, { QStringLiteral("received_ms"), hub().nowMs() },
        { QStringLiteral("report"), call.body } });
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}

QJsonObject HubSessions::save() const
{
    QJsonArray members;
    for (const Member& m : m_members) {
        members.append(QJsonObject { { QStringLiteral("session_id"), m.sessionId },
            { QStringLiteral("member_token"), m.memberToken }, { QStringLiteral("user"), hub().username(m.userId) },
            { QStringLiteral("joined_ms"), m.joinedMs }, { QStringLiteral("credited_minutes"), m.creditedMinutes } });
    }
    return { { QStringLiteral("members"), members }, { QStringLiteral("reports"), m_reports } };
}

QString HubSessions::load(const QJsonObject& state)
{
    QList<Member> members = m_members;
    if (state.contains(QStringLiteral("members"))) {
        members.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("members")).toArray()) {
            const QJsonObject o = v.toObject();
            Member m;
            m.sessionId = o.value(QStringLiteral("session_id")).toVariant().toString();
            m.memberToken = o.value(QStringLiteral("member_token")).toString();
            m.userId = hub().userId(o.value(QStringLiteral("user")).toString());
            if (m.sessionId.isEmpty() || m.memberToken.isEmpty() || !m.userId)
                return QStringLiteral("a session member needs session_id, member_token and a known user");
            m.joinedMs = o.contains(QStringLiteral("joined_minutes_ago"))
                ? hub().nowMs() - o.value(QStringLiteral("joined_minutes_ago")).toInteger() * 60000
                : o.value(QStringLiteral("joined_ms")).toInteger(hub().nowMs());
            m.creditedMinutes = o.value(QStringLiteral("credited_minutes")).toInt();
            members.append(m);
        }
    }
    m_members = members;
    if (state.contains(QStringLiteral("reports")))
        m_reports = state.value(QStringLiteral("reports")).toArray();
    return {};
}
