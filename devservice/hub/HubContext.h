#pragma once

#include <QString>

class HubAccounts;
class HubClubs;
class HubFriends;
class HubGames;
class HubGifts;
class HubLimits;
class HubLists;
class HubSessions;
class HubShop;
class HubStats;
class HubTasks;
class HubWallet;

// What a topic may ask of the hub it belongs to: the hub's clock, the users'
// names, the other topics, and where to report what a user did. HubArea is
// the one implementation; topics include this header and never HubArea.h,
// so the area that builds the topics is the only file that knows them all.
class HubContext {
public:
    virtual qint64 nowMs() const = 0;
    // A time as the hub writes it: local time, "yyyy-MM-ddTHH:mm:ss", without
    // a zone, which is how the launcher reads the last nickname change.
    static QString stamp(qint64 ms);

    // Users appear in state by user name: 0 / empty when unknown.
    virtual int userId(const QString& username) const = 0;
    virtual QString username(int userId) const = 0;
    // The name other people see.
    virtual QString displayName(int userId) const = 0;
    // An account is gone: every topic drops what belonged to it.
    virtual void forgetUser(int userId) = 0;

    // A user did something the tasks count (a metric of HubMetrics.h).
    void record(int userId, const QString& metric, int amount = 1) { recordActivity(userId, metric, amount); }

    virtual HubAccounts& accounts() const = 0;
    virtual HubWallet& wallet() const = 0;
    virtual HubShop& shop() const = 0;
    virtual HubFriends& friends() const = 0;
    virtual HubSessions& sessions() const = 0;
    virtual HubGames& games() const = 0;
    virtual HubLimits& limits() const = 0;
    virtual HubLists& lists() const = 0;
    virtual HubStats& stats() const = 0;
    virtual HubGifts& gifts() const = 0;
    virtual HubClubs& clubs() const = 0;

protected:
    ~HubContext() = default;
    virtual void recordActivity(int userId, const QString& metric, int amount) = 0;
};
