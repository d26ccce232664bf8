#include "ManagedFileArea.h"

#include "DemoAddons.h"
#include "GzipEncoder.h"
#include "ServiceCore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

ManagedFileArea::ManagedFileArea(ServiceCore& core, QObject* parent)
    : FileServerArea(core, parent)
    , m_package(core.keyDir(), QStringLiteral(KESTAL_DEV_FILE_SERVER_URL))
{
    addRoute(
        "GET", QStringLiteral("/api/files/client/pkg/*"), [this](const HttpRequest& r) { return m_package.serve(r); });
    // After the manifest's exact route, so the manifest keeps its own.
    addRoute("GET", QStringLiteral("/api/files/*"), [this](const HttpRequest& r) { return serveFile(r); });
    seedFiles();
}

void ManagedFileArea::seedFiles()
{
    // The seeded manifest's one managed file, so a fresh service can serve it.
    m_files.clear();
    File f;
    f.path = QStringLiteral("Data/patch-k.MPQ");
    f.content = QByteArrayLiteral("kestal dev patch\n");
    m_files.append(f);

    // The font library, from the launcher's own bundled fonts; not in the manifest.
    const std::pair<const char*, const char*> fonts[]
        = { { "鸿蒙黑体", "HarmonyOS_Sans_SC.ttf" }, { "JetBrains Mono", "JetBrainsMono-Regular.ttf" } };
    QJsonArray library;
    for (const auto& [name, file] : fonts) {
        QFile source(QStringLiteral(KESTAL_DEV_FONT_DIR "/") + QLatin1String(file));
        if (!source.open(QIODevice::ReadOnly))
            continue;
        File font;
        font.path = QStringLiteral("fonts/") + QLatin1String(file);
        font.content = source.readAll();
        font.listed = false;
        m_files.append(font);
        library.append(QJsonObject {
            { QStringLiteral("name"), QString::fromUtf8(name) }, { QStringLiteral("file"), QLatin1String(file) } });
    }
    File list;
    list.path = QStringLiteral("fonts/fonts.json");
    list.content = QJsonDocument(library).toJson(QJsonDocument::Compact);
    list.listed = false;
    m_files.append(list);

    // A small add-on catalogue and its archives; not in the manifest either.
    for (const DemoAddons::Published& p : DemoAddons::files()) {
        File addon;
        addon.path = p.path;
        addon.content = p.content;
        addon.listed = false;
        m_files.append(addon);
    }
}

void ManagedFileArea::reset()
{
    FileServerArea::reset();
    seedFiles();
    m_package.reset();
}

HttpResponse ManagedFileArea::rangeResponse(const HttpRequest& request, const QByteArray& content)
{
    const QByteArray range = request.header("Range").trimmed();
    if (range.isEmpty())
        return HttpResponse::raw(200, content, QByteArrayLiteral("application/octet-stream"));
    static const QRegularExpression re(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(range));
    const qint64 total = content.size();
    qint64 first = -1;
    qint64 last = total - 1;
    if (m.hasMatch() && !(m.captured(1).isEmpty() && m.captured(2).isEmpty())) {
        if (m.captured(1).isEmpty()) { // suffix: the last n bytes
            first = qMax<qint64>(0, total - m.captured(2).toLongLong());
        } else {
            first = m.captured(1).toLongLong();
            if (!m.captured(2).isEmpty())
                last = qMin(last, m.captured(2).toLongLong());
        }
    }
    if (first < 0 || first >= total || first > last) {
        HttpResponse r = HttpResponse::raw(416, {}, {});
        r.setHeader("Content-Range", "bytes */" + QByteArray::number(total));
        return r;
    }
    HttpResponse r = HttpResponse::raw(206, content.mid(first, last - first + 1), "application/octet-stream");
    r.setHeader("Content-Range",
        "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(total));
    return r;
}

QByteArray ManagedFileArea::gzip(const QByteArray& data)
{
    return GzipEncoder::encode(data);
}

bool ManagedFileArea::deliverOnKnob(const HttpRequest& request, HttpResponse& response, const Knob& knob)
{
    const QString mode = knob.definition.value(QStringLiteral("mode")).toString();
    if (mode == QStringLiteral("redirect")) {
        response = HttpResponse::raw(knob.status > 0 ? knob.status : 302, {}, {});
        response.setHeader("Location", knob.definition.value(QStringLiteral("location")).toString().toUtf8());
        return true;
    }
    if (mode == QStringLiteral("trickle")) {
        response.trickleMs = knob.ms > 0 ? knob.ms : 1000;
        response.trickleBytes = knob.bytes > 0 ? knob.bytes : 1;
        return true;
    }
    if (mode == QStringLiteral("endless")) {
        response.endless = true;
        return true;
    }
    if (mode == QStringLiteral("gzip")) {
        // As a web server with compression on: only for a client that asks;
        // with "always", as one that serves files stored compressed to
        // every client alike.
        const bool always = knob.definition.value(QStringLiteral("always")).toBool();
        if ((always || request.header("Accept-Encoding").contains("gzip")) && response.status == 200) {
            response.body = gzip(response.body);
            response.setHeader("Content-Encoding", "gzip");
        }
        return true;
    }
    return false;
}

void ManagedFileArea::tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob)
{
    if (ClientPackage::isPackagePath(request.path()) && m_package.tamper(request, response, knob))
        return;
    if (!deliverOnKnob(request, response, knob))
        FileServerArea::tamper(request, response, knob);
}

HttpResponse ManagedFileArea::serveFile(const HttpRequest& request)
{
    if (const std::optional<HttpResponse> refusal = refuseWithoutKey(request))
        return *refusal;
    const QString path = QUrl::fromPercentEncoding(request.path().mid(qsizetype(sizeof("/api/files/") - 1)));
    for (const File& f : m_files) {
        if (f.path == path)
            return rangeResponse(request, f.content);
    }
    return HttpResponse::refuse(404, QStringLiteral("Not Found"));
}

QString ManagedFileArea::applyManaged(const QJsonArray& list)
{
    QList<File> files;
    QJsonArray entries;
    for (const QJsonValue& v : list) {
        if (!v.isObject())
            return QStringLiteral("managed: every entry must be an object");
        const QJsonObject o = v.toObject();
        File f;
        f.path = o.value(QStringLiteral("path")).toString();
        if (f.path.isEmpty())
            return QStringLiteral("managed: every entry needs a path");
        if (o.contains(QStringLiteral("base64")))
            f.content = QByteArray::fromBase64(o.value(QStringLiteral("base64")).toString().toLatin1());
        else
            f.content = o.value(QStringLiteral("text")).toString().toUtf8();
        f.url = o.value(QStringLiteral("url")).toString();
        f.listed = o.value(QStringLiteral("listed")).toBool(true);
        f.size = o.value(QStringLiteral("size"));
        f.md5 = o.value(QStringLiteral("md5"));
        files.append(f);
        if (!f.listed)
            continue;
        QJsonObject entry { { QStringLiteral("path"), f.path },
            { QStringLiteral("size"), f.size.isUndefined() ? QJsonValue(f.content.size()) : f.size } };
        const QString md5 = f.md5.isUndefined() ? md5Hex(f.content) : f.md5.toString();
        if (!md5.isEmpty())
            entry.insert(QStringLiteral("md5"), md5);
        if (!f.url.isEmpty())
            entry.insert(QStringLiteral("url"), f.url);
        entries.append(entry);
    }
    m_files = files;
    FileServerArea::setState(
        { { QStringLiteral("manifest_merge"), QJsonObject { { QStringLiteral("managed_files"), entries } } } });
    return {};
}

QString ManagedFileArea::setState(const QJsonObject& patch)
{
    QJsonObject rest = patch;
    rest.remove(QStringLiteral("managed"));
    rest.remove(QStringLiteral("client_pkg"));
    if (patch.contains(QStringLiteral("client_pkg"))) {
        if (!patch.value(QStringLiteral("client_pkg")).isObject())
            return QStringLiteral("client_pkg must be an object");
        if (const QString error = m_package.setState(patch.value(QStringLiteral("client_pkg")).toObject());
            !error.isEmpty())
            return error;
    }
    if (patch.contains(QStringLiteral("managed")) && !patch.value(QStringLiteral("managed")).isArray())
        return QStringLiteral("managed must be an array");
    if (const QString error = FileServerArea::setState(rest); !error.isEmpty())
        return error;
    if (patch.contains(QStringLiteral("managed")))
        return applyManaged(patch.value(QStringLiteral("managed")).toArray());
    return {};
}

QJsonObject ManagedFileArea::state() const
{
    QJsonObject s = FileServerArea::state();
    QJsonArray files;
    for (const File& f : m_files) {
        files.append(QJsonObject { { QStringLiteral("path"), f.path }, { QStringLiteral("size"), f.content.size() },
            { QStringLiteral("md5"), md5Hex(f.content) }, { QStringLiteral("url"), f.url },
            { QStringLiteral("listed"), f.listed } });
    }
    s.insert(QStringLiteral("managed"), files);
    s.insert(QStringLiteral("client_pkg"), m_package.state());
    return s;
}
