#include "DmWatcher.h"

DmWatcher::DmWatcher(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
{
}

void DmWatcher::start(const QString& token)
{
    if (token.isEmpty())
        return;
    // The poll itself comes with the direct-message client; until then nothing is asked.
    m_token = token;
}
