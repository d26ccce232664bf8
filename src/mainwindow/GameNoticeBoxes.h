// The message boxes of the game link's notices: the reporter's forced update
// and device ban, the cheat scanner's undeletable file and the add-on
// monitor's violation. Those classes only signal; these boxes are their face.
#pragma once

class CheatScanner;
class GameReporter;
class PluginMonitor;

namespace GameNoticeBoxes {

// Each connects once per process; later calls do nothing.
void attach(GameReporter* reporter);
void attach(CheatScanner* scanner);
void attach(PluginMonitor* monitor);

} // namespace GameNoticeBoxes
