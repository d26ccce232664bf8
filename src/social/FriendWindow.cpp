#include "FriendWindow.h"

FriendWindow::FriendWindow(const QString& baseUrl, const QString& token, QWidget* parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
{
}
