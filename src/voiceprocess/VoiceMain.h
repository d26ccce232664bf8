// The program's command line and its voice engine loop, apart from main() so
// tests can run them in-process against a scripted room layer.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class VoiceProc;

inline constexpr char qzvvoiceVersionText[] = "qzvvoice 0.1.0-lk1.10.2";

// The diagnostic options; returns the exit code, or -1 when the arguments
// are not one of them and the voice engine should run.
int runDiagnosticOption(const std::vector<std::string>& args, std::ostream& out);
// "--list-mics": the installed room layer's recording devices.
int listMics(std::ostream& out);
// Initialises the controller, reads commands until the input ends, shuts
// down. 0 at end of input, 1 when the room layer cannot start.
int runVoiceEngine(VoiceProc& proc, std::istream& in);
