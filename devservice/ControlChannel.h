#pragma once

#include "HttpConnection.h"

#include <QList>
#include <QObject>

class DevArea;
class HttpServer;
class ServiceCore;

// The loopback HTTP endpoint through which tests steer the service:
//   POST /knob                 add a knob (see KnobBoard); {"ok":true,"id":n}
//   GET  /knobs                knobs not used up yet
//   GET  /received[?area=X]    the request records (see RequestLog)
//   POST /reset                knobs, records, values and every area's state back to the start
//   GET  /state/<area>         the area's state
//   POST /state/<area>         patch the area's state; answers the new state
//   GET  /areas                the bound address of each area
class ControlChannel : public QObject {
    Q_OBJECT
public:
    ControlChannel(ServiceCore& core, const QList<DevArea*>& areas, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QString boundAddress() const;

private:
    HttpResponse handle(const HttpRequest& request);
    DevArea* area(const QString& name) const;

    ServiceCore& m_core;
    QList<DevArea*> m_areas;
    HttpServer* m_server = nullptr;
};
