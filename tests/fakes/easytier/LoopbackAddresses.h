// The stand-in nodes' virtual addresses on the loopback device, so that what
// a test binds to or sends to a node's virtual address arrives as it would
// through EasyTier's network device. Only inside the private network
// namespace that tests/support/isolate made: anywhere else the addresses stay
// inside the stand-in. Several nodes of one namespace may hold the same
// address (two nodes that ask for one address both keep it, and two players'
// sessions may both be hosted on one), so each holder leaves a file named
// after its process, and the last live holder takes the address away.
//
// EasyTier's address lives on its TUN device, which the system removes with
// the node's process however it ends, killed included. The loopback device
// outlives the node, so a keeper process, started with the first address a
// node holds, gives back what the node still held once the node is gone.
#pragma once

#include <QString>

#include <memory>

class QProcess;

class LoopbackAddresses {
public:
    LoopbackAddresses();
    // Waits for the keeper, which gives back what is still held.
    ~LoopbackAddresses();

    // Whether this process runs in the namespace that isolate made.
    static bool allowed();
    // Puts `address` (dotted IPv4, no prefix) on the loopback device.
    bool hold(const QString& address, QString* error);
    // Takes it away again unless another live node holds it.
    void release(const QString& address);

    // How many nodes hold `address`, counting a node that was killed until
    // its keeper has given the address back.
    static int holders(const QString& address);
    // In a process started as a keeper: runs it and returns its exit code;
    // -1 in a node.
    static int runKeeperIfAsked();

private:
    bool tellKeeper(const QByteArray& line, QString* error);
    std::unique_ptr<QProcess> keeper;
};
