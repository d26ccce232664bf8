#include "DeskContext.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

QJsonObject DeskContext::loadBook(const QString& name) const
{
    if (stateDir.isEmpty())
        return {};
    QFile file(QDir(stateDir).filePath(name + QStringLiteral(".json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void DeskContext::saveBook(const QString& name, const QJsonObject& book) const
{
    if (stateDir.isEmpty())
        return;
    QSaveFile file(QDir(stateDir).filePath(name + QStringLiteral(".json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(book).toJson(QJsonDocument::Indented));
    file.commit();
}

QString DeskContext::filePath(const QString& folder, const QString& name) const
{
    if (stateDir.isEmpty())
        return {};
    QDir dir(stateDir);
    dir.mkpath(folder);
    return dir.filePath(folder + QLatin1Char('/') + name);
}

namespace deskwire {

bool jsonObject(const QByteArray& body, QJsonObject* out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

QString formValue(const QByteArray& body, const QString& key, bool* present)
{
    if (present)
        *present = false;
    const QList<QByteArray> pairs = body.split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        QByteArray k = eq < 0 ? pair : pair.left(eq);
        QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        k.replace('+', ' ');
        v.replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(k)) != key)
            continue;
        if (present)
            *present = true;
        return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
    }
    return {};
}

bool multipart(const QByteArray& contentType, const QByteArray& body, QList<Part>* parts)
{
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const QRegularExpressionMatch m = boundaryRe.match(QString::fromLatin1(contentType));
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data") || !m.hasMatch())
        return false;
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    const QByteArray nextDelimiter = "\r\n" + delimiter;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    parts->clear();
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return true;
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return false;
        const qsizetype next = body.indexOf(nextDelimiter, headerEnd + 4);
        if (next < 0)
            return false;
        Part part;
        for (const QByteArray& line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray h = line.trimmed();
            const qsizetype colon = h.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = h.left(colon).trimmed().toLower();
            const QByteArray value = h.mid(colon + 1).trimmed();
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                static const QRegularExpression nameRe(QStringLiteral("(?:^|;)\\s*name=\"([^\"]*)\""));
                static const QRegularExpression fileRe(QStringLiteral("filename=\"([^\"]*)\""));
                const QString text = QString::fromUtf8(value);
                part.name = nameRe.match(text).captured(1);
                part.fileName = fileRe.match(text).captured(1);
            }
        }
        part.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts->append(part);
        pos = next + 2;
    }
}

QByteArray imageKind(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (bytes.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (bytes.startsWith("BM"))
        return "bmp";
    if (bytes.startsWith("GIF8"))
        return "gif";
    return {};
}

} // namespace deskwire
