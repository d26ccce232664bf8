// MainWindow: the room window of a joined public session.
#include "MainWindow.h"

#include "social/ClubRoomWindow.h"

#include <QStackedWidget>

void MainWindow::teardownRoomWindow()
{
    if (!roomWindow)
        return;
    closeGiftPanel();
    ++roomWindow->generation;
    if (roomWindow->isAnyDialogOpen()) {
        // The open dialog reports closed() when it ends.
        roomWindow->closePending = true;
        return;
    }
    roomStack->removeWidget(roomWindow);
    roomWindow->deleteLater();
    roomWindow = nullptr;
    roomStack->setCurrentIndex(0);
}
