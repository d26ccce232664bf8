#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class GameRoster;

using DeskRoute = std::function<HttpResponse(const HttpRequest&)>;
// Adds a route to the game site ("path" exact, or a prefix ending in "*").
using AddDeskRoute = std::function<void(const QByteArray& method, const QString& path, DeskRoute route)>;

// What the game site's community desks (shop, tickets, rescue) share: the
// roster, the dev clock, the game site's own accounts and keys, and the state
// folder they keep their books in.
struct DeskContext {
    QString stateDir; // empty: books live in memory only
    std::function<qint64()> nowMs; // the dev clock
    std::function<QString(const QString& token)> accountForGameToken; // empty when unknown
    std::function<bool(const QString& account, const QString& password)> passwordMatches;
    std::function<QString()> fileKey;
    GameRoster* roster = nullptr;

    // A book of the state folder, "<stateDir>/<name>.json"; empty when absent.
    QJsonObject loadBook(const QString& name) const;
    void saveBook(const QString& name, const QJsonObject& book) const;
    // Extra files of a desk ("<stateDir>/<folder>/<name>").
    QString filePath(const QString& folder, const QString& name) const;
};

namespace deskwire {

// The body as a JSON object; false for anything else.
bool jsonObject(const QByteArray& body, QJsonObject* out);

// application/x-www-form-urlencoded, decoded as browsers and web frameworks
// do: "+" is a blank, then percent escapes, then UTF-8.
QString formValue(const QByteArray& body, const QString& key, bool* present = nullptr);

// One part of a multipart/form-data body.
struct Part {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray body;
};
// False when the content type names no boundary or the body does not parse.
bool multipart(const QByteArray& contentType, const QByteArray& body, QList<Part>* parts);

// "png", "jpeg", "bmp", "gif" from the leading bytes; empty otherwise.
QByteArray imageKind(const QByteArray& bytes);

} // namespace deskwire
