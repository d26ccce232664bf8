// Tells where a game server's log shows a map played to its end. Counter-
// Strike's game rules end a map by writing both team scores,
// "Team "CT" scored ..." and "Team "TERRORIST" scored ...", and then only the
// engine's map change follows; they write no "Intermission" trigger. The
// same pair is also written by an admin's restart, right after its
// "World triggered "Restart_Round_(3_seconds)"", and that is no end.
#pragma once

struct MatchEvent;

class MatchEndDetector {
public:
    // True for the event that completes the end of a map.
    bool endsMap(const MatchEvent& event);

private:
    bool ctScored = false;
    bool tScored = false;
    bool restarting = false; // the pair being written is a restart's
};
