// Reading and writing the JSON that servers, peers and our own files hold. A
// member of another type than the one asked for reads as empty (or 0), never
// as a converted guess.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>

namespace json {

// The top-level object of a JSON text. Anything that is not a JSON object (an
// HTML error page, an array) reads as an empty object.
inline QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// One line, without blanks: request bodies and the lines of line protocols.
inline QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The member when it is a string, else empty.
inline QString stringMember(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// The value when it is a whole number that fits an int, else 0.
inline int intValue(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

// The member when it is a whole number that fits an int, else 0.
inline int intMember(const QJsonObject& o, const QString& key)
{
    return intValue(o.value(key));
}

} // namespace json
