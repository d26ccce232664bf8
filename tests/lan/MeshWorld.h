// The stand-in mesh for the LAN-play tests: the relay at 127.0.0.16 and the
// paths of the stand-in node and client.
#pragma once

#include "base/AppConfig.h"

#include <QProcess>
#include <QString>

class MeshWorld {
public:
    MeshWorld();
    ~MeshWorld();

    bool isReady() const { return m_port != 0; }
    // "tcp://127.0.0.16:<port>".
    QString relayUrl() const;
    static QString corePath();
    static QString cliPath();
    // The first of `count` consecutive TCP ports on 127.0.0.1 that nothing
    // holds right now and no outgoing connection will be given.
    static quint16 freePort(int count = 1);
    // A launcher's RPC ports from its base: the game session's, the room's
    // and the latency probes' two.
    static constexpr int kPortsPerLauncher = 4;
    // A launcher configuration for a game session on this mesh and the hub
    // at `hubBase`, with an RPC port of its own.
    AppConfig sessionConfig(const QString& hubBase) const;

private:
    QProcess m_relay;
    quint16 m_port = 0;
};
