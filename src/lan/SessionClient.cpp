#include "SessionClient.h"

SessionClient::SessionClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
{
}
