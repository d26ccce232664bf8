// What the statistics tests share: the dev hub with one live session of
// "demo" whose match is running, a game session holding its credentials, and
// log lines in the game server's form.
#pragma once

#include "../hub/HubWorld.h"

#include "base/AppConfig.h"
#include "lan/GameSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace statsworld {

inline constexpr qint64 kSessionId = 777;
inline constexpr qint64 kEpoch = 1765700000000;
inline const QString kMemberToken = QStringLiteral("mt-demo-777");
inline const QString kReportPath = QStringLiteral("/api/sessions/777/match/report");

// The session and its running match, on `map`, on the hub; false when the
// hub refused.
bool seedSession(HubWorld& hub, qint64 epoch = kEpoch, const QString& map = QStringLiteral("de_dust2"));

// A game session that holds the seeded credentials and match epoch, and
// never reaches a hub when it is destroyed.
std::unique_ptr<GameSession, void (*)(GameSession*)> makeSession(qint64 epoch = kEpoch);

// "L <date> - <time>: " + body.
QString line(const QString& body);

// The bodies the hub received on the report path, oldest first.
QJsonArray reportsReceived(HubWorld& hub);

} // namespace statsworld
