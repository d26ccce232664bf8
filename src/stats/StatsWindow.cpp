#include "StatsWindow.h"

StatsWindow::StatsWindow(const QString& baseUrl, const QString& token, const QString& nickname, QWidget* parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
    , m_nickname(nickname)
{
}
