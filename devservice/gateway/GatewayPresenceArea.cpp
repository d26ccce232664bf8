#include "GatewayPresenceArea.h"

#include "GatewayContext.h"
#include "GatewaySettings.h"
#include "SignatureVerifier.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>

namespace {

HttpResponse message(int status, const QString& text, const QString& reason = {})
{
    HttpResponse r = HttpResponse::json(status, QJsonObject { { QStringLiteral("message"), text } });
    if (status < 200 || status > 299)
        r.refusal = reason.isEmpty() ? text : reason;
    return r;
}

bool isIpv4(const QString& text)
{
    QHostAddress a;
    return a.setAddress(text) && a.protocol() == QAbstractSocket::IPv4Protocol && text.count(QLatin1Char('.')) == 3;
}

} // namespace

GatewayPresenceArea::GatewayPresenceArea(ServiceCore& core, GatewayContext& gateway, QObject* parent)
    : HttpArea(core, false, parent)
    , m_gateway(gateway)
{
    addRoute("POST", QStringLiteral("/api/game-presence"), [this](const HttpRequest& r) { return presence(r); });
}

QString GatewayPresenceArea::name() const
{
    return m_gateway.name();
}

QString GatewayPresenceArea::defaultAddress() const
{
    return m_gateway.defaultAddress();
}

HttpResponse GatewayPresenceArea::serve(const HttpRequest& request)
{
    HttpResponse response = HttpArea::serve(request);
    const GatewaySettings& s = m_gateway.settings();
    if (s.hang)
        response.hang = true;
    response.delayMs = s.delayMs;
    return response;
}

HttpResponse GatewayPresenceArea::presence(const HttpRequest& request)
{
    SignatureVerifier::Request s;
    s.method = request.method;
    s.target = request.target;
    s.authorization = request.header("Authorization");
    if (request.hasHeader("X-Sig-Ver"))
        s.sigVer = request.header("X-Sig-Ver");
    s.body = request.body;
    SignatureVerifier& verifier = m_gateway.verifier();
    verifier.setKeys(m_gateway.acceptedHmacKeys());
    const SignatureVerifier::Result verdict
        = verifier.verify(SignatureVerifier::Version::V2, s, QDateTime::currentSecsSinceEpoch());
    if (!verdict.ok)
        return message(401, QStringLiteral("invalid signature"), verdict.reason);

    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    const QJsonObject body = doc.object();
    for (const char* key : { "fingerprintId", "gatewayId", "client_version", "launcher_id", "game_ip" }) {
        if (!body.value(QLatin1String(key)).isString())
            return message(400, QStringLiteral("bad presence body"), QStringLiteral("missing ") + QLatin1String(key));
    }
    if (!body.value(QStringLiteral("ts")).isDouble())
        return message(400, QStringLiteral("bad presence body"), QStringLiteral("missing ts"));
    if (body.value(QStringLiteral("fingerprintId")).toString().isEmpty())
        return message(400, QStringLiteral("bad presence body"), QStringLiteral("empty fingerprintId"));
    if (body.contains(QStringLiteral("token")) && !body.value(QStringLiteral("token")).isString())
        return message(400, QStringLiteral("bad presence body"), QStringLiteral("token is not text"));
    // The gateway admits relay traffic by this address: it must be a usable one.
    if (!isIpv4(body.value(QStringLiteral("game_ip")).toString()))
        return message(400, QStringLiteral("bad game_ip"));

    const GatewaySettings& settings = m_gateway.settings();
    if (settings.presenceStatus != 0) {
        QJsonObject answer { { QStringLiteral("message"), settings.presenceMessage } };
        if (settings.presenceStatus == 403)
            answer.insert(QStringLiteral("banned"), settings.presenceBanned);
        HttpResponse r = HttpResponse::json(settings.presenceStatus, answer);
        r.refusal = QStringLiteral("presence_answer %1").arg(settings.presenceStatus);
        return r;
    }

    QJsonObject record;
    for (const char* key :
        { "fingerprintId", "gatewayId", "ts", "client_version", "launcher_id", "game_ip", "token" }) {
        if (body.contains(QLatin1String(key)))
            record.insert(QLatin1String(key), body.value(QLatin1String(key)));
    }
    record.insert(QStringLiteral("received_ms"), QDateTime::currentMSecsSinceEpoch());
    m_gateway.recordPresence(record);
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("success"), true } });
}
