#pragma once

#include "HttpResponse.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Reads the members of a request body with the hub's strict types: a text is
// a JSON string, an integer a JSON number with a whole value (never a
// boolean or a string of digits). The first fault is kept as a 422 answer.
class HubFields {
public:
    explicit HubFields(const QJsonObject& body);

    bool has(const char* key) const;
    QString text(const char* key);
    std::optional<QString> optionalText(const char* key);
    qint64 integer(const char* key);
    std::optional<qint64> optionalInteger(const char* key);
    std::optional<bool> optionalBool(const char* key);
    // A text of at most `max` characters; longer is a fault.
    std::optional<QString> optionalText(const char* key, qsizetype max);
    // Marks a member as wrong for a reason of the endpoint's own.
    void reject(const char* key, const QString& message);

    bool ok() const { return m_message.isEmpty(); }
    HttpResponse error() const;

private:
    QJsonObject m_body;
    QString m_field;
    QString m_message;
};
