// The gateway heartbeat and failover. Until the heartbeat thread is built the
// link starts none: hbRunning stays false, so the game reporter keeps sending
// its own presence and nothing is left without a refresh.
#include "GameLink.h"

void GameLink::startHeartbeat()
{
    badSinceMs = 0;
    lastFailoverMs = 0;
}

void GameLink::stopHeartbeat()
{
    hbRunning.exchange(false);
}
