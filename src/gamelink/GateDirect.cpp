#include "GateDirect.h"

#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/HandOver.h"
#include "gameaccess/KestalHttp.h"
#include "gamelink/GameReporter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kPresencePath = u"/api/game-presence"_s;
constexpr qint64 kDiscoveryTtlMs = 600000;
constexpr qint64 kChoiceTtlMs = 60000;
// Blocking waits run in slices this long, so a quitting application does not
// sit out a full network limit.
constexpr int kWaitSliceMs = 100;
// The egress probe's line is shorter than this; a longer one is no answer.
constexpr qsizetype kProbeLineBytes = 64;
// The largest discovery answer read. Ranking keeps its time with as many as
// 200,000 gateways (under 5 MiB of answer); past this it is no answer.
constexpr qint64 kMaxDiscoveryBytes = 8 * 1024 * 1024;

std::atomic_bool g_abortWaits { false };
thread_local const std::atomic_bool* t_waitCancel = nullptr;

// A socket hears of its connection through its thread's event dispatcher,
// which a thread started outside Qt gets only with its first event loop: one
// made before that would never hear. Called before every socket made here.
void ensureEventDispatcher()
{
    if (!QThread::currentThread()->eventDispatcher()) {
        QEventLoop makesTheDispatcher;
    }
}

// Waits for a socket to connect within limitMs. Qt's own wait cannot be cut
// into slices to look at the quit flag in between: when it times out it gives
// the connection up, so every gateway further away than one slice would count
// as unreachable. An event loop of its own waits for the outcome instead and
// looks at the flag every slice.
bool waitConnected(QTcpSocket& socket, int limitMs)
{
    const auto settled = [&socket] {
        const QAbstractSocket::SocketState state = socket.state();
        return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
    };
    if (!settled() && limitMs > 0 && !GateDirect::waitsAborted()) {
        QEventLoop loop;
        const auto end = [&loop] {
            if (loop.isRunning())
                loop.quit();
        };
        QObject::connect(&socket, &QAbstractSocket::connected, &loop, end);
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, end);
        // Both timers end with this call, as the discovery's do.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, end);
        limit.start(limitMs);
        QTimer abortCheck;
        abortCheck.setInterval(kWaitSliceMs);
        QObject::connect(&abortCheck, &QTimer::timeout, &loop, [end] {
            if (GateDirect::waitsAborted())
                end();
        });
        abortCheck.start();
        loop.exec();
        QObject::disconnect(&socket, nullptr, &loop, nullptr);
    }
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool waitReadable(QTcpSocket& socket, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = limitMs - int(timer.elapsed());
        if (left <= 0 || GateDirect::waitsAborted())
            return false;
        if (socket.waitForReadyRead(std::min(left, kWaitSliceMs)))
            return true;
        if (socket.state() != QAbstractSocket::ConnectedState)
            return socket.bytesAvailable() > 0;
    }
}

class TcpConnectMeter : public GateDirect::ConnectMeter {
public:
    int connectMs(const QString& host, quint16 port, int limitMs) override
    {
        ensureEventDispatcher();
        QTcpSocket socket;
        QElapsedTimer timer;
        timer.start();
        socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        if (!waitConnected(socket, limitMs))
            return -1;
        const int ms = std::max<int>(1, int(timer.elapsed()));
        socket.abort();
        return ms;
    }
};

// The discovery GET: true when a 200 answer named at least one host.
bool plainGetUrlBlocking(const QUrl& url, int limitMs, QStringList* hosts)
{
    QNetworkAccessManager manager;
    manager.setTransferTimeout(limitMs);
    QNetworkRequest request(url);
    // The wait below is the deadline; the cap still holds.
    QNetworkReply* reply = boundedreply::watch(manager.get(request), { u"[discovery]"_s, kMaxDiscoveryBytes, 0 });

    QEventLoop loop;
    bool result = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray body = boundedreply::bodyOf(reply);
        if (status.isValid() && status.toInt() == 200 && !boundedreply::wasCut(reply)) {
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            const QJsonArray gateways = o.value(u"gateways"_s).toArray();
            for (const QJsonValue& g : gateways) {
                const QString h = g.toObject().value(u"host"_s).toString().trimmed();
                if (!h.isEmpty() && GateDirect::isAcceptableHost(h))
                    hosts->append(h);
            }
            if (hosts->isEmpty()) {
                const QString ip = o.value(u"ip"_s).toString().trimmed();
                if (!ip.isEmpty() && GateDirect::isAcceptableHost(ip))
                    hosts->append(ip);
            }
            result = !hosts->isEmpty();
        }
        if (loop.isRunning())
            loop.quit();
    });
    // Both timers end with this call. One left running would outlive the
    // enter worker, a thread started outside Qt, and Qt for Windows deletes
    // what such a thread leaves from another thread once it has ended.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    QTimer abortCheck;
    abortCheck.setInterval(kWaitSliceMs);
    QObject::connect(&abortCheck, &QTimer::timeout, &loop, [&loop] {
        if (GateDirect::waitsAborted() && loop.isRunning())
            loop.quit();
    });
    abortCheck.start();
    if (!reply->isFinished())
        loop.exec();
    // The handler refers to locals of this call: it must never run after it.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    reply->deleteLater();
    return result;
}

// The signed POST waits in an event loop of its own for up to its full
// limit. While it waits on a worker thread, a quitting application ends that
// loop through the thread (and with it every later wait there), so the
// thread is gone well within the bound of the shut-down.
class QuitCutter {
public:
    QuitCutter()
    {
        QThread* self = QThread::currentThread();
        if (QCoreApplication* app = QCoreApplication::instance(); !app || app->thread() == self)
            return;
        ensureEventDispatcher();
        timer.setInterval(kWaitSliceMs);
        QObject::connect(&timer, &QTimer::timeout, &timer, [self] {
            if (GateDirect::waitsAborted())
                self->exit();
        });
        timer.start();
    }

private:
    QTimer timer;
};

void signedPostCuttable(const QUrl& url, const QByteArray& body, int limitMs, bool* ok, int* status, QByteArray* out)
{
    if (GateDirect::waitsAborted()) {
        *ok = false;
        *status = 0;
        return;
    }
    QuitCutter cutter;
    KestalHttp::signedPostTo(url, kPresencePath, body, limitMs, ok, status, out);
}

void forwardRefusal(int status)
{
    // The reporter shows the user what a 426 or 403 means; its handler is
    // reached on its own thread, like every other call into it.
    GameReporter* reporter = GameReporter::instance();
    handover::post(reporter, [reporter, status] { reporter->handlePresenceStatus(status, QByteArray()); });
}

} // namespace

GateDirect* GateDirect::instance()
{
    static GateDirect* gate = new GateDirect;
    return gate;
}

GateDirect::GateDirect(QObject* parent)
    : QObject(parent)
    , meter(std::make_shared<TcpConnectMeter>())
{
}

void GateDirect::abortWaits()
{
    g_abortWaits.store(true);
}

bool GateDirect::waitsAborted()
{
    return g_abortWaits.load() || (t_waitCancel && t_waitCancel->load());
}

GateDirect::WaitCancel::WaitCancel(const std::atomic_bool* flag)
    : previous(t_waitCancel)
{
    t_waitCancel = flag;
}

GateDirect::WaitCancel::~WaitCancel()
{
    t_waitCancel = previous;
}

void GateDirect::setConnectMeter(std::shared_ptr<ConnectMeter> m)
{
    std::lock_guard lock(mutex);
    meter = m ? std::move(m) : std::make_shared<TcpConnectMeter>();
}

int GateDirect::measureConnect(const QString& target, int limitMs) const
{
    std::shared_ptr<ConnectMeter> m;
    {
        std::lock_guard lock(mutex);
        m = meter;
    }
    return m->connectMs(target, kPresencePort, limitMs);
}

bool GateDirect::isAcceptableHost(const QString& h)
{
    if (h.isEmpty())
        return false;
    // A scope id ("fe80::1%anything") names an interface of this machine,
    // never a gateway, and its text would go into the presence URL as is.
    if (h.contains(u'%'))
        return false;
    QHostAddress address;
    if (address.setAddress(h))
        return address.protocol() == QAbstractSocket::IPv4Protocol
            || address.protocol() == QAbstractSocket::IPv6Protocol;
    for (const QChar c : h) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

QUrl GateDirect::presenceUrl(const QString& h)
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(h);
    url.setPort(kPresencePort);
    url.setPath(kPresencePath);
    return url;
}

bool GateDirect::isValidIpv4(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const QStringList parts = text.split(u'.', Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return text != u"127.0.0.1"_s;
}

bool GateDirect::discover(int limitMs)
{
    const Deployment& dep = Deployment::current();
    {
        std::lock_guard lock(mutex);
        if (!discovered.isEmpty() && Clock::nowMSecs() - discoveredAtMs < kDiscoveryTtlMs)
            return true;
    }
    QElapsedTimer timer;
    timer.start();
    const int remaining = limitMs - int(timer.elapsed());
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(dep.discoveryHost);
    url.setPort(kDiscoveryPort);
    url.setPath(u"/api/gateway"_s);
    if (remaining > 0) {
        QStringList hosts;
        if (plainGetUrlBlocking(url, std::min(remaining, 6000), &hosts)) {
            if (!hosts.contains(dep.privateGateway))
                hosts.append(dep.privateGateway);
            {
                std::lock_guard lock(mutex);
                discovered = hosts;
                discoveredAtMs = Clock::nowMSecs();
            }
            // A count: a long answer would otherwise make one enormous line.
            qDebug() << "[GateDirect] discover 成功:" << hosts.size() << "个网关";
            return true;
        }
        qDebug() << "[GateDirect] 发现端点失败:" << url.toString();
        // A wait cut short says nothing about the discovery server: the
        // built-in list must not be kept for ten minutes in its place.
        if (waitsAborted())
            return false;
    }
    QStringList fallback = dep.gatewayCandidates;
    if (!fallback.contains(dep.privateGateway))
        fallback.append(dep.privateGateway);
    std::lock_guard lock(mutex);
    discovered = fallback;
    discoveredAtMs = Clock::nowMSecs();
    return true;
}

void GateDirect::rank(int limitMs)
{
    QStringList copy;
    {
        std::lock_guard lock(mutex);
        copy = discovered;
    }
    QElapsedTimer timer;
    timer.start();
    QList<MeasuredHost> kept;
    for (const QString& h : std::as_const(copy)) {
        const int remaining = limitMs - int(timer.elapsed());
        if (remaining <= 0 || waitsAborted())
            break;
        const int ms = measureConnect(h, std::min(remaining, 2000));
        if (ms < 0)
            continue;
        const int rtt = std::max(1, ms);
        if (rtt >= 1 && rtt <= 1999)
            kept.append({ h, rtt });
    }
    std::stable_sort(
        kept.begin(), kept.end(), [](const MeasuredHost& a, const MeasuredHost& b) { return a.rttMs < b.rttMs; });
    QStringList order;
    QSet<QString> placed;
    order.reserve(copy.size());
    for (const MeasuredHost& hc : std::as_const(kept)) {
        order.append(hc.host);
        placed.insert(hc.host);
    }
    for (const QString& h : std::as_const(copy)) {
        if (!placed.contains(h)) {
            order.append(h);
            placed.insert(h);
        }
    }
    std::lock_guard lock(mutex);
    ranked = order;
    if (!copy.isEmpty())
        host = ranked.first();
}

QString GateDirect::probeEgress(const QString& target, int limitMs)
{
    if (target.isEmpty())
        return {};
    QElapsedTimer timer;
    timer.start();
    ensureEventDispatcher();
    QTcpSocket socket;
    // The answer is one short line: the socket holds little more than that,
    // whatever the other side sends.
    socket.setReadBufferSize(kProbeLineBytes + 1);
    socket.connectToHost(target, kProbePort);
    if (!waitConnected(socket, std::min(limitMs, 2000))) {
        qDebug() << "[GateDirect] probe connect 失败:" << socket.errorString();
        socket.abort();
        return {};
    }
    QByteArray buffer;
    bool lineEnded = false;
    bool overlong = false;
    for (;;) {
        const int remaining = limitMs - int(timer.elapsed());
        if (remaining < 1)
            break;
        if (socket.bytesAvailable() == 0 && !waitReadable(socket, std::min(remaining, 2500)))
            break;
        const QByteArray chunk = socket.read(kProbeLineBytes + 1 - buffer.size());
        if (chunk.isEmpty())
            break;
        buffer += chunk;
        if (!buffer.startsWith('I')) {
            qDebug() << "[GateDirect] probe 首字节异常:" << buffer.left(8).toHex();
            socket.abort();
            return {};
        }
        if (buffer.size() > kProbeLineBytes) {
            buffer.truncate(kProbeLineBytes);
            overlong = true;
            break;
        }
        if (buffer.contains('\n') || buffer.contains('\r')) {
            lineEnded = true;
            break;
        }
    }
    socket.abort();
    if (!lineEnded || overlong) {
        qDebug() << "[GateDirect] probe 截断行(无行尾), 不缓存:" << buffer.left(24);
        return {};
    }
    const qsizetype lf = buffer.indexOf('\n');
    const QString line = QString::fromLatin1(lf >= 0 ? buffer.left(lf) : buffer);
    if (!line.startsWith(u"IP="_s)) {
        qDebug() << "[GateDirect] probe 前缀异常:" << line.left(16);
        return {};
    }
    const QString address = line.mid(3).trimmed();
    if (!isValidIpv4(address)) {
        qDebug() << "[GateDirect] probe IP 非法:" << address;
        return {};
    }
    return address;
}

bool GateDirect::ensurePresence(const QString& target, int seconds, int* refusingStatus)
{
    const qint64 deadline = Clock::nowMSecs() + qint64(seconds) * 1000;
    for (;;) {
        QByteArray body;
        {
            std::lock_guard lock(mutex);
            body = KestalHttp::presenceBody(egress, presenceToken);
        }
        const int attemptMs = int(std::clamp<qint64>(deadline - Clock::nowMSecs(), 500, 4000));
        bool ok = false;
        int status = 0;
        signedPostCuttable(presenceUrl(target), body, attemptMs, &ok, &status, nullptr);
        if (ok)
            return true;
        if (status == 426 || status == 403) {
            if (refusingStatus)
                *refusingStatus = status;
            return false;
        }
        if (Clock::nowMSecs() + 1000 >= deadline || waitsAborted())
            return false;
        for (int slept = 0; slept < 1000 && !waitsAborted(); slept += kWaitSliceMs)
            QThread::msleep(kWaitSliceMs);
    }
}

GateDirect::Result GateDirect::assure(int budgetMs)
{
    Result result;
    {
        std::lock_guard lock(mutex);
        if (ready.load() && !host.isEmpty() && !egress.isEmpty() && Clock::nowMSecs() - readyAtMs < kChoiceTtlMs) {
            result.ok = true;
            result.host = host;
            result.egress = egress;
            return result;
        }
    }
    QElapsedTimer timer;
    timer.start();
    auto remaining = [&] { return std::max<qint64>(0, budgetMs - timer.elapsed()); };
    discover(int(remaining()));
    rank(int(remaining()));

    QString first;
    QString second;
    {
        std::lock_guard lock(mutex);
        first = host;
        if (ranked.size() > 1)
            second = ranked.at(1);
    }
    if (first.isEmpty()) {
        result.error = u"gateway discover failed"_s;
        qDebug() << "[GateDirect]" << result.error;
        return result;
    }
    QString probed = probeEgress(first, int(std::clamp<qint64>(remaining(), 0, 2500)));
    if (probed.isEmpty() && !second.isEmpty() && remaining() > 0) {
        qDebug() << "[GateDirect] 首选探测失败, 试次选";
        first = second;
        probed = probeEgress(first, int(std::clamp<qint64>(remaining(), 0, 2500)));
    }
    if (probed.isEmpty()) {
        result.error = u"egress probe failed"_s;
        qDebug() << "[GateDirect]" << result.error << "host=" << first;
        return result;
    }
    {
        std::lock_guard lock(mutex);
        egress = probed;
        host = first;
    }
    const qint64 left = remaining();
    const int allowance = left < 2000 ? 1 : (left < 16000 ? int(left / 1000) : 15);
    int status = 0;
    if (!ensurePresence(first, allowance, &status)) {
        result.error = u"presence add failed"_s;
        qDebug() << "[GateDirect]" << result.error << "host=" << first << "status=" << status;
        if (status == 426 || status == 403)
            forwardRefusal(status);
        return result;
    }
    {
        std::lock_guard lock(mutex);
        ready.store(true);
        readyAtMs = Clock::nowMSecs();
        result.ok = true;
        result.host = host;
        result.egress = egress;
    }
    qDebug() << "[GateDirect] 直连就绪 host=" << result.host << "egress=" << result.egress << "总耗时"
             << timer.elapsed() << "ms";
    return result;
}

bool GateDirect::heartbeatOnce(const QString& given, QString* egressOut, int* statusOut, QByteArray* bodyOut)
{
    QString target;
    {
        std::lock_guard lock(mutex);
        target = given.isEmpty() ? host : given;
    }
    if (target.isEmpty())
        return false;
    const QString probed = probeEgress(target, 2500);
    QByteArray body;
    {
        std::lock_guard lock(mutex);
        if (!probed.isEmpty())
            egress = probed;
        if (egressOut)
            *egressOut = egress;
        body = KestalHttp::presenceBody(egress, presenceToken);
    }
    bool ok = false;
    int status = 0;
    QByteArray reply;
    signedPostCuttable(presenceUrl(target), body, 4000, &ok, &status, &reply);
    if (statusOut)
        *statusOut = status;
    if (bodyOut)
        *bodyOut = reply;
    return ok;
}

void GateDirect::rediscover()
{
    {
        std::lock_guard lock(mutex);
        discoveredAtMs = 0;
        ranked.clear();
    }
    discover(6000);
    rank(6000);
}

void GateDirect::reset()
{
    std::lock_guard lock(mutex);
    readyAtMs = 0;
    host.clear();
    egress.clear();
    ranked.clear();
    discovered.clear();
    discoveredAtMs = 0;
}

QStringList GateDirect::candidates() const
{
    std::lock_guard lock(mutex);
    return ranked;
}

void GateDirect::setPresenceToken(const QString& token)
{
    std::lock_guard lock(mutex);
    presenceToken = token;
}
