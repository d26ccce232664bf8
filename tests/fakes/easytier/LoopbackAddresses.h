// The stand-in nodes' virtual addresses on the loopback device, so that what
// a test binds to or sends to a node's virtual address arrives as it would
// through EasyTier's network device. Only inside the private network
// namespace that tests/support/isolate made: anywhere else the addresses stay
// inside the stand-in. Several nodes of one namespace may hold the same
// address (two nodes that ask for one address both keep it, and two players'
// sessions may both be hosted on one), so each holder leaves a file named
// after its process, and the last live holder takes the address away.
#pragma once

#include <QString>

class LoopbackAddresses {
public:
    // Whether this process runs in the namespace that isolate made.
    static bool allowed();
    // Puts `address` (dotted IPv4, no prefix) on the loopback device.
    static bool hold(const QString& address, QString* error);
    // Takes it away again unless another live node holds it.
    static void release(const QString& address);
};
