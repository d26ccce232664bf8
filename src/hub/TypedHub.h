// The shape shared by the typed hub clients (clubs, wallet, gifts, shop,
// tasks): request building, sending, and the error texts. Each client keeps
// its own class, request-function name and status-0 log line around these.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace typedhub {

using ReplyHandler = std::function<void(int status, const QByteArray& body)>;

// baseUrl + path as plain text; "%1" and "%2" take the integer arguments in
// decimal. Nothing is normalised: a base ending in "/" gives "//".
QUrl url(const QString& baseUrl, const QString& path, qint64 first = 0, qint64 second = 0);

// Content-Type "application/json" (on every verb), the 10 s transfer limit,
// and "Authorization: Bearer <token>" only for a non-empty token.
QNetworkRequest authorizedRequest(const QUrl& url, const QString& token);

// Sends through `client`'s own manager: exactly "GET" as a GET (body
// ignored), any other verb as a custom request with the body. The handler
// runs at most once, never after the client is gone. A transfer that broke
// after a status below 400 reaches it as status 0, one cut off for its size
// as hubreq::kReplyTooLarge.
void send(QNetworkAccessManager* manager, QObject* client, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, const ReplyHandler& handler);

// The user's text for a failed call: fixed texts for 0, a reply too large
// and 401, else the server's non-empty string "detail", else the status.
// `networkLogLine` is written at debug level for status 0 when given.
QString mapError(int status, const QByteArray& body, const char* networkLogLine);

} // namespace typedhub
