#include "base/ClientPath.h"

#include "base/AppConfig.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

const QString kWowPathKey = u"wow_path"_s;

} // namespace

ClientPath* ClientPath::instance()
{
    static ClientPath* notifier = [] {
        auto* made = new ClientPath;
        // A worker may be the first to store; the notifier still belongs to
        // the thread that outlives it.
        if (QCoreApplication* app = QCoreApplication::instance(); app && made->thread() != app->thread())
            made->moveToThread(app->thread());
        return made;
    }();
    return notifier;
}

QString ClientPath::stored()
{
    const QVariant value = AppConfig::userSettings().value(kWowPathKey);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void ClientPath::store(const QString& exePath)
{
    AppConfig::userSettings().setValue(kWowPathKey, exePath);
    emit instance()->changed(exePath);
}
