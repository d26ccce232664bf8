#include "SessionClient.h"

#include "base/OffThread.h"
#include "hub/HubRequest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

SessionClient::SessionClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , nam(hubreq::ownNetwork(this))
    , m_baseUrl(baseUrl)
{
}

QNetworkRequest SessionClient::authorizedRequest(const QUrl& url) const
{
    QNetworkRequest request = hubreq::makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setTransferTimeout(10000);
    hubreq::authorize(request, token);
    return request;
}

QString SessionClient::mapError(int status, const QString& networkError) const
{
    switch (status) {
    case 0:
        qDebug().noquote() << "[SessionClient] 网络层失败:" << networkError;
        return hubreq::isServerConfigured(m_baseUrl)
            ? u"暂时连不上服务器，请稍后再试"_s
            : u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
    case hubreq::kReplyTooLarge:
        return hubreq::tooLargeText();
    case 401:
        return u"登录已过期，请重新登录"_s;
    case 404:
        return u"这一局已结束，请刷新列表"_s;
    case 409:
        return u"这一局已满或状态已变化，请刷新列表"_s;
    case 422:
        return u"请求参数不合法"_s;
    case 429:
        return u"操作太频繁，请过一分钟再试"_s;
    case 503:
        return u"服务器繁忙，请重试"_s;
    default:
        qDebug().noquote() << "[SessionClient] 未映射的 HTTP 状态:" << status;
        return u"服务器开小差了，请稍后再试"_s;
    }
}

QUrl SessionClient::sessionUrl(const QString& sessionId, const QString& suffix) const
{
    // Only unreserved characters stay as they are, so an id is always one segment.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
    return hubreq::joinUrl(m_baseUrl, u"/api/sessions/"_s + segment + suffix);
}

void SessionClient::send(
    const QByteArray& verb, const QUrl& url, const QByteArray& body, Rule rule, Handler handler, hubreq::Lane lane)
{
    const QNetworkRequest request = hubreq::onLane(authorizedRequest(url), lane);
    QNetworkReply* reply = nullptr;
    if (verb == "GET")
        reply = nam->get(request);
    else if (verb == "POST")
        reply = nam->post(request, body);
    else
        reply = nam->sendCustomRequest(request, verb, body);
    hubreq::guarded(reply, this);
    connect(reply, &QNetworkReply::finished, this, [this, reply, rule, handler = std::move(handler)] {
        const int status = hubreq::statusOf(reply);
        const bool netOk = reply->error() == QNetworkReply::NoError;
        bool ok = false;
        switch (rule) {
        case Rule::Any2xx:
            ok = netOk && status >= 200 && status <= 299;
            break;
        case Rule::Exactly204:
            ok = netOk && status == 204;
            break;
        case Rule::Exactly200:
            ok = netOk && status == 200;
            break;
        }
        const QByteArray data = hubreq::bodyOf(reply);
        QString error;
        if (!ok) {
            error = sessionparse::serverDetail(data);
            if (error.isEmpty())
                error = mapError(status, reply->errorString());
        }
        handler(ok, status, data, error, reply);
        reply->deleteLater();
    });
}

void SessionClient::post(
    const QString& sessionId, const QString& suffix, const QJsonObject& body, Rule rule, Handler handler)
{
    send("POST", sessionUrl(sessionId, suffix), hubreq::compact(body), rule, std::move(handler));
}

void SessionClient::plain(const QByteArray& verb, const QString& sessionId, const QString& suffix,
    const QJsonObject& body, PlainCallback callback, hubreq::Lane lane)
{
    send(
        verb, sessionUrl(sessionId, suffix), hubreq::compact(body), Rule::Exactly204,
        [callback = std::move(callback)](bool ok, int status, const QByteArray&, const QString& error, QNetworkReply*) {
            callback(ok, status, error);
        },
        lane);
}

void SessionClient::credentials(const QString& sessionId, const QJsonObject& body, CredentialsCallback callback)
{
    post(sessionId, u"/join"_s, body, Rule::Any2xx,
        [callback = std::move(callback)](
            bool ok, int status, const QByteArray& data, const QString& error, QNetworkReply*) {
            callback(ok, status, ok ? sessionparse::credentials(data) : SessionCredentials(), error);
        });
}

void SessionClient::listGames(CatalogueCallback callback)
{
    send("GET", hubreq::joinUrl(m_baseUrl, u"/api/games"_s), {}, Rule::Any2xx,
        [callback = std::move(callback)](bool ok, int status, const QByteArray& data, const QString& error,
            QNetworkReply*) { callback(ok, status, ok ? sessionparse::catalogue(data) : QList<HubGame>(), error); });
}

void SessionClient::listSessions(const QString& gameId, SessionListCallback callback)
{
    QUrl url = hubreq::joinUrl(m_baseUrl, u"/api/sessions"_s);
    if (!gameId.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(u"game_id"_s, QString::fromLatin1(QUrl::toPercentEncoding(gameId)));
        url.setQuery(query);
    }
    send("GET", url, {}, Rule::Any2xx,
        [this, callback = std::move(callback)](
            bool ok, int status, const QByteArray& data, const QString& error, QNetworkReply*) {
            if (!ok) {
                callback(false, {}, 0, status, error);
                return;
            }
            // A busy hub's list runs to megabytes, asked for every half
            // second: it is parsed on a worker, which is handed nothing but
            // values. A client gone meanwhile drops the answer, as it drops
            // its pending replies.
            runOnListsThread<ParsedSessions>(
                this,
                [data, last = m_lastSessions] {
                    if (!last.body.isNull() && data == last.body)
                        return last;
                    ParsedSessions parsed;
                    parsed.body = data;
                    parsed.sessions = sessionparse::sessionList(data, &parsed.total);
                    return parsed;
                },
                [this, callback, status](ParsedSessions parsed) {
                    m_lastSessions = parsed;
                    callback(true, parsed.sessions, parsed.total, status, QString());
                });
        });
}

void SessionClient::createSession(const QString& gameId, const QString& machineId, const QString& hostName,
    const QString& note, CredentialsCallback callback, const QString& gameName, const QString& gameVersion,
    const QString& map, const QMap<QString, int>& settings, const QString& password, bool visible)
{
    QJsonObject body { { u"game_id"_s, gameId }, { u"machine_id"_s, machineId } };
    if (!hostName.isEmpty())
        body.insert(u"host_name"_s, hostName);
    if (!note.isEmpty())
        body.insert(u"note"_s, note);
    if (!gameName.isEmpty())
        body.insert(u"game_name"_s, gameName);
    if (!gameVersion.isEmpty())
        body.insert(u"game_version"_s, gameVersion);
    if (!map.isEmpty())
        body.insert(u"game_config"_s, sessionparse::gameConfig(map, settings));
    if (!password.isEmpty())
        body.insert(u"password"_s, password);
    if (!visible)
        body.insert(u"visible"_s, false);
    send("POST", hubreq::joinUrl(m_baseUrl, u"/api/sessions"_s), hubreq::compact(body), Rule::Any2xx,
        [callback = std::move(callback)](
            bool ok, int status, const QByteArray& data, const QString& error, QNetworkReply*) {
            callback(ok, status, ok ? sessionparse::credentials(data) : SessionCredentials(), error);
        });
}

void SessionClient::joinSession(const QString& sessionId, const QString& machineId, CredentialsCallback callback,
    const QString& memberToken, const QString& password)
{
    if (!password.isEmpty())
        postJoin(sessionId, machineId, std::move(callback), memberToken, password);
    else
        rejoinForReclaim(sessionId, machineId, std::move(callback), memberToken);
}

void SessionClient::postJoin(const QString& sessionId, const QString& machineId, CredentialsCallback callback,
    const QString& memberToken, const QString& password)
{
    QJsonObject body { { u"machine_id"_s, machineId } };
    if (!memberToken.isEmpty())
        body.insert(u"member_token"_s, memberToken);
    body.insert(u"password"_s, password);
    credentials(sessionId, body, std::move(callback));
}

void SessionClient::rejoinForReclaim(
    const QString& sessionId, const QString& machineId, CredentialsCallback callback, const QString& memberToken)
{
    QJsonObject body { { u"machine_id"_s, machineId } };
    if (!memberToken.isEmpty())
        body.insert(u"member_token"_s, memberToken);
    credentials(sessionId, body, std::move(callback));
}

void SessionClient::probeSession(const QString& sessionId, ProbeCallback callback)
{
    send("POST", sessionUrl(sessionId, u"/probe"_s), QByteArray(), Rule::Any2xx,
        [callback = std::move(callback)](bool ok, int status, const QByteArray& data, const QString& error,
            QNetworkReply*) { callback(ok, status, ok ? sessionparse::probe(data) : SessionProbeInfo(), error); });
}

void SessionClient::getMatchState(const QString& sessionId, const QString& memberToken, MatchStateCallback callback)
{
    post(sessionId, u"/state"_s, { { u"member_token"_s, memberToken } }, Rule::Any2xx,
        [callback = std::move(callback)](bool ok, int status, const QByteArray& data, const QString& error,
            QNetworkReply*) { callback(ok, status, ok ? sessionparse::matchState(data) : MatchState(), error); });
}

void SessionClient::getRoomState(
    const QString& sessionId, const QString& memberToken, qint64 afterSeq, RoomStateCallback callback)
{
    post(sessionId, u"/state"_s, { { u"member_token"_s, memberToken }, { u"after_seq"_s, afterSeq } }, Rule::Any2xx,
        [this, callback = std::move(callback)](
            bool ok, int status, const QByteArray& data, const QString& error, QNetworkReply*) {
            // A room of a few dozen is read at once.
            if (!ok || data.size() < 256 * 1024) {
                callback(ok, status, ok ? parseRoomState(data) : RoomState(), error);
                return;
            }
            // A busy room lists thousands of members, polled every few
            // seconds: read on a worker, the window goes on meanwhile.
            runOnListsThread<RoomState>(
                this, [data] { return parseRoomState(data); },
                [callback, status, error](const RoomState& state) { callback(true, status, state, error); });
        });
}

void SessionClient::heartbeat(
    const QString& sessionId, const QString& memberToken, const QString& machineId, int peers, PlainCallback callback)
{
    QJsonObject body { { u"member_token"_s, memberToken }, { u"machine_id"_s, machineId } };
    if (peers >= 0)
        body.insert(u"peers"_s, peers);
    plain("POST", sessionId, u"/heartbeat"_s, body, std::move(callback), hubreq::Lane::Presence);
}

void SessionClient::leaveSession(const QString& sessionId, const QString& memberToken, PlainCallback callback)
{
    plain("POST", sessionId, u"/leave"_s, { { u"member_token"_s, memberToken } }, std::move(callback),
        hubreq::Lane::Presence);
}

void SessionClient::postChat(
    const QString& sessionId, const QString& memberToken, const QString& text, ChatCallback callback)
{
    post(sessionId, u"/chat"_s, { { u"member_token"_s, memberToken }, { u"text"_s, text } }, Rule::Exactly200,
        [callback = std::move(callback)](
            bool ok, int status, const QByteArray& data, const QString& error, QNetworkReply*) {
            qint64 seq = 0;
            QString ts;
            if (ok)
                sessionparse::chatReply(data, &seq, &ts);
            callback(ok, status, seq, ts, error);
        });
}

void SessionClient::postMatchEnd(
    const QString& sessionId, const QString& memberToken, qint64 epoch, PlainCallback callback)
{
    QJsonObject body { { u"member_token"_s, memberToken } };
    if (epoch != 0)
        body.insert(u"epoch"_s, epoch);
    plain("POST", sessionId, u"/match/end"_s, body, std::move(callback));
}

void SessionClient::reportMatchStart(
    const QString& sessionId, const QString& memberToken, const QString& hostIp, bool restart, StartCallback callback)
{
    QJsonObject body { { u"member_token"_s, memberToken }, { u"host_ip"_s, hostIp } };
    if (restart)
        body.insert(u"restart"_s, true);
    post(sessionId, u"/start"_s, body, Rule::Exactly204,
        [callback = std::move(callback)](
            bool ok, int status, const QByteArray&, const QString& error, QNetworkReply* reply) {
            // The hub names the match's start time on refusals too.
            const QByteArray header = reply->rawHeader("X-Match-Started-At");
            const qint64 startedAt = header.isEmpty() ? 0 : header.trimmed().toLongLong();
            callback(ok, status, startedAt, error);
        });
}

void SessionClient::patchSessionNote(
    const QString& sessionId, const QString& memberToken, const QString& note, PlainCallback callback)
{
    plain("PATCH", sessionId, u"/note"_s, { { u"member_token"_s, memberToken }, { u"note"_s, note } },
        std::move(callback));
}

void SessionClient::patchAnnouncement(
    const QString& sessionId, const QString& memberToken, const QString& announcement, PlainCallback callback)
{
    plain("PATCH", sessionId, u"/announcement"_s,
        { { u"member_token"_s, memberToken }, { u"announcement"_s, announcement } }, std::move(callback));
}

void SessionClient::patchSessionGame(const QString& sessionId, const QString& memberToken, const QString& gameId,
    const QString& map, const QMap<QString, int>& settings, PlainCallback callback)
{
    QJsonObject body { { u"member_token"_s, memberToken }, { u"game_id"_s, gameId } };
    if (!map.isEmpty())
        body.insert(u"game_config"_s, sessionparse::gameConfig(map, settings));
    plain("PATCH", sessionId, u"/game"_s, body, std::move(callback));
}
