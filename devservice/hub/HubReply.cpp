#include "HubReply.h"

#include <QJsonArray>

namespace HubReply {

HttpResponse ok(const QJsonObject& body)
{
    return HttpResponse::json(200, body);
}

HttpResponse noContent()
{
    HttpResponse r;
    r.status = 204;
    return r;
}

HttpResponse refuse(int status, const QString& detail, const QString& reason)
{
    HttpResponse r = HttpResponse::refuse(status, detail, reason);
    if (status == 401)
        r.setHeader("WWW-Authenticate", "Bearer");
    return r;
}

HttpResponse invalid(const QString& where, const QString& field, const QString& message)
{
    const QJsonObject entry { { QStringLiteral("loc"), QJsonArray { where, field } },
        { QStringLiteral("msg"), message }, { QStringLiteral("type"), QStringLiteral("value_error") } };
    HttpResponse r = HttpResponse::json(422, QJsonObject { { QStringLiteral("detail"), QJsonArray { entry } } });
    r.refusal = where + QLatin1Char('.') + field + QStringLiteral(": ") + message;
    return r;
}

} // namespace HubReply
