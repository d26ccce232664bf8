#include "ClubPage.h"

ClubPage::ClubPage(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}

void ClubPage::setBearerToken(const QString& token)
{
    m_token = token;
}
