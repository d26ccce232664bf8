#include "AchievementPage.h"

AchievementPage::AchievementPage(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}
