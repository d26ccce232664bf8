#include "MatchEndDetector.h"

#include "stats/MatchLogParser.h"

bool MatchEndDetector::endsMap(const MatchEvent& event)
{
    // The game rules write the pair in one go; anything between its lines
    // means the scores were not a pair.
    if (event.type != MatchEvent::TeamScore) {
        ctScored = false;
        tScored = false;
        restarting = event.type == MatchEvent::RoundRestart;
        return false;
    }
    if (event.team == QLatin1String("CT"))
        ctScored = true;
    else if (event.team == QLatin1String("TERRORIST"))
        tScored = true;
    if (!ctScored || !tScored)
        return false;
    const bool end = !restarting;
    ctScored = false;
    tScored = false;
    restarting = false;
    return end;
}
