#pragma once

#include "HttpArea.h"

class GatewayContext;

// Port 3005 of a gateway: answers the ranking connects (accept, nothing
// more) and POST /api/game-presence, which registers a player's game token
// and egress address. The request must carry a version 2 signature over the
// path alone; the body must be the launcher's presence object with a valid
// IPv4 "game_ip". Requests are recorded and knobbed under the gateway's name.
class GatewayPresenceArea : public HttpArea {
    Q_OBJECT
public:
    GatewayPresenceArea(ServiceCore& core, GatewayContext& gateway, QObject* parent = nullptr);

    QString name() const override;
    QString defaultAddress() const override;

protected:
    HttpResponse serve(const HttpRequest& request) override;

private:
    HttpResponse presence(const HttpRequest& request);

    GatewayContext& m_gateway;
};
