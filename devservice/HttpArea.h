#pragma once

#include "DevArea.h"
#include "HttpConnection.h"
#include "KnobBoard.h"

#include <QList>

#include <functional>

class HttpServer;

// An area that speaks HTTP(S): a route table, the request record and the
// generic knobs (fail, answer, tamper, delay, hang, drop, stall) around it.
class HttpArea : public DevArea {
    Q_OBJECT
public:
    using Route = std::function<HttpResponse(const HttpRequest&)>;

    HttpArea(ServiceCore& core, bool tls, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error) override;
    QString boundAddress() const override;

protected:
    // `path` is exact, or a prefix when it ends in "*".
    void addRoute(const QByteArray& method, const QString& path, Route route);
    // Finds the route; 404 for an unknown path, 405 for a known path with another method.
    virtual HttpResponse serve(const HttpRequest& request);
    // Breaks an answer on a "tamper" knob. By default flips a byte in the
    // middle of the body; areas override it for signatures and manifests.
    virtual void tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob);

private:
    void handle(const HttpRequest& request, const HttpConnection::Respond& respond);

    struct Entry {
        QByteArray method;
        QString path;
        Route route;
    };
    QList<Entry> m_routes;
    bool m_tls;
    HttpServer* m_server = nullptr;
};
