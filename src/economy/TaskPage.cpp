#include "TaskPage.h"

TaskPage::TaskPage(const QString& baseUrl, QWidget* parent)
    : QWidget(parent)
    , m_baseUrl(baseUrl)
{
}

void TaskPage::setBearerToken(const QString& token)
{
    m_token = token;
}
