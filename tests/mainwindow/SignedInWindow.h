// A main window signed in to the dev hub with a fresh account, on its own
// machine id and on mesh ports well apart from the previous window's, so two
// windows in one test are two players on two machines; and the finders the
// LAN tests click through.
#pragma once

#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "base/AppConfig.h"
#include "mainwindow/MainWindow.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

#include <cstdlib>
#include <memory>

// The visible button reading `text` under `root`: what a player can click.
inline QPushButton* shownButton(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text && button->isVisible())
            return button;
    }
    return nullptr;
}

// Whether a label under `root` that a player can see reads `text`.
inline bool showsText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisible())
            return true;
    }
    return false;
}

// The row of the lobby's session list that holds session `id`; -1 when none.
inline int rowOf(QListWidget* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == id)
            return i;
    }
    return -1;
}

// The configuration of such a window, with the hub at `hubBase`; a fresh
// machine id follows. `lastPort` carries the previous window's port between
// calls; it becomes this one's.
inline AppConfig playerConfig(const QString& hubBase, MeshWorld& mesh, quint16& lastPort)
{
    AppConfig config;
    config.hubBaseUrl = hubBase;
    config.easyTierPath = MeshWorld::corePath();
    config.easyTierCliPath = MeshWorld::cliPath();
    config.relayUrl = mesh.relayUrl();
    config.heartbeatSeconds = 15;
    do
        config.defaultRpcBasePort = MeshWorld::freePort(MeshWorld::kPortsPerLauncher);
    while (lastPort != 0 && std::abs(int(config.defaultRpcBasePort) - int(lastPort)) < 8);
    lastPort = config.defaultRpcBasePort;
    AppConfig::userSettings().remove(QStringLiteral("machineId"));
    return config;
}

inline std::unique_ptr<MainWindow> signedInWindow(HubWorld& hub, MeshWorld& mesh, quint16& lastPort)
{
    auto window = std::make_unique<MainWindow>(playerConfig(hub.base(), mesh, lastPort));
    window->enterMainPage();
    QString user;
    const QString token = hub.signUp(&user);
    if (token.isEmpty())
        return nullptr;
    window->onAuthSucceeded(token, user, user, 1, 0, 0, false);
    return window;
}
