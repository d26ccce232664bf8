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

// Least forms until the room itself lands.
void ClubRoomWindow::setSession() { }
void ClubRoomWindow::setHostToolsVisible(bool) { }
void ClubRoomWindow::setGameCatalog(const QList<GameAdapter>&) { }
void ClubRoomWindow::setRoomGame(const QString&) { }
void ClubRoomWindow::setMatchEnterEnabled(bool) { }
void ClubRoomWindow::showSystemNotice(const QString&, int) { }
void ClubRoomWindow::evaluateAndShowMatchEnd() { }
