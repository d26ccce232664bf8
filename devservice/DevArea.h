#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>

class ServiceCore;

// One stand-in server of the dev world (game site, file server, gateways,
// voice rooms, ...). An area listens on one address, records what it
// receives in the core's log, honours the core's knobs, and may expose state
// that the control channel reads and changes under /state/<name>.
class DevArea : public QObject {
    Q_OBJECT
public:
    explicit DevArea(ServiceCore& core, QObject* parent = nullptr);

    virtual QString name() const = 0;
    // "IP:PORT" from the dev address table.
    virtual QString defaultAddress() const = 0;
    virtual bool listen(const QHostAddress& address, quint16 port, QString* error) = 0;
    // "IP:PORT" actually bound.
    virtual QString boundAddress() const = 0;

    virtual QJsonObject state() const { return {}; }
    // Applies a state patch; returns an error text, empty on success.
    virtual QString setState(const QJsonObject& patch);
    // Back to the seeded state (the core's knobs and log are reset apart).
    virtual void reset() { }

protected:
    ServiceCore& core() const { return m_core; }

private:
    ServiceCore& m_core;
};
