// Game-server log lines (the Half-Life / Counter-Strike 1.6 grammar) as typed
// match events. Stateless; runs on the GUI thread for every log datagram.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

class QStringDecoder;

struct MatchPid {
    QString name;
    QString uid;
    QString auth;
    QString team; // "ct", "t" or empty
    QString address; // connect lines only
};

struct MatchEvent {
    enum Type {
        Unparsed = 0,
        LogStarted = 1,
        MapLoading = 2,
        PlayerConnected = 3,
        PlayerEntered = 4,
        PlayerDisconnected = 5,
        Kill = 6,
        Suicide = 7,
        TeamJoined = 8,
        NameChanged = 9,
        TeamScore = 10,
        RoundStart = 11,
        RoundEnd = 12,
        Intermission = 13,
        LogClosed = 14,
        // An admin's restart ("sv_restart"): the game rules write the team
        // scores right after it, as they do at the end of a map.
        RoundRestart = 15,
        // The second team got its first player: the game starts over. Like a
        // restart, it clears every player's frags and deaths.
        GameCommencing = 16,
    };

    int type = Unparsed;
    int seq = 0;
    qint64 receivedMs = 0;
    QString logTime;
    MatchPid actor;
    MatchPid victim;
    QString weapon;
    QString map;
    QString team; // of a score line, as written
    int score = -1;
    QString newName;
};
Q_DECLARE_METATYPE(MatchEvent)

class MatchLogParser {
public:
    // The log text inside one datagram: "\xFF\xFF\xFF\xFFHL.." and
    // "\xFF\xFF\xFF\xFFlog " headers are taken off, anything else starting
    // with four 0xFF bytes is dropped, a bare line passes unchanged.
    static QByteArray stripLogDatagram(const QByteArray& datagram);
    // A server logs a player's name in the bytes that player's game sent:
    // UTF-8 from current games, the system's code page from older ones.
    // A line that is not valid UTF-8 is read quoted part by quoted part, each
    // part that is not valid UTF-8 in `local`, the system's code page when
    // not given.
    static QString decodeText(QByteArrayView text);
    static QString decodeText(QByteArrayView text, QStringDecoder& local);
    static MatchEvent parse(const QString& line);
    // A player token with its double quotes; all fields empty when it is not one.
    static MatchPid parsePid(const QString& token);
    static QString normalizeTeam(const QString& team);
};
