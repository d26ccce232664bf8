#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QJsonArray>
#include <QList>

// Hub game sessions, as far as the account and wallet endpoints need them:
// who is a member of which session under which member token, and the match
// reports sent for a session. Creating, joining and leaving sessions are
// endpoints of their own still to come; until then a test or the demo adds
// members through the control channel.
//
// State "sessions": "members" ([{session_id, member_token, user, joined_ms
// or joined_minutes_ago, credited_minutes}]), "reports" ([{session_id,
// user, received_ms, report}]).
class HubSessions : public HubTopic {
public:
    struct Member {
        QString sessionId;
        QString memberToken;
        int userId = 0;
        qint64 joinedMs = 0;
        int creditedMinutes = 0; // play time already rewarded
    };

    explicit HubSessions(HubArea& hub);

    QString key() const override { return QStringLiteral("sessions"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    // The member that `memberToken` names in the session; with a userId above
    // 0 it must also be that user's. Otherwise *member stays null and the
    // answer is the refusal (404 unknown session, 403 wrong member token).
    HttpResponse member(const QString& sessionId, const QString& memberToken, int userId, Member** member);

private:
    HttpResponse matchReport(HubCall& call);

    QList<Member> m_members;
    QJsonArray m_reports;
};
