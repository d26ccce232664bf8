#include "GameAdapter.h"

QList<GameAdapter> GameAdapter::loadAll(const QString& dir)
{
    Q_UNUSED(dir);
    // The adapter file format comes with LAN play; until then no game is offered.
    return {};
}
