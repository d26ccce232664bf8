#include "HttpArea.h"

#include "HttpServer.h"
#include "ServiceCore.h"

HttpArea::HttpArea(ServiceCore& core, bool tls, QObject* parent)
    : DevArea(core, parent)
    , m_tls(tls)
{
}

bool HttpArea::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_server = new HttpServer(
        [this](const HttpRequest& request, const HttpConnection::Respond& respond) { handle(request, respond); }, this);
    if (m_tls) {
        QSslConfiguration tls;
        if (!core().tlsConfiguration(&tls, error))
            return false;
        m_server->setTls(tls);
    }
    return m_server->listen(address, port, error);
}

QString HttpArea::boundAddress() const
{
    if (!m_server)
        return {};
    return m_server->address().toString() + QLatin1Char(':') + QString::number(m_server->port());
}

void HttpArea::addRoute(const QByteArray& method, const QString& path, Route route)
{
    m_routes.append({ method, path, std::move(route) });
}

HttpResponse HttpArea::serve(const HttpRequest& request)
{
    const QString path = QString::fromUtf8(request.path());
    bool pathKnown = false;
    for (const Entry& e : m_routes) {
        const bool match = e.path.endsWith(QLatin1Char('*')) ? path.startsWith(e.path.chopped(1)) : path == e.path;
        if (!match)
            continue;
        pathKnown = true;
        if (e.method == request.method)
            return e.route(request);
    }
    if (pathKnown)
        return HttpResponse::refuse(405, QStringLiteral("Method Not Allowed"));
    return HttpResponse::refuse(404, QStringLiteral("Not Found"));
}

void HttpArea::tamper(const HttpRequest&, HttpResponse& response, const Knob&)
{
    response.loadBodyFile();
    if (!response.body.isEmpty()) {
        const qsizetype i = response.body.size() / 2;
        response.body[i] = char(response.body[i] ^ 0x01);
    }
}

void HttpArea::handle(const HttpRequest& request, const HttpConnection::Respond& respond)
{
    QJsonObject record = RequestLog::describe(name(), request);
    const KnobHits hits = core().knobs().take(name(), request.method, request.path());

    HttpResponse response;
    if (hits.respond) {
        response = HttpResponse::raw(hits.respond->status, hits.respond->body, hits.respond->contentType);
        response.sendContentLength = hits.respond->definition.value(QStringLiteral("contentLength")).toBool(true);
        response.refusal = QStringLiteral("knob ") + hits.respond->action;
    } else {
        response = serve(request);
        if (hits.tamper)
            tamper(request, response, *hits.tamper);
    }
    if (hits.delay)
        response.delayMs = hits.delay->ms;
    if (hits.hang)
        response.hang = true;
    if (hits.drop)
        response.dropAfter = hits.drop->bytes >= 0 ? hits.drop->bytes : response.bodySize() / 2;
    if (hits.stall)
        response.stallAfter = hits.stall->bytes >= 0 ? hits.stall->bytes : response.bodySize() / 2;

    record.insert(QStringLiteral("status"), response.hang ? 0 : response.status);
    record.insert(QStringLiteral("accepted"), response.refusal.isEmpty());
    record.insert(QStringLiteral("reason"), response.refusal);
    record.insert(QStringLiteral("knobs"), QJsonArray::fromStringList(hits.names()));
    core().log().append(name(), record);
    respond(response);
}
