// What every hub client shares: building the request (URL, Bearer header,
// transfer limit, TLS), one path segment from a value, the configured-server
// test, and the lenient readers of JSON members.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace hubreq {

// A transfer that moves no data for this long is aborted (status 0 when no
// status line had arrived).
inline constexpr int kTransferTimeoutMs = 10000;

// The base URL and the path joined as plain text, parsed tolerantly.
QUrl joinUrl(const QString& baseUrl, const QString& path);

// A request for `url` with the transfer limit and the client TLS settings;
// with a non-empty token it carries "Authorization: Bearer <token>".
QNetworkRequest makeRequest(const QUrl& url, const QString& token = QString());

// Adds the Bearer header when the token is non-empty.
void authorize(QNetworkRequest& request, const QString& token);

// `value` as exactly one path segment: what a segment does not allow is
// percent-encoded from its UTF-8 bytes, so "/" or "?" cannot leave it.
QString pathSegment(const QString& value);

// False when the base URL is blank, has no host, or names a loopback host:
// then no server was set up for this copy of the program.
bool isServerConfigured(const QString& baseUrl);

// The body's top-level object; anything that is not a JSON object reads as {}.
QJsonObject objectOf(const QByteArray& body);

// Lenient member readers: a value of another type reads as the default.
// An integer is a JSON number with a whole value that fits in an int.
int intOf(const QJsonValue& value);
QString stringOf(const QJsonValue& value);
bool boolOf(const QJsonValue& value);
QJsonObject objectOf(const QJsonValue& value);
QJsonArray arrayOf(const QJsonValue& value);

// Compact JSON text of one object.
QByteArray compact(const QJsonObject& object);

} // namespace hubreq
