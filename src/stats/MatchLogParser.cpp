#include "MatchLogParser.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Built before the event loop runs and only read afterwards. optimize() asks
// for the JIT-compiled form at once, so the first datagram of a match pays
// nothing extra.
QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

const QRegularExpression kLineHead = compiled(uR"re(^L (\d{2}/\d{2}/\d{4} - \d{2}:\d{2}:\d{2}): (.*)$)re"_s);
const QRegularExpression kPid = compiled(uR"re(^"(.*)<(\d+)><([^>]*)><([^>]*)>"$)re"_s);
const QRegularExpression kKill
    = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") killed (".*?<\d+><[^>]*><[^>]*>") with "(.*)"$)re"_s);
const QRegularExpression kSuicide = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") committed suicide with "(.*)"$)re"_s);
const QRegularExpression kConnect = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") connected, address "(.*)"$)re"_s);
const QRegularExpression kJoinTeam = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") joined team "(.*)"$)re"_s);
const QRegularExpression kChangeName = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") changed name to "(.*)"$)re"_s);
const QRegularExpression kTeamScore = compiled(uR"re(^Team "(.*)" scored "(\d+)" with "\d+" players$)re"_s);
const QRegularExpression kMap = compiled(uR"re(^Loading map "(.*)"$)re"_s);
const QRegularExpression kWorld = compiled(uR"re(^World triggered "(.*)"$)re"_s);

// A pattern can only match a body that holds its literal words; looking for
// them first keeps lines of other kinds (and long garbage) away from the
// backtracking player groups. It changes no result.
QRegularExpressionMatch matchWith(const QRegularExpression& re, const QString& body, QStringView literal)
{
    if (!body.contains(literal))
        return {};
    return re.match(body);
}

bool hit(const QRegularExpressionMatch& m)
{
    return m.isValid() && m.hasMatch();
}

// "entered the game" and "disconnected" lines: the player token runs from
// the body's first double quote through the quote of the suffix.
bool tokenBeforeSuffix(const QString& body, QStringView suffix, MatchPid* out)
{
    const qsizetype first = body.indexOf(u'"');
    const qsizetype at = body.lastIndexOf(suffix);
    if (first < 0 || at <= first)
        return false;
    *out = MatchLogParser::parsePid(body.mid(first, at - first + 1));
    return true;
}

} // namespace

QByteArray MatchLogParser::stripLogDatagram(const QByteArray& datagram)
{
    if (datagram.size() <= 3)
        return {};
    if (!datagram.startsWith("\xFF\xFF\xFF\xFF"))
        return datagram;
    if (datagram.size() <= 7)
        return {};
    // "HL" plus two bytes, or the out-of-band print "log " that GoldSrc
    // servers send for "+logaddress": both carry the line from byte 8.
    const bool hl = datagram.at(4) == 'H' && datagram.at(5) == 'L';
    const bool oob = datagram.mid(4, 4) == "log ";
    if (!hl && !oob)
        return {};
    return datagram.mid(8);
}

QString MatchLogParser::normalizeTeam(const QString& team)
{
    if (team == u"CT"_s)
        return u"ct"_s;
    if (team == u"TERRORIST"_s || team == u"T"_s)
        return u"t"_s;
    return {};
}

MatchPid MatchLogParser::parsePid(const QString& token)
{
    const QRegularExpressionMatch m = kPid.match(token);
    if (!m.hasMatch())
        return {};
    return { m.captured(1), m.captured(2), m.captured(3), normalizeTeam(m.captured(4)), QString() };
}

MatchEvent MatchLogParser::parse(const QString& line)
{
    MatchEvent e;
    const QRegularExpressionMatch head = kLineHead.match(line);
    if (!head.hasMatch())
        return e;
    e.logTime = head.captured(1);
    const QString body = head.captured(2);

    if (body.startsWith(u"Log file started"_s)) {
        e.type = MatchEvent::LogStarted;
        return e;
    }
    if (body == u"Log file closed"_s) {
        e.type = MatchEvent::LogClosed;
        return e;
    }
    // Chat and cvar lines carry text that players and admins choose.
    if (body.startsWith(u"Server cvar"_s) || body.startsWith(u"Server say"_s))
        return e;

    if (const auto m = matchWith(kMap, body, u"Loading map \""); hit(m)) {
        e.type = MatchEvent::MapLoading;
        e.map = m.captured(1);
        return e;
    }
    if (const auto m = matchWith(kConnect, body, u"\" connected, address \""); hit(m)) {
        e.type = MatchEvent::PlayerConnected;
        e.actor = parsePid(m.captured(1));
        e.actor.address = m.captured(2);
        return e;
    }
    if (const auto m = matchWith(kKill, body, u"\" killed \""); hit(m)) {
        e.type = MatchEvent::Kill;
        e.actor = parsePid(m.captured(1));
        e.victim = parsePid(m.captured(2));
        e.weapon = m.captured(3);
        return e;
    }
    if (const auto m = matchWith(kSuicide, body, u"\" committed suicide with \""); hit(m)) {
        e.type = MatchEvent::Suicide;
        e.actor = parsePid(m.captured(1));
        e.weapon = m.captured(2);
        return e;
    }
    if (const auto m = matchWith(kJoinTeam, body, u"\" joined team \""); hit(m)) {
        e.type = MatchEvent::TeamJoined;
        e.actor = parsePid(m.captured(1));
        e.actor.team = normalizeTeam(m.captured(2));
        return e;
    }
    if (const auto m = matchWith(kChangeName, body, u"\" changed name to \""); hit(m)) {
        e.type = MatchEvent::NameChanged;
        e.actor = parsePid(m.captured(1));
        e.newName = m.captured(2);
        return e;
    }
    if (const auto m = matchWith(kTeamScore, body, u"\" scored \""); hit(m)) {
        e.type = MatchEvent::TeamScore;
        e.team = m.captured(1);
        bool ok = false;
        const int score = m.captured(2).toInt(&ok);
        e.score = ok ? score : 0;
        return e;
    }
    if (const auto m = matchWith(kWorld, body, u"World triggered \""); hit(m)) {
        const QString trigger = m.captured(1);
        if (trigger == u"Round_Start"_s)
            e.type = MatchEvent::RoundStart;
        else if (trigger == u"Round_End"_s)
            e.type = MatchEvent::RoundEnd;
        else if (trigger == u"Intermission"_s)
            e.type = MatchEvent::Intermission;
        return e;
    }
    if (body.endsWith(u"entered the game"_s)) {
        if (tokenBeforeSuffix(body, u"\" entered the game", &e.actor))
            e.type = MatchEvent::PlayerEntered;
        return e;
    }
    if (body.endsWith(u"disconnected"_s)) {
        if (tokenBeforeSuffix(body, u"\" disconnected", &e.actor))
            e.type = MatchEvent::PlayerDisconnected;
        return e;
    }
    return e;
}
