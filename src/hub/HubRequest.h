// What every hub client shares: building the request (URL, Bearer header,
// transfer limit, TLS), the size cap and the deadline on replies, one path
// segment from a value, the configured-server test, and the lenient readers
// of JSON members.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace hubreq {

// A transfer that moves no data for this long is aborted (status 0 when no
// status line had arrived).
inline constexpr int kTransferTimeoutMs = 10000;

// The largest reply a hub client reads. The longest list the hub sends is far
// below it; a body past it would only stall the window while it is parsed
// and keep the memory it took.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The longest a hub request may take from sending to its last byte. The
// transfer limit only fires on silence, so a hub that trickles a byte now and
// then would otherwise hold a page forever; a busy hub that works answers in
// a few seconds, far within this.
inline constexpr int kRequestDeadlineMs = 30000;

// Dev builds only (false elsewhere): the deadline for requests sent from now
// on; 0 or below restores kRequestDeadlineMs.
bool setRequestDeadlineForTest(int ms);

// A network manager of `client`'s own, its child: each hub client sends
// through one. Qt opens at most six connections to a host for a manager and
// queues the rest, so on a manager shared by the clients six requests that a
// busy hub left unanswered (a slow list, the lobby's refresh) held every other
// client's requests back, a join or a purchase as much as a leave, until
// their own transfer limits ran out. A manager starts a transfer thread of its
// own on its first request and ends it when it goes, with its unfinished
// requests, whose callbacks then never run.
QNetworkAccessManager* ownNetwork(QObject* client);

// Which of its manager's two sets of connections to the hub a request takes.
enum class Lane {
    // Every request but those below.
    Shared,
    // The requests that keep or end the player's presence at the hub: a
    // session's or a room's heartbeat, a session leave, the sign-out. The
    // client that sends them sends other requests too, which the hub may be
    // slow to answer (a busy hub, a long list), and six of those hold all of
    // its manager's connections: a request queued behind them waits until its
    // own transfer limit runs out. A leave lost that way keeps the player
    // listed in a session he left; heartbeats lost that way end a stay he is
    // still in. There are never more than a few of these at a time, one
    // heartbeat per session or room and interval, so none of them waits for
    // another.
    Presence,
};

// `request` on `lane`. A presence request names the hub's own host as the
// name its certificate is checked against, which is the name checked anyway,
// so the check stays as it was; but Qt keeps connections apart by that name,
// so the manager opens a set of connections of their own for these requests,
// which no other request can hold, without a thread of their own.
QNetworkRequest onLane(QNetworkRequest request, Lane lane);

// Watches `reply` from its start and aborts it as soon as its announced
// length or the bytes that arrived pass kMaxReplyBytes, so no more of it is
// taken in, or once it has run past the request deadline. `client` sent it,
// through a manager of its own (see ownNetwork), so the reply goes with the
// client. Every request to the hub goes through here. Returns `reply`.
QNetworkReply* guarded(QNetworkReply* reply, QObject* client);

// The status of a reply cut off for its size: asking again brings the same
// body past the cap again, so its text offers no retry. Whatever a reply
// without an answer (status 0) keeps, a session, a room or a stay, this one
// keeps too. Never shown to the player as a number.
inline constexpr int kReplyTooLarge = -413;

// The player's text for a reply cut off for its size.
QString tooLargeText();

// A finished reply as its handler reads it. A reply cut off for its size or
// its deadline reads as if its body had never come: an empty body, and an
// error status keeps its meaning, but any other status reads as
// kReplyTooLarge for a size cut and as 0, as when no answer arrived, for a
// time cut, since a success without its body means nothing.
int statusOf(const QNetworkReply* reply);
QByteArray bodyOf(QNetworkReply* reply);

// The base URL and the path joined as plain text, parsed tolerantly.
QUrl joinUrl(const QString& baseUrl, const QString& path);

// A request for `url` with the transfer limit and the client TLS settings;
// with a non-empty token it carries "Authorization: Bearer <token>".
QNetworkRequest makeRequest(const QUrl& url, const QString& token = QString());

// Adds the Bearer header when the token is non-empty.
void authorize(QNetworkRequest& request, const QString& token);

// `value` as exactly one path segment: what a segment does not allow is
// percent-encoded from its UTF-8 bytes, so "/" or "?" cannot leave it.
QString pathSegment(const QString& value);

// False when the base URL is blank, has no host, or names a loopback host:
// then no server was set up for this copy of the program.
bool isServerConfigured(const QString& baseUrl);

// The body's top-level object; anything that is not a JSON object reads as {}.
QJsonObject objectOf(const QByteArray& body);

// Lenient member readers: a value of another type reads as the default.
// An integer is a JSON number with a whole value that fits in an int.
int intOf(const QJsonValue& value);
QString stringOf(const QJsonValue& value);
bool boolOf(const QJsonValue& value);
QJsonObject objectOf(const QJsonValue& value);
QJsonArray arrayOf(const QJsonValue& value);

// Compact JSON text of one object.
QByteArray compact(const QJsonObject& object);

} // namespace hubreq
