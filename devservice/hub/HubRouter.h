#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct HubUser;

// One request on its way through a hub endpoint.
struct HubCall {
    const HttpRequest& request;
    QStringList params; // the "{}" segments of the route, percent-decoded
    HubUser* user = nullptr; // the signed-in user on Bearer routes
    QJsonObject body; // on Json routes

    // Path parameter `index` as an integer id; false when it is not a decimal
    // number (the caller answers 422, as a typed path parameter would).
    bool id(int index, qint64* out) const;
    // A decoded query member; empty when absent.
    QString query(const QString& key) const;
};

// The hub's routes. A pattern is a path whose "{}" segments take any one
// segment: the segment is split off the raw path first and decoded after,
// so an encoded "/" inside a room key never reaches another endpoint.
// Where a literal segment and "{}" both match, the route with more literal
// segments wins ("/api/clubs/my" over "/api/clubs/{}").
class HubRouter {
public:
    enum Flag {
        Public = 0,
        Bearer = 1, // needs a valid token; HubCall::user is set
        Json = 2, // the body must be one JSON object; HubCall::body is set
    };
    using Handler = std::function<HttpResponse(HubCall&)>;

    struct Route {
        QByteArray method;
        QList<QByteArray> segments;
        int flags = 0;
        Handler handler;
    };
    struct Found {
        const Route* route = nullptr;
        QStringList params;
        bool pathKnown = false; // a route has the path, with another method
    };

    void add(const QByteArray& method, const QString& pattern, int flags, Handler handler);
    Found find(const QByteArray& method, const QByteArray& path) const;

private:
    QList<Route> m_routes;
};
