// The hub client without an area of its own: the caller names the path, the
// verb, the token and the body, and reads the status and the JSON itself.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class StatsUploader : public QObject {
    Q_OBJECT

public:
    using JsonCallback = std::function<void(bool ok, int status, const QJsonDocument& document)>;
    using BodyCallback = std::function<void(bool ok, int status, const QByteArray& body)>;
    using ReportCallback = std::function<void(bool ok, int status)>;

    // Trailing "/" characters of the base URL are dropped.
    StatsUploader(const QString& baseUrl, QObject* parent = nullptr);

    // Callbacks get ok = "no network error" (statuses of 400 and above are
    // errors too; their body is still passed); a reply past the size cap comes
    // as not ok with hubreq::kReplyTooLarge. An empty callback is allowed.

    // GET base + path (the path starts with "/" and may carry an encoded query).
    void getJson(const QString& path, const QString& token, JsonCallback callback);
    // The same, with the body as it came, for a caller that reads a long
    // answer away from the GUI thread.
    void getBody(const QString& path, const QString& token, BodyCallback callback);
    // A request with the verb `method` (compared case-sensitively): "GET" and
    // "DELETE" go without body, every other verb carries the compact object.
    void sendJson(const QString& method, const QString& path, const QString& token, const QJsonObject& body,
        JsonCallback callback);
    // POST of a match report, never with a token.
    void postReport(const QString& sessionId, const QJsonObject& payload, ReportCallback callback);

private:
    void handleJsonReply(QNetworkReply* reply, const JsonCallback& callback);

    QString baseUrl;
    QNetworkAccessManager* manager;
};
