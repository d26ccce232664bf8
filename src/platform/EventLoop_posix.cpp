#include "platform/EventLoop.h"

#include <QByteArray>

namespace kestal::platform {

void chooseEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", QByteArray("1"));
}

} // namespace kestal::platform
