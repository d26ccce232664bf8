#include "LatencyTracker.h"

#include "EasyTierManager.h"
#include "SessionClient.h"
#include "base/Clock.h"
#include "base/OffThread.h"
#include "platform/PortOwners.h"
#include "platform/Processes.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kProbedPositions = 20;
constexpr qint64 kReuseMs = 179999;
constexpr qint64 kGoneKeepMs = 300000;
constexpr qint64 kRateLimitMs = 300000;
constexpr int kFailuresToDormant = 3;
constexpr qint64 kProbeLimitMs = 10000;
constexpr int kPollMs = 1000;
constexpr int kRouteGuardMs = 5000;
constexpr int kMainRouteGuardMs = 8000;
constexpr int kHealGuardMs = 5000;
constexpr int kPortTestMs = 200;
constexpr int kCoreStopMs = 300;

// A string of its own for what the tracker keeps: an entry outlives its list
// by minutes, and a string shared with the list's parse would keep the pages
// around it, the list's other strings long freed, from going back.
QString ownCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

// Halves away from zero; -1 when the value is not a number.
int roundedLatency(const QJsonValue& value)
{
    return value.isDouble() ? int(std::lround(value.toDouble())) : -1;
}

// Ends a process the tracker is done with: no signal of it reaches the
// tracker any more.
void releaseProcess(QObject* owner, QProcess* process, bool terminateFirst)
{
    if (!process)
        return;
    QObject::disconnect(process, nullptr, owner, nullptr);
    if (process->state() != QProcess::NotRunning) {
        if (terminateFirst) {
            process->terminate();
            if (!process->waitForFinished(kCoreStopMs))
                process->kill();
        } else {
            process->kill();
        }
    }
    process->deleteLater();
}

} // namespace

LatencyTracker::LatencyTracker(
    const QString& hubBaseUrl, const QString& corePath, const QString& cliPath, int mainRpcPort, QObject* parent)
    : QObject(parent)
    , client(new SessionClient(hubBaseUrl, this))
    , corePath(corePath)
    , cliPath(cliPath)
    , mainRpcPort(mainRpcPort)
{
    for (int i = 0; i < 2; ++i) {
        auto* timer = new QTimer(this);
        timer->setInterval(Clock::interval(kPollMs));
        connect(timer, &QTimer::timeout, this, [this, i] { pollRoute(i); });
        probeSlots[i].pollTimer = timer;
    }
}

LatencyTracker::~LatencyTracker()
{
    shutdown();
}

quint16 LatencyTracker::slotPort(int slot) const
{
    return quint16(mainRpcPort + 2 + slot);
}

void LatencyTracker::setBearerToken(const QString& token)
{
    client->token = token;
}

void LatencyTracker::queueEntry(const QString& sessionId, LatencyEntry& entry)
{
    entry.state = Queued;
    queue.append(sessionId);
}

QHash<QString, LatencyTracker::LatencyEntry>::iterator LatencyTracker::listedEntry(const QString& sessionId)
{
    auto it = entries.find(sessionId);
    if (it == entries.end())
        it = entries.insert(ownCopy(sessionId), LatencyEntry());
    return it;
}

void LatencyTracker::applyListRule(const QString& sessionId, LatencyEntry& e, bool probed, qint64 now)
{
    auto measuredRule = [&] {
        if (probed && (e.latencyMs < 0 || e.lastProbeAt <= 0 || now - e.lastProbeAt > kReuseMs))
            queueEntry(sessionId, e);
    };
    switch (e.state) {
    case None:
    case Queued:
    case Failed:
        if (probed)
            queueEntry(sessionId, e);
        break;
    case Measured:
        measuredRule();
        break;
    case RateLimited:
        if (e.retryAt > now)
            break;
        e.state = None;
        if (probed)
            queueEntry(sessionId, e);
        break;
    case Gone:
        if (e.latencyMs < 0) {
            e.state = None;
            if (probed)
                queueEntry(sessionId, e);
        } else {
            e.state = Measured;
            measuredRule();
        }
        break;
    default: // Probing, OwnSession, MainRoute, Dormant
        break;
    }
}

void LatencyTracker::onDataset(const QList<SessionSummary>& sessions)
{
    if (shuttingDown)
        return;
    const qint64 now = Clock::nowMSecs();
    const qsizetype count = sessions.size();
    bool samePlaces = datasets > 0 && count == lastDataset.size();
    for (qsizetype i = 0; samePlaces && i < count; ++i)
        samePlaces = sessions.at(i).sessionId == lastDataset.at(i).sessionId;
    if (samePlaces) {
        // Every session keeps its entry, its position and its mark as
        // listed; only what a list copies may have moved on.
        bool copied = false;
        for (qsizetype i = 0; i < count; ++i) {
            const SessionSummary& s = sessions.at(i);
            const SessionSummary& was = lastDataset.at(i);
            if (s.hostName != was.hostName || s.memberCount != was.memberCount) {
                LatencyEntry& e = *listedEntry(s.sessionId);
                if (e.hostName != s.hostName)
                    e.hostName = ownCopy(s.hostName);
                e.memberCount = s.memberCount;
                copied = true;
            }
        }
        // The list compared with next time holds what the entries hold; one
        // that is the same in that is kept, as the caller may hold it too.
        if (copied)
            lastDataset = sessions;
        for (qsizetype i = 0; i < std::min<qsizetype>(count, kProbedPositions); ++i) {
            const auto it = listedEntry(sessions.at(i).sessionId);
            applyListRule(it.key(), *it, true, now);
        }
    } else {
        ++datasets;
        lastDataset = sessions;
        for (qsizetype i = 0; i < count; ++i) {
            const SessionSummary& s = sessions.at(i);
            const auto it = listedEntry(s.sessionId);
            order.insert(it.key(), int(i));
            LatencyEntry& e = *it;
            e.listedIn = datasets;
            if (e.hostName != s.hostName)
                e.hostName = ownCopy(s.hostName);
            e.memberCount = s.memberCount;
            applyListRule(it.key(), e, i < kProbedPositions, now);
        }
    }
    for (auto it = entries.begin(); it != entries.end();) {
        LatencyEntry& e = it.value();
        if (e.listedIn == datasets) {
            // Past the probed positions a list only lets a passed rate
            // limit go; in a list of new places that happened above.
            if (samePlaces && (e.state == RateLimited || e.state == Gone))
                applyListRule(it.key(), e, false, now);
            ++it;
        } else if (e.state == Probing || e.state == OwnSession) {
            // The own session keeps its mark whatever a list holds: an
            // answer to a refresh sent before the session existed lacks it,
            // and the mark is only set again when the own session changes.
            ++it;
        } else if (e.state != Gone) {
            e.state = Gone;
            e.goneSince = now;
            ++it;
        } else if (now - e.goneSince > kGoneKeepMs) {
            order.remove(it.key());
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    dispatch();
}

void LatencyTracker::dispatch()
{
    if (shuttingDown)
        return;
    for (int slot = 0; slot < 2; ++slot) {
        // finishProbe may have refilled this slot through a nested dispatch.
        if (!slotFree(slot))
            continue;
        QString id;
        while (!queue.isEmpty()) {
            const QString next = queue.takeFirst();
            const auto it = entries.constFind(next);
            if (it != entries.constEnd() && it->state == Queued) {
                id = next;
                break;
            }
        }
        if (id.isEmpty())
            break;
        ProbeSlot& s = probeSlots[slot];
        s.sessionId = id;
        s.closed = false;
        s.startedAt = Clock::nowMSecs();
        entries[id].state = Probing;
        if (!QFileInfo::exists(corePath) || !QFileInfo::exists(cliPath))
            finishProbe(slot, false, -1);
        else if (slotPortBusy(slotPort(slot)))
            healSlot(slot);
        else
            beginProbeHttp(slot);
        if (shuttingDown)
            return;
    }
    if (queue.isEmpty() && slotFree(0) && slotFree(1))
        emit cycleSettled();
}

LatencyTracker::SortKey LatencyTracker::sortKey(const QString& sessionId) const
{
    SortKey key;
    key.order = order.value(sessionId, 1073741824);
    const auto it = entries.constFind(sessionId);
    if (it == entries.constEnd())
        return key;
    if (it->state == OwnSession) {
        key.tier = 0;
        return key;
    }
    if (it->latencyMs < 0)
        return key;
    switch (it->state) {
    case Queued:
    case Probing:
    case Measured:
    case MainRoute:
        key.tier = 0;
        key.bucket = it->latencyMs / 100;
        break;
    default:
        break;
    }
    return key;
}

int LatencyTracker::latencyRole(const QString& sessionId) const
{
    const auto it = entries.constFind(sessionId);
    if (it == entries.constEnd())
        return -1;
    switch (it->state) {
    case Queued:
    case Probing:
    case Measured:
    case MainRoute:
        return it->latencyMs < 0 ? -1 : it->latencyMs;
    case OwnSession:
        return -2;
    case Failed:
        return -3;
    default:
        return -1;
    }
}

void LatencyTracker::setLocalSession(const QString& sessionId)
{
    if (sessionId == localSessionId)
        return;
    // The session the user hosted and left is not probed by the lists that
    // still hold it: a probe would join a probe node to the network the user
    // just left, again after every failure. The room finder's reset may.
    const auto previous = entries.find(localSessionId);
    if (previous != entries.end() && previous->state == OwnSession)
        previous->state = Dormant;
    localSessionId = sessionId;
    if (sessionId.isEmpty())
        return;
    LatencyEntry& e = entries[sessionId];
    e.state = OwnSession;
    e.latencyMs = -1;
    e.failCount = 0;
}

void LatencyTracker::resetDormant()
{
    if (shuttingDown)
        return;
    bool queued = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->state != Dormant || !order.contains(it.key()))
            continue;
        it->failCount = 0;
        queueEntry(it.key(), it.value());
        queued = true;
    }
    if (queued)
        dispatch();
}

void LatencyTracker::shutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    queue.clear();
    for (ProbeSlot& s : probeSlots) {
        s.closed = true;
        s.pollTimer->stop();
        s.sessionId.clear();
        releaseProcess(this, std::exchange(s.cli, nullptr), false);
        releaseProcess(this, std::exchange(s.core, nullptr), true);
    }
    releaseProcess(this, std::exchange(mainProc, nullptr), false);
}

// --- one probe slot -------------------------------------------------------

void LatencyTracker::beginProbeHttp(int slot)
{
    if (slotGone(slot))
        return;
    const QString held = probeSlots[slot].sessionId;
    client->probeSession(held, [this, slot, held](bool ok, int status, const SessionProbeInfo& info, const QString&) {
        ProbeSlot& s = probeSlots[slot];
        if (shuttingDown || s.sessionId != held || s.closed)
            return;
        if (ok && !info.sessionId.isEmpty() && !info.networkName.isEmpty() && !info.relayUrl.isEmpty()) {
            if (EasyTierManager::validName(info.networkName) && EasyTierManager::validName(info.networkSecret)
                && EasyTierManager::validRelay(info.relayUrl)) {
                s.probe = info;
                spawnProbeCore(slot);
            } else {
                qDebug().noquote() << u"[LatencyTracker] probe 凭证未通过校验, 按失败收口 sid="_s + u' ' + held;
                finishProbe(slot, false, -1);
            }
            return;
        }
        if (status == 429) {
            const auto it = entries.find(held);
            if (it != entries.end() && it->state != OwnSession) {
                it->state = RateLimited;
                it->latencyMs = -1;
                it->retryAt = Clock::nowMSecs() + kRateLimitMs;
            }
            s.closed = true;
            s.pollTimer->stop();
            s.sessionId.clear();
            killSlotCli(slot);
            killSlotCore(slot);
            emit probeFinished(held);
            dispatch();
            return;
        }
        finishProbe(slot, false, -1);
    });
}

void LatencyTracker::spawnProbeCore(int slot)
{
    ProbeSlot& s = probeSlots[slot];
    auto* core = new QProcess(this);
    s.core = core;
    // The secret goes on the command line, as EasyTier takes it; the
    // argument list is never logged.
    const QStringList args { u"--network-name=%1"_s.arg(s.probe.networkName),
        u"--network-secret=%1"_s.arg(s.probe.networkSecret), u"-p"_s, s.probe.relayUrl,
        u"--hostname=%1"_s.arg(QLatin1String(kProbeHostname)), u"--rpc-portal=127.0.0.1:%1"_s.arg(slotPort(slot)),
        u"--instance-name=probe%1"_s.arg(slot + 1), u"--dev-name=vtqprobe%1"_s.arg(slot + 1), u"--no-listener"_s,
        u"--no-tun"_s, u"--dhcp"_s };
    core->setProcessChannelMode(QProcess::MergedChannels);
    core->setStandardOutputFile(QProcess::nullDevice());
    connect(core, &QProcess::finished, this, [this, slot] {
        if (!slotGone(slot))
            finishProbe(slot, false, -1);
    });
    // A core that cannot be started reports no finish; the probe then ends at
    // its time limit.
    core->start(corePath, args);
    s.pollTimer->start();
}

void LatencyTracker::pollRoute(int slot)
{
    ProbeSlot& s = probeSlots[slot];
    if (slotGone(slot) || !s.core || s.cli)
        return;
    if (Clock::nowMSecs() - s.startedAt > kProbeLimitMs) {
        finishProbe(slot, false, -1);
        return;
    }
    auto* cli = new QProcess(this);
    s.cli = cli;
    const QPointer<QProcess> guarded(cli);
    QTimer::singleShot(kRouteGuardMs, this, [this, slot, guarded] {
        if (!guarded || probeSlots[slot].cli != guarded.data())
            return;
        probeSlots[slot].cli = nullptr;
        releaseProcess(this, guarded.data(), false);
    });
    connect(cli, &QProcess::finished, this, [this, slot, cli] {
        if (probeSlots[slot].cli != cli)
            return;
        probeSlots[slot].cli = nullptr;
        const QString output = QString::fromUtf8(cli->readAllStandardOutput());
        cli->deleteLater();
        parseProbeRoute(slot, output);
    });
    cli->start(cliPath, { u"-p"_s, u"127.0.0.1:%1"_s.arg(slotPort(slot)), u"-o"_s, u"json"_s, u"route"_s });
}

void LatencyTracker::parseProbeRoute(int slot, const QString& output)
{
    if (probeSlots[slot].closed || slotFree(slot))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(output.toUtf8());
    const auto it = entries.constFind(probeSlots[slot].sessionId);
    if (!doc.isArray() || it == entries.constEnd())
        return;
    const QString hostName = it->hostName;
    const int memberCount = it->memberCount;
    int candidates = 0;
    int candidateLatency = -1;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject row = v.toObject();
        if (row.value(u"next_hop_hostname"_s).toString() == u"Local"_s)
            continue;
        const QString name = row.value(u"hostname"_s).toString();
        if (!hostName.isEmpty() && name == hostName) {
            const int latency = roundedLatency(row.value(u"path_latency"_s));
            if (latency >= 0) {
                finishProbe(slot, true, latency);
                return;
            }
            break;
        }
        const QString ipv4 = row.value(u"ipv4"_s).toString();
        if (!ipv4.isEmpty() && ipv4 != u"-"_s && name != QLatin1String(kProbeHostname)) {
            ++candidates;
            if (row.value(u"path_latency"_s).isDouble())
                candidateLatency = roundedLatency(row.value(u"path_latency"_s));
        }
    }
    if (!hostName.isEmpty() && memberCount == 1 && candidates == 1)
        finishProbe(slot, true, candidateLatency);
}

void LatencyTracker::finishProbe(int slot, bool ok, int latencyMs)
{
    ProbeSlot& s = probeSlots[slot];
    if (s.closed || s.sessionId.isEmpty())
        return;
    s.closed = true;
    s.pollTimer->stop();
    const QString id = std::exchange(s.sessionId, QString());
    killSlotCli(slot);
    killSlotCore(slot);
    const auto it = entries.find(id);
    if (it != entries.end()) {
        // A session that became the own one while it was probed keeps its mark.
        const bool own = it->state == OwnSession;
        if (ok && !own) {
            it->state = Measured;
            it->latencyMs = latencyMs;
            it->lastProbeAt = Clock::nowMSecs();
            it->failCount = 0;
        } else if (!own) {
            it->latencyMs = -1;
            ++it->failCount;
            it->state = it->failCount < kFailuresToDormant ? Failed : Dormant;
        }
        emit probeFinished(id);
    }
    dispatch();
}

bool LatencyTracker::slotPortBusy(int port) const
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    return socket.waitForConnected(kPortTestMs);
}

void LatencyTracker::healSlot(int slot)
{
    const QString held = probeSlots[slot].sessionId;
    const std::string address = u"127.0.0.1:%1"_s.arg(slotPort(slot)).toStdString();
    // Whichever comes first, the answer or the guard, decides.
    auto decided = std::make_shared<bool>(false);
    QTimer::singleShot(kHealGuardMs, this, [this, slot, held, decided] {
        if (std::exchange(*decided, true))
            return;
        if (!slotGone(slot) && probeSlots[slot].sessionId == held)
            finishProbe(slot, false, -1);
    });
    runOffThread<QList<qint64>>(
        this,
        [address] {
            QList<qint64> ids;
            for (const std::uint32_t pid : kestal::platform::listeningProcesses(address, kHealGuardMs * 1ms))
                ids.append(qint64(pid));
            return ids;
        },
        [this, slot, held, decided](const QList<qint64>& ids) {
            if (std::exchange(*decided, true))
                return;
            if (!slotGone(slot) && probeSlots[slot].sessionId == held)
                healKillNext(slot, ids);
        });
}

void LatencyTracker::healKillNext(int slot, QList<qint64> ids)
{
    if (slotGone(slot))
        return;
    if (ids.isEmpty()) {
        beginProbeHttp(slot);
        return;
    }
    const qint64 pid = ids.takeFirst();
    const QString held = probeSlots[slot].sessionId;
    const QString coreName = QFileInfo(corePath).fileName();
    auto decided = std::make_shared<bool>(false);
    auto next = [this, slot, held, ids, decided] {
        if (std::exchange(*decided, true))
            return;
        if (!slotGone(slot) && probeSlots[slot].sessionId == held)
            healKillNext(slot, ids);
    };
    QTimer::singleShot(kHealGuardMs, this, next);
    runOffThread<bool>(
        this,
        [pid, coreName] {
            const QString image = QString::fromStdString(
                kestal::platform::processImageName(std::uint32_t(pid), std::chrono::milliseconds(kHealGuardMs)));
            // Only a stale probe node is ended, never another program that
            // holds the port.
            const bool stale = image.contains(u"easytier-core.exe"_s, Qt::CaseInsensitive)
                || (!image.isEmpty() && image.compare(coreName, Qt::CaseInsensitive) == 0);
            // The port is free only once the process is gone; the new node
            // must not race the old one for it.
            if (stale && kestal::platform::terminateProcess(std::uint32_t(pid), false)) {
                QDeadlineTimer gone(kHealGuardMs / 2);
                while (kestal::platform::isProcessRunning(std::uint32_t(pid)) && !gone.hasExpired())
                    QThread::msleep(20);
            }
            return stale;
        },
        [next](bool) { next(); });
}

void LatencyTracker::killSlotCore(int slot)
{
    releaseProcess(this, std::exchange(probeSlots[slot].core, nullptr), true);
}

void LatencyTracker::killSlotCli(int slot)
{
    releaseProcess(this, std::exchange(probeSlots[slot].cli, nullptr), false);
}

// --- the main route ---------------------------------------------------------

void LatencyTracker::pollMainRoute(const QString& sessionId)
{
    if (shuttingDown || mainProc || sessionId.isEmpty())
        return;
    const auto it = entries.constFind(sessionId);
    if (it == entries.constEnd() || it->hostName.isEmpty() || !QFileInfo::exists(cliPath))
        return;
    const QString hostName = it->hostName;
    auto* proc = new QProcess(this);
    mainProc = proc;
    const QPointer<QProcess> guarded(proc);
    QTimer::singleShot(kMainRouteGuardMs, this, [this, guarded, sessionId] {
        if (!guarded || mainProc != guarded.data())
            return;
        mainProc = nullptr;
        releaseProcess(this, guarded.data(), false);
        applyMainRoute(sessionId, -1);
    });
    connect(proc, &QProcess::finished, this, [this, proc, sessionId, hostName] {
        if (mainProc != proc)
            return;
        mainProc = nullptr;
        int latency = -1;
        const QJsonDocument doc = QJsonDocument::fromJson(proc->readAllStandardOutput());
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject row = v.toObject();
            if (row.value(u"hostname"_s).toString() == hostName) {
                latency = roundedLatency(row.value(u"path_latency"_s));
                break;
            }
        }
        proc->deleteLater();
        applyMainRoute(sessionId, latency);
    });
    proc->start(cliPath, { u"-p"_s, u"127.0.0.1:%1"_s.arg(mainRpcPort), u"-o"_s, u"json"_s, u"route"_s });
}

void LatencyTracker::applyMainRoute(const QString& sessionId, int latencyMs)
{
    const auto it = entries.find(sessionId);
    if (it == entries.end())
        return;
    it->state = MainRoute;
    it->latencyMs = latencyMs;
    if (latencyMs >= 0) {
        it->lastProbeAt = Clock::nowMSecs();
        it->failCount = 0;
    }
    emit probeFinished(sessionId);
}

void LatencyTracker::dropMainRoute()
{
    releaseProcess(this, std::exchange(mainProc, nullptr), false);
    // The session the user joined and left is not probed either, as the
    // own one when its host leaves it.
    QStringList converted;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->state != MainRoute)
            continue;
        it->state = Dormant;
        converted << it.key();
    }
    for (const QString& id : std::as_const(converted))
        emit probeFinished(id);
}
