// What the hub's game-session API hands back, as plain value records.
#pragma once

#include <QString>
#include <QtGlobal>

struct SessionSummary {
    QString sessionId;
    QString gameId;
    QString hostName;
    QString note;
    QString creatorNickname;
    QString gameName;
    QString gameVersion;
    int memberCount = 0;
    QString createdAt;
    QString lastActiveAt;
    QString map;
    int maxPlayers = 0;
    bool hasPassword = false;
    bool matchStarted = false;
    bool visible = true;
};

struct SessionCredentials {
    QString sessionId;
    QString networkName;
    QString networkSecret;
    QString relayUrl;
    QString memberToken;
    QString expiresAt;
    bool hasGameConfig = false;
    bool matchStarted = false;
    QString hostVirtualIp;
    qint64 matchStartedAt = 0;
    QString selfName;
};

struct SessionProbeInfo {
    QString sessionId;
    QString networkName;
    QString networkSecret;
    QString relayUrl;
    QString expiresAt;
};

struct HubGame {
    QString gameId;
    QString displayName;
    QString category;
    bool enabled = false;
};
