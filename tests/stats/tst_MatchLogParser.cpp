// The log parser on lines in the form the game server writes them.
#include "stats/MatchLogParser.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kHead = u"L 12/14/2026 - 17:02:03: "_s;

QString pid(const MatchPid& p)
{
    if (p.name.isEmpty() && p.uid.isEmpty() && p.auth.isEmpty() && p.team.isEmpty() && p.address.isEmpty())
        return u"-"_s;
    QString s = u"%1|%2|%3|%4"_s.arg(p.name, p.uid, p.auth, p.team);
    if (!p.address.isEmpty())
        s += u"|"_s + p.address;
    return s;
}

// Everything an event carries, in one line, so a table row names every field.
QString describe(const MatchEvent& e)
{
    QStringList parts { QString::number(e.type) };
    if (!e.logTime.isEmpty())
        parts << u"time="_s + e.logTime;
    if (pid(e.actor) != u"-"_s)
        parts << u"actor="_s + pid(e.actor);
    if (pid(e.victim) != u"-"_s)
        parts << u"victim="_s + pid(e.victim);
    if (!e.weapon.isEmpty())
        parts << u"weapon="_s + e.weapon;
    if (!e.map.isEmpty())
        parts << u"map="_s + e.map;
    if (!e.team.isEmpty())
        parts << u"team="_s + e.team;
    if (e.score != -1)
        parts << u"score="_s + QString::number(e.score);
    if (!e.newName.isEmpty())
        parts << u"new="_s + e.newName;
    if (e.seq != 0 || e.receivedMs != 0)
        parts << u"numbered"_s;
    return parts.join(u"  "_s);
}

} // namespace

class TestMatchLogParser : public QObject {
    Q_OBJECT

private slots:
    void stripsDatagramHeaders_data();
    void stripsDatagramHeaders();
    void parsesLines_data();
    void parsesLines();
    void normalizesTeams_data();
    void normalizesTeams();
    void playerTokens_data();
    void playerTokens();
    void playerLinesAgreeWithThePlainPatterns();
    void decodesUtf8FirstThenTheLocalCodePage_data();
    void decodesUtf8FirstThenTheLocalCodePage();
};

void TestMatchLogParser::stripsDatagramHeaders_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("text");
    const QByteArray ff("\xFF\xFF\xFF\xFF", 4);
    const QByteArray line = "L 12/14/2026 - 17:02:03: World triggered \"Round_Start\"\n";
    QTest::newRow("HL header") << ff + "HL\x01\x02" + line << line;
    // GoldSrc's "+logaddress" sends the out-of-band print "log <line>".
    QTest::newRow("out-of-band log") << ff + "log " + line << line;
    QTest::newRow("out-of-band log, zero byte") << ff + "log " + line + '\0' << line + '\0';
    QTest::newRow("bare line") << line << line;
    QTest::newRow("other out-of-band") << ff + "RL\x01\x02" + line << QByteArray();
    QTest::newRow("four 0xFF and 'H' only") << ff + "HLx" << QByteArray();
    QTest::newRow("header without text") << ff + "log " << QByteArray();
    QTest::newRow("three 0xFF") << QByteArray("\xFF\xFF\xFF", 3) << QByteArray();
    QTest::newRow("three bytes") << QByteArray("abc") << QByteArray();
    QTest::newRow("four bytes") << QByteArray("abcd") << QByteArray("abcd");
}

void TestMatchLogParser::stripsDatagramHeaders()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, text);
    QCOMPARE(MatchLogParser::stripLogDatagram(datagram), text);
}

void TestMatchLogParser::parsesLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("event");
    const QString t = u"time=12/14/2026 - 17:02:03"_s;
    const auto row = [&](const char* name, const QString& body, const QString& expected) {
        QTest::newRow(name) << kHead + body << expected;
    };

    row("log started", u"Log file started (file \"logs/L1214000.log\") (game \"cstrike\") (version \"48/1.1.2.7\")"_s,
        u"1  "_s + t);
    row("log closed", u"Log file closed"_s, u"14  "_s + t);
    row("log closed with more", u"Log file closed early"_s, u"0  "_s + t);
    row("map", u"Loading map \"de_dust2\""_s, u"2  %1  map=de_dust2"_s.arg(t));
    row("connect", u"\"Kal<3><STEAM_0:1:1234><>\" connected, address \"10.126.0.2:27005\""_s,
        u"3  %1  actor=Kal|3|STEAM_0:1:1234||10.126.0.2:27005"_s.arg(t));
    row("entered", u"\"Kal<3><STEAM_0:1:1234><>\" entered the game"_s, u"4  %1  actor=Kal|3|STEAM_0:1:1234|"_s.arg(t));
    row("entered without quote", u"Kal entered the game"_s, u"0  "_s + t);
    row("disconnect", u"\"Kal<3><STEAM_0:1:1234><CT>\" disconnected"_s,
        u"5  %1  actor=Kal|3|STEAM_0:1:1234|ct"_s.arg(t));
    row("disconnect without quote", u"Kal disconnected"_s, u"0  "_s + t);
    row("kill", u"\"Kal<3><STEAM_0:1:1234><CT>\" killed \"BOT Ace<4><BOT><TERRORIST>\" with \"ak47\""_s,
        u"6  %1  actor=Kal|3|STEAM_0:1:1234|ct  victim=BOT Ace|4|BOT|t  weapon=ak47"_s.arg(t));
    row("kill, quoted and non-ASCII names",
        u"\"Mr \"Q\" 小明<12><STEAM_0:0:8><T>\" killed \"Ünïcødé  two  spaces<5><STEAM_1:0:5><CT>\" with \"awp\""_s,
        u"6  %1  actor=Mr \"Q\" 小明|12|STEAM_0:0:8|t  victim=Ünïcødé  two  spaces|5|STEAM_1:0:5|ct  weapon=awp"_s.arg(
            t));
    row("kill by name with brackets", u"\"<<A>><7><STEAM_1><CT>\" killed \"b<8><BOT><CT>\" with \"grenade\""_s,
        u"6  %1  actor=<<A>>|7|STEAM_1|ct  victim=b|8|BOT|ct  weapon=grenade"_s.arg(t));
    // The lazy groups: the killer token is the shortest, the victim's the
    // shortest that a weapon follows.
    row("kill chain", u"\"a<1><b><c>\" killed \"b<2><c><d>\" killed \"c<3><d><e>\" with \"w\""_s,
        u"6  %1  actor=a|1|b|  victim=b<2><c><d>\" killed \"c|3|d|  weapon=w"_s.arg(t));
    row("kill chain without weapon", u"\"a<1><b><c>\" killed \"b<2><c><d>\" killed \"c<3><d><e>\""_s, u"0  "_s + t);
    row("kill, truncated", u"\"Kal<3><STEAM_0:1:1234><CT>\" killed \"BOT Ace<4><BO"_s, u"0  "_s + t);
    row("suicide", u"\"Kal<3><STEAM_0:1:1234><CT>\" committed suicide with \"world\""_s,
        u"7  %1  actor=Kal|3|STEAM_0:1:1234|ct  weapon=world"_s.arg(t));
    // Falls, map hazards and trigger_hurt: the game names the world after the weapon.
    row("death by the world", u"\"Kal<3><STEAM_0:1:1234><CT>\" committed suicide with \"worldspawn\" (world)"_s,
        u"7  %1  actor=Kal|3|STEAM_0:1:1234|ct  weapon=worldspawn"_s.arg(t));
    row("bot hurt by the map", u"\"Vladimir<5><BOT><TERRORIST>\" committed suicide with \"trigger_hurt\" (world)"_s,
        u"7  %1  actor=Vladimir|5|BOT|t  weapon=trigger_hurt"_s.arg(t));
    // Words that plugins add after a line's last field.
    row("kill with more words",
        u"\"Kal<3><STEAM_0:1:1234><CT>\" killed \"BOT Ace<4><BOT><TERRORIST>\" with \"deagle\" (headshot) "
        u"(attacker_position \"-1 2 3\") (victim_position \"4 5 6\")"_s,
        u"6  %1  actor=Kal|3|STEAM_0:1:1234|ct  victim=BOT Ace|4|BOT|t  weapon=deagle"_s.arg(t));
    row("disconnect with a reason", u"\"Kal<3><STEAM_0:1:1234><CT>\" disconnected (reason \"Timed out\")"_s,
        u"5  %1  actor=Kal|3|STEAM_0:1:1234|ct"_s.arg(t));
    row("weapon running into words", u"\"Kal<3><STEAM_0:1:1234><CT>\" committed suicide with \"world\"x"_s,
        u"0  "_s + t);
    row("join from no team", u"\"Kal<3><STEAM_0:1:1234><>\" joined team \"CT\""_s,
        u"8  %1  actor=Kal|3|STEAM_0:1:1234|ct"_s.arg(t));
    row("join spectator", u"\"Kal<3><STEAM_0:1:1234><CT>\" joined team \"SPECTATOR\""_s,
        u"8  %1  actor=Kal|3|STEAM_0:1:1234|"_s.arg(t));
    row("name change", u"\"Kal<3><STEAM_0:1:1234><CT>\" changed name to \"卡尔 \"K\"\""_s,
        u"9  %1  actor=Kal|3|STEAM_0:1:1234|ct  new=卡尔 \"K\""_s.arg(t));
    row("score", u"Team \"CT\" scored \"7\" with \"5\" players"_s, u"10  %1  team=CT  score=7"_s.arg(t));
    row("score beyond int", u"Team \"TERRORIST\" scored \"99999999999\" with \"5\" players"_s,
        u"10  %1  team=TERRORIST  score=0"_s.arg(t));
    row("round start", u"World triggered \"Round_Start\""_s, u"11  "_s + t);
    row("round end", u"World triggered \"Round_End\""_s, u"12  "_s + t);
    row("intermission", u"World triggered \"Intermission\""_s, u"13  "_s + t);
    row("other trigger", u"World triggered \"Round_Draw\""_s, u"0  "_s + t);
    row("restart", u"World triggered \"Restart_Round_(3_seconds)\""_s, u"15  "_s + t);
    row("game commencing", u"World triggered \"Game_Commencing\""_s, u"16  "_s + t);
    row("restart in one second", u"World triggered \"Restart_Round_(1_second)\""_s, u"15  "_s + t);
    row("round draw with scores", u"World triggered \"Round_Draw\" (CT \"1\") (T \"2\")"_s, u"0  "_s + t);
    row("team win", u"Team \"CT\" triggered \"CTs_Win\" (CT \"3\") (T \"1\")"_s, u"0  "_s + t);
    row("bomb planted", u"\"Vladimir<5><BOT><TERRORIST>\" triggered \"Planted_The_Bomb\""_s, u"0  "_s + t);
    row("map started", u"Started map \"de_dust2\" (CRC \"-1159425449\")"_s, u"0  "_s + t);
    row("validated", u"\"Kal<1><STEAM_0:1:1001><>\" STEAM USERID validated"_s, u"0  "_s + t);
    row("dead player's chat", u"\"Kal<1><STEAM_0:1:1001><CT>\" say \"gg\" (dead)"_s, u"0  "_s + t);
    row("unassigned leaves", u"\"路人<3><STEAM_ID_LAN><Unassigned>\" disconnected"_s,
        u"5  %1  actor=路人|3|STEAM_ID_LAN|"_s.arg(t));
    row("trigger in other case", u"World triggered \"round_start\""_s, u"0  "_s + t);
    row("server say with a kill in it",
        u"Server say \"\"a<1><x><CT>\" killed \"b<2><y><TERRORIST>\" with \"knife\"\""_s, u"0  "_s + t);
    row("server cvar", u"Server cvar \"mp_timelimit\" = \"20\""_s, u"0  "_s + t);
    row("player chat", u"\"Kal<3><STEAM_0:1:1234><CT>\" say \"who killed me with what\""_s, u"0  "_s + t);
    // Any joiner writes what follows "say": no message stands for an event.
    const QStringList quoted { u"\"y<3><STEAM_0:0:3><CT>\" killed \"Kal<1><STEAM_0:1:1001><CT>\" with \"awp\""_s,
        u"\"Kal<1><STEAM_0:1:1001><CT>\" committed suicide with \"worldspawn\" (world)"_s,
        u"\"Kal<1><STEAM_0:1:1001><CT>\" joined team \"TERRORIST\""_s,
        u"\"Kal<1><STEAM_0:1:1001><CT>\" changed name to \"x\""_s,
        u"\"z<9><STEAM_0:0:9><>\" connected, address \"10.0.0.9:27005\""_s,
        u"\"Kal<1><STEAM_0:1:1001><CT>\" disconnected"_s, u"\"z<9><STEAM_0:0:9><>\" entered the game"_s };
    for (const QString& verb : { u"say"_s, u"say_team"_s }) {
        for (const QString& event : quoted) {
            QTest::addRow("%s quoting %s", qPrintable(verb), qPrintable(event.section(u'"', 2, 2).trimmed()))
                << kHead + u"\"x<2><STEAM_0:0:2><T>\" "_s + verb + u" \""_s + event + u"\""_s << u"0  "_s + t;
        }
    }
    row("dead player's chat quoting a kill",
        u"\"x<2><STEAM_0:0:2><T>\" say \"\"x<2><STEAM_0:0:2><T>\" killed \"Kal<1><STEAM_0:1:1001><CT>\" with "
        u"\"awp\"\" (dead)"_s,
        u"0  "_s + t);
    row("player trigger", u"\"x<2><STEAM_0:0:2><T>\" triggered \"amx_say\" (text \"World triggered \"Round_End\"\")"_s,
        u"0  "_s + t);
    row("kill with a broken uid", u"\"Kal<x><STEAM><CT>\" killed \"b<2><BOT><T>\" with \"knife\""_s, u"0  "_s + t);
    row("empty body", QString(), u"0  "_s + t);

    QTest::newRow("no head") << u"World triggered \"Round_Start\""_s << u"0"_s;
    QTest::newRow("two-digit year") << u"L 12/14/26 - 17:02:03: World triggered \"Round_Start\""_s << u"0"_s;
    QTest::newRow("no blank after the colon") << u"L 12/14/2026 - 17:02:03:World triggered \"Round_Start\""_s << u"0"_s;
    QTest::newRow("lower-case head") << u"l 12/14/2026 - 17:02:03: Log file closed"_s << u"0"_s;
    QTest::newRow("line break inside") << kHead + u"Log file closed\nLog file closed"_s << u"0"_s;
    QTest::newRow("empty") << QString() << u"0"_s;
}

void TestMatchLogParser::parsesLines()
{
    QFETCH(QString, line);
    QFETCH(QString, event);
    QCOMPARE(describe(MatchLogParser::parse(line)), event);
}

void TestMatchLogParser::normalizesTeams_data()
{
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("normal");
    QTest::newRow("CT") << u"CT"_s << u"ct"_s;
    QTest::newRow("TERRORIST") << u"TERRORIST"_s << u"t"_s;
    QTest::newRow("T") << u"T"_s << u"t"_s;
    QTest::newRow("ct") << u"ct"_s << QString();
    QTest::newRow("Terrorist") << u"Terrorist"_s << QString();
    QTest::newRow("SPECTATOR") << u"SPECTATOR"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestMatchLogParser::normalizesTeams()
{
    QFETCH(QString, team);
    QFETCH(QString, normal);
    QCOMPARE(MatchLogParser::normalizeTeam(team), normal);
}

void TestMatchLogParser::playerTokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("player");
    QTest::newRow("plain") << u"\"Kal<3><STEAM_0:1:1><TERRORIST>\""_s << u"Kal|3|STEAM_0:1:1|t"_s;
    // The last three groups are the fields, whatever the name holds.
    QTest::newRow("brackets in the name") << u"\"a<1><b><c>d<7><BOT><CT>\""_s << u"a<1><b><c>d|7|BOT|ct"_s;
    QTest::newRow("empty name") << u"\"<7><BOT><>\""_s << u"|7|BOT|"_s;
    QTest::newRow("no quotes") << u"Kal<3><STEAM_0:1:1><CT>"_s << u"-"_s;
    QTest::newRow("two groups") << u"\"Kal<3><CT>\""_s << u"-"_s;
    QTest::newRow("negative uid") << u"\"Kal<-1><STEAM><CT>\""_s << u"-"_s;
}

void TestMatchLogParser::playerTokens()
{
    QFETCH(QString, token);
    QFETCH(QString, player);
    QCOMPARE(pid(MatchLogParser::parsePid(token)), player);
}

// The player lines' grammar as plain patterns: the line's first token (the
// shortest before a blank or the end, never given back), the event's words,
// and a quoted field that ends before a blank or the end. The parser reads
// the same grammar by hand; on bodies stitched from the fragments the
// grammar cares about, it must find exactly what the patterns find.
void TestMatchLogParser::playerLinesAgreeWithThePlainPatterns()
{
    const QString first = uR"re(^(?>(".*?<\d+><[^>]*><[^>]*>")(?= |$)))re"_s;
    const QString field = uR"re("(.*?)"(?= |$))re"_s;
    const QList<QPair<int, QRegularExpression>> patterns {
        { MatchEvent::PlayerConnected, QRegularExpression(first + u" connected, address "_s + field) },
        { MatchEvent::Kill, QRegularExpression(first + uR"re( killed (".*?<\d+><[^>]*><[^>]*>") with )re"_s + field) },
        { MatchEvent::Suicide, QRegularExpression(first + u" committed suicide with "_s + field) },
        { MatchEvent::TeamJoined, QRegularExpression(first + u" joined team "_s + field) },
        { MatchEvent::NameChanged, QRegularExpression(first + u" changed name to "_s + field) },
        { MatchEvent::PlayerEntered, QRegularExpression(first + u" entered the game(?= |$)"_s) },
        { MatchEvent::PlayerDisconnected, QRegularExpression(first + u" disconnected(?= |$)"_s) },
    };
    // What the parser's event holds, and what the patterns' captures say it should.
    const auto fields = [](const MatchEvent& e) {
        return QStringList { QString::number(e.type), pid(e.actor), pid(e.victim), e.weapon, e.newName };
    };
    const auto expected = [](int type, const QRegularExpressionMatch& m) {
        MatchEvent e;
        e.type = type;
        e.actor = MatchLogParser::parsePid(m.captured(1));
        if (type == MatchEvent::PlayerConnected)
            e.actor.address = m.captured(2);
        else if (type == MatchEvent::Kill)
            e.victim = MatchLogParser::parsePid(m.captured(2)), e.weapon = m.captured(3);
        else if (type == MatchEvent::Suicide)
            e.weapon = m.captured(2);
        else if (type == MatchEvent::TeamJoined)
            e.actor.team = MatchLogParser::normalizeTeam(m.captured(2));
        else if (type == MatchEvent::NameChanged)
            e.newName = m.captured(2);
        return e;
    };
    const QStringList fragments { u"\""_s, u"<"_s, u">"_s, u"<1>"_s, u"<23>"_s, u"<a>"_s, u"<>"_s, u"<BOT>"_s,
        u"<CT>"_s, u"x"_s, u"7"_s, u" "_s, u"\" killed \""_s, u"\" with \""_s, u" killed "_s, u" with "_s,
        u"\" committed suicide with \""_s, u"\" joined team \""_s, u"\" changed name to \""_s,
        u"\" connected, address \""_s, u"\" say \""_s, u"\" say_team \""_s, u"\" entered the game"_s,
        u"\" disconnected"_s, u"\" (world)"_s, u"名"_s, u"<1><a><b>\""_s, u"<2><BOT><>\""_s, u"<3><S:1><CT>\""_s,
        u"<4><a><b>\" killed \""_s, u"<5><a><b>\" with \""_s };
    QRandomGenerator rng(1214);
    int recognised = 0;
    for (int i = 0; i < 20000; ++i) {
        QString body = u"\""_s;
        const int n = 2 + int(rng.bounded(14));
        for (int k = 0; k < n; ++k)
            body += fragments.at(int(rng.bounded(fragments.size())));
        if (rng.bounded(2))
            body += u"\""_s;
        MatchEvent want;
        for (const auto& [type, re] : patterns) {
            if (const QRegularExpressionMatch m = re.match(body); m.hasMatch()) {
                want = expected(type, m);
                break;
            }
        }
        const MatchEvent got = MatchLogParser::parse(kHead + body);
        if (fields(got) != fields(want)) {
            QFAIL(qPrintable(u"%1 for %2, the patterns say %3"_s.arg(
                fields(got).join(u" | "_s), body, fields(want).join(u" | "_s))));
        }
        recognised += want.type != MatchEvent::Unparsed;
    }
    // Enough of them match for the comparison to mean something.
    QVERIFY2(recognised > 500, qPrintable(QString::number(recognised)));
}

// Current games send their players' names in UTF-8, older ones in the
// system's code page (GBK on a Chinese Windows); the server logs the bytes
// it got.
void TestMatchLogParser::decodesUtf8FirstThenTheLocalCodePage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QByteArray head = kHead.toLatin1();
    QTest::newRow("UTF-8") << head + "\"\xE5\xB0\x8F\xE6\x98\x8E<2><STEAM_ID_LAN><>\" joined team \"CT\""
                           << kHead + u"\"小明<2><STEAM_ID_LAN><>\" joined team \"CT\""_s;
    QTest::newRow("GBK") << head + "\"\xD0\xA1\xC3\xF7<2><STEAM_ID_LAN><>\" joined team \"CT\""
                         << kHead + u"\"小明<2><STEAM_ID_LAN><>\" joined team \"CT\""_s;
    QTest::newRow("ASCII") << head + "Log file closed" << kHead + u"Log file closed"_s;
    // Two players whose games use different encodings, in one line.
    QTest::newRow("GBK and UTF-8") << head
            + "\"\xD0\xA1\xC3\xF7<2><STEAM_ID_LAN><TERRORIST>\" killed "
              "\"\xE5\xB0\x8F\xE6\x98\x8E<3><STEAM_ID_LAN><CT>\" with \"ak47\""
                                   << kHead
            + u"\"小明<2><STEAM_ID_LAN><TERRORIST>\" killed \"小明<3><STEAM_ID_LAN><CT>\" with \"ak47\""_s;
}

void TestMatchLogParser::decodesUtf8FirstThenTheLocalCodePage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    if (!gbk.isValid())
        QSKIP("this Qt has no GBK decoder");
    QCOMPARE(MatchLogParser::decodeText(bytes, gbk), text);
}

QTEST_GUILESS_MAIN(TestMatchLogParser)
#include "tst_MatchLogParser.moc"
