// The hub's private-room client: create a room, look one up by its key, and
// keep it alive with heartbeats.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One private room as the hub describes it; a failed call passes it empty.
struct RoomInfo {
    QString key;
    QString network_name;
    QString network_secret;
    QString relay_url;
    QString expires_at;
};

class HubClient : public QObject {
    Q_OBJECT

public:
    using RoomCallback = std::function<void(bool ok, int status, const RoomInfo& room, const QString& message)>;
    using HeartbeatCallback = std::function<void(bool ok, int status, const QString& message)>;

    HubClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QNetworkAccessManager* manager;
    QString baseUrl;

public:
    // The Bearer token, written by the owner; empty sends no Authorization.
    QString token;

    // Every callback must be set; it runs once, later, on the GUI thread.
    void createRoom(RoomCallback callback);
    void getRoom(const QString& key, RoomCallback callback);
    void heartbeat(const QString& key, HeartbeatCallback callback);

    // The user's text for a failed request without a usable "detail".
    QString mapError(int status, const QString& networkError) const;

    // The server's error text from its JSON error body, or empty.
    static QString detailOf(const QJsonObject& body);

private:
    void authorizeRequest(QNetworkRequest& request) const;
    void finishWithReply(QNetworkReply* reply, const RoomCallback& callback);
};
