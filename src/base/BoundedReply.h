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
// request watched here carries one.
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
};

// Watches `reply` from its start: the body is taken out of the reply as it
// comes, never more than the cap, and the reply is aborted (its finished
// signal comes at once) when it announces or brings more than the cap or
// runs past the deadline. Call it right after sending, on the reply's
// thread. A reply already watched keeps the bounds it was given first.
// Returns `reply`.
QNetworkReply* watch(QNetworkReply* reply, const Limits& limits);

// Whether the watcher cut `reply` off for its size or its deadline. Such a
// reply counts as one that failed: its status line may have come, its body
// did not.
bool wasCut(const QNetworkReply* reply);

// The body of a finished reply: what the watcher took in and what is still
// in the reply, within the cap; empty when the reply was cut off. A reply
// that was never watched is read whole.
QByteArray bodyOf(QNetworkReply* reply);

// Dev builds only (false elsewhere): replies watched from now on use this
// deadline instead of their own; 0 or below restores their own.
bool setDeadlineForTest(int ms);

// The largest body one watched reply had taken in since the last reset.
qint64 peakTakenForTest();
void resetPeakForTest();

} // namespace boundedreply
