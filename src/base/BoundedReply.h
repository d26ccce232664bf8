// Taking in a server's reply with bounds: a cap on the body that fits what
// the reply carries, counted as the bytes arrive, and a deadline for the
// whole transfer. Every reader of a reply that lands in memory goes through
// here (the hub clients, the game site, the product site and its pictures,
// the ticket desk, avatars), so one server that sends without end, or a
// trickle that never finishes, costs the launcher no more than the cap and
// the deadline.
//
// Silence is the request's transfer timeout's business (QNetworkRequest::
// setTransferTimeout, restarted by Qt on every byte either way): every
// request watched here carries one. A reply that others wait behind in a
// queue (pictures) may also carry a shorter stall limit of its own, counted
// here from each piece that arrives, whatever its request set: a host that
// sends all but the last bytes and then holds the reply open gives its place
// up soon.
#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;

namespace boundedreply {

// Bytes the network layer may hold for a reply before the watcher has taken
// them; it bounds what a busy event loop lets pile up, not the body.
inline constexpr qint64 kReadBufferBytes = 256 * 1024;

struct Limits {
    // Starts the warning written when a reply is cut off, e.g. "[hub]".
    QString tag;
    // The largest body taken in; a reply that announces more, or sends more,
    // is aborted at once.
    qint64 maxBytes = 0;
    // Milliseconds from the start to the last byte; 0: no deadline of its own
    // (the caller waits for a shorter one itself).
    int deadlineMs = 0;
    // Milliseconds the reply may send nothing, from its start and between
    // any two pieces; 0: no such limit.
    int stallMs = 0;
};

// Watches `reply` from its start: the body is taken out of the reply as it
// comes, never more than the cap, and the reply is aborted (its finished
// signal comes at once) when it announces or brings more than the cap, runs
// past the deadline or sends nothing for its stall limit. Call it right after
// sending, on the reply's thread. A reply already watched keeps the bounds it
// was given first, and takes a stall limit only when it had none. Returns
// `reply`.
QNetworkReply* watch(QNetworkReply* reply, const Limits& limits);

// Whether the watcher cut `reply` off for its size, its deadline or a stall. Such a
// reply counts as one that failed: its status line may have come, its body
// did not.
bool wasCut(const QNetworkReply* reply);

// Why the watcher cut `reply` off: asking again brings a body past the cap
// again, while a reply cut for its time may come whole the next time.
enum class Cut { None, Size, Time };
Cut cutOf(const QNetworkReply* reply);

// The body of a finished reply: what the watcher took in and what is still
// in the reply, within the cap; empty when the reply was cut off. A reply
// that was never watched is read whole.
QByteArray bodyOf(QNetworkReply* reply);

// Dev builds only (false elsewhere): replies watched from now on use this
// deadline instead of their own; 0 or below restores their own.
bool setDeadlineForTest(int ms);
// Dev builds only (false elsewhere): replies watched from now on with a
// stall limit use this one instead; 0 or below restores their own.
bool setStallLimitForTest(int ms);

// The largest body one watched reply had taken in since the last reset.
qint64 peakTakenForTest();
void resetPeakForTest();

} // namespace boundedreply
