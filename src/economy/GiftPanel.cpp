#include "GiftPanel.h"

GiftPanel::GiftPanel(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}

void GiftPanel::setBearerToken(const QString& token)
{
    m_token = token;
}
