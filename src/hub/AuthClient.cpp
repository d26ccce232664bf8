#include "AuthClient.h"

AuthClient::AuthClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
{
}
