// Where a map ends, told from the lines a Counter-Strike server writes.
#include "StatsWorld.h"

#include "stats/MatchEndDetector.h"
#include "stats/MatchLogParser.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestMatchEndDetector : public QObject {
    Q_OBJECT

private slots:
    void findsTheEndOfTheMap_data();
    void findsTheEndOfTheMap();
};

void TestMatchEndDetector::findsTheEndOfTheMap_data()
{
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<QList<int>>("ends"); // the bodies that end the map

    const QString roundStart = u"World triggered \"Round_Start\""_s;
    const QString roundEnd = u"World triggered \"Round_End\""_s;
    const QString kill = u"\"Kal<1><STEAM_0:1:1001><CT>\" killed \"Vladimir<5><BOT><TERRORIST>\" with \"m4a1\""_s;
    const QString ct16 = u"Team \"CT\" scored \"16\" with \"5\" players"_s;
    const QString t12 = u"Team \"TERRORIST\" scored \"12\" with \"5\" players"_s;
    const QString closed = u"Log file closed"_s;
    const QStringList nextMap { u"Log file started (file \"logs/L1214001.log\") (game \"cstrike\") "
                                u"(version \"48/1.1.2.7/Stdio/8684\")"_s,
        u"Loading map \"de_inferno\""_s, u"Server cvars start"_s, u"Server cvars end"_s,
        u"Started map \"de_inferno\" (CRC \"-1587498420\")"_s };

    // The round that reaches mp_maxrounds or mp_winlimit: the game rules
    // write the scores as they go to intermission, then the map changes.
    QStringList log { roundStart, kill, u"Team \"CT\" triggered \"CTs_Win\" (CT \"16\") (T \"12\")"_s, roundEnd, ct16,
        t12, u"\"Kal<1><STEAM_0:1:1001><CT>\" say \"gg\""_s, closed };
    QTest::newRow("last round") << log + nextMap << QList<int> { 5 };

    // mp_timelimit ends a map in the middle of a round.
    log = QStringList { roundStart, kill, ct16, t12 };
    QTest::newRow("time limit") << log + nextMap << QList<int> { 3 };

    // An admin's "sv_restart 3" writes the same pair; the map goes on, and
    // its real end still counts.
    const QStringList restart { u"World triggered \"Restart_Round_(3_seconds)\""_s,
        u"Team \"CT\" scored \"1\" with \"2\" players"_s, u"Team \"TERRORIST\" scored \"0\" with \"2\" players"_s };
    log = QStringList { roundEnd } + restart + QStringList { roundStart, kill, roundEnd, ct16, t12 };
    QTest::newRow("restart, then the end") << log << QList<int> { 8 };

    log = QStringList { u"\"Kal<1><STEAM_0:1:1001><>\" joined team \"CT\""_s,
        u"\"小明<2><STEAM_ID_LAN><>\" joined team \"TERRORIST\""_s, u"World triggered \"Game_Commencing\""_s, roundEnd,
        roundStart };
    QTest::newRow("game commencing") << log << QList<int> {};

    // An admin's changelevel writes no scores.
    log = QStringList { u"Log file started (file \"logs/L1214000.log\") (game \"cstrike\") "
                        u"(version \"48/1.1.2.7/Stdio/8684\")"_s,
        u"Loading map \"de_dust2\""_s, u"Started map \"de_dust2\" (CRC \"-1159425449\")"_s,
        u"\"Kal<1><STEAM_0:1:1001><>\" connected, address \"loopback\""_s,
        u"\"Kal<1><STEAM_0:1:1001><>\" entered the game"_s, closed };
    QTest::newRow("map change before anyone played") << log + nextMap << QList<int> {};
}

void TestMatchEndDetector::findsTheEndOfTheMap()
{
    QFETCH(QStringList, bodies);
    QFETCH(QList<int>, ends);
    MatchEndDetector detector;
    QList<int> found;
    for (int i = 0; i < bodies.size(); ++i) {
        const MatchEvent e = MatchLogParser::parse(statsworld::line(bodies.at(i)));
        // The collector passes on only the lines it recognised.
        if (e.type != MatchEvent::Unparsed && detector.endsMap(e))
            found << i;
    }
    QCOMPARE(found, ends);
}

QTEST_GUILESS_MAIN(TestMatchEndDetector)
#include "tst_MatchEndDetector.moc"
