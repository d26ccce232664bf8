// The device identity sent as "fingerprintId" with every presence report: a
// hash of three machine values, so the raw values never leave the machine.
#pragma once

#include <QString>

#include <functional>

class Fingerprint {
public:
    // "fp-" + 32 lowercase hex digits, or "fp-unknown". Computed once per
    // process; thread-safe.
    static QString machineId();

    // Bits of the installed virtual-machine and Android-emulator products,
    // looked up anew on every call.
    static quint64 emulatorFlags();

    // The identity of three machine values; all empty gives "fp-unknown".
    static QString identityOf(const QString& machineGuid, const QString& volumeSerial, const QString& installDate);

    // The flags for a machine whose HKLM keys are answered by `keyExists`.
    static quint64 emulatorFlagsFrom(const std::function<bool(const char* subkey)>& keyExists);

private:
    static QString computeMachineId();
    static QString regString(const char* subkey, const char* valueName);
};
