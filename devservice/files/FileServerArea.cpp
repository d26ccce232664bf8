#include "FileServerArea.h"

#include "LauncherUpdateDesk.h"
#include "ServiceCore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrl>

namespace {

QJsonObject fileEntry(const char* nameKey, const QString& name, const QByteArray& content)
{
    return { { QLatin1String(nameKey), name }, { QStringLiteral("size"), content.size() },
        { QStringLiteral("md5"),
            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()) } };
}

} // namespace

FileServerArea::FileServerArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, true, parent)
    , m_manifest(seedManifest())
    , m_update(std::make_unique<LauncherUpdateDesk>(core.keyDir()))
{
    addRoute("GET", QStringLiteral("/api/files/manifest.json"),
        [this](const HttpRequest& r) { return manifestDocument(r); });
    addRoute("GET", QStringLiteral("/api/update/launcher-setup.json"), [this](const HttpRequest& r) {
        if (const std::optional<HttpResponse> refusal = refuseWithoutKey(r))
            return *refusal;
        const QUrl own(QStringLiteral("https://") + boundAddress());
        QString origin = QStringLiteral("https://") + own.host();
        if (own.port(443) != 443)
            origin += u':' + QString::number(own.port());
        return m_update->manifest(origin);
    });
    addRoute("GET", QStringLiteral("/api/update/KestalSetup.exe"),
        [this](const HttpRequest& r) { return m_update->setup(r); });
}

FileServerArea::~FileServerArea() = default;

QString FileServerArea::defaultAddress() const
{
    const QUrl url(QStringLiteral(KESTAL_DEV_FILE_SERVER_URL));
    return url.host() + QLatin1Char(':') + QString::number(url.port(443));
}

QJsonObject FileServerArea::seedManifest()
{
    // The archives of a stock client; the demo's managed file and cheat are
    // small made-up contents whose sizes and digests match.
    const QJsonArray allowed { QStringLiteral("common.MPQ"), QStringLiteral("common-2.MPQ"),
        QStringLiteral("expansion.MPQ"), QStringLiteral("lichking.MPQ"), QStringLiteral("patch.MPQ"),
        QStringLiteral("patch-2.MPQ"), QStringLiteral("patch-3.MPQ"), QStringLiteral("patch-k.MPQ") };
    return {
        { QStringLiteral("version"), QStringLiteral("dev-1") },
        { QStringLiteral("allowed_mpq"), allowed },
        { QStringLiteral("managed_files"),
            QJsonArray {
                fileEntry("path", QStringLiteral("Data/patch-k.MPQ"), QByteArrayLiteral("kestal dev patch\n")) } },
        { QStringLiteral("cheat_files"),
            QJsonArray {
                fileEntry("name", QStringLiteral("speedhack.dll"), QByteArrayLiteral("not a real cheat\n")) } },
    };
}

std::optional<HttpResponse> FileServerArea::refuseWithoutKey(const HttpRequest& request) const
{
    if (!request.hasHeader("X-Wow-Key"))
        return HttpResponse::refuse(403, QStringLiteral("forbidden"), QStringLiteral("missing X-Wow-Key"));
    if (request.header("X-Wow-Key") != core().values().fileKey.toUtf8())
        return HttpResponse::refuse(403, QStringLiteral("forbidden"), QStringLiteral("wrong X-Wow-Key"));
    return std::nullopt;
}

HttpResponse FileServerArea::manifestDocument(const HttpRequest& request)
{
    if (const std::optional<HttpResponse> refusal = refuseWithoutKey(request))
        return *refusal;
    if (!m_manifestRaw.isEmpty())
        return HttpResponse::raw(200, m_manifestRaw, QByteArrayLiteral("application/json"));
    return HttpResponse::json(200, m_manifest);
}

QJsonObject FileServerArea::state() const
{
    QJsonObject out { { QStringLiteral("manifest"), m_manifest },
        { QStringLiteral("manifest_raw"), QString::fromUtf8(m_manifestRaw) } };
    const QJsonObject update = m_update->state();
    for (auto it = update.begin(); it != update.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QString FileServerArea::setState(const QJsonObject& patch)
{
    for (const char* key : { "manifest", "manifest_merge" }) {
        if (patch.contains(QLatin1String(key)) && !patch.value(QLatin1String(key)).isObject())
            return QLatin1String(key) + QStringLiteral(" must be an object");
    }
    if (patch.contains(QStringLiteral("manifest_raw")) && !patch.value(QStringLiteral("manifest_raw")).isString())
        return QStringLiteral("manifest_raw must be a text");
    if (const QString error = m_update->setState(patch); !error.isEmpty())
        return error;
    if (patch.contains(QStringLiteral("manifest")))
        m_manifest = patch.value(QStringLiteral("manifest")).toObject();
    const QJsonObject merge = patch.value(QStringLiteral("manifest_merge")).toObject();
    for (auto it = merge.begin(); it != merge.end(); ++it)
        m_manifest.insert(it.key(), it.value());
    if (patch.contains(QStringLiteral("manifest_raw")))
        m_manifestRaw = patch.value(QStringLiteral("manifest_raw")).toString().toUtf8();
    return {};
}

void FileServerArea::reset()
{
    m_manifest = seedManifest();
    m_manifestRaw.clear();
    m_update->reset();
}
