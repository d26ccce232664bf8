#include "ControlChannel.h"

#include "DevArea.h"
#include "HttpServer.h"
#include "ServiceCore.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace {

HttpResponse error(int status, const QString& text)
{
    return HttpResponse::json(
        status, QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), text } });
}

} // namespace

ControlChannel::ControlChannel(ServiceCore& core, const QList<DevArea*>& areas, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_areas(areas)
{
}

bool ControlChannel::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_server = new HttpServer(
        [this](const HttpRequest& request, const HttpConnection::Respond& respond) { respond(handle(request)); }, this);
    return m_server->listen(address, port, error);
}

QString ControlChannel::boundAddress() const
{
    return m_server ? m_server->address().toString() + QLatin1Char(':') + QString::number(m_server->port()) : QString();
}

DevArea* ControlChannel::area(const QString& name) const
{
    for (DevArea* a : m_areas) {
        if (a->name() == name)
            return a;
    }
    return nullptr;
}

HttpResponse ControlChannel::handle(const HttpRequest& request)
{
    const QString path = QString::fromUtf8(request.path());
    const QUrlQuery query(QString::fromUtf8(request.query()));
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    QJsonObject body;
    if (post && !request.body.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return error(400, QStringLiteral("body must be a JSON object"));
        body = doc.object();
    }

    if (post && path == QStringLiteral("/knob")) {
        int id = 0;
        const QString problem = m_core.knobs().add(body, &id);
        if (!problem.isEmpty())
            return error(400, problem);
        return HttpResponse::json(200, QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("id"), id } });
    }
    if (get && path == QStringLiteral("/knobs"))
        return HttpResponse::json(200, m_core.knobs().list());
    if (get && path == QStringLiteral("/received"))
        return HttpResponse::json(200, m_core.log().records(query.queryItemValue(QStringLiteral("area"))));
    if (post && path == QStringLiteral("/reset")) {
        m_core.reset();
        for (DevArea* a : m_areas)
            a->reset();
        return HttpResponse::json(200, QJsonObject { { QStringLiteral("ok"), true } });
    }
    if (get && path == QStringLiteral("/areas")) {
        QJsonObject areas;
        for (DevArea* a : m_areas)
            areas.insert(a->name(), a->boundAddress());
        return HttpResponse::json(200, areas);
    }
    if (path.startsWith(QStringLiteral("/state/")) && (get || post)) {
        DevArea* a = area(path.mid(7));
        if (!a)
            return error(404, QStringLiteral("no such area: ") + path.mid(7));
        if (post) {
            const QString problem = a->setState(body);
            if (!problem.isEmpty())
                return error(400, problem);
        }
        return HttpResponse::json(200, a->state());
    }
    return error(404,
        QStringLiteral("unknown control request: ") + QString::fromLatin1(request.method) + QLatin1Char(' ') + path);
}
