// The pictures bench's case of the product site's largest announcement:
// markup of as many bytes as the announcements' reply may hold, with thirty
// small pictures spread through it, from the reply's arrival through its
// parse, the announcement's first read and its pictures, to its closing, in
// the launcher's own announcement page.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace picturesbench {

// The announcements' reply that holds it, its pictures below `site`; and a
// short one that warms the page up first.
QByteArray largestReply(const QString& site);
QByteArray warmReply(const QString& site);

// Where the page asks for the warm reply and for the largest, below `site`.
inline constexpr const char* kWarmSite = "/warm";

// From the moment `startMeasuring` returns the resident set to measure from,
// the page is answered with the largest reply and opens the announcement,
// until it is whole with every picture laid out in its place; then it is
// closed. `report` (whether all came, the seconds that took, a note, the
// resident set) gives the exit status.
// Runs the event loop until `done` holds or `limitMs` pass; false on time-out.
bool spinUntil(const std::function<bool()>& done, int limitMs);

int runLargestAnnouncement(const QString& site, const std::function<qint64()>& startMeasuring,
    const std::function<int(bool ok, double seconds, const QString& note, qint64 baseKib)>& report);

} // namespace picturesbench
