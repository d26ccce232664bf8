#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

#include <functional>

// How long the hub's lists are: a busy hub answers with thousands of
// friends, conversations, sessions, room members or mall goods. With a
// length set, an endpoint of that list fills its answer up to that many
// entries with made-up ones after the real ones (never fewer than the real
// ones); their ids start at kFirstId, so they never name a real user,
// session or item, and one in fifty of them changes a little every five
// seconds. 0 (the seed) leaves every list as the hub's state has it.
//
// State "lists": {"<list>": length} for the lists
//   "friends"     GET /api/friends, its "friends"
//   "dm_summary"  GET /api/friends/dm/summary, its "rows"
//   "dm"          GET /api/friends/{uid}/dm: every conversation starts with
//                 that many older messages (seq 1..N, the real ones follow
//                 them), and one page holds up to that many
//   "sessions"    GET /api/sessions, its "sessions" (and "total")
//   "members"     POST /api/sessions/{id}/state, its "members"
//   "shop"        GET /api/shop, its "items"
//   "inventory"   GET /api/shop/inventory, its "items"
// A list left out keeps its length; 0 or null sets it back.
class HubLists : public HubTopic {
public:
    static constexpr int kFirstId = 1000000;
    static constexpr int kMaxLength = 100000;

    explicit HubLists(HubContext& hub);

    QString key() const override { return QStringLiteral("lists"); }
    void addRoutes(HubRouter&) override { }
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;

    // The length set for `list`, 0 when none.
    int length(const QString& list) const { return m_lengths.value(list, 0); }
    // Appends made-up entries to `entries` until it holds length(list) of
    // them; `make` builds the entry of a 0-based index.
    void fill(const QString& list, QJsonArray& entries, const std::function<QJsonObject(int)>& make) const;

    // The made-up entries change as a busy hub's do: one in fifty moves on
    // every five seconds (of the hub's clock). drift() is what entry `index`
    // adds to its varying value at the tick().
    static int tick(qint64 nowMs) { return int((nowMs / 5000) % 1000); }
    static int drift(int index, int tick) { return index % 50 == 0 ? tick : 0; }
    // A made-up player's name; varied in length and script, as players' are.
    static QString playerName(int index);

private:
    QHash<QString, int> m_lengths;
};
