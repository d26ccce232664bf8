// fakegameserver: the stand-in game server of a hosted LAN match. It speaks
// the server query protocol of Source and GoldSrc servers on one UDP port of
// 127.0.0.1 and sends its log lines as datagrams, so the launcher's server
// probe, its player query and its log collector meet a server that behaves
// like the real one.
//
// Queries (every packet starts with FF FF FF FF):
//   A2S_INFO   "T" "Source Engine Query\0" [challenge]. Like servers since
//              their 2020 update, the first request without a valid challenge
//              gets S2C_CHALLENGE ("A" + 4 bytes); the request repeated with
//              that challenge gets the "I" reply. --no-info-challenge answers
//              at once, as older servers do.
//   A2S_PLAYER "U" + challenge (FF FF FF FF asks for one): "A" + challenge,
//              then "D" + count + (index, name\0, score int32 LE, duration
//              float32 LE seconds) per player.
//   Anything else is ignored. While silent nothing is answered.
//
// Log datagrams go to the log address, one line each, in one of three forms:
//   hl    FF FF FF FF "HL" 00 00 <line>\n
//   log   FF FF FF FF "log " <line>\n          (GoldSrc's out-of-band print)
//   log0  FF FF FF FF "log " <line>\n 00       (the same with the C string's zero)
//
// Command line (game-style arguments are accepted beside the test options;
// unknown ones are ignored, as a game ignores cvars it does not know):
//   -port N | +port N | --port N   query port (default 0: the system picks one)
//   +logaddress HOST PORT          where log lines go (also "logaddress" below)
//   --silent                       start silent
//   --no-info-challenge            answer A2S_INFO without a challenge
//   --name TEXT --map TEXT --max-players N
//   --player NAME:SCORE:SECONDS    one player (repeatable; NAME may hold ':')
//   --log-form hl|log|log0         form of log datagrams (default hl)
//   --log-script FILE              lines sent one by one once the server is
//                                  ready and a log address is known
//   --log-interval MS              pause between script lines (default 5)
//
// Standard output, one line each, flushed:
//   "ready <port>"                 bound and answering
//   "recv info|player|other"       a datagram arrived and was answered (or,
//                                  while silent, was not)
//   "ok <command>"                 a control command was carried out
//   "sent <n>"                     n log datagrams sent so far
//   "error <text>"                 a command or option was refused
// Control on standard input, one command a line:
//   silent on|off
//   challenge on|off               the A2S_INFO challenge
//   logaddress HOST PORT
//   logform hl|log|log0
//   log TEXT                       send TEXT as one log line in the current form
//                                  (refused while no log address is known)
//   player add NAME:SCORE:SECONDS | player clear
//   map TEXT
//   bind ADDRESS                   answer on ADDRESS too, on the same port (a
//                                  host's game answers on its mesh address as
//                                  well as on 127.0.0.1)
//   quit
// End of input ends nothing: a test that closes its write channel keeps its server.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const QByteArray kHeader("\xFF\xFF\xFF\xFF", 4);
const QByteArray kInfoPayload = QByteArray("Source Engine Query") + '\0';
constexpr char kInfoRequest = 'T';
constexpr char kPlayerRequest = 'U';
constexpr char kChallengeReply = 'A';
constexpr char kInfoReply = 'I';
constexpr char kPlayerReply = 'D';
constexpr quint16 kAppId = 10;

struct Player {
    QString name;
    qint32 score = 0;
    float seconds = 0;
};

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool parsePlayer(const QString& text, Player* out)
{
    // Split from the right: names may contain the separator.
    const int second = text.lastIndexOf(':');
    const int first = second > 0 ? text.lastIndexOf(':', second - 1) : -1;
    if (first < 0)
        return false;
    bool okScore = false;
    bool okTime = false;
    out->name = text.left(first);
    out->score = text.mid(first + 1, second - first - 1).toInt(&okScore);
    out->seconds = text.mid(second + 1).toFloat(&okTime);
    return okScore && okTime;
}

void appendCString(QByteArray* out, const QString& text)
{
    out->append(text.toUtf8());
    out->append('\0');
}

void appendLe16(QByteArray* out, quint16 value)
{
    char b[2];
    qToLittleEndian(value, b);
    out->append(b, 2);
}

void appendLe32(QByteArray* out, quint32 value)
{
    char b[4];
    qToLittleEndian(value, b);
    out->append(b, 4);
}

class GameServer : public QObject {
public:
    QString name = QStringLiteral("Kestal stand-in server");
    QString map = QStringLiteral("de_dust2");
    int maxPlayers = 12;
    bool silent = false;
    bool infoChallenge = true;
    QString logForm = QStringLiteral("hl");
    QList<Player> players;
    QHostAddress logHost;
    quint16 logPort = 0;
    QStringList script;
    int scriptInterval = 5;

    bool start(quint16 port)
    {
        connect(&socket_, &QUdpSocket::readyRead, this, &GameServer::onReadyRead);
        if (!socket_.bind(QHostAddress::LocalHost, port)) {
            say(QStringLiteral("error cannot bind port %1: %2").arg(port).arg(socket_.errorString()));
            return false;
        }
        secret_ = QRandomGenerator::global()->generate();
        say(QStringLiteral("ready %1").arg(socket_.localPort()));
        sendScript();
        return true;
    }

    bool setLogForm(const QString& form)
    {
        if (form != QLatin1String("hl") && form != QLatin1String("log") && form != QLatin1String("log0"))
            return false;
        logForm = form;
        return true;
    }

    bool setLogAddress(const QString& host, const QString& port)
    {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        QHostAddress address;
        if (!ok || value == 0 || value > 65535 || !address.setAddress(host))
            return false;
        logHost = address;
        logPort = static_cast<quint16>(value);
        sendScript();
        return true;
    }

    bool sendLog(const QString& line)
    {
        if (logPort == 0)
            return false;
        QByteArray datagram = kHeader;
        if (logForm == QLatin1String("hl"))
            datagram.append("HL\0\0", 4);
        else
            datagram.append("log ");
        datagram.append(line.toUtf8());
        datagram.append('\n');
        if (logForm == QLatin1String("log0"))
            datagram.append('\0');
        socket_.writeDatagram(datagram, logHost, logPort);
        say(QStringLiteral("sent %1").arg(++sent_));
        return true;
    }

    void command(const QString& line)
    {
        const QString verb = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1);
        bool done = true;
        if (verb == QLatin1String("silent") && (rest == QLatin1String("on") || rest == QLatin1String("off")))
            silent = rest == QLatin1String("on");
        else if (verb == QLatin1String("challenge") && (rest == QLatin1String("on") || rest == QLatin1String("off")))
            infoChallenge = rest == QLatin1String("on");
        else if (verb == QLatin1String("logaddress"))
            done = setLogAddress(rest.section(' ', 0, 0), rest.section(' ', 1, 1));
        else if (verb == QLatin1String("logform"))
            done = setLogForm(rest);
        else if (verb == QLatin1String("log"))
            done = sendLog(rest);
        else if (verb == QLatin1String("map") && !rest.isEmpty())
            map = rest;
        else if (verb == QLatin1String("bind"))
            done = bindAlso(rest);
        else if (line == QLatin1String("player clear"))
            players.clear();
        else if (verb == QLatin1String("player") && rest.startsWith(QLatin1String("add "))) {
            Player p;
            done = parsePlayer(rest.mid(4), &p);
            if (done)
                players.append(p);
        } else if (line == QLatin1String("quit")) {
            say(QStringLiteral("ok quit"));
            QCoreApplication::exit(0);
            return;
        } else
            done = false;
        say(done ? QStringLiteral("ok ") + line : QStringLiteral("error cannot do: ") + line);
    }

    bool bindAlso(const QString& host)
    {
        QHostAddress address;
        if (!address.setAddress(host))
            return false;
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(address, socket_.localPort()))
            return false;
        QUdpSocket* raw = socket.get();
        connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readFrom(raw); });
        extra_.push_back(std::move(socket));
        return true;
    }

private:
    QUdpSocket socket_;
    std::vector<std::unique_ptr<QUdpSocket>> extra_;
    quint32 secret_ = 0;
    int sent_ = 0;
    bool scriptStarted_ = false;

    // One challenge per client address, stable for the server's life, as a
    // real server's is for a while.
    QByteArray challengeFor(const QHostAddress& host, quint16 port) const
    {
        const quint32 value = secret_ ^ static_cast<quint32>(qHash(host.toString()) * 31u + port);
        QByteArray out;
        appendLe32(&out, value == 0xFFFFFFFFu ? 1u : value);
        return out;
    }

    void sendScript()
    {
        if (scriptStarted_ || script.isEmpty() || logPort == 0 || socket_.state() != QAbstractSocket::BoundState)
            return;
        scriptStarted_ = true;
        auto* timer = new QTimer(this);
        timer->setInterval(scriptInterval);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (script.isEmpty()) {
                timer->deleteLater();
                return;
            }
            sendLog(script.takeFirst());
        });
        timer->start();
    }

    QByteArray infoReply() const
    {
        QByteArray out = kHeader;
        out.append(kInfoReply);
        out.append(char(48)); // protocol version of the GoldSrc engine
        appendCString(&out, name);
        appendCString(&out, map);
        appendCString(&out, QStringLiteral("cstrike"));
        appendCString(&out, QStringLiteral("Counter-Strike"));
        appendLe16(&out, kAppId);
        out.append(char(qMin(players.size(), 255)));
        out.append(char(maxPlayers));
        out.append(char(0)); // bots
        out.append('d'); // dedicated
        out.append('l'); // Linux
        out.append(char(0)); // no password
        out.append(char(1)); // VAC
        appendCString(&out, QStringLiteral("1.1.2.7/Stdio"));
        out.append(char(0x80 | 0x01)); // extra data: game port, game id
        appendLe16(&out, socket_.localPort());
        QByteArray gameId(8, '\0');
        qToLittleEndian<quint64>(kAppId, gameId.data());
        out.append(gameId);
        return out;
    }

    QByteArray playerReply() const
    {
        QByteArray out = kHeader;
        out.append(kPlayerReply);
        const int count = qMin(players.size(), 255);
        out.append(char(count));
        for (int i = 0; i < count; ++i) {
            out.append(char(i));
            appendCString(&out, players[i].name);
            appendLe32(&out, static_cast<quint32>(players[i].score));
            quint32 bits = 0;
            std::memcpy(&bits, &players[i].seconds, 4);
            appendLe32(&out, bits);
        }
        return out;
    }

    // Answers from the socket the query reached, so the reply comes from the
    // address the client asked.
    void answer(QUdpSocket* socket, const QByteArray& datagram, const QHostAddress& host, quint16 port)
    {
        if (datagram.size() < 5 || !datagram.startsWith(kHeader)) {
            say(QStringLiteral("recv other"));
            return;
        }
        const char type = datagram.at(4);
        const QByteArray body = datagram.mid(5);
        const QByteArray challenge = challengeFor(host, port);
        QByteArray reply;
        QString kind;
        if (type == kInfoRequest && body.startsWith(kInfoPayload)) {
            kind = QStringLiteral("info");
            const QByteArray given = body.mid(kInfoPayload.size(), 4);
            reply = (!infoChallenge || given == challenge) ? infoReply() : kHeader + kChallengeReply + challenge;
        } else if (type == kPlayerRequest && body.size() >= 4) {
            kind = QStringLiteral("player");
            reply = body.left(4) == challenge ? playerReply() : kHeader + kChallengeReply + challenge;
        } else {
            say(QStringLiteral("recv other"));
            return;
        }
        if (!silent)
            socket->writeDatagram(reply, host, port);
        // Said after the answer went out, so a test that saw this line and no
        // answer knows none is coming.
        say(QStringLiteral("recv ") + kind);
    }

    void onReadyRead() { readFrom(&socket_); }

    void readFrom(QUdpSocket* socket)
    {
        while (socket->hasPendingDatagrams()) {
            QHostAddress host;
            quint16 port = 0;
            QByteArray datagram(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), '\0');
            const qint64 got = socket->readDatagram(datagram.data(), datagram.size(), &host, &port);
            if (got < 0)
                continue;
            datagram.truncate(int(got));
            answer(socket, datagram, host, port);
        }
    }
};

// Reads control commands on a thread of its own: a blocking read of standard
// input works the same on every platform, and each line is handed to the
// server's thread.
class InputReader : public QThread {
public:
    explicit InputReader(GameServer* server)
        : server_(server)
    {
    }

protected:
    void run() override
    {
        std::string line;
        while (std::getline(std::cin, line)) {
            QString text = QString::fromStdString(line);
            while (text.endsWith('\r'))
                text.chop(1);
            if (text.isEmpty())
                continue;
            QMetaObject::invokeMethod(
                server_, [s = server_, text] { s->command(text); }, Qt::QueuedConnection);
        }
    }

private:
    GameServer* server_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    GameServer server;
    quint16 port = 0;
    QString scriptPath;
    const QStringList args = app.arguments().mid(1);
    auto bad = [](const QString& what) {
        say(QStringLiteral("error ") + what);
        return 2;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == QLatin1String("-port") || a == QLatin1String("+port") || a == QLatin1String("--port")) && hasValue) {
            bool ok = false;
            const uint value = args[++i].toUInt(&ok);
            if (!ok || value > 65535)
                return bad(QStringLiteral("bad port"));
            port = static_cast<quint16>(value);
        } else if (a == QLatin1String("+logaddress") && i + 2 < args.size()) {
            if (!server.setLogAddress(args[i + 1], args[i + 2]))
                return bad(QStringLiteral("bad log address"));
            i += 2;
        } else if (a == QLatin1String("--silent")) {
            server.silent = true;
        } else if (a == QLatin1String("--no-info-challenge")) {
            server.infoChallenge = false;
        } else if (a == QLatin1String("--name") && hasValue) {
            server.name = args[++i];
        } else if (a == QLatin1String("--map") && hasValue) {
            server.map = args[++i];
        } else if (a == QLatin1String("--max-players") && hasValue) {
            server.maxPlayers = qBound(0, args[++i].toInt(), 255);
        } else if (a == QLatin1String("--player") && hasValue) {
            Player p;
            if (!parsePlayer(args[++i], &p))
                return bad(QStringLiteral("bad player: ") + args[i]);
            server.players.append(p);
        } else if (a == QLatin1String("--log-form") && hasValue) {
            if (!server.setLogForm(args[++i]))
                return bad(QStringLiteral("bad log form"));
        } else if (a == QLatin1String("--log-script") && hasValue) {
            scriptPath = args[++i];
        } else if (a == QLatin1String("--log-interval") && hasValue) {
            server.scriptInterval = qMax(0, args[++i].toInt());
        }
    }
    if (!scriptPath.isEmpty()) {
        QFile file(scriptPath);
        if (!file.open(QIODevice::ReadOnly))
            return bad(QStringLiteral("cannot read ") + scriptPath);
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).remove('\r');
            if (!line.isEmpty())
                server.script.append(line);
        }
    }
    if (!server.start(port))
        return 1;
    auto* reader = new InputReader(&server);
    // The reader blocks in a read that cannot be interrupted; it ends with the
    // process.
    reader->start();
    const int rc = app.exec();
    std::fflush(stdout);
    std::_Exit(rc);
}
