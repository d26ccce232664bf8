// SelfUpdate: the manifest check, its signature and the setup restore. The
// interactive update with its boxes and progress dialog is in
// SelfUpdateDialog.cpp.
#include "gamefiles/SelfUpdate.h"

#include "base/AppClosing.h"
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "base/QtBytes.h"
#include "base/StartHold.h"
#include "gamefiles/Download.h"
#include "hub/UpdateChecker.h"
#include "platform/Crypto.h"
#include "platform/FileCommit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QTime>

using namespace Qt::StringLiterals;

KestalUpdateInfo g_pendingUpdate;

namespace {

constexpr int kManifestTimeoutMs = 10000;
// The manifest holds five short texts; anything near this is not one, and
// it is read into memory whole.
constexpr qint64 kMaxManifestBytes = 1 << 20;
constexpr int kRestoreTimeoutMs = 300000;
// The setup program is held in memory whole before its digest is checked;
// the launcher's own setup is a fraction of this.
constexpr qint64 kMaxSetupBytes = qint64(256) << 20;
int s_transferTimeoutForTestMs = 0;
constexpr qsizetype kRsaBytes = 256;
const QString kSetupName = u"KestalSetup.exe"_s;

QString runningVersion()
{
    return SelfUpdate::launcherVersion();
}

QString readString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString errorText(const Download& download)
{
    switch (download.failure()) {
    case Download::Failure::None:
        return {};
    case Download::Failure::IdleTimeout:
    case Download::Failure::OverallTimeout:
        return u"timed out"_s;
    case Download::Failure::RedirectRefused:
        return u"redirect refused"_s;
    case Download::Failure::TooManyRedirects:
        return u"too many redirects"_s;
    case Download::Failure::TooLarge:
        return u"too large"_s;
    default:
        break;
    }
    return QString::fromLatin1(
        QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(download.networkError())));
}

QString stagedSetupPath(const QString& dir)
{
    return QDir(dir).filePath(kSetupName);
}

} // namespace

SelfUpdate::SelfUpdate(QObject* parent)
    : QObject(parent)
{
}

QString SelfUpdate::launcherVersion()
{
    return u"0.1.54"_s;
}

QString SelfUpdate::manifestUrl()
{
    return Deployment::current().fileServerUrl + u"/api/update/launcher-setup.json"_s;
}

QString SelfUpdate::stagingDir()
{
    return QDir::toNativeSeparators(QDir(AppConfig::appDir()).absolutePath() + u"/_update"_s);
}

void SelfUpdate::autotestTrace(const QString& message)
{
    if (!qEnvironmentVariableIsSet("VANTOR_AUTOTEST_UPDATE"))
        return;
    QFile file(QDir(AppConfig::appDir()).filePath(u"upd_trace.log"_s));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(u"[%1] %2\n"_s.arg(QTime::currentTime().toString(u"HH:mm:ss"_s), message).toUtf8());
}

void SelfUpdate::checkOnce(CheckCallback callback)
{
    if (AppClosing::underway()) {
        QMetaObject::invokeMethod(
            this, [callback = std::move(callback)] { callback(false, false, {}, u"登录器正在关闭"_s); },
            Qt::QueuedConnection);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    // Through the shared download step: the manifest carries the file key,
    // which must never follow a redirect to another host.
    auto* download = new Download(m_network, this);
    auto* body = new QBuffer(download);
    body->open(QIODevice::WriteOnly);
    connect(download, &Download::finished, this, [download, body, callback = std::move(callback)] {
        download->deleteLater();
        const int status = download->httpStatus();
        const QString error = errorText(*download);
        autotestTrace(u"manifest finished status=%1 err=%2"_s.arg(status).arg(error));
        if (download->failure() != Download::Failure::None || status != 200) {
            callback(false, false, {}, u"HTTP %1 %2"_s.arg(status).arg(error));
            return;
        }
        const QJsonObject object = QJsonDocument::fromJson(body->data()).object();
        KestalUpdateInfo info { readString(object, "version"), readString(object, "url"), readString(object, "md5"),
            readString(object, "changelog"), readString(object, "signature") };
        if (info.version.isEmpty() || info.url.isEmpty() || info.md5.isEmpty()) {
            callback(false, false, {}, u"manifest 字段缺失"_s);
            return;
        }
        if (!verifySignature(info.version, info.url, info.md5, info.signature)) {
            autotestTrace(u"SIG_FAIL v=%1"_s.arg(info.version));
            callback(false, false, {}, u"版本文件签名校验失败(可能被篡改), 拒绝更新"_s);
            return;
        }
        const bool newer = UpdateChecker::isNewer(info.version, runningVersion());
        autotestTrace(u"SIG_OK v=%1 newer=%2"_s.arg(info.version, newer ? u"1"_s : u"0"_s));
        callback(true, newer, info, QString());
    });
    Download::Request request;
    request.url = QUrl(manifestUrl());
    request.withFileKey = true;
    // Only silence fails it, as a slow line must not; the size cap ends a
    // server that trickles bytes.
    request.idleTimeoutMs = kManifestTimeoutMs;
    request.maxBytes = kMaxManifestBytes;
    download->start(request, body);
}

bool SelfUpdate::verifySignature(
    const QString& version, const QString& url, const QString& md5, const QString& signature)
{
    const QByteArray modulus = Deployment::current().manifestRsaModulus;
    if (modulus.size() != kRsaBytes)
        return false;
    const QByteArray decoded = QByteArray::fromBase64(signature.toLatin1());
    if (decoded.size() != kRsaBytes)
        return false;
    const QByteArray message = (version + u'\n' + url + u'\n' + md5).toUtf8();
    static const QByteArray exponent("\x01\x00\x01", 3);
    return kestal::platform::verifyRsaPkcs1Sha256(
        byteViewOf(modulus), byteViewOf(exponent), byteViewOf(message), byteViewOf(decoded));
}

bool SelfUpdate::isAcceptableSetupName(const QString& name)
{
    if (name.size() < 5 || name.size() > 68 || !name.endsWith(u".exe"_s, Qt::CaseInsensitive))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'.' || u == u'_';
        const bool latin1 = u >= 0x80 && u <= 0xFF && c.isLetterOrNumber();
        if (!ascii && !latin1)
            return false;
    }
    return true;
}

int SelfUpdate::progressValue(qint64 received, qint64 total, int current)
{
    if (total <= 0)
        return current;
    return int(10 + received * 86 / total);
}

int SelfUpdate::transferTimeoutMs(int standardMs)
{
    return s_transferTimeoutForTestMs > 0 ? s_transferTimeoutForTestMs : standardMs;
}

void SelfUpdate::setTransferTimeoutForTest(int ms)
{
    s_transferTimeoutForTestMs = ms;
}

bool SelfUpdate::md5Matches(const QByteArray& digestHex, const QString& expected)
{
    return QString::fromLatin1(digestHex).compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}

void SelfUpdate::restoreSetupIfMissing()
{
    if (AppClosing::underway())
        return;
    const QString appDir = QDir(AppConfig::appDir()).absolutePath();
    const QString target = stagedSetupPath(appDir);
    if (QFileInfo::exists(target))
        return;
    const QDir stage(appDir + u"/_update"_s);
    const QStringList staged
        = stage.entryList({ u"KestalSetup*.exe"_s }, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : staged) {
        if (QFile::copy(stage.filePath(name), target)) {
            autotestTrace(u"setup-restore: copied _update/%1"_s.arg(name));
            return;
        }
    }

    auto* updater = new SelfUpdate(QCoreApplication::instance());
    updater->checkOnce([updater, target](bool ok, bool, const KestalUpdateInfo& info, const QString& error) {
        updater->deleteLater();
        if (!ok || !UpdateChecker::isAllowedDownloadUrl(info.url)
            || UpdateChecker::isNewer(runningVersion(), info.version)) {
            autotestTrace(u"setup-restore: manifest reject (%1)"_s.arg(error));
            return;
        }
        if (AppClosing::underway())
            return;
        // Asked again once a close or a sign-out being asked is answered.
        if (StartHold::defer(QCoreApplication::instance(), [] { restoreSetupIfMissing(); }))
            return;
        auto* network = new QNetworkAccessManager(QCoreApplication::instance());
        auto* download = new Download(network, network);
        auto* body = new QBuffer(download);
        body->open(QIODevice::WriteOnly);
        QObject::connect(download, &Download::finished, network, [network, download, body, info, target] {
            network->deleteLater();
            const QByteArray data = body->data();
            const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
            if (!download->succeeded() || QString::fromLatin1(digest) != info.md5.toLower()) {
                autotestTrace(u"setup-restore: download fail/md5 mismatch"_s);
                return;
            }
            const QString part = target + u".part"_s;
            QFile file(part);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
                file.close();
                QFile::remove(part);
                autotestTrace(u"setup-restore: write part fail"_s);
                return;
            }
            file.close();
            if (QFileInfo::exists(target)) {
                QFile::remove(part);
                return;
            }
            if (!kestal::platform::renameWithoutCopy(part.toStdString(), target.toStdString())) {
                QFile::remove(part);
                autotestTrace(u"setup-restore: write part fail"_s);
                return;
            }
            autotestTrace(u"setup-restore: downloaded %1B ok"_s.arg(data.size()));
        });
        Download::Request request;
        request.url = QUrl(info.url);
        // A slow line may take long over the setup program, as long as
        // bytes keep coming.
        request.idleTimeoutMs = transferTimeoutMs(kRestoreTimeoutMs);
        request.maxBytes = kMaxSetupBytes;
        download->start(request, body);
    });
}
