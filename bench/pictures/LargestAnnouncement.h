// The pictures bench's case of the product site's largest announcement:
// markup of as many bytes as the announcements' reply may hold, with thirty
// small pictures spread through it, shown in the launcher's viewer.
#pragma once

#include <QString>

#include <functional>

namespace picturesbench {

// Shows the announcement, its pictures below `site`, from the moment
// `startMeasuring` returns the resident set to measure from, until it is
// whole with every picture laid out in its place; `report` (whether all came,
// the seconds that took, a note, the resident set) gives the exit status.
int runLargestAnnouncement(const QString& site, const std::function<qint64()>& startMeasuring,
    const std::function<int(bool ok, double seconds, const QString& note, qint64 baseKib)>& report);

} // namespace picturesbench
