// Answers in the hub's shapes: JSON objects on success, {"detail": text} for
// refusals a user should read, and FastAPI's {"detail": [{"loc", "msg",
// "type"}]} for requests that do not have the form an endpoint takes.
#pragma once

#include "HttpResponse.h"

#include <QJsonObject>
#include <QString>

namespace HubReply {

HttpResponse ok(const QJsonObject& body);
HttpResponse noContent();
// `reason` is what the request log records (the detail when empty).
HttpResponse refuse(int status, const QString& detail, const QString& reason = {});
HttpResponse invalid(const QString& where, const QString& field, const QString& message);

} // namespace HubReply
