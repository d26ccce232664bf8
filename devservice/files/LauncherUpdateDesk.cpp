#include "LauncherUpdateDesk.h"

#include "HttpRequest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

namespace {

const QString kSetupPath = QStringLiteral("/api/update/KestalSetup.exe");

} // namespace

LauncherUpdateDesk::LauncherUpdateDesk(QString keyDir)
    : m_keyDir(std::move(keyDir))
{
    reset();
}

void LauncherUpdateDesk::reset()
{
    m_version = QStringLiteral(KESTAL_DEV_LAUNCHER_VERSION);
    m_changelog.clear();
    m_setup = QByteArrayLiteral("#!/bin/sh\nexit 0\n");
    m_url.clear();
    m_fault.clear();
}

QByteArray LauncherUpdateDesk::sign(const QByteArray& message) const
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
            QDir(m_keyDir).filePath(QStringLiteral("manifest.key")) });
    if (!openssl.waitForStarted(5000))
        return {};
    openssl.write(message);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return {};
    return openssl.readAllStandardOutput();
}

HttpResponse LauncherUpdateDesk::manifest(const QString& ownOrigin) const
{
    const QString url = m_url.isEmpty() ? ownOrigin + kSetupPath : m_url;
    const QString md5 = m_fault == QStringLiteral("md5")
        ? QString::fromLatin1(QCryptographicHash::hash(QByteArray(m_setup + "x"), QCryptographicHash::Md5).toHex())
        : QString::fromLatin1(QCryptographicHash::hash(m_setup, QCryptographicHash::Md5).toHex());
    QByteArray message = (m_version + QLatin1Char('\n') + url + QLatin1Char('\n') + md5).toUtf8();
    if (m_fault == QStringLiteral("signature"))
        message += '\n';
    const QByteArray signature = sign(message);
    if (signature.isEmpty())
        return HttpResponse::refuse(500, QStringLiteral("signing failed"));
    return HttpResponse::json(200,
        QJsonObject { { QStringLiteral("version"), m_version }, { QStringLiteral("url"), url },
            { QStringLiteral("md5"), md5 }, { QStringLiteral("changelog"), m_changelog },
            { QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()) } });
}

HttpResponse LauncherUpdateDesk::setup(const HttpRequest&) const
{
    return HttpResponse::raw(200, m_setup, QByteArrayLiteral("application/octet-stream"));
}

QJsonObject LauncherUpdateDesk::state() const
{
    return { { QStringLiteral("update_version"), m_version }, { QStringLiteral("update_changelog"), m_changelog },
        { QStringLiteral("update_setup"), QString::fromLatin1(m_setup.toBase64()) },
        { QStringLiteral("update_url"), m_url }, { QStringLiteral("update_fault"), m_fault } };
}

QString LauncherUpdateDesk::setState(const QJsonObject& patch)
{
    for (const char* key : { "update_version", "update_changelog", "update_setup", "update_url", "update_fault" }) {
        if (patch.contains(QLatin1String(key)) && !patch.value(QLatin1String(key)).isString())
            return QLatin1String(key) + QStringLiteral(" must be a text");
    }
    const QString fault = patch.value(QStringLiteral("update_fault")).toString();
    if (!fault.isEmpty() && fault != QStringLiteral("signature") && fault != QStringLiteral("md5"))
        return QStringLiteral("update_fault must be \"\", \"signature\" or \"md5\"");
    if (patch.contains(QStringLiteral("update_version")))
        m_version = patch.value(QStringLiteral("update_version")).toString();
    if (patch.contains(QStringLiteral("update_changelog")))
        m_changelog = patch.value(QStringLiteral("update_changelog")).toString();
    if (patch.contains(QStringLiteral("update_setup")))
        m_setup = QByteArray::fromBase64(patch.value(QStringLiteral("update_setup")).toString().toLatin1());
    if (patch.contains(QStringLiteral("update_url")))
        m_url = patch.value(QStringLiteral("update_url")).toString();
    if (patch.contains(QStringLiteral("update_fault")))
        m_fault = fault;
    return {};
}
