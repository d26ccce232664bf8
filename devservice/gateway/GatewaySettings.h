#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// How one dev gateway behaves; the settable part of its control-channel state.
//   "listening"   false closes every port of the gateway (connects are refused,
//                 open connections are cut); true opens them again
//   "hang"        accept and read, never answer (presence, probe, relay targets)
//   "delay_ms"    wait before each presence answer and before the probe line
//   "presence_answer"  null for normal service, or {"status": 426, "message"}
//                 or {"status": 403, "banned": true, "message"} to refuse every
//                 correctly signed presence with that answer
//   "probe_reply" the bytes of the egress probe: a string, or an array of
//                 strings sent "probe_gap_ms" apart (a line split over reads)
//   "probe_close" close the probe connection after the reply (default true)
//   "world_address"  what the logon route names as the world server
//   "final_bytes" payload size of the final packet before the gateway closes
//   "world_hold_ms"  -1 holds a world connection until "quit" is set; n >= 0
//                 sends the quit n ms after the world handshake
struct GatewaySettings {
    bool listening = true;
    bool hang = false;
    int delayMs = 0;
    int presenceStatus = 0; // 0: serve normally
    QString presenceMessage;
    bool presenceBanned = false;
    QList<QByteArray> probeReply { QByteArrayLiteral("IP=127.0.0.9\n") };
    int probeGapMs = 100;
    bool probeClose = true;
    QString worldAddress = QStringLiteral("127.0.0.1:8085");
    int finalBytes = 16384;
    int worldHoldMs = -1;

    QJsonObject toJson() const;
    // Applies the members present in `patch`; returns an error text, empty on success.
    QString apply(const QJsonObject& patch);
};
