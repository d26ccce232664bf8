// The message boxes of the game link's notices: the reporter's forced update
// and device ban, and the cheat scanner's undeletable file. The reporter and
// the scanner only signal; these boxes are their face.
#pragma once

class CheatScanner;
class GameReporter;

namespace GameNoticeBoxes {

// Each connects once per process; later calls do nothing.
void attach(GameReporter* reporter);
void attach(CheatScanner* scanner);

} // namespace GameNoticeBoxes
