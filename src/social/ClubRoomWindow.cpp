#include "ClubRoomWindow.h"

#include <QDialog>
#include <algorithm>

ClubRoomWindow::ClubRoomWindow(QWidget* parent, GameSession* session, SessionClient* client)
    : QWidget(parent)
    , m_session(session)
    , m_client(client)
{
}

bool ClubRoomWindow::isAnyDialogOpen() const
{
    const auto dialogs = findChildren<QDialog*>();
    return std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog* d) { return d->isVisible(); });
}
