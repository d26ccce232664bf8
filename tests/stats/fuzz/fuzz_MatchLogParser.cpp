// libFuzzer target: datagram bytes through the header rule, the decoding and
// the line parser, as the collector runs them.
#include "stats/MatchLogParser.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool sameEvent(const MatchEvent& a, const MatchEvent& b)
{
    const auto samePid = [](const MatchPid& x, const MatchPid& y) {
        return x.name == y.name && x.uid == y.uid && x.auth == y.auth && x.team == y.team && x.address == y.address;
    };
    return a.type == b.type && a.logTime == b.logTime && samePid(a.actor, b.actor) && samePid(a.victim, b.victim)
        && a.weapon == b.weapon && a.map == b.map && a.team == b.team && a.score == b.score && a.newName == b.newName;
}

bool digits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The player lines' grammar as plain patterns, for comparison with the
// parser, which reads it by hand: the line's first token (the shortest before
// a blank or the end, never given back), the event's words, and a quoted
// field that ends before a blank or the end.
struct PlayerPatterns {
    const QString first = QStringLiteral(R"re(^(?>(".*?<\d+><[^>]*><[^>]*>")(?= |$)))re");
    const QString field = QStringLiteral(R"re("(.*?)"(?= |$))re");
    QRegularExpression connect { first + QStringLiteral(" connected, address ") + field };
    QRegularExpression kill { first + QStringLiteral(R"re( killed (".*?<\d+><[^>]*><[^>]*>") with )re") + field };
    QRegularExpression suicide { first + QStringLiteral(" committed suicide with ") + field };
    QRegularExpression join { first + QStringLiteral(" joined team ") + field };
    QRegularExpression rename { first + QStringLiteral(" changed name to ") + field };
    QRegularExpression entered { first + QStringLiteral(" entered the game(?= |$)") };
    QRegularExpression disconnected { first + QStringLiteral(" disconnected(?= |$)") };
};

bool isPlayerType(int type)
{
    return type >= MatchEvent::PlayerConnected && type <= MatchEvent::NameChanged;
}

// The type a body gets by the grammar; -1 for bodies that are no player line.
int referenceType(const QString& body)
{
    static const PlayerPatterns p;
    if (body.startsWith(QStringLiteral("Log file started")) || body == QStringLiteral("Log file closed")
        || body.startsWith(QStringLiteral("Server cvar")) || body.startsWith(QStringLiteral("Server say")))
        return -1;
    const QList<QPair<const QRegularExpression*, int>> order { { &p.connect, MatchEvent::PlayerConnected },
        { &p.kill, MatchEvent::Kill }, { &p.suicide, MatchEvent::Suicide }, { &p.join, MatchEvent::TeamJoined },
        { &p.rename, MatchEvent::NameChanged }, { &p.entered, MatchEvent::PlayerEntered },
        { &p.disconnected, MatchEvent::PlayerDisconnected } };
    for (const auto& [re, type] : order) {
        if (re->match(body).hasMatch())
            return type;
    }
    return -1;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The collector reads at most 4096 bytes of a datagram.
    if (size > 4096)
        return 0;
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray text = MatchLogParser::stripLogDatagram(datagram);
    while (!text.isEmpty() && (text.endsWith('\n') || text.endsWith('\r') || text.endsWith('\0')))
        text.chop(1);
    const QString line = MatchLogParser::decodeText(text);
    const MatchEvent e = MatchLogParser::parse(line);

    check(e.type >= MatchEvent::Unparsed && e.type <= MatchEvent::GameCommencing);
    check(e.type == MatchEvent::TeamScore || e.score == -1);
    check(e.seq == 0 && e.receivedMs == 0);
    static const QRegularExpression head(QStringLiteral(R"re(^L (\d{2}/\d{2}/\d{4} - \d{2}:\d{2}:\d{2}): (.*)$)re"));
    const QRegularExpressionMatch h = head.match(line);
    check(e.logTime.isEmpty() == !h.hasMatch());
    if (h.hasMatch()) {
        // Bodies without the head: the player patterns meet the raw input too.
        for (const QString& body : { h.captured(2), line }) {
            if (body.contains(u'\n'))
                continue;
            const int expected = referenceType(body);
            const MatchEvent direct = MatchLogParser::parse(QStringLiteral("L 01/01/2026 - 00:00:00: ") + body);
            if (expected >= 0)
                check(direct.type == expected);
            else
                check(!isPlayerType(direct.type));
        }
    }
    if (e.type == MatchEvent::Kill) {
        // A kill line's tokens always satisfy the token pattern.
        check(digits(e.actor.uid) && digits(e.victim.uid));
    }
    check(sameEvent(e, MatchLogParser::parse(line)));
    return 0;
}
