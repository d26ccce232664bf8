// Memory over time of a main window with the hub in use. The window signs in
// to the dev hub as the demo account, hosts a session from the lobby (its room
// window opens; the stand-in mesh carries it), keeps the lobby open, whose
// list refreshes while it shows, and opens the friend window, which starts the
// friend-presence poller beside the message poller. The friend alice sends
// demo a message every 20 s. Every minute it records the window's resident
// memory, threads and open descriptors; at the end, how many requests each
// poller made in each minute, so a flat line is seen to come from pollers
// that ran.
//
// The pollers keep the program's own intervals (30 s); the lobby list is
// asked for every 500 ms while it shows.
//
// Run: bench_hub_memory [minutes] [--out FILE] [--without PART]...   (default 30 minutes)
#include "../../tests/hub/HubWorld.h"
#include "../../tests/lan/MeshWorld.h"
#include "base/AppConfig.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "mainwindow/MainWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kMessageEveryMs = 20000;
constexpr int kSampleEveryMs = 60000;

constexpr char kUsage[] = "usage: bench_hub_memory [minutes] [--out FILE] [--without room|lobby|friends|messages]...\n"
                          "  --without  leaves one part out, to find which one a growth comes from: the hosted\n"
                          "             session and its room window, the lobby's list (hidden once open), the friend\n"
                          "             window, alice's messages\n";

class Report {
public:
    explicit Report(const QString& path)
        : m_file(path)
    {
        if (!path.isEmpty() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            qWarning("cannot append to %s", qUtf8Printable(path));
    }
    void line(const QString& text)
    {
        QTextStream(stdout) << text << Qt::endl;
        if (m_file.isOpen()) {
            m_file.write(text.toUtf8() + '\n');
            m_file.flush();
        }
    }

private:
    QFile m_file;
};

struct Sample {
    int minute = 0;
    qint64 rssKb = -1;
    qint64 anonKb = -1;
    qint64 hwmKb = -1;
    qint64 threads = -1;
    qint64 fds = -1;
};

Sample sampleSelf(int minute)
{
    Sample s;
    s.minute = minute;
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2)
                continue;
            const qint64 value = words.at(1).toLongLong();
            if (words.at(0) == "VmRSS:")
                s.rssKb = value;
            else if (words.at(0) == "RssAnon:")
                s.anonKb = value;
            else if (words.at(0) == "VmHWM:")
                s.hwmKb = value;
            else if (words.at(0) == "Threads:")
                s.threads = value;
        }
    }
    s.fds = QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
    return s;
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : u"?"_s;
}

// Least-squares slope of y over x.
double slope(const QList<double>& x, const QList<double>& y)
{
    const qsizetype n = x.size();
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (qsizetype i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The friend: alice, signed in through the hub, writing to demo.
class Friend : public QObject {
public:
    Friend(const QString& base, const QString& token)
        : m_base(base)
        , m_token(token)
    {
    }

    // Finds demo among alice's friends; false when the hub does not list them.
    bool findDemo()
    {
        QNetworkReply* reply = m_net.get(hubreq::makeRequest(hubreq::joinUrl(m_base, u"/api/friends"_s), m_token));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs))
            return false;
        const QJsonArray friends = hubreq::objectOf(reply->readAll()).value(u"friends"_s).toArray();
        reply->deleteLater();
        for (const QJsonValue& f : friends) {
            if (f.toObject().value(u"name"_s).toString() == u"演示玩家"_s)
                m_demo = f.toObject().value(u"user_id"_s).toInt();
        }
        return m_demo > 0;
    }

    void send()
    {
        QNetworkRequest request
            = hubreq::makeRequest(hubreq::joinUrl(m_base, u"/api/friends/%1/dm"_s.arg(m_demo)), m_token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const QByteArray body
            = QJsonDocument(QJsonObject { { u"text"_s, u"第 %1 条：今晚一起打副本吗？"_s.arg(++m_sent) } })
                  .toJson(QJsonDocument::Compact);
        QNetworkReply* reply = m_net.post(request, body);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status / 100 == 2)
                ++m_delivered;
            reply->deleteLater();
        });
    }

    int sent() const { return m_sent; }
    int delivered() const { return m_delivered; }

private:
    QNetworkAccessManager m_net;
    QString m_base;
    QString m_token;
    int m_demo = 0;
    int m_sent = 0;
    int m_delivered = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QStringList positional;
    QString outPath;
    QStringList without;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--out"_s && i + 1 < argc) {
            // Absolute, as the isolated run starts elsewhere.
            outPath = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        } else if (a == u"--without"_s && i + 1 < argc
            && QStringList { u"room"_s, u"lobby"_s, u"friends"_s, u"messages"_s }.contains(
                QString::fromLocal8Bit(argv[i + 1]))) {
            without << QString::fromLocal8Bit(argv[++i]);
        } else if (a.startsWith(u"-"_s) || !positional.isEmpty()) {
            QTextStream(stderr) << "bench_hub_memory: unknown argument: " << a << "\n" << kUsage;
            return 2;
        } else {
            positional << a;
        }
    }
    bool minutesOk = true;
    const int minutes = positional.isEmpty() ? 30 : positional.first().toInt(&minutesOk);
    if (!minutesOk || minutes < 1) {
        QTextStream(stderr) << kUsage;
        return 2;
    }

    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED")) {
        // The mesh nodes take addresses on the loopback device: run in
        // namespaces of our own.
        QCoreApplication app(argc, argv);
        QStringList forwarded { QString::number(minutes) };
        if (!outPath.isEmpty())
            forwarded << u"--out"_s << outPath;
        for (const QString& part : std::as_const(without))
            forwarded << u"--without"_s << part;
        QProcess isolated;
        isolated.setProcessChannelMode(QProcess::ForwardedChannels);
        isolated.start(
            QStringLiteral(KESTAL_ISOLATE_SCRIPT), QStringList { QCoreApplication::applicationFilePath() } + forwarded);
        isolated.waitForFinished(-1);
        return isolated.exitCode();
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::pair<const char*, const char*> testEnvironment[] = { { "KESTAL_DEVSERVICE", KESTAL_BENCH_DEVSERVICE },
        { "KESTAL_SOURCE_DIR", KESTAL_BENCH_SOURCE_DIR }, { "KESTAL_DEV_KEY_DIR", KESTAL_BENCH_DEV_KEY_DIR } };
    for (const auto& [name, value] : testEnvironment) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
    QApplication app(argc, argv);
    Report out(outPath);
    const auto fail = [&](const QString& why) {
        out.line(u"# failed: "_s + why);
        return 1;
    };

    testenv::isolateUserFolders();
    testenv::TempFolder appDir;
    AppConfig::setAppDirForTest(appDir.path());
    HubWorld hub;
    if (!hub.isReady())
        return fail(u"dev hub: "_s + hub.error());
    MeshWorld mesh;
    if (!mesh.isReady())
        return fail(u"stand-in mesh did not start"_s);

    AppConfig config;
    config.hubBaseUrl = hub.base();
    config.easyTierPath = MeshWorld::corePath();
    config.easyTierCliPath = MeshWorld::cliPath();
    config.relayUrl = mesh.relayUrl();
    config.defaultRpcBasePort = MeshWorld::freePort();

    const QString demoToken = hub.signIn(u"demo"_s, u"demo123"_s);
    const QString aliceToken = hub.signIn(u"alice"_s, u"alice123"_s);
    if (demoToken.isEmpty() || aliceToken.isEmpty())
        return fail(u"sign-in to the dev hub"_s);

    auto window = std::make_unique<MainWindow>(config);
    window->enterMainPage();
    window->onAuthSucceeded(demoToken, u"demo"_s, u"演示玩家"_s, 1, 0, 0, false);
    window->show();

    // Hosting a user-described game opens the room window.
    AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"custom"_s);
    window->openSessionLobby();
    if (!QTest::qWaitFor([&] { return window->currentGameId() == u"custom"_s; }, kWaitMs))
        return fail(u"the lobby's catalogue"_s);
    if (!without.contains(u"room"_s)) {
        testui::onNextModal(window.get(), [](QWidget* dialog) {
            dialog->findChildren<QLineEdit*>(u"noteEdit"_s).first()->setText(u"内存长跑"_s);
            buttonNamed(dialog, u"确定"_s)->click();
        });
        window->hostGame();
        if (!QTest::qWaitFor([&] { return window->gameSessionForTest()->state() == GameSession::Connected; }, kWaitMs))
            return fail(u"hosting through the stand-in mesh"_s);
        if (!window->roomWindowForTest())
            return fail(u"no room window"_s);
    }
    if (without.contains(u"lobby"_s))
        window->lobbyWindowForTest()->hide();
    if (!without.contains(u"friends"_s))
        window->openFriendWindow();

    Friend alice(hub.base(), aliceToken);
    if (!alice.findDemo())
        return fail(u"alice's friend list has no demo"_s);
    QTimer messages;
    messages.setInterval(kMessageEveryMs);
    QObject::connect(&messages, &QTimer::timeout, &alice, &Friend::send);
    if (!without.contains(u"messages"_s)) {
        messages.start();
        alice.send();
    }

    out.line(
        u"# bench_hub_memory %1 minutes, %2"_s.arg(minutes).arg(QDateTime::currentDateTime().toString(Qt::ISODate)));
    out.line(u"# loadavg at start: %1"_s.arg(loadAverage()));
    out.line(u"# the window: demo signed in to the dev hub, lobby open (list every 500 ms while shown), a hosted "
             u"session's room window, the friend window; alice sends a message every 20 s"_s);
    if (!without.isEmpty())
        out.line(u"# without: %1"_s.arg(without.join(u", "_s)));

    // The hub's request log is read once, at the end: reading it every
    // minute would make this process parse a growing log, whose heap would
    // then be measured as the window's.
    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    for (int minute = 0; minute <= minutes; ++minute) {
        if (minute > 0)
            QTest::qWait(int(qint64(minute) * kSampleEveryMs - clock.elapsed()));
        const Sample s = sampleSelf(minute);
        samples << s;
        out.line(u"minute=%1 rss_kb=%2 anon_kb=%3 hwm_kb=%4 threads=%5 fds=%6 messages_sent=%7 messages_delivered=%8 "
                 u"room_window=%9"_s.arg(s.minute)
                     .arg(s.rssKb)
                     .arg(s.anonKb)
                     .arg(s.hwmKb)
                     .arg(s.threads)
                     .arg(s.fds)
                     .arg(alice.sent())
                     .arg(alice.delivered())
                     .arg(window->roomWindowForTest() ? 1 : 0));
    }

    // What each poller asked of the hub, minute by minute.
    const QStringList polled { u"/api/friends"_s, u"/api/friends/dm/summary"_s, u"/api/sessions"_s };
    QList<QList<int>> perMinute(polled.size(), QList<int>(minutes + 1, 0));
    qint64 oldest = -1;
    for (const QJsonValue& v : hub.service().received(u"hub"_s)) {
        const QJsonObject r = v.toObject();
        const qint64 at = qint64(r.value(u"time"_s).toDouble());
        if (oldest < 0 || at < oldest)
            oldest = at;
        const qsizetype which = polled.indexOf(r.value(u"path"_s).toString());
        const qint64 minute = (at - startedAt) / kSampleEveryMs;
        if (which >= 0 && r.value(u"method"_s).toString() == u"GET"_s && minute >= 0 && minute <= minutes)
            ++perMinute[which][minute];
    }
    out.line(u"# hub requests per minute (GET); the log keeps the newest 5000, its oldest is from %1 s after the "
             u"start"_s.arg(oldest < 0 ? -1 : (oldest - startedAt) / 1000));
    for (int minute = 0; minute < minutes; ++minute) {
        out.line(u"polls minute=%1 friends=%2 dm_summary=%3 session_lists=%4"_s.arg(minute)
                     .arg(perMinute[0][minute])
                     .arg(perMinute[1][minute])
                     .arg(perMinute[2][minute]));
    }

    // Growth after the first five minutes, when every cache had its first fill.
    QList<double> x, rss, anon, threads, fds;
    for (const Sample& s : std::as_const(samples)) {
        if (s.minute < 5)
            continue;
        x << s.minute;
        rss << s.rssKb;
        anon << s.anonKb;
        threads << s.threads;
        fds << s.fds;
    }
    out.line(u"# slope from minute 5 on: rss %1 kB/min, anon %2 kB/min, threads %3 /min, descriptors %4 /min"_s
                 .arg(slope(x, rss), 0, 'f', 1)
                 .arg(slope(x, anon), 0, 'f', 1)
                 .arg(slope(x, threads), 0, 'f', 3)
                 .arg(slope(x, fds), 0, 'f', 3));
    if (!samples.isEmpty()) {
        out.line(u"# rss first %1 kB, at minute 5 %2 kB, last %3 kB; highest %4 kB"_s.arg(samples.first().rssKb)
                     .arg(samples.value(5).rssKb)
                     .arg(samples.last().rssKb)
                     .arg(std::max_element(samples.cbegin(), samples.cend(), [](const Sample& a, const Sample& b) {
                         return a.rssKb < b.rssKb;
                     })->rssKb));
    }
    out.line(u"# loadavg at end: %1"_s.arg(loadAverage()));
    out.line(QString());

    if (!without.contains(u"room"_s))
        window->leaveMainSession();
    if (!QTest::qWaitFor([&] { return window->gameSessionForTest()->state() == GameSession::Idle; }, kWaitMs))
        qWarning("the hosted session did not end");
    window.reset();
    AppConfig::setAppDirForTest(QString());
    return 0;
}
