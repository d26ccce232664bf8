#include "hub/ClubClient.h"

#include "hub/HubRequest.h"
#include "hub/TypedHub.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

ClubClient::ClubClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
}

QNetworkRequest ClubClient::authorizedRequest(const QUrl& url) const
{
    return typedhub::authorizedRequest(url, token);
}

void ClubClient::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
    const std::function<void(int status, const QByteArray& body)>& handler)
{
    typedhub::send(manager, this, request, verb, body, handler);
}

QString ClubClient::mapError(int status, const QByteArray& body) const
{
    return typedhub::mapError(status, body, "[ClubClient] 网络失败");
}

QList<ClubListRow> ClubClient::readList(const QByteArray& body)
{
    QList<ClubListRow> rows;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"rows"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        ClubListRow row { hubreq::intOf(o.value(u"id"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::intOf(o.value(u"room_number"_s)), hubreq::intOf(o.value(u"member_count"_s)) };
        if (!row.name.isEmpty())
            rows.append(row);
    }
    return rows;
}

ClubSummary ClubClient::readSummary(const QByteArray& body)
{
    const QJsonObject top = hubreq::objectOf(body);
    const QJsonObject club = hubreq::objectOf(top.value(u"club"_s));
    return ClubSummary { hubreq::intOf(club.value(u"id"_s)), hubreq::stringOf(club.value(u"name"_s)),
        hubreq::intOf(club.value(u"room_number"_s)), hubreq::stringOf(club.value(u"notice"_s)),
        hubreq::intOf(club.value(u"member_count"_s)), hubreq::stringOf(top.value(u"my_role"_s)) };
}

QList<ClubMemberRow> ClubClient::readMembers(const QByteArray& body)
{
    QList<ClubMemberRow> members;
    const QJsonObject rows = hubreq::objectOf(hubreq::objectOf(body).value(u"rows"_s));
    for (const QJsonValue& entry : hubreq::arrayOf(rows.value(u"members"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        ClubMemberRow row { hubreq::intOf(o.value(u"user_id"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::stringOf(o.value(u"role"_s)), hubreq::stringOf(o.value(u"joined_at"_s)) };
        if (row.user_id >= 1)
            members.append(row);
    }
    return members;
}

ClubClient::PendingList ClubClient::readPending(const QByteArray& body)
{
    PendingList pending;
    const QJsonObject rows = hubreq::objectOf(hubreq::objectOf(body).value(u"rows"_s));
    for (const QJsonValue& entry : hubreq::arrayOf(rows.value(u"pending"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        const int userId = hubreq::intOf(o.value(u"user_id"_s));
        if (userId >= 1)
            pending.append({ userId, hubreq::stringOf(o.value(u"name"_s)) });
    }
    return pending;
}

QString ClubClient::readJoinState(const QByteArray& body)
{
    return hubreq::stringOf(hubreq::objectOf(body).value(u"state"_s));
}

void ClubClient::list(
    const QString& query, std::function<void(bool ok, const QList<ClubListRow>& rows, const QString& message)> callback)
{
    QUrl url = typedhub::url(baseUrl, u"/api/clubs"_s);
    const QString trimmed = query.trimmed();
    // Everything but the unreserved characters goes percent-encoded, and the
    // tolerant setter keeps those escapes as they are.
    if (!trimmed.isEmpty())
        url.setQuery(u"q="_s + QString::fromLatin1(QUrl::toPercentEncoding(trimmed)), QUrl::TolerantMode);
    send(authorizedRequest(url), "GET", {}, [this, callback = std::move(callback)](int status, const QByteArray& body) {
        if (status == 200)
            callback(true, readList(body), QString());
        else
            callback(false, {}, mapError(status, body));
    });
}

void ClubClient::my(std::function<void(bool ok, const ClubSummary& club, const QString& message)> callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/clubs/my"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readSummary(body), QString());
            else
                callback(false, ClubSummary {}, mapError(status, body));
        });
}

void ClubClient::members(int clubId,
    std::function<void(
        bool ok, const QList<ClubMemberRow>& members, const PendingList& pending, const QString& message)>
        callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/clubs/%1/members"_s, clubId)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readMembers(body), readPending(body), QString());
            else
                callback(false, {}, {}, mapError(status, body));
        });
}

void ClubClient::plain(const QUrl& url, const QByteArray& verb, const QByteArray& body, PlainCallback callback)
{
    send(authorizedRequest(url), verb, body,
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status == 200)
                callback(true, QString());
            else
                callback(false, mapError(status, reply));
        });
}

void ClubClient::create(const QString& name, PlainCallback callback)
{
    plain(
        typedhub::url(baseUrl, u"/api/clubs"_s), "POST", hubreq::compact({ { u"name"_s, name } }), std::move(callback));
}

void ClubClient::join(int clubId, std::function<void(bool ok, const QString& state, const QString& message)> callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/clubs/%1/join"_s, clubId)), "POST", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readJoinState(body), QString());
            else
                callback(false, QString(), mapError(status, body));
        });
}

void ClubClient::leave(int clubId, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1/leave"_s, clubId), "POST", {}, std::move(callback));
}

void ClubClient::dissolve(int clubId, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1"_s, clubId), "DELETE", {}, std::move(callback));
}

void ClubClient::accept(int clubId, int userId, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1/accept/%2"_s, clubId, userId), "POST", {}, std::move(callback));
}

void ClubClient::reject(int clubId, int userId, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1/reject/%2"_s, clubId, userId), "POST", {}, std::move(callback));
}

void ClubClient::transfer(int clubId, int userId, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1/transfer/%2"_s, clubId, userId), "POST", {}, std::move(callback));
}

void ClubClient::setNotice(int clubId, const QString& notice, PlainCallback callback)
{
    plain(typedhub::url(baseUrl, u"/api/clubs/%1/notice"_s, clubId), "PATCH",
        hubreq::compact({ { u"notice"_s, notice } }), std::move(callback));
}
