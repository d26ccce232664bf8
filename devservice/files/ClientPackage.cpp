#include "ClientPackage.h"

#include "KnobBoard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

const QString kPrefix = QStringLiteral("/api/files/client/pkg/");

QByteArray signWithKeyFile(const QString& keyPath, const QByteArray& text)
{
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.constData()),
               size_t(text.size()))
            != 1)
        return {};
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
            reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()))
        != 1)
        return {};
    signature.resize(qsizetype(length));
    return signature;
}

QString md5OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

ClientPackage::ClientPackage(QString keyDir, QString fileServerUrl)
    : m_keyDir(std::move(keyDir))
    , m_fileServerUrl(std::move(fileServerUrl))
{
}

bool ClientPackage::isPackagePath(const QByteArray& path)
{
    return path.startsWith(kPrefix.toLatin1());
}

QJsonArray ClientPackage::volumes() const
{
    if (m_state.contains(QStringLiteral("vols")))
        return m_state.value(QStringLiteral("vols")).toArray();
    const QString base
        = m_state.value(QStringLiteral("base")).toString(m_fileServerUrl + QStringLiteral("/api/files/client/pkg"));
    QJsonArray list;
    const QDir dir(m_state.value(QStringLiteral("dir")).toString());
    if (m_state.value(QStringLiteral("dir")).toString().isEmpty())
        return list;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::Name)) {
        list.append(QJsonObject { { QStringLiteral("name"), f.fileName() },
            { QStringLiteral("size"), double(f.size()) }, { QStringLiteral("md5"), md5OfFile(f.filePath()) },
            { QStringLiteral("url"), QString(base + QLatin1Char('/') + f.fileName()) } });
    }
    return list;
}

QByteArray ClientPackage::manifest() const
{
    const QString version = m_state.value(QStringLiteral("version")).toString(QStringLiteral("dev-1"));
    const QJsonArray vols = volumes();
    QByteArray text = version.toUtf8();
    for (const QJsonValue& v : vols) {
        const QJsonObject o = v.toObject();
        text += '\n' + o.value(QStringLiteral("name")).toString().toUtf8() + ':'
            + o.value(QStringLiteral("md5")).toString().toUtf8();
    }
    const QByteArray signature = signWithKeyFile(m_keyDir + QStringLiteral("/manifest.key"), text);
    const QJsonObject body { { QStringLiteral("version"), version },
        { QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()) }, { QStringLiteral("vols"), vols } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

HttpResponse ClientPackage::serve(const HttpRequest& request) const
{
    const QString name = QUrl::fromPercentEncoding(request.path().mid(kPrefix.size()));
    if (name == QStringLiteral("manifest.json"))
        return HttpResponse::raw(200, manifest(), QByteArrayLiteral("application/json"));
    const QString dir = m_state.value(QStringLiteral("dir")).toString();
    if (dir.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return HttpResponse::refuse(404, QStringLiteral("Not Found"));
    const QString path = dir + QLatin1Char('/') + name;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return HttpResponse::refuse(404, QStringLiteral("Not Found"));
    const qint64 total = info.size();
    const QByteArray range = request.header("Range").trimmed();
    qint64 first = 0;
    if (range.startsWith("bytes=") && range.endsWith('-'))
        first = range.mid(6, range.size() - 7).toLongLong();
    if (range.isEmpty())
        return HttpResponse::file(200, path, 0, total, "application/octet-stream");
    if (first >= total && first > 0) {
        HttpResponse r = HttpResponse::raw(416, {}, {});
        r.setHeader("Content-Range", "bytes */" + QByteArray::number(total));
        return r;
    }
    HttpResponse r = HttpResponse::file(206, path, first, total - first, "application/octet-stream");
    r.setHeader("Content-Range",
        "bytes " + QByteArray::number(first) + '-' + QByteArray::number(total - 1) + '/' + QByteArray::number(total));
    return r;
}

bool ClientPackage::tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob) const
{
    const QString mode = knob.definition.value(QStringLiteral("mode")).toString();
    if (request.path().endsWith("/manifest.json")) {
        if (mode != QStringLiteral("signature"))
            return false;
        QJsonObject body = QJsonDocument::fromJson(response.body).object();
        QByteArray signature = QByteArray::fromBase64(body.value(QStringLiteral("signature")).toString().toLatin1());
        if (!signature.isEmpty())
            signature[signature.size() / 2] = char(signature[signature.size() / 2] ^ 0x01);
        body.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
        response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return true;
    }
    if (mode == QStringLiteral("ignore_range")) {
        HttpRequest whole = request;
        whole.headers.removeIf([](const auto& h) { return h.first.compare("Range", Qt::CaseInsensitive) == 0; });
        response = serve(whole);
        return true;
    }
    response.loadBodyFile();
    if (!response.body.isEmpty())
        response.body[response.body.size() / 2] = char(response.body[response.body.size() / 2] ^ 0x01);
    return true;
}

QJsonObject ClientPackage::state() const
{
    QJsonObject s = m_state;
    s.insert(QStringLiteral("vols"), volumes());
    return s;
}

QString ClientPackage::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("vols")) && !patch.value(QStringLiteral("vols")).isArray())
        return QStringLiteral("client_pkg.vols must be an array");
    if (patch.value(QStringLiteral("replace")).toBool())
        m_state = {};
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() != QStringLiteral("replace"))
            m_state.insert(it.key(), it.value());
    }
    return {};
}

void ClientPackage::reset()
{
    m_state = {};
}
