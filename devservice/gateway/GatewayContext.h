#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct GatewaySettings;
class SignatureVerifier;

// What the gateway saw of one relayed game connection.
struct GatewayConnection {
    int id = 0;
    QString route; // "logon" (3730) or "world" (8086), by the port it arrived on
    QString peer;
    QString clientId;
    QString declaredRoute; // what the client's hello claimed
    qint64 bytesIn = 0;
    qint64 bytesOut = 0; // handed to the network
    qint64 bulkBytes = -1; // announced size of the checksummed phase
    int checksumOk = -1; // -1: not reached, 0: wrong, 1: right
    bool finalSent = false;
    bool quitSent = false;
    bool open = true;
    QString error;
    qint64 openedMs = 0;
    qint64 closedMs = 0;

    QJsonObject toJson(const QString& gateway) const;
};

// What a gateway's own servers (presence, egress probe, relay targets) use
// of the gateway they serve: its name and settings, and where they record
// what they saw. GatewayArea is the one implementation; the servers include
// this header and never GatewayArea.h, so only the area knows them all.
class GatewayContext {
public:
    virtual QString name() const = 0;
    virtual QString defaultAddress() const = 0;
    virtual const GatewaySettings& settings() const = 0;
    virtual SignatureVerifier& verifier() = 0;
    virtual QList<QByteArray> acceptedHmacKeys() const = 0;
    virtual void recordPresence(const QJsonObject& presence) = 0;
    virtual void recordProbe(const QString& peer) = 0;
    virtual int openConnection(const QString& route, const QString& peer) = 0;
    virtual GatewayConnection& connection(int id) = 0;

protected:
    ~GatewayContext() = default;
};
