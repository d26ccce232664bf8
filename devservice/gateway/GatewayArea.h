#pragma once

#include "DevArea.h"
#include "GatewayContext.h"
#include "GatewaySettings.h"
#include "SignatureVerifier.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QList>

class EgressProbeServer;
class GameRelayTarget;
class GatewayPresenceArea;

// One game gateway of the dev world on one IP address, with its four ports:
//   3005  TCP connects for ranking, and POST /api/game-presence (HTTP,
//         signature version 2 over the path)
//   3732  the egress probe: one "IP=..." line, nothing read
//   3730  the logon relay target, 8086 the world relay target (GameRelayTarget)
// An address with port 0 (unit tests) binds all four on free ports; any other
// port is the presence port and the other three keep their fixed numbers.
//
// State (GET/POST /state/<name>): the settings of GatewaySettings, plus
// "quit": true (sends the quit to every world connection past its handshake);
// read-only: "address", "ports", "presences" (fingerprintId, gatewayId, ts,
// client_version, launcher_id, game_ip, token when sent, received_ms) and
// "connections" (see GatewayConnection::toJson).
class GatewayArea : public DevArea, public GatewayContext {
    Q_OBJECT
public:
    static constexpr quint16 kPresencePort = 3005;
    static constexpr quint16 kProbePort = 3732;
    static constexpr quint16 kLogonPort = 3730;
    static constexpr quint16 kWorldPort = 8086;

    using Connection = GatewayConnection;

    GatewayArea(ServiceCore& core, const QString& name, const QString& host, QObject* parent = nullptr);
    // "gateway-a" and "gateway-b" on the two built-in candidates,
    // "gateway-private" on the fixed private gateway.
    static GatewayArea* create(ServiceCore& core, const char* name);
    ~GatewayArea() override;

    QString name() const override { return m_name; }
    QString defaultAddress() const override;
    bool listen(const QHostAddress& address, quint16 port, QString* error) override;
    QString boundAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    // For the gateway's own servers.
    const GatewaySettings& settings() const override { return m_settings; }
    SignatureVerifier& verifier() override { return m_verifier; }
    QList<QByteArray> acceptedHmacKeys() const override;
    void recordPresence(const QJsonObject& presence) override;
    void recordProbe(const QString& peer) override;
    int openConnection(const QString& route, const QString& peer) override;
    Connection& connection(int id) override { return m_connections[id]; }

private:
    bool openListeners(QString* error);
    void closeListeners();

    QString m_name;
    QString m_host;
    QHostAddress m_address;
    quint16 m_presencePort = 0;
    quint16 m_probePort = 0;
    quint16 m_logonPort = 0;
    quint16 m_worldPort = 0;
    GatewaySettings m_settings;
    SignatureVerifier m_verifier;
    GatewayPresenceArea* m_presence = nullptr;
    EgressProbeServer* m_probe = nullptr;
    GameRelayTarget* m_logon = nullptr;
    GameRelayTarget* m_world = nullptr;
    QJsonArray m_presences;
    QList<Connection> m_connections;
};
