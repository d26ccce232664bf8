#include "AddonCenter.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

AddonCenter::AddonCenter(QObject* parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
{
    useSevenZip = qEnvironmentVariableIntValue("VANTOR_FORCE_7ZA") == 1;
}

void AddonCenter::failCurrent(const QString& id, const QString& message)
{
    busy = false;
    emit progressText(u"失败: %1 → %2"_s.arg(id, message));
    emit installFinished(id, false, message);
}

void AddonCenter::installLocalFile(const QString& path, const QString& id)
{
    if (busy)
        return;
    busy = true;
    const QString zipPath = QDir::temp().filePath(u"kestal_addon_local.zip"_s);
    QFile::remove(zipPath);
    if (!QFile::copy(path, zipPath)) {
        failCurrent(id, u"本地包复制失败，安装终止"_s);
        return;
    }
    // Listing and extraction are not built yet: say so instead of pretending
    // an install happened.
    QFile::remove(zipPath);
    failCurrent(id, u"插件安装暂未开放"_s);
}
