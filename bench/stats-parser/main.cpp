// Prints raw figures; see CMakeLists.txt for what is measured.
#include "stats/MatchLogCollector.h"
#include "stats/MatchLogParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

const QString kHead = u"L 12/14/2026 - 17:02:03: "_s;

QString player(QRandomGenerator& rng)
{
    static const QStringList names { u"Kal"_s, u"小明"_s, u"Mr \"Q\" Smith"_s, u"BOT Ace"_s, u"[CN]狙神 No.1"_s,
        u"<<sniper>>"_s, u"Ünïcødé"_s, u"player with spaces"_s };
    static const QStringList teams { u"CT"_s, u"TERRORIST"_s, QString() };
    const int i = int(rng.bounded(names.size()));
    const QString auth = names.at(i).startsWith(u"BOT"_s) ? u"BOT"_s : u"STEAM_0:1:%1"_s.arg(1000 + i);
    return u"\"%1<%2><%3><%4>\""_s.arg(names.at(i)).arg(i + 2).arg(auth, teams.at(int(rng.bounded(3))));
}

// What a 16-player match writes, in about these shares; the same seed gives
// the same lines.
class MixGenerator {
public:
    QString next()
    {
        const int r = int(rng.bounded(100));
        QString body;
        if (r < 35)
            body = player(rng) + u" killed "_s + player(rng) + u" with \"ak47\""_s;
        else if (r < 50)
            body = player(rng) + u" say \"gg wp 打得好\""_s;
        else if (r < 55)
            body = player(rng) + u" joined team \"CT\""_s;
        else if (r < 58)
            body = player(rng) + u" committed suicide with \"worldspawn\""_s;
        else if (r < 61)
            body = player(rng) + u" connected, address \"10.126.0.%1:27005\""_s.arg(r);
        else if (r < 64)
            body = player(rng) + u" entered the game"_s;
        else if (r < 66)
            body = player(rng) + u" disconnected"_s;
        else if (r < 68)
            body = player(rng) + u" changed name to \"新名字\""_s;
        else if (r < 73)
            body = u"World triggered \"Round_Start\""_s;
        else if (r < 78)
            body = u"World triggered \"Round_End\""_s;
        else if (r < 83)
            body = u"Team \"CT\" scored \"%1\" with \"8\" players"_s.arg(r);
        else if (r < 88)
            body = player(rng) + u" triggered \"Planted_The_Bomb\""_s;
        else if (r < 93)
            body = u"Server cvar \"mp_timelimit\" = \"20\""_s;
        else if (r < 96)
            body = u"Server say \"欢迎\""_s;
        else
            body = u"Rcon: \"rcon 1234 \"status\"\" from \"127.0.0.1:27005\""_s;
        return kHead + body;
    }

private:
    QRandomGenerator rng { 20261214 };
};

QStringList realisticMix(int count)
{
    MixGenerator gen;
    QStringList lines;
    lines.reserve(count);
    while (lines.size() < count)
        lines << gen.next();
    return lines;
}

QString fill(const QString& prefix, const QString& unit, const QString& suffix, int bytes)
{
    QString s = prefix;
    while ((s + unit + suffix).toUtf8().size() <= bytes)
        s += unit;
    return s + suffix;
}

// Lines of 4096 bytes built to make the lazy groups of the player patterns
// try every split.
QList<QPair<QString, QString>> worstLines()
{
    return {
        { u"killed chain, no weapon"_s, fill(kHead + u"\""_s, u"n<1><a><b>\" killed \""_s, QString(), 4096) },
        { u"killed chain, open weapon"_s,
            fill(kHead + u"\""_s, u"n<1><a><b>\" killed \""_s, u"x<2><a><b>\" with \"ak"_s, 4096) },
        { u"killed chain, weapon"_s,
            fill(kHead + u"\""_s, u"n<1><a><b>\" killed \""_s, u"x<2><a><b>\" with \"ak\""_s, 4096) },
        { u"suicide chain, matching"_s,
            fill(kHead + u"\""_s, u"n<1><a><b>\" committed suicide with \""_s, u"\""_s, 4096) },
        { u"groups then one kill"_s,
            fill(kHead + u"\""_s, u"<1><a><b>"_s, u"\" killed \"v<2><a><b>\" with \"x\" y"_s, 4096) },
        { u"groups, no quote end"_s, fill(kHead + u"\""_s, u"<12><STEAM_0:1:1><CT>"_s, u" killed \""_s, 4096) },
        { u"suicide chain"_s, fill(kHead + u"\""_s, u"n<1><a><b>\" committed suicide with \""_s, u"\" x"_s, 4096) },
        { u"join chain"_s, fill(kHead + u"\""_s, u"n<1><a><b>\" joined team \""_s, u"\" x"_s, 4096) },
        { u"entered, quotes"_s, fill(kHead + u"\""_s, u"\"<1><a><b>"_s, u"\" entered the game"_s, 4096) },
        { u"all literals"_s,
            fill(kHead + u"\""_s,
                u"n<1><a><b>\" killed \"n<1><a><b>\" committed suicide with \"n<1><a><b>\" joined team \""_s,
                u"\" connected, address \"x\" changed name to \"y"_s, 4096) },
    };
}

int collectChild(int seconds)
{
    MatchLogCollector c;
    int events = 0;
    QObject::connect(&c, &MatchLogCollector::eventReceived, [&] { ++events; });
    if (!c.start(nullptr))
        return 1;
    std::printf("%u\n", unsigned(c.localPort()));
    std::fflush(stdout);
    const std::clock_t cpu0 = std::clock();
    QTimer::singleShot(seconds * 1000, [&] {
        const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        std::printf("cpu_s=%.3f events=%d dropped=%d\n", cpu, events, c.stats().dropped);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

void collectorAtRate(const QString& self, const QList<QByteArray>& datagrams, int rate, int seconds)
{
    QProcess child;
    child.start(self, { u"--collect"_s, QString::number(seconds) });
    if (!child.waitForStarted() || !child.waitForReadyRead(10000)) {
        std::printf("collector child did not start\n");
        return;
    }
    const quint16 port = quint16(child.readLine().trimmed().toUInt());
    QUdpSocket out;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    // Paced in 10 ms steps, as a server writes its log through a match.
    while (clock.elapsed() < qint64(seconds) * 1000 - 200) {
        const qint64 due = clock.elapsed() * rate / 1000;
        while (sent < due) {
            out.writeDatagram(datagrams.at(sent % datagrams.size()), QHostAddress::LocalHost, port);
            ++sent;
        }
        QThread::msleep(10);
    }
    child.waitForFinished(seconds * 1000 + 10000);
    const QByteArray result = child.readAllStandardOutput().trimmed();
    std::printf("collector at %d datagrams/s for %d s: sent=%d %s\n", rate, seconds, sent, result.constData());
}

int writeMix(const QString& path, qint64 count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    MixGenerator gen;
    for (qint64 i = 0; i < count; ++i)
        f.write(gen.next().toUtf8() + '\n');
    return 0;
}

// What the comparison checks the reference against: every field of every
// event, hashed (FNV-1a over UTF-8; fields joined by 0x1F, events ended by 0x1E).
quint64 addEvent(quint64 h, const MatchEvent& e)
{
    const auto pid = [](const MatchPid& p) { return QStringList { p.name, p.uid, p.auth, p.team, p.address }; };
    const QStringList fields = QStringList { QString::number(e.type), e.logTime } + pid(e.actor) + pid(e.victim)
        + QStringList { e.weapon, e.map, e.team, QString::number(e.score), e.newName };
    QByteArray bytes = fields.join(QChar(0x1F)).toUtf8();
    bytes += '\x1E';
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Decoding and parsing every line of a file already in memory, timed; with
// "--digest", then hashes what was extracted (untimed).
int parseFile(const QString& path, bool digest)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    QByteArray all = f.readAll();
    if (all.endsWith('\n'))
        all.chop(1);
    const QList<QByteArray> lines = all.split('\n');
    int types[MatchEvent::GameCommencing + 1] = {};
    QElapsedTimer t;
    t.start();
    for (const QByteArray& raw : lines)
        ++types[MatchLogParser::parse(MatchLogParser::decodeText(raw)).type];
    const double seconds = t.nsecsElapsed() / 1e9;
    QStringList histogram;
    for (int i = 0; i <= MatchEvent::GameCommencing; ++i)
        histogram << u"%1:%2"_s.arg(i).arg(types[i]);
    std::printf("parser=kestal lines=%lld seconds=%.4f lines_per_s=%.0f\ntypes=%s\n", qint64(lines.size()), seconds,
        lines.size() / seconds, qPrintable(histogram.join(u',')));
    if (digest) {
        quint64 h = 1469598103934665603ull;
        for (const QByteArray& raw : lines)
            h = addEvent(h, MatchLogParser::parse(MatchLogParser::decodeText(raw)));
        std::printf("digest=%016llx\n", static_cast<unsigned long long>(h));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--collect") == 0)
        return collectChild(QByteArray(argv[2]).toInt());
    if (argc > 3 && qstrcmp(argv[1], "--write-mix") == 0)
        return writeMix(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    if (argc > 2 && qstrcmp(argv[1], "--parse") == 0)
        return parseFile(QString::fromLocal8Bit(argv[2]), argc > 3 && qstrcmp(argv[3], "--digest") == 0);
    const int rateSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;

    const QStringList mix = realisticMix(10000);

    // Parsing alone, then the collector's whole path from datagram bytes.
    int counts[MatchEvent::GameCommencing + 1] = {};
    const int reps = 10;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < reps; ++r) {
        for (const QString& l : mix)
            ++counts[MatchLogParser::parse(l).type];
    }
    const double parseS = t.nsecsElapsed() / 1e9;
    QList<QByteArray> datagrams;
    for (const QString& l : mix)
        datagrams << QByteArray("\xFF\xFF\xFF\xFFlog ", 8) + l.toUtf8() + '\n' + '\0';
    t.restart();
    for (int r = 0; r < reps; ++r) {
        for (const QByteArray& d : datagrams) {
            QByteArray text = MatchLogParser::stripLogDatagram(d);
            while (!text.isEmpty() && (text.endsWith('\n') || text.endsWith('\0')))
                text.chop(1);
            MatchLogParser::parse(MatchLogParser::decodeText(text));
        }
    }
    const double pathS = t.nsecsElapsed() / 1e9;
    std::printf(
        "mix: %lld lines, kills=%d unparsed=%d (per pass)\n", qint64(mix.size()), counts[6] / reps, counts[0] / reps);
    std::printf("MatchLogParser::parse: %.0f lines/s (%.2f us/line)\n", reps * mix.size() / parseS,
        parseS * 1e6 / (reps * mix.size()));
    std::printf("datagram path (strip, decode, parse): %.0f lines/s\n", reps * mix.size() / pathS);

    double worstUs = 0;
    for (const auto& [name, l] : worstLines()) {
        const int n = 200;
        MatchEvent e;
        t.restart();
        for (int i = 0; i < n; ++i)
            e = MatchLogParser::parse(l);
        const double us = t.nsecsElapsed() / 1e3 / n;
        worstUs = std::max(worstUs, us);
        std::printf("worst case %-28s %4lld bytes: %8.1f us/line (type %d)\n", qPrintable(name),
            qint64(l.toUtf8().size()), us, e.type);
    }
    std::printf("worst case overall: %.1f us per 4096-byte line (budget: well under 1000 us)\n", worstUs);

    if (rateSeconds > 0) {
        // Just under the flood limit, at it (jitter pushes some seconds over
        // it), and far beyond it.
        collectorAtRate(QCoreApplication::applicationFilePath(), datagrams, 180, rateSeconds);
        collectorAtRate(QCoreApplication::applicationFilePath(), datagrams, 200, rateSeconds);
        collectorAtRate(QCoreApplication::applicationFilePath(), datagrams, 1000, rateSeconds);
    }
    return 0;
}
