#pragma once

#include "HttpArea.h"

#include <QStringList>

// Gateway discovery: GET /api/gateway on port 3724, plain HTTP, answering
// {"gateways": [{"host": h}, ...]} with the dev gateways A and B (and "ip"
// when set). Slow, hanging or refusing answers come from the generic knobs.
//
// State (GET/POST /state/discovery):
//   "gateways"  array of host texts, sent as given (also lies: hosts with
//               "/", "@" or a port, blanks around them, an empty list)
//   "ip"        the top-level fallback member; "" leaves it out
//   "raw"       a body sent as it is instead of the built one (any bytes,
//               not even JSON); "" goes back to the built one
class DiscoveryArea : public HttpArea {
    Q_OBJECT
public:
    explicit DiscoveryArea(ServiceCore& core, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("discovery"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    static QStringList defaultGateways();

private:
    HttpResponse gateways(const HttpRequest& request);

    QStringList m_gateways;
    QString m_ip;
    QByteArray m_raw;
};
