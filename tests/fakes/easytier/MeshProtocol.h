// What the stand-in mesh speaks: one compact JSON object per line.
//   node -> relay  {"hello":{"network":n,"secret":s,"id":peer id,"hostname":h,"ipv4":"a.b.c.d/len" or "",
//                  "dhcp":bool,"latency":ms}}, later {"ipv4":"a.b.c.d/len"} when its address changes
//   relay -> node  {"refused":reason}, or {"members":[{"id","hostname","ipv4","dhcp","latency"}, ...]}
//                  on every change: the members of its network in the order they joined, itself included
//   cli -> node    one command line ("route", "peer"); node -> cli one line
//                  {"node":{"id","hostname","ipv4"},"peers":[{"id","hostname","ipv4","latency"}, ...]}, then close
// The relay stands for a public shared node: it only carries the members'
// news, as EasyTier's peers spread routes. Each node picks its own address:
// the one given with --ipv4, or one found by DHCP from its peers' addresses.
// The environment variables below shape a stand-in's behaviour for one test.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fakemesh {

// easytier-core: "ignore-stop" (survives a terminate), "exit:<code>:<ms>"
// (leaves by itself), "no-portal" (never opens its RPC portal).
inline constexpr char kCoreMode[] = "FAKE_EASYTIER_CORE_MODE";
// easytier-core: the latency (milliseconds, a number) that other nodes'
// route tables show for this node; 1 when unset.
inline constexpr char kLatency[] = "FAKE_EASYTIER_LATENCY";
// easytier-cli: "hang" (never answers), "table:<file>" (prints the file as
// the route table and appends a line to <file>.reads), otherwise the node's
// answer.
inline constexpr char kCliMode[] = "FAKE_EASYTIER_CLI_MODE";
// easytier-cli: the style of its text tables, as EasyTier's releases print
// them: "aligned" (a markdown alignment row under the header, "| :--- |"),
// "box" (box-drawing lines and corners); otherwise a rule of dashes
// ("|------|").
inline constexpr char kCliStyle[] = "FAKE_EASYTIER_CLI_STYLE";
// Set by tests/support/isolate to the network namespace it made
// ("net:[<inode>]"): only a node running there puts its virtual address on
// the loopback device.
inline constexpr char kPrivateNetns[] = "KESTAL_PRIVATE_NETNS";

inline QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace fakemesh
