#include "gameaccess/SecfgUpdater.h"

#include "base/AppConfig.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/SecConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

void SecfgUpdater::request(QObject* context)
{
    KestalHttp::signedGet(u"/api/secfg"_s, context, [](bool ok, int status, const QByteArray& body) {
        handleReply(ok, status, body, AppConfig::appDir() + u"/kestal.secfg"_s);
    });
}

SecfgUpdater::Outcome SecfgUpdater::handleReply(bool ok, int status, const QByteArray& body, const QString& targetPath)
{
    if (!ok || status != 200)
        return Outcome::Ignored;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (!o.value(u"success"_s).toBool())
        return Outcome::Ignored;
    const QByteArray version = o.value(u"version"_s).toString().toLower().toLatin1();
    const QByteArray data = QByteArray::fromBase64(o.value(u"data"_s).toString().toLatin1());
    if (version.isEmpty() || data.isEmpty())
        return Outcome::Ignored;
    if (sha256Hex(data) != version) {
        qWarning("secfg update: version/data sha mismatch, skip");
        return Outcome::Mismatch;
    }
    QFile current(targetPath);
    if (current.open(QIODevice::ReadOnly) && sha256Hex(current.readAll()) == version)
        return Outcome::AlreadyCurrent;
    current.close();

    // A file the reader refuses would replace a working one with the
    // built-in defaults at the next start: keep what is there.
    if (!vtq::sec::parseSecFile(data, vtq::sec::builtInDefaults())) {
        qWarning("secfg update: new file not readable, skip");
        return Outcome::Unreadable;
    }

    QSaveFile out(targetPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        return Outcome::WriteFailed;
    qInfo("secfg updated, takes effect on next launch");
    return Outcome::Written;
}
