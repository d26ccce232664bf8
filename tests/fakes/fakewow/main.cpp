// fakewow: the stand-in game client. Tests copy it into a client folder as
// Wow.exe; the launcher prepares that folder and starts it like the game.
//
// What it does:
//   1. Checks the folder the launcher prepared: realmlist.wtf (and
//      Data/zhCN/realmlist.wtf, Data/enUS/realmlist.wtf where those folders
//      exist) must say "set realmlist 127.0.0.1", and WTF/Config.wtf must set
//      realmlist and portal to "127.0.0.1". Otherwise it says why on stderr
//      and exits with 2.
//   2. Points stdin, stdout and stderr at /dev/null (a detached child that
//      keeps a test runner's pipes open holds the test open) and logs to
//      fakewow.log beside itself, one event per line: "<event> key=value ...".
//   3. Plays sessions: logon at 127.0.0.1:3724, where the gateway names the
//      world server; then the world connection, held until the gateway sends
//      the quit. The wire protocol is the one GameRelayTarget (the dev
//      gateway's relay ports) documents:
//        client  "HELLO <id> <route>\n" "BULK <n>\n" <n bytes> "SUM <sha256 hex>\n"
//        logon   "WORLD <ip:port>\n", final packet, close
//        world   "OK\n" ... "QUIT\n", final packet, close
//        final   "BYE <n>\n" <n bytes> "SUM <sha256 hex>\n"
//      A connection that is refused or lost before the quit starts a new
//      session after a short pause; an "ERR" answer or a broken final packet
//      ends the program with 4.
//   4. Exits 0 after the quit or on SIGTERM/SIGINT (Ctrl+C or console close on
//      Windows, where the launcher ends the game with TerminateProcess).
//   5. With KESTAL_FAKEWOW_WINDOW=1 (the demo with a display sets it; Linux
//      builds only), it also shows a small window saying what it does; closing
//      that window ends the game as a player's closing the real one does
//      ("exit code=0 reason=window"). Without it, no window and no display
//      are needed.
//
// Environment, for tests:
//   KESTAL_FAKEWOW_LOGON     "ip:port" instead of the realm list's address and 3724
//   KESTAL_FAKEWOW_ID        client id (default "wow-<pid>")
//   KESTAL_FAKEWOW_BULK      bytes in the checksummed phase (default 4096)
//   KESTAL_FAKEWOW_CORRUPT   "1": send a wrong digest
//   KESTAL_FAKEWOW_ATTEMPTS  sessions to try before giving up with 5 (default 0: no limit)
//   KESTAL_FAKEWOW_RETRY_MS  pause between sessions (default 500)
//   KESTAL_FAKEWOW_TIMEOUT_MS  wait per step except the world hold (default 15000)
//   KESTAL_FAKEWOW_WINDOW    "1": show the window of step 5
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "Net.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#ifdef FAKEWOW_HAS_WINDOW
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <thread>
#endif

namespace {

constexpr int kExitBadFolder = 2;
constexpr int kExitBadEnvironment = 3;
constexpr int kExitProtocol = 4;
constexpr int kExitGaveUp = 5;

const QByteArray kRelayHost = "127.0.0.1";
constexpr quint16 kLogonPort = 3724;

FILE* g_log = nullptr;
// Also told every event where a window shows them.
std::function<void(const QByteArray&)> g_onLog;
// The stop came from the window, not from a signal.
std::atomic<bool> g_windowClosed { false };

void logLine(const QByteArray& line)
{
    if (g_onLog)
        g_onLog(line);
    if (!g_log)
        return;
    std::fprintf(g_log, "%s\n", line.constData());
    std::fflush(g_log);
}

// Fails before the redirection, so a person or a test sees why.
int failLoudly(int code, const QString& message)
{
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "fakewow: %s\n", text.constData());
    logLine("fatal code=" + QByteArray::number(code) + " reason=" + text);
    return code;
}

struct Address {
    QByteArray host;
    quint16 port = 0;
};

std::optional<Address> parseAddress(const QByteArray& text)
{
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || !fakenet::isIpv4(text.left(colon)))
        return std::nullopt;
    return Address { text.left(colon), quint16(port) };
}

// The value of the last "set <key> <value>" line (key case ignored, value
// unquoted); empty when there is none.
QByteArray lastSetting(const QByteArray& content, const QByteArray& key)
{
    QByteArray value;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 3 || words[0].toLower() != "set" || words[1].toLower() != key)
            continue;
        value = line.mid(line.toLower().indexOf(key) + key.size()).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

// Empty when the folder points the client at the relay; else the reason.
QString checkClientFolder(const QString& dir)
{
    const QDir root(dir);
    QStringList realmlists;
    for (const char* locale : { "Data/zhCN", "Data/enUS" }) {
        if (root.exists(QLatin1String(locale)))
            realmlists << QLatin1String(locale) + QStringLiteral("/realmlist.wtf");
    }
    realmlists << QStringLiteral("realmlist.wtf");
    for (const QString& name : realmlists) {
        QFile file(root.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 is missing").arg(file.fileName());
        const QByteArray value = lastSetting(file.readAll(), "realmlist");
        if (value != kRelayHost)
            return QStringLiteral("%1 names \"%2\", not the relay %3")
                .arg(file.fileName(), QString::fromLatin1(value), QString::fromLatin1(kRelayHost));
    }
    QFile config(root.filePath(QStringLiteral("WTF/Config.wtf")));
    if (!config.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 is missing").arg(config.fileName());
    const QByteArray content = config.readAll();
    for (const QByteArray key : { QByteArray("realmlist"), QByteArray("portal") }) {
        const QByteArray value = lastSetting(content, key);
        if (value != kRelayHost)
            return QStringLiteral("%1 sets %2 to \"%3\", not the relay %4")
                .arg(config.fileName(), QString::fromLatin1(key), QString::fromLatin1(value),
                    QString::fromLatin1(kRelayHost));
    }
    return {};
}

int envInt(const char* name, int fallback, bool* ok)
{
    if (!qEnvironmentVariableIsSet(name))
        return fallback;
    bool parsed = false;
    const int v = qEnvironmentVariableIntValue(name, &parsed);
    if (!parsed || v < 0)
        *ok = false;
    return v;
}

// A blocking TCP connection whose every wait also watches for a stop request.
class Connection {
public:
    enum class Read { Ok, Closed, TimedOut, Terminated, Failed };

    ~Connection() { fakenet::closeSocket(m_socket); }

    bool open(const Address& to, int timeoutMs, QByteArray* error)
    {
        m_socket = fakenet::connectTo(to.host, to.port, error);
        if (m_socket == fakenet::kNoSocket)
            return false;
        if (wait(true, timeoutMs) != Read::Ok) {
            *error = fakenet::stopRequested() ? "terminated" : "connect timed out";
            return false;
        }
        *error = fakenet::connectError(m_socket);
        if (!error->isEmpty())
            return false;
        fakenet::setNoDelay(m_socket);
        return true;
    }

    bool send(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const long long n = fakenet::sendSome(m_socket, data.constData() + done, size_t(data.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0)
                return false;
            if (wait(true, 15000) != Read::Ok)
                return false;
        }
        return true;
    }

    // One LF-terminated line without its LF; timeoutMs < 0 waits for ever.
    Read line(QByteArray* out, int timeoutMs)
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                *out = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return Read::Ok;
            }
            if (m_buffer.size() > 256)
                return Read::Failed;
            const Read r = fill(timeoutMs);
            if (r != Read::Ok)
                return r;
        }
    }

    Read exactly(qsizetype n, QByteArray* out, int timeoutMs)
    {
        while (m_buffer.size() < n) {
            const Read r = fill(timeoutMs);
            if (r != Read::Ok)
                return r;
        }
        *out = m_buffer.left(n);
        m_buffer.remove(0, n);
        return Read::Ok;
    }

    // Closed when the peer ends the stream with nothing more; Ok when more bytes came.
    Read end(int timeoutMs)
    {
        if (!m_buffer.isEmpty())
            return Read::Ok;
        const Read r = fill(timeoutMs);
        return r == Read::Ok ? Read::Ok : r;
    }

    qint64 received() const { return m_received; }

private:
    Read wait(bool forWrite, int timeoutMs)
    {
        switch (fakenet::waitFor(m_socket, forWrite, timeoutMs)) {
        case fakenet::Wait::Ready:
            return Read::Ok;
        case fakenet::Wait::TimedOut:
            return Read::TimedOut;
        case fakenet::Wait::Terminated:
            return Read::Terminated;
        case fakenet::Wait::Failed:
            break;
        }
        return Read::Failed;
    }

    Read fill(int timeoutMs)
    {
        const Read w = wait(false, timeoutMs);
        if (w != Read::Ok)
            return w;
        char chunk[16384];
        const long long n = fakenet::receiveSome(m_socket, chunk, sizeof chunk);
        if (n == 0)
            return Read::Closed;
        if (n == -1)
            return Read::Ok;
        if (n < 0)
            return Read::Failed;
        m_buffer.append(chunk, qsizetype(n));
        m_received += n;
        return Read::Ok;
    }

    fakenet::Socket m_socket = fakenet::kNoSocket;
    QByteArray m_buffer;
    qint64 m_received = 0;
};

QByteArray readName(Connection::Read r)
{
    switch (r) {
    case Connection::Read::Ok:
        return "ok";
    case Connection::Read::Closed:
        return "closed";
    case Connection::Read::TimedOut:
        return "timeout";
    case Connection::Read::Terminated:
        return "terminated";
    case Connection::Read::Failed:
        return "failed";
    }
    return "?";
}

struct Settings {
    Address logon;
    QByteArray clientId;
    int bulkBytes = 4096;
    bool corrupt = false;
    int timeoutMs = 15000;
};

enum class Outcome { Quit, Lost, Terminated, Fatal };

// Hello plus the checksummed bulk phase.
QByteArray handshake(const Settings& s, const QByteArray& route)
{
    QByteArray bulk(s.bulkBytes, Qt::Uninitialized);
    for (char& c : bulk)
        c = char(QRandomGenerator::global()->bounded(256));
    QByteArray sum = QCryptographicHash::hash(bulk, QCryptographicHash::Sha256).toHex();
    if (s.corrupt)
        sum[0] = sum[0] == '0' ? '1' : '0';
    return "HELLO " + s.clientId + ' ' + route + "\nBULK " + QByteArray::number(bulk.size()) + '\n' + bulk + "SUM "
        + sum + '\n';
}

// The gateway's last packet, then the end of the stream.
Outcome finalPacket(Connection& c, const QByteArray& route, int timeoutMs)
{
    QByteArray head;
    QByteArray payload;
    QByteArray sum;
    Connection::Read r = c.line(&head, timeoutMs);
    bool ok = false;
    const qsizetype n = r == Connection::Read::Ok && head.startsWith("BYE ") ? head.mid(4).toLongLong(&ok) : -1;
    if (ok && n >= 0)
        r = c.exactly(n, &payload, timeoutMs);
    if (ok && r == Connection::Read::Ok)
        r = c.line(&sum, timeoutMs);
    if (r == Connection::Read::Terminated)
        return Outcome::Terminated;
    const bool whole = ok && r == Connection::Read::Ok && sum.startsWith("SUM ")
        && sum.mid(4) == QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    if (!whole) {
        logLine(route + "_final ok=0 bytes=" + QByteArray::number(payload.size()) + " read=" + readName(r));
        return Outcome::Fatal;
    }
    const Connection::Read tail = c.end(timeoutMs);
    if (tail == Connection::Read::Terminated)
        return Outcome::Terminated;
    logLine(route + "_final ok=1 bytes=" + QByteArray::number(payload.size())
        + " then=" + (tail == Connection::Read::Ok ? QByteArray("extra-bytes") : readName(tail)));
    return tail == Connection::Read::Closed ? Outcome::Quit : Outcome::Fatal;
}

// Logon, then world until the gateway quits it.
Outcome session(const Settings& s)
{
    QByteArray error;
    const QByteArray logonAt = s.logon.host + ':' + QByteArray::number(s.logon.port);
    Connection logon;
    if (!logon.open(s.logon, s.timeoutMs, &error)) {
        logLine("logon_connect_failed addr=" + logonAt + " error=" + error);
        return fakenet::stopRequested() ? Outcome::Terminated : Outcome::Lost;
    }
    logLine("logon_connected addr=" + logonAt);
    const QByteArray hello = handshake(s, "logon");
    if (!logon.send(hello)) {
        logLine("logon_lost step=send");
        return Outcome::Lost;
    }
    logLine("logon_sent bytes=" + QByteArray::number(hello.size()) + " bulk=" + QByteArray::number(s.bulkBytes));
    QByteArray reply;
    Connection::Read r = logon.line(&reply, s.timeoutMs);
    if (r == Connection::Read::Terminated)
        return Outcome::Terminated;
    if (r != Connection::Read::Ok) {
        logLine("logon_lost step=reply read=" + readName(r));
        return Outcome::Lost;
    }
    if (reply.startsWith("ERR ")) {
        logLine("logon_refused reason=" + reply.mid(4));
        return Outcome::Fatal;
    }
    const std::optional<Address> world = reply.startsWith("WORLD ") ? parseAddress(reply.mid(6)) : std::nullopt;
    if (!world) {
        logLine("logon_bad_reply line=" + reply.left(64).toPercentEncoding());
        return Outcome::Fatal;
    }
    logLine("logon_world addr=" + reply.mid(6));
    Outcome o = finalPacket(logon, "logon", s.timeoutMs);
    if (o != Outcome::Quit)
        return o;

    const QByteArray worldAt = world->host + ':' + QByteArray::number(world->port);
    Connection w;
    if (!w.open(*world, s.timeoutMs, &error)) {
        logLine("world_connect_failed addr=" + worldAt + " error=" + error);
        return fakenet::stopRequested() ? Outcome::Terminated : Outcome::Lost;
    }
    logLine("world_connected addr=" + worldAt);
    const QByteArray worldHello = handshake(s, "world");
    if (!w.send(worldHello)) {
        logLine("world_lost step=send");
        return Outcome::Lost;
    }
    logLine("world_sent bytes=" + QByteArray::number(worldHello.size()) + " bulk=" + QByteArray::number(s.bulkBytes));
    r = w.line(&reply, s.timeoutMs);
    if (r == Connection::Read::Terminated)
        return Outcome::Terminated;
    if (r != Connection::Read::Ok) {
        logLine("world_lost step=reply read=" + readName(r));
        return Outcome::Lost;
    }
    if (reply != "OK") {
        logLine("world_refused reply=" + reply.left(64).toPercentEncoding());
        return Outcome::Fatal;
    }
    logLine("world_ok");
    // In the world until the gateway says otherwise.
    r = w.line(&reply, -1);
    if (r == Connection::Read::Terminated)
        return Outcome::Terminated;
    if (r != Connection::Read::Ok || reply != "QUIT") {
        logLine("world_lost step=play read=" + readName(r));
        return Outcome::Lost;
    }
    logLine("world_quit");
    return finalPacket(w, "world", s.timeoutMs);
}

// Sessions until one ends the program; its exit code.
int play(const Settings& s, int attempts, int retryMs)
{
    const QByteArray stopped = "exit code=0 reason=";
    for (int n = 1;; ++n) {
        logLine("session n=" + QByteArray::number(n));
        const Outcome o = session(s);
        if (o == Outcome::Quit) {
            logLine("exit code=0 reason=quit");
            return 0;
        }
        if (o == Outcome::Terminated || fakenet::stopRequested()) {
            logLine(stopped + (g_windowClosed ? "window" : "signal"));
            return 0;
        }
        if (o == Outcome::Fatal) {
            logLine("exit code=4 reason=protocol");
            return kExitProtocol;
        }
        if (attempts > 0 && n >= attempts) {
            logLine("exit code=5 reason=gave-up");
            return kExitGaveUp;
        }
        if (!fakenet::pause(retryMs)) {
            logLine(stopped + (g_windowClosed ? "window" : "signal"));
            return 0;
        }
    }
}

#ifdef FAKEWOW_HAS_WINDOW
QString eventText(const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray event = space < 0 ? line : line.left(space);
    if (event == "world_ok")
        return QStringLiteral("已进入游戏世界（连接经登录器的本机中转到达网关）");
    if (event == "logon_connected")
        return QStringLiteral("正在登录…");
    if (event == "world_connected")
        return QStringLiteral("正在进入游戏世界…");
    if (event.endsWith("_failed") || event.endsWith("_lost"))
        return QStringLiteral("连接未成，稍后再试（%1）").arg(QString::fromUtf8(event));
    return {};
}

// The sessions on a thread of their own, the window on this one: the program
// ends when either ends.
int playWithWindow(QApplication& app, const Settings& s, int attempts, int retryMs)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Wow（Kestal 替身游戏）"));
    auto* layout = new QVBoxLayout(&window);
    auto* about
        = new QLabel(QStringLiteral("这是演示用的替身游戏客户端，没有画面。\n关闭这个窗口即退出游戏。"), &window);
    auto* status = new QLabel(QStringLiteral("正在连接…"), &window);
    status->setWordWrap(true);
    layout->addWidget(about);
    layout->addWidget(status);
    window.resize(420, 140);
    g_onLog = [status](const QByteArray& line) {
        const QString text = eventText(line);
        if (!text.isEmpty())
            QMetaObject::invokeMethod(status, [status, text] { status->setText(text); });
    };
    window.show();

    std::atomic<int> code { 0 };
    std::atomic<bool> ended { false };
    std::thread player([&] {
        code = play(s, attempts, retryMs);
        ended = true;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    if (!ended) {
        logLine("window_closed");
        g_windowClosed = true;
        fakenet::requestStop();
    }
    player.join();
    g_onLog = nullptr;
    return code;
}
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef FAKEWOW_HAS_WINDOW
    const bool windowed = qgetenv("KESTAL_FAKEWOW_WINDOW") == "1";
    std::unique_ptr<QCoreApplication> application
        = windowed ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
#else
    auto application = std::make_unique<QCoreApplication>(argc, argv);
#endif
    const QString dir = QCoreApplication::applicationDirPath();
    g_log = std::fopen(QFile::encodeName(QDir(dir).filePath(QStringLiteral("fakewow.log"))).constData(), "a");
    logLine("start pid=" + QByteArray::number(qint64(fakenet::processId())) + " dir=" + QFile::encodeName(dir)
        + " args=" + QCoreApplication::arguments().mid(1).join(u' ').toUtf8());

    Settings s;
    bool envOk = true;
    s.bulkBytes = envInt("KESTAL_FAKEWOW_BULK", 4096, &envOk);
    s.timeoutMs = envInt("KESTAL_FAKEWOW_TIMEOUT_MS", 15000, &envOk);
    const int attempts = envInt("KESTAL_FAKEWOW_ATTEMPTS", 0, &envOk);
    const int retryMs = envInt("KESTAL_FAKEWOW_RETRY_MS", 500, &envOk);
    s.corrupt = qgetenv("KESTAL_FAKEWOW_CORRUPT") == "1";
    s.clientId = qgetenv("KESTAL_FAKEWOW_ID");
    if (s.clientId.isEmpty())
        s.clientId = "wow-" + QByteArray::number(qint64(fakenet::processId()));
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (!envOk || !idPattern.match(QString::fromLatin1(s.clientId)).hasMatch())
        return failLoudly(kExitBadEnvironment, QStringLiteral("bad KESTAL_FAKEWOW_* setting"));
    s.logon = Address { kRelayHost, kLogonPort };
    if (qEnvironmentVariableIsSet("KESTAL_FAKEWOW_LOGON")) {
        const std::optional<Address> a = parseAddress(qgetenv("KESTAL_FAKEWOW_LOGON"));
        if (!a)
            return failLoudly(kExitBadEnvironment, QStringLiteral("KESTAL_FAKEWOW_LOGON is not ip:port"));
        s.logon = *a;
    }

    const QString problem = checkClientFolder(dir);
    if (!problem.isEmpty())
        return failLoudly(kExitBadFolder, problem);
    logLine("folder_ok id=" + s.clientId);

    fakenet::detachFromTerminal();
    if (!fakenet::startUp())
        return kExitBadEnvironment;
    fakenet::watchForStop();

#ifdef FAKEWOW_HAS_WINDOW
    if (windowed)
        return playWithWindow(*static_cast<QApplication*>(application.get()), s, attempts, retryMs);
#endif
    return play(s, attempts, retryMs);
}
