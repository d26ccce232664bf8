#include "MatchLogParser.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Compiled on first use, never while static objects are built: a pattern
// compiled before main() has turned the regular-expression JIT off would turn
// it on for the whole process, and on Windows its per-thread stack then
// crashes every thread that ends. optimize() compiles at once, so the first
// datagram of a match pays nothing extra.
QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

struct Patterns {
    QRegularExpression lineHead = compiled(uR"re(^L (\d{2}/\d{2}/\d{4} - \d{2}:\d{2}:\d{2}): (.*)$)re"_s);
    QRegularExpression pid = compiled(uR"re(^"(.*)<(\d+)><([^>]*)><([^>]*)>"$)re"_s);
    QRegularExpression kill
        = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") killed (".*?<\d+><[^>]*><[^>]*>") with "(.*)"$)re"_s);
    QRegularExpression suicide = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") committed suicide with "(.*)"$)re"_s);
    QRegularExpression connect = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") connected, address "(.*)"$)re"_s);
    QRegularExpression joinTeam = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") joined team "(.*)"$)re"_s);
    QRegularExpression changeName = compiled(uR"re(^(".*?<\d+><[^>]*><[^>]*>") changed name to "(.*)"$)re"_s);
    QRegularExpression teamScore = compiled(uR"re(^Team "(.*)" scored "(\d+)" with "\d+" players$)re"_s);
    QRegularExpression map = compiled(uR"re(^Loading map "(.*)"$)re"_s);
    QRegularExpression world = compiled(uR"re(^World triggered "(.*)"$)re"_s);
};

const Patterns& patterns()
{
    static const Patterns compiledOnce;
    return compiledOnce;
}

// A pattern can only match a body that holds its literal words; looking for
// them first keeps lines of other kinds away from the patterns. It changes
// no result.
QRegularExpressionMatch matchWith(const QRegularExpression& re, const QString& body, QStringView literal)
{
    if (!body.contains(literal))
        return {};
    return re.match(body);
}

// The player lines' patterns ("<token> <words> \"<text>\"", and the kill's two
// tokens) backtrack through every split of their lazy groups when they fail:
// a 4096-byte line of repeated fragments costs milliseconds. These decide in
// about one pass whether such a pattern can match at all, so a failing line
// never reaches it and a matching one matches at its first split.

// The last '>' at or before `i`, -1 when none.
qsizetype lastGt(QStringView s, qsizetype i)
{
    while (i >= 0 && s[i] != u'>')
        --i;
    return i;
}

// Where the "<uid>" group starts when a token ending "<uid><auth><team>\""
// closes at `e`; -1 when none does. The groups are fixed from the end: the
// last two bracket groups hold no '>', the uid group only digits.
qsizetype uidStart(QStringView s, qsizetype e)
{
    if (e < 2 || s[e] != u'"' || s[e - 1] != u'>')
        return -1;
    const qsizetype teamOpen = lastGt(s, e - 2) + 1;
    if (teamOpen < 2 || s[teamOpen] != u'<')
        return -1;
    const qsizetype authOpen = lastGt(s, teamOpen - 2) + 1;
    if (authOpen < 3 || s[authOpen] != u'<')
        return -1;
    qsizetype digits = authOpen - 2; // the uid group closes at authOpen - 1
    while (digits >= 0 && s[digits] >= u'0' && s[digits] <= u'9')
        --digits;
    if (digits == authOpen - 2 || digits < 0 || s[digits] != u'<')
        return -1;
    return digits;
}

// `^("<token>") <words> "(.*)"$`; `quoted` is the words between the two
// quotes, with the quotes, e.g. "\" joined team \"".
bool tokenThen(QStringView s, QStringView quoted)
{
    if (s.size() < 2 || s.front() != u'"' || s.back() != u'"')
        return false;
    for (qsizetype e = s.indexOf(quoted, 1); e >= 0; e = s.indexOf(quoted, e + 1)) {
        // The text's closing quote is the line's last character.
        if (e + quoted.size() >= s.size())
            return false;
        if (uidStart(s, e) >= 1)
            return true;
    }
    return false;
}

// `^("<token>") killed ("<token>") with "(.*)"$`. Only the first killer
// token can lead to a match: a later one leaves the victim's token less room
// and changes nothing else.
bool canBeKill(QStringView s)
{
    if (s.size() < 2 || s.front() != u'"' || s.back() != u'"')
        return false;
    constexpr QStringView killed = u"\" killed \"";
    constexpr QStringView with = u"\" with \"";
    qsizetype victimQuote = -1;
    for (qsizetype e = s.indexOf(killed, 1); e >= 0; e = s.indexOf(killed, e + 1)) {
        if (uidStart(s, e) >= 1) {
            victimQuote = e + killed.size() - 1;
            break;
        }
    }
    if (victimQuote < 0)
        return false;
    for (qsizetype e = s.indexOf(with, victimQuote + 1); e >= 0; e = s.indexOf(with, e + 1)) {
        if (e + with.size() >= s.size())
            return false;
        if (uidStart(s, e) > victimQuote)
            return true;
    }
    return false;
}

QRegularExpressionMatch playerMatch(const QRegularExpression& re, const QString& body, bool possible)
{
    return possible ? re.match(body) : QRegularExpressionMatch();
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

QString MatchLogParser::decodeText(QByteArrayView text)
{
    QStringDecoder local(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    return decodeText(text, local);
}

QString MatchLogParser::decodeText(QByteArrayView text, QStringDecoder& local)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(text);
    if (!utf8.hasError())
        return decoded;
    return local(text);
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
    const QRegularExpressionMatch m = patterns().pid.match(token);
    if (!m.hasMatch())
        return {};
    return { m.captured(1), m.captured(2), m.captured(3), normalizeTeam(m.captured(4)), QString() };
}

MatchEvent MatchLogParser::parse(const QString& line)
{
    MatchEvent e;
    const QRegularExpressionMatch head = patterns().lineHead.match(line);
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

    if (const auto m = matchWith(patterns().map, body, u"Loading map \""); hit(m)) {
        e.type = MatchEvent::MapLoading;
        e.map = m.captured(1);
        return e;
    }
    if (const auto m = playerMatch(patterns().connect, body, tokenThen(body, u"\" connected, address \"")); hit(m)) {
        e.type = MatchEvent::PlayerConnected;
        e.actor = parsePid(m.captured(1));
        e.actor.address = m.captured(2);
        return e;
    }
    if (const auto m = playerMatch(patterns().kill, body, canBeKill(body)); hit(m)) {
        e.type = MatchEvent::Kill;
        e.actor = parsePid(m.captured(1));
        e.victim = parsePid(m.captured(2));
        e.weapon = m.captured(3);
        return e;
    }
    if (const auto m = playerMatch(patterns().suicide, body, tokenThen(body, u"\" committed suicide with \""));
        hit(m)) {
        e.type = MatchEvent::Suicide;
        e.actor = parsePid(m.captured(1));
        e.weapon = m.captured(2);
        return e;
    }
    if (const auto m = playerMatch(patterns().joinTeam, body, tokenThen(body, u"\" joined team \"")); hit(m)) {
        e.type = MatchEvent::TeamJoined;
        e.actor = parsePid(m.captured(1));
        e.actor.team = normalizeTeam(m.captured(2));
        return e;
    }
    if (const auto m = playerMatch(patterns().changeName, body, tokenThen(body, u"\" changed name to \"")); hit(m)) {
        e.type = MatchEvent::NameChanged;
        e.actor = parsePid(m.captured(1));
        e.newName = m.captured(2);
        return e;
    }
    if (const auto m = matchWith(patterns().teamScore, body, u"\" scored \""); hit(m)) {
        e.type = MatchEvent::TeamScore;
        e.team = m.captured(1);
        bool ok = false;
        const int score = m.captured(2).toInt(&ok);
        e.score = ok ? score : 0;
        return e;
    }
    if (const auto m = matchWith(patterns().world, body, u"World triggered \""); hit(m)) {
        const QString trigger = m.captured(1);
        if (trigger == u"Round_Start"_s)
            e.type = MatchEvent::RoundStart;
        else if (trigger == u"Round_End"_s)
            e.type = MatchEvent::RoundEnd;
        else if (trigger == u"Intermission"_s)
            e.type = MatchEvent::Intermission;
        else if (trigger.startsWith(u"Restart_Round_"_s)) // "Restart_Round_(3_seconds)"
            e.type = MatchEvent::RoundRestart;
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
