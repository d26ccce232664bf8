// What the stand-in mesh speaks: one compact JSON object per line.
//   node -> relay  {"hello":{"network":n,"secret":s,"hostname":h,"ipv4":wanted or "","latency":ms}}
//   relay -> node  {"assigned":"127.0.1.N"} or {"refused":reason}, then
//                  {"members":[{"hostname":h,"ipv4":a,"latency":ms}, ...]} on every change
//   cli -> node    "route\n"; node -> cli one line {"routes":[...]} then close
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
// routes.
inline constexpr char kCliMode[] = "FAKE_EASYTIER_CLI_MODE";

inline QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace fakemesh
