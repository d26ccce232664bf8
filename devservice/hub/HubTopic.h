#pragma once

#include <QJsonObject>
#include <QString>

class HubContext;
class HubRouter;

// One part of the hub (accounts, friends, clubs, the shop, ...): its
// endpoints and its state. The state is one JSON object under key() in the
// area's state and in its state file; users appear there by user name. A
// control-channel patch replaces the members it names and keeps the others.
// A later part of the hub is one more topic, added in HubArea's constructor.
class HubTopic {
public:
    explicit HubTopic(HubContext& hub)
        : m_hub(hub)
    {
    }
    virtual ~HubTopic() = default;
    HubTopic(const HubTopic&) = delete;
    HubTopic& operator=(const HubTopic&) = delete;

    virtual QString key() const = 0;
    virtual void addRoutes(HubRouter& router) = 0;
    // The demo world; accounts are seeded before every other topic.
    virtual void seed() = 0;
    virtual QJsonObject save() const = 0;
    // Takes the members of `state` that it knows; an error text leaves the
    // topic as it was.
    virtual QString load(const QJsonObject& state) = 0;
    // An account was deleted: drop what belonged to it.
    virtual void forgetUser(int userId) { Q_UNUSED(userId) }

protected:
    HubContext& hub() const { return m_hub; }

private:
    HubContext& m_hub;
};
