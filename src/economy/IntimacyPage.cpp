#include "IntimacyPage.h"

IntimacyPage::IntimacyPage(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}
