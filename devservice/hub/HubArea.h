#pragma once

#include "HttpArea.h"
#include "HubContext.h"
#include "HubRouter.h"

#include <memory>
#include <vector>

class HubTopic;

// The hub: the community server's REST API at its own address. Each part
// of the API is a HubTopic with its routes and state; this class routes,
// checks Bearer tokens, keeps the hub's clock and writes the state file.
//
// State (GET/POST /state/hub): "clock_offset_ms" (added to the real time:
// moves token expiry, task periods and room expiry forward), and one object
// per topic under its key (see each topic's header).
// With a state folder, the whole state is kept in "hub.json" there after
// every change and read back at start, so a restart keeps accounts and tokens.
class HubArea : public HttpArea, public HubContext {
    Q_OBJECT
public:
    explicit HubArea(ServiceCore& core, QObject* parent = nullptr);
    ~HubArea() override;

    QString name() const override { return QStringLiteral("hub"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    qint64 nowMs() const override;
    int userId(const QString& username) const override;
    QString username(int userId) const override;
    QString displayName(int userId) const override;
    void forgetUser(int userId) override;

    HubAccounts& accounts() const override { return *m_accounts; }
    HubWallet& wallet() const override { return *m_wallet; }
    HubShop& shop() const override { return *m_shop; }
    HubFriends& friends() const override { return *m_friends; }
    HubSessions& sessions() const override { return *m_sessions; }
    HubGames& games() const override { return *m_games; }
    HubLimits& limits() const override { return *m_limits; }
    HubLists& lists() const override { return *m_lists; }
    HubStats& stats() const override { return *m_stats; }
    HubGifts& gifts() const override { return *m_gifts; }
    HubClubs& clubs() const override { return *m_clubs; }

protected:
    HttpResponse serve(const HttpRequest& request) override;
    void recordActivity(int userId, const QString& metric, int amount) override;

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
    HubLists* m_lists = nullptr;
    HubStats* m_stats = nullptr;
    HubGifts* m_gifts = nullptr;
    HubClubs* m_clubs = nullptr;
    qint64 m_clockOffsetMs = 0;
    mutable QByteArray m_persisted; // what the state file holds
};
