#include "FriendPresenceWatcher.h"

FriendPresenceWatcher::FriendPresenceWatcher(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
{
}

void FriendPresenceWatcher::start(const QString& token)
{
    if (token.isEmpty())
        return;
    // The poll itself comes with the friends client; until then nothing is asked.
    m_token = token;
}
