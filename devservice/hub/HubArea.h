#pragma once

#include "HttpArea.h"
#include "HubRouter.h"

#include <memory>
#include <vector>

class HubAccounts;
class HubClubs;
class HubFriends;
class HubGames;
class HubGifts;
class HubLimits;
class HubSessions;
class HubShop;
class HubStats;
class HubTasks;
class HubTopic;
class HubWallet;

// The hub: the community server's REST API at its own address. Each part
// of the API is a HubTopic with its routes and state; this class routes,
// checks Bearer tokens, keeps the hub's clock and writes the state file.
//
// State (GET/POST /state/hub): "clock_offset_ms" (added to the real time:
// moves token expiry, task periods and room expiry forward), and one object
// per topic under its key (see each topic's header).
// With a state folder, the whole state is kept in "hub.json" there after
// every change and read back at start, so a restart keeps accounts and tokens.
class HubArea : public HttpArea {
    Q_OBJECT
public:
    explicit HubArea(ServiceCore& core, QObject* parent = nullptr);
    ~HubArea() override;

    QString name() const override { return QStringLiteral("hub"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    qint64 nowMs() const;
    // A time as the hub writes it: local time, "yyyy-MM-ddTHH:mm:ss", without
    // a zone, which is how the launcher reads the last nickname change.
    static QString stamp(qint64 ms);

    HubAccounts& accounts() const { return *m_accounts; }
    HubWallet& wallet() const { return *m_wallet; }
    HubShop& shop() const { return *m_shop; }
    HubTasks& tasks() const { return *m_tasks; }
    HubFriends& friends() const { return *m_friends; }
    HubSessions& sessions() const { return *m_sessions; }
    HubGames& games() const { return *m_games; }
    HubLimits& limits() const { return *m_limits; }
    HubStats& stats() const { return *m_stats; }
    HubGifts& gifts() const { return *m_gifts; }
    HubClubs& clubs() const { return *m_clubs; }

    // Users appear in state by user name: 0 / empty when unknown.
    int userId(const QString& username) const;
    QString username(int userId) const;
    // The name other people see.
    QString displayName(int userId) const;
    // An account is gone: every topic drops what belonged to it.
    void forgetUser(int userId);

protected:
    HttpResponse serve(const HttpRequest& request) override;

private:
    template <typename T> T* addTopic();
    void seed();
    bool restore();
    void persist() const;
    QString statePath() const;

    HubRouter m_router;
    std::vector<std::unique_ptr<HubTopic>> m_topics;
    HubAccounts* m_accounts = nullptr;
    HubWallet* m_wallet = nullptr;
    HubShop* m_shop = nullptr;
    HubTasks* m_tasks = nullptr;
    HubFriends* m_friends = nullptr;
    HubSessions* m_sessions = nullptr;
    HubGames* m_games = nullptr;
    HubLimits* m_limits = nullptr;
    HubStats* m_stats = nullptr;
    HubGifts* m_gifts = nullptr;
    HubClubs* m_clubs = nullptr;
    qint64 m_clockOffsetMs = 0;
    mutable QByteArray m_persisted; // what the state file holds
};
