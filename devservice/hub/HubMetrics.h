#pragma once

#include <QString>

// What users did, as the topics report it to the tasks (HubContext::record):
// the metrics that task definitions count.
namespace HubMetric {

inline const QString kLogin = QStringLiteral("login"); // at most once a day
inline const QString kGiftsSent = QStringLiteral("gifts_sent");
inline const QString kGemsSent = QStringLiteral("gems_sent");
inline const QString kGemsReceived = QStringLiteral("gems_received");
inline const QString kPlayMinutes = QStringLiteral("play_minutes");
inline const QString kAvatarUploaded = QStringLiteral("avatar_uploaded");
inline const QString kClubJoined = QStringLiteral("club_joined");
inline const QString kItemsBought = QStringLiteral("items_bought");

} // namespace HubMetric
