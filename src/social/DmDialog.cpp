#include "DmDialog.h"

DmDialog::DmDialog(const QString& baseUrl, const QString& token, int friendId, const QString& name, QWidget* parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
    , m_friendId(friendId)
    , m_name(name)
{
}
