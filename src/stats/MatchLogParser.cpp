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
    QRegularExpression teamScore = compiled(uR"re(^Team "(.*)" scored "(\d+)" with "\d+" players(?: .*)?$)re"_s);
};

const Patterns& patterns()
{
    static const Patterns compiledOnce;
    return compiledOnce;
}

// Lines are read by hand rather than by lazy patterns: a lazy player group
// backtracks through every split of a failing 4096-byte line, and a pattern
// that may extend its first token past the speaker's own lets a chat message
// that quotes an event line pass for that event.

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

// A quoted field ends at the line's end or before a blank: the game adds
// words after a line's last field (" (world)" after a death by the world),
// and so do plugins, never inside it.
bool endsField(QStringView s, qsizetype i)
{
    return i == s.size() || s[i] == u' ';
}

// The end (past its closing quote) of the player token whose opening quote
// is at `open`: the first that closes a whole token before a blank or the
// line's end. -1 when there is none.
qsizetype tokenEnd(QStringView s, qsizetype open)
{
    for (qsizetype e = s.indexOf(u'"', open + 1); e >= 0; e = s.indexOf(u'"', e + 1)) {
        if (endsField(s, e + 1) && uidStart(s, e) > open)
            return e + 1;
    }
    return -1;
}

// The text of a quoted field whose text starts at `from`, through the first
// quote that ends a field; false when none does.
bool fieldFrom(QStringView s, qsizetype from, QString* text)
{
    for (qsizetype q = s.indexOf(u'"', from); q >= 0; q = s.indexOf(u'"', q + 1)) {
        if (endsField(s, q + 1)) {
            *text = s.sliced(from, q - from).toString();
            return true;
        }
    }
    return false;
}

// `prefix` and then a quoted field, as in "Loading map \"de_dust2\"".
bool fieldAfter(QStringView s, QStringView prefix, QString* text)
{
    return s.startsWith(prefix) && fieldFrom(s, prefix.size(), text);
}

// A line about a player: the player's token, then the words of one event.
// The token is the line's first; whatever the player chose to write (chat
// with its "say" and "say_team", a name) comes after its verb and can never
// stand for another event.
void parsePlayerLine(QStringView body, MatchEvent* e)
{
    const qsizetype actorEnd = tokenEnd(body, 0);
    if (actorEnd < 0)
        return;
    const QStringView rest = body.sliced(actorEnd);
    const auto actor = [&] { return MatchLogParser::parsePid(body.first(actorEnd).toString()); };
    QString field;
    if (fieldAfter(rest, u" connected, address \"", &field)) {
        e->type = MatchEvent::PlayerConnected;
        e->actor = actor();
        e->actor.address = field;
    } else if (rest.startsWith(u" killed \"")) {
        // The victim's token is the first that " with " and a weapon follow.
        const qsizetype victimOpen = actorEnd + 8;
        constexpr QStringView with = u"\" with \"";
        for (qsizetype q = body.indexOf(with, victimOpen + 1); q >= 0; q = body.indexOf(with, q + 1)) {
            if (uidStart(body, q) > victimOpen) {
                if (fieldFrom(body, q + with.size(), &field)) {
                    e->type = MatchEvent::Kill;
                    e->actor = actor();
                    e->victim = MatchLogParser::parsePid(body.sliced(victimOpen, q + 1 - victimOpen).toString());
                    e->weapon = field;
                }
                break;
            }
        }
    } else if (fieldAfter(rest, u" committed suicide with \"", &field)) {
        // Deaths by the world carry " (world)" after the weapon.
        e->type = MatchEvent::Suicide;
        e->actor = actor();
        e->weapon = field;
    } else if (fieldAfter(rest, u" joined team \"", &field)) {
        e->type = MatchEvent::TeamJoined;
        e->actor = actor();
        e->actor.team = MatchLogParser::normalizeTeam(field);
    } else if (fieldAfter(rest, u" changed name to \"", &field)) {
        e->type = MatchEvent::NameChanged;
        e->actor = actor();
        e->newName = field;
    } else if (rest.startsWith(u" entered the game") && endsField(rest, 17)) {
        e->type = MatchEvent::PlayerEntered;
        e->actor = actor();
    } else if (rest.startsWith(u" disconnected") && endsField(rest, 13)) {
        e->type = MatchEvent::PlayerDisconnected;
        e->actor = actor();
    }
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
    // Each player's game chose its own encoding, so one line can name one
    // player in UTF-8 and another in the code page: every quoted part is
    // read on its own. No byte of a character in the multi-byte code pages
    // (GBK, Big5, Shift-JIS, UHC) is a double quote, so no cut splits one.
    decoded.clear();
    decoded.reserve(text.size());
    for (qsizetype from = 0;;) {
        const qsizetype quote = text.indexOf('"', from);
        const QByteArrayView part = text.sliced(from, (quote < 0 ? text.size() : quote) - from);
        utf8.resetState();
        const QString asUtf8 = utf8(part);
        if (utf8.hasError()) {
            local.resetState();
            decoded += local(part);
        } else {
            decoded += asUtf8;
        }
        if (quote < 0)
            return decoded;
        decoded += u'"';
        from = quote + 1;
    }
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

    if (body.startsWith(u'"')) {
        parsePlayerLine(body, &e);
        return e;
    }
    if (fieldAfter(body, u"Loading map \"", &e.map)) {
        e.type = MatchEvent::MapLoading;
        return e;
    }
    if (body.startsWith(u"Team \"") && body.contains(u"\" scored \"")) {
        if (const auto m = patterns().teamScore.match(body); m.hasMatch()) {
            e.type = MatchEvent::TeamScore;
            e.team = m.captured(1);
            bool ok = false;
            const int score = m.captured(2).toInt(&ok);
            e.score = ok ? score : 0;
        }
        return e;
    }
    if (QString trigger; fieldAfter(body, u"World triggered \"", &trigger)) {
        if (trigger == u"Round_Start"_s)
            e.type = MatchEvent::RoundStart;
        else if (trigger == u"Round_End"_s)
            e.type = MatchEvent::RoundEnd;
        else if (trigger == u"Intermission"_s)
            e.type = MatchEvent::Intermission;
        else if (trigger.startsWith(u"Restart_Round_"_s)) // "Restart_Round_(3_seconds)"
            e.type = MatchEvent::RoundRestart;
        else if (trigger == u"Game_Commencing"_s)
            e.type = MatchEvent::GameCommencing;
        return e;
    }
    return e;
}
