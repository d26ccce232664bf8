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

// The five player-line patterns run plainly, for comparison with the parser,
// which only runs them on lines that can match.
struct PlayerPatterns {
    QRegularExpression kill { QStringLiteral(
        R"re(^(".*?<\d+><[^>]*><[^>]*>") killed (".*?<\d+><[^>]*><[^>]*>") with "(.*)"$)re") };
    QRegularExpression suicide { QStringLiteral(R"re(^(".*?<\d+><[^>]*><[^>]*>") committed suicide with "(.*)"$)re") };
    QRegularExpression connect { QStringLiteral(R"re(^(".*?<\d+><[^>]*><[^>]*>") connected, address "(.*)"$)re") };
    QRegularExpression join { QStringLiteral(R"re(^(".*?<\d+><[^>]*><[^>]*>") joined team "(.*)"$)re") };
    QRegularExpression rename { QStringLiteral(R"re(^(".*?<\d+><[^>]*><[^>]*>") changed name to "(.*)"$)re") };
};

// The type a body gets when every pattern is tried in the parser's order;
// only the player-line steps are told apart here.
int referenceType(const QString& body)
{
    static const PlayerPatterns p;
    if (body.startsWith(QStringLiteral("Log file started")) || body == QStringLiteral("Log file closed")
        || body.startsWith(QStringLiteral("Server cvar")) || body.startsWith(QStringLiteral("Server say"))
        || body.startsWith(QStringLiteral("Loading map \"")))
        return -1;
    if (p.connect.match(body).hasMatch())
        return MatchEvent::PlayerConnected;
    if (p.kill.match(body).hasMatch())
        return MatchEvent::Kill;
    if (p.suicide.match(body).hasMatch())
        return MatchEvent::Suicide;
    if (p.join.match(body).hasMatch())
        return MatchEvent::TeamJoined;
    if (p.rename.match(body).hasMatch())
        return MatchEvent::NameChanged;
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

    check(e.type >= MatchEvent::Unparsed && e.type <= MatchEvent::RoundRestart);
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
                check(direct.type < MatchEvent::PlayerConnected || direct.type > MatchEvent::NameChanged
                    || direct.type == MatchEvent::PlayerEntered || direct.type == MatchEvent::PlayerDisconnected);
        }
    }
    if (e.type == MatchEvent::Kill) {
        // A kill line's tokens always satisfy the token pattern.
        check(digits(e.actor.uid) && digits(e.victim.uid));
    }
    check(sameEvent(e, MatchLogParser::parse(line)));
    return 0;
}
