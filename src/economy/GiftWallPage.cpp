#include "GiftWallPage.h"

GiftWallPage::GiftWallPage(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}

void GiftWallPage::setBearerToken(const QString& token)
{
    m_token = token;
}
