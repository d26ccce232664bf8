#pragma once

#include "DeskContext.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

// The game site's app API for stuck characters: a sign-in that issues app
// tokens, the account's characters with their online state, and rescue
// requests that move through "pending" and "executing" to their end on the
// dev clock. A finished rescue puts the account on a 30-minute cooldown;
// a request made during it ends "rejected" with the reason "cooldown".
//
// State: "rescue_plan" (merged: {status (the end, default "done"; any text,
// also an unknown one), reason, dest_name, pending_ms (default 2000),
// executing_ms (default 2500)}), "app_tokens_revoke" (true: every app token
// becomes invalid); read-only "rescue_requests", "app_tokens". Kept in the
// state folder as "gamesite-rescue.json".
class RescueDesk {
public:
    explicit RescueDesk(DeskContext& context);

    void install(const AddDeskRoute& add);
    void state(QJsonObject& into) const;
    QString setState(const QJsonObject& patch);
    void reset();

    static constexpr qint64 kCooldownMs = 30 * 60 * 1000;
    static constexpr qint64 kForgetAfterMs = 10 * 60 * 1000;

private:
    struct Request {
        QString id;
        QString account;
        quint64 guid = 0;
        qint64 acceptedAt = 0;
        QJsonObject plan; // the plan as it stood, with the end decided
    };

    HttpResponse login(const HttpRequest& request);
    HttpResponse characters(const HttpRequest& request);
    HttpResponse rescue(const HttpRequest& request);
    HttpResponse status(const HttpRequest& request);

    QString accountOf(const HttpRequest& request) const;
    static qint64 endsAt(const Request& r);
    bool inCooldown(const QString& account, qint64 now) const;
    static QJsonObject defaultPlan();
    void load();
    void save() const;

    DeskContext& m_context;
    QHash<QString, QString> m_appTokens; // token -> account
    QList<Request> m_requests;
    QJsonObject m_plan;
};
