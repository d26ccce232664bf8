// Named steps of the file replacements (the managed-file sync, the add-on
// swap) at which a dev build ends its own process, so that crash tests can
// stop a replacement exactly there and look at what the next start makes of
// it. "KESTAL_FAULT_POINT" names the step, and for a step that repeats,
// "name:count" its count-th pass. Release builds carry no such code.
#pragma once

class FaultPoint {
public:
    // Ends the process with exit code 86 when the variable names this step.
    static void reached(const char* name);
    static void reached(const char* name, int count);
    static bool isSet(const char* name);
};
