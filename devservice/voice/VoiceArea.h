#pragma once

#include "DevArea.h"

class VoiceRoomServer;

// The dev service's "voice" area: the voice rooms at 127.0.0.14:7880. Its
// knobs go through the area's state: POST /state/voice with a voice knob
// object ({"knob": ...}); GET /state/voice shows rooms and members.
class VoiceArea : public DevArea {
    Q_OBJECT
public:
    explicit VoiceArea(ServiceCore& core, QObject* parent = nullptr);
    ~VoiceArea() override;

    QString name() const override { return QStringLiteral("voice"); }
    QString defaultAddress() const override { return QStringLiteral("127.0.0.14:7880"); }
    bool listen(const QHostAddress& address, quint16 port, QString* error) override;
    QString boundAddress() const override;
    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    VoiceRoomServer& server() { return *m_server; }

    // What the game site of the same process needs: the key its room tickets
    // are signed with, and the voice area's rooms (null when not served).
    static QByteArray serviceTicketKey();
    static VoiceRoomServer* serviceServer();

private:
    VoiceRoomServer* m_server;
};
