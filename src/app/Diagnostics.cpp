#include "app/Diagnostics.h"

#include "platform/Console.h"

#include <QString>
#include <QtGlobal>

namespace {

#ifdef Q_OS_WIN
QtMessageHandler g_qtHandler = nullptr;
bool g_toStandardError = false;

void writeUtf8(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!g_toStandardError) {
        g_qtHandler(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    if (line.isNull())
        return;
    kestal::platform::writeErrorText((line + u'\n').toUtf8().toStdString());
}
#endif

} // namespace

namespace Diagnostics {

void useUtf8()
{
#ifdef Q_OS_WIN
    // The same choice Qt's own handler makes between the standard error
    // stream and the debugger.
    g_toStandardError = qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING") != 0
        || qEnvironmentVariableIntValue("QT_ASSUME_STDERR_HAS_CONSOLE") != 0 || kestal::platform::hasConsole();
    g_qtHandler = qInstallMessageHandler(writeUtf8);
#endif
}

} // namespace Diagnostics
