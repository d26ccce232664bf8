// The dev hub for the hub-client tests: started on 127.0.0.1 (any free port),
// with helpers to sign up a fresh account, set knobs and find what the hub
// received.
#pragma once

#include "support/DevService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// How long a test waits for one answer before it calls it lost: far beyond
// what a reply takes, so a sanitizer build on a loaded machine still passes.
inline constexpr int kHubWaitMs = 60000;

class HubWorld {
public:
    HubWorld();

    bool isReady() const { return m_svc && m_svc->isReady(); }
    QString error() const { return m_svc ? m_svc->error() : QString(); }
    DevService& service() { return *m_svc; }

    // "https://127.0.0.1:<port>".
    QString base() const { return m_base; }
    // A base URL on which nothing listens: every request ends with status 0.
    static QString deadBase();

    // Registers a new account through the launcher's client and returns its
    // token (empty on failure); the user name and password come back too.
    QString signUp(QString* userName = nullptr, QString* password = nullptr);

    // Signs a seeded account in ("demo"/"demo123", "alice"/"alice123", ...)
    // and returns its token, empty on failure.
    QString signIn(const QString& userName, const QString& password);

    // Sets a knob on the hub area; false when the service refused it.
    bool knob(QJsonObject definition);
    // Back to the seeded state, no knobs, an empty request log.
    void reset();

    // Every request the hub received for `path` (exact, query apart) and,
    // when given, with `method`; oldest first.
    QJsonArray requests(const QString& path, const QString& method = QString());
    // The newest of them, or {} when there is none.
    QJsonObject last(const QString& path, const QString& method = QString());

private:
    std::unique_ptr<DevService> m_svc;
    QString m_base;
    int m_accounts = 0;
};
