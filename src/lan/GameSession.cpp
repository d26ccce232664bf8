#include "GameSession.h"

#include "base/Clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QMetaEnum>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The delayed-report notice is shown once per start of the session's node.
bool g_matchRetryNotified = false;

const QString kSessionOver = u"这一局已结束（开局的玩家已离开），已自动退出，去公共大厅看看别的局吧"_s;
// The host did not leave: the hub ended the session under him.
const QString kOwnSessionOver = u"你开的这一局已在公共大厅结束，已自动退出，可以再开一局"_s;

QString stateName(GameSession::State s)
{
    return QString::fromLatin1(QMetaEnum::fromType<GameSession::State>().valueToKey(s));
}

QTimer* makeTimer(QObject* parent, int ms, bool singleShot)
{
    auto* t = new QTimer(parent);
    t->setInterval(Clock::interval(ms));
    t->setSingleShot(singleShot);
    return t;
}

} // namespace

QString GameSession::localHostnameFrom(const QString& raw)
{
    QString name = raw;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        if (!keep)
            c = u'-';
    }
    if (!name.isEmpty() && !name.contains(u"--"_s) && !name.startsWith(u'-') && !name.endsWith(u'-'))
        return name;
    while (name.contains(u"--"_s))
        name.replace(u"--"_s, u"-"_s);
    while (name.startsWith(u'-'))
        name.remove(0, 1);
    while (name.endsWith(u'-'))
        name.chop(1);
    if (name.isEmpty())
        name = u"pc"_s;
    name = name.left(32);
    quint32 hash = 2166136261u;
    for (const QChar c : raw) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return name + u'-' + QString::number(hash, 16);
}

GameSession::GameSession(const AppConfig& config, const QString& machineId, QObject* parent)
    : QObject(parent)
    , config(config)
    , machineId(machineId)
    , m_client(new SessionClient(config.hubBaseUrl, this))
    , tunnel(new EasyTierManager(this, quint16(config.defaultRpcBasePort)))
    , heartbeatTimer(makeTimer(this, qMax(config.heartbeatSeconds, 15) * 1000, false))
    , reclaimTimer(makeTimer(this, 60000, true))
    , matchPollTimer(makeTimer(this, 3000, false))
    , matchReportRetryTimer(makeTimer(this, 10000, true))
    , matchEndPollTimer(makeTimer(this, 5000, false))
    , matchEndRetryTimer(makeTimer(this, 10000, true))
{
    connect(tunnel, &EasyTierManager::started, this, &GameSession::onTunnelStarted);
    connect(tunnel, &EasyTierManager::crashed, this, &GameSession::onTunnelCrashed);
    connect(heartbeatTimer, &QTimer::timeout, this, &GameSession::onHeartbeat);
    connect(reclaimTimer, &QTimer::timeout, this, &GameSession::attemptReclaim);
    connect(matchPollTimer, &QTimer::timeout, this, &GameSession::onMatchPoll);
    connect(matchReportRetryTimer, &QTimer::timeout, this, &GameSession::sendMatchReport);
    connect(matchEndPollTimer, &QTimer::timeout, this, &GameSession::onMatchEndPoll);
    connect(matchEndRetryTimer, &QTimer::timeout, this, &GameSession::sendMatchEnd);
}

GameSession::~GameSession()
{
    closing = true;
    leave(true, QString());
}

void GameSession::setState(State s, const QString& text)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s, text);
}

bool GameSession::usable() const
{
    return !creds.sessionId.isEmpty() && !creds.networkName.isEmpty() && !creds.memberToken.isEmpty();
}

void GameSession::host(const QString& gameId, const QString& note, const QString& gameName, const QString& gameVersion,
    const QString& map, const QMap<QString, int>& settings, const QString& password, bool visible)
{
    if (m_state == Joining || m_state == Connected)
        return;
    const QString id = gameId.trimmed();
    if (id.isEmpty()) {
        setState(Error, u"请先在上面选择游戏，再点「开一局」"_s);
        return;
    }
    m_isHost = true;
    setState(Joining, u"正在开一局…"_s);
    const int request = ++requestCounter;
    m_client->createSession(
        id, machineId, localHostnameFrom(QSysInfo::machineHostName()), note,
        [this, request](bool ok, int status, const SessionCredentials& c, const QString& error) {
            if (request != requestCounter || m_state != Joining)
                return;
            if (status == 401) {
                emit authLost();
                return;
            }
            if (ok)
                startTunnel(c);
            else
                setState(Error, u"开局失败："_s + error);
        },
        gameName, gameVersion, map, settings, password, visible);
}

void GameSession::join(const QString& sessionId, const QString& password)
{
    if (m_state == Joining || m_state == Connected)
        return;
    const QString id = sessionId.trimmed();
    if (id.isEmpty()) {
        setState(Error, u"主局不存在，请刷新列表再试"_s);
        return;
    }
    m_isHost = false;
    setState(Joining, u"正在进入主局…"_s);
    const QString token = id == lastSessionId ? lastMemberToken : QString();
    const int request = ++requestCounter;
    m_client->joinSession(
        id, machineId,
        [this, id, request](bool ok, int, const SessionCredentials& c, const QString& error) {
            if (request != requestCounter || m_state != Joining)
                return;
            if (!ok) {
                setState(Error, u"进入主局失败："_s + error);
                return;
            }
            SessionCredentials taken = c;
            if (taken.sessionId.isEmpty())
                taken.sessionId = id;
            startTunnel(taken);
        },
        token, password);
}

void GameSession::takeCredentials(const SessionCredentials& c, const QString& fallbackSessionId)
{
    creds = c;
    hubLeft = false;
    if (creds.sessionId.isEmpty())
        creds.sessionId = fallbackSessionId;
    ++generation;
    lastSessionId = creds.sessionId;
    lastMemberToken = creds.memberToken;
}

void GameSession::startTunnel(const SessionCredentials& c)
{
    if (!EasyTierManager::validName(c.networkName) || !EasyTierManager::validName(c.networkSecret)
        || (!c.relayUrl.isEmpty() && !EasyTierManager::validRelay(c.relayUrl))
        || !EasyTierManager::validRelay(config.relayUrl)) {
        qDebug().noquote() << "[GameSession] 网络凭证未通过校验, 连接作废";
        failStart(c, u"联机参数异常，请重新开局"_s);
        return;
    }
    takeCredentials(c, c.sessionId);
    matchPollTimer->stop();
    matchReportRetryTimer->stop();
    matchEndPollTimer->stop();
    matchRunning = false;
    matchPollSkip = 0;
    matchEndPollSkip = 0;
    matchHostIp.clear();

    setState(Joining, u"正在连接局网…"_s);

    EasyTierManager::Params p;
    p.networkName = creds.networkName;
    p.networkSecret = creds.networkSecret;
    p.relayUrl = config.relayUrl;
    p.hostname = localHostnameFrom(QSysInfo::machineHostName());
    p.enableUdpBroadcastRelay = config.enableUdpBroadcastRelay;
    p.rpcPort = quint16(config.defaultRpcBasePort);
    p.instanceTag = u"main"_s;
    p.devName = u"kestal-session"_s;
    if (m_isHost) {
        p.ipv4 = u"10.25.0.1"_s;
    } else if (!creds.networkName.isEmpty()) {
        const QString remembered
            = AppConfig::userSettings().value(u"sessionip/%1"_s.arg(creds.networkName)).toString().trimmed();
        const QHostAddress address(remembered);
        if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol
            && !remembered.startsWith(u"10.14."_s) && !remembered.startsWith(u"10.24."_s))
            p.ipv4 = remembered;
    }
    const QString error = tunnel->start(p, config.resolve(config.easyTierPath), config.resolve(config.easyTierCliPath));
    if (error.isEmpty())
        return;
    failStart(creds, EasyTierManager::sendsToInstaller(error) ? error : error + u"，请重新开局"_s);
}

void GameSession::failStart(const SessionCredentials& accepted, const QString& text)
{
    // The hub already holds the session or the membership it accepted; with
    // no node behind it, others would find a session nobody plays in until
    // the hub's member timeout. It is left as the player's own leave would.
    if (!accepted.sessionId.isEmpty() && !accepted.memberToken.isEmpty())
        m_client->leaveSession(accepted.sessionId, accepted.memberToken, [](bool, int, const QString&) {});
    creds = SessionCredentials();
    setState(Error, text);
}

void GameSession::stopMatchTimers()
{
    matchPollTimer->stop();
    matchReportRetryTimer->stop();
    matchEndPollTimer->stop();
}

void GameSession::onTunnelStarted()
{
    if (m_state != Joining && m_state != Connected) {
        qWarning().noquote() << "[GameSession] started 信号在非预期状态到达，丢弃:" << stateName(m_state);
        return;
    }
    identityNoticeShown = false;
    identityLost = false;
    heartbeatFailures = 0;
    notFoundCount = 0;
    reclaimAttempts = 0;
    stopMatchTimers();
    g_matchRetryNotified = false;
    matchRunning = false;
    matchPollSkip = 0;
    matchEndPollSkip = 0;
    heartbeatTimer->start();

    const bool auto_ = autoLaunch && creds.hasGameConfig;
    const QString id = creds.sessionId;
    QString text;
    if (!m_isHost)
        text = auto_ ? u"已进入局网，房主开始后自动进入游戏"_s : u"已进入局网，请在游戏内局域网列表选择主机加入"_s;
    else if (auto_)
        text = id.isEmpty() ? u"局网已建，正在启动游戏…"_s : u"局网已建（局号#%1），正在启动游戏…"_s.arg(id);
    else
        text = id.isEmpty() ? u"局网已建，请在游戏内局域网模式创建主机"_s
                            : u"局网已建（局号#%1），请在游戏内局域网模式创建主机"_s.arg(id);
    setState(Connected, text);

    onHeartbeat();

    if (!m_isHost && creds.hasGameConfig && creds.matchStarted && !creds.hostVirtualIp.isEmpty() && !matchRunning)
        beginMatch(creds.hostVirtualIp, creds.matchStartedAt);
}

void GameSession::onTunnelCrashed(const QString& reason)
{
    heartbeatTimer->stop();
    reclaimTimer->stop();
    stopMatchTimers();
    matchEndRetryTimer->stop();
    ++generation;
    const QString text = EasyTierManager::sendsToInstaller(reason) ? reason : reason + u"，主局已断开，请重新开局"_s;
    // A node that dies before it ever came up is a start that failed.
    if (m_state == Joining) {
        failStart(creds, text);
        return;
    }
    // One that ran ends the stay as well: the player is told to start
    // afresh. The hub hears it now; otherwise the session stays listed with
    // a member nobody plays as until the hub's member timeout. The
    // credentials stay until the player leaves: a running match's report
    // and the time played are still sent with them.
    if (!hubLeft && !creds.sessionId.isEmpty() && !creds.memberToken.isEmpty()) {
        hubLeft = true;
        m_client->leaveSession(creds.sessionId, creds.memberToken, [](bool, int, const QString&) {});
    }
    setState(Error, text);
}

void GameSession::onHeartbeat()
{
    if (m_state != Connected || !usable())
        return;
    const int gen = generation;
    m_client->heartbeat(creds.sessionId, creds.memberToken, machineId, lastPeers,
        [this, gen](bool ok, int status, const QString&) { onHeartbeatResult(gen, ok, status); });
}

void GameSession::onHeartbeatResult(int gen, bool ok, int status)
{
    if (gen != generation)
        return;
    if (ok) {
        heartbeatFailures = 0;
        notFoundCount = 0;
        return;
    }
    switch (status) {
    case 429:
        return;
    case 401:
        heartbeatTimer->stop();
        heartbeatFailures = 0;
        notFoundCount = 0;
        if (!identityNoticeShown) {
            identityNoticeShown = true;
            emit sessionNotice(u"这一局的身份在别的窗口或设备使用了，正在尝试恢复"_s);
        }
        if (reclaimAttempts < 3)
            reclaimTimer->start();
        return;
    case 404:
        if (++notFoundCount >= 2)
            endedOnHub();
        return;
    default:
        if (++heartbeatFailures == 3)
            emit sessionNotice(u"与公共大厅的联系时断时续，不影响游戏联机"_s);
    }
}

void GameSession::endedOnHub()
{
    if (m_state == Connected)
        leave(false, m_isHost ? kOwnSessionOver : kSessionOver);
}

void GameSession::attemptReclaim()
{
    if (m_state != Connected || !usable())
        return;
    const int gen = generation;
    const QString id = creds.sessionId;
    m_client->rejoinForReclaim(
        id, machineId, [this, gen, id](bool ok, int status, const SessionCredentials& c, const QString&) {
            if (gen != generation || m_state != Connected)
                return;
            if (ok && !c.networkName.isEmpty() && !c.memberToken.isEmpty()
                && !(c.sessionId.isEmpty() && id.isEmpty())) {
                identityNoticeShown = false;
                reclaimAttempts = 0;
                refreshCredentials(c, id);
                heartbeatTimer->start();
                return;
            }
            if (status == 404) {
                endedOnHub();
                return;
            }
            if (++reclaimAttempts >= 3) {
                identityLost = true;
                matchPollTimer->stop();
                matchEndPollTimer->stop();
                emit sessionNotice(
                    u"这一局的身份在别的设备使用了，不影响正在玩的游戏；方便时点「离开主局」后可重新加入"_s);
                return;
            }
            reclaimTimer->start();
        });
}

void GameSession::refreshCredentials(const SessionCredentials& c, const QString& fallbackSessionId)
{
    takeCredentials(c, fallbackSessionId);
}

void GameSession::leave(bool notifyServer, const QString& message)
{
    ++requestCounter;
    heartbeatTimer->stop();
    reclaimTimer->stop();
    tunnel->stop();
    ++generation;
    stopMatchTimers();
    matchEndRetryTimer->stop();

    matchPollSkip = 0;
    matchEndPollSkip = 0;
    matchRunning = false;
    matchPollingEnabled = false;
    matchHostIp.clear();
    restartPending = false;
    matchStartEpoch = 0;
    matchEpoch = 0;
    matchEndRetries = 0;
    heartbeatFailures = 0;
    notFoundCount = 0;
    reclaimAttempts = 0;

    if (m_state == Idle)
        return;
    if (notifyServer && !hubLeft && !creds.sessionId.isEmpty() && !creds.memberToken.isEmpty()) {
        if (closing) {
            // The session's own client goes with this object, and with it its
            // pending requests; the leave must still reach the hub, so it
            // goes through a client that lives until the hub has answered, or
            // until the application object goes: its manager's transfer
            // thread must not run on past that.
            auto* farewell = new SessionClient(config.hubBaseUrl, QCoreApplication::instance());
            farewell->token = m_client->token;
            farewell->leaveSession(
                creds.sessionId, creds.memberToken, [farewell](bool, int, const QString&) { farewell->deleteLater(); });
        } else {
            m_client->leaveSession(creds.sessionId, creds.memberToken, [](bool, int, const QString&) {});
        }
    }
    creds = SessionCredentials();
    hubLeft = false;
    lastPeers = -1;
    setState(Idle, message.isEmpty() ? u"已离开主局"_s : message);
}

bool GameSession::leaveHubFirst()
{
    if (m_state == Idle || hubLeft || creds.sessionId.isEmpty() || creds.memberToken.isEmpty())
        return false;
    hubLeft = true;
    // Nothing speaks for the stay any more while the leave is on its way.
    heartbeatTimer->stop();
    reclaimTimer->stop();
    m_client->leaveSession(creds.sessionId, creds.memberToken,
        [this](bool ok, int status, const QString&) { emit hubLeaveAnswered(ok, status); });
    return true;
}

void GameSession::requestPeerCheck()
{
    tunnel->checkPeers([this](int peers, const QString& localIp) {
        lastPeers = peers;
        if (m_state == Connected && !creds.networkName.isEmpty() && !localIp.isEmpty()
            && !localIp.startsWith(u"10.14."_s)) {
            QSettings settings = AppConfig::userSettings();
            const QString key = u"sessionip/%1"_s.arg(creds.networkName);
            if (settings.value(key).toString() != localIp) {
                settings.setValue(key, localIp);
                settings.sync();
            }
        }
        emit peersChecked(peers, localIp);
    });
}

// ---- match tracking ----

void GameSession::beginMatch(const QString& hostIp, qint64 startedAt)
{
    matchRunning = true;
    matchStartEpoch = startedAt;
    matchPollTimer->stop();
    emit matchStarted(hostIp);
    matchEndPollTimer->start();
}

void GameSession::startMatchPolling()
{
    matchPollingEnabled = true;
    if (m_state == Connected && !m_isHost && creds.hasGameConfig && !matchRunning)
        matchPollTimer->start();
}

void GameSession::onMatchPoll()
{
    if (m_state != Connected || m_isHost || !usable() || matchRunning || identityLost || !creds.hasGameConfig) {
        matchPollTimer->stop();
        return;
    }
    if (matchPollSkip > 0) {
        --matchPollSkip;
        return;
    }
    const int gen = generation;
    m_client->getMatchState(creds.sessionId, creds.memberToken,
        [this, gen](bool ok, int status, const SessionClient::MatchState& m, const QString&) {
            if (gen != generation || m_state != Connected || m_isHost || matchRunning)
                return;
            if (status == 429) {
                matchPollSkip = 5;
                return;
            }
            if (ok && m.matchStarted && !m.hostVirtualIp.isEmpty())
                beginMatch(m.hostVirtualIp, m.matchStartedAt);
        });
}

void GameSession::onMatchEndPoll()
{
    if (m_state != Connected || m_isHost || !usable() || !matchRunning || identityLost || !creds.hasGameConfig) {
        matchEndPollTimer->stop();
        return;
    }
    if (matchEndPollSkip > 0) {
        --matchEndPollSkip;
        return;
    }
    const int gen = generation;
    m_client->getMatchState(creds.sessionId, creds.memberToken,
        [this, gen](bool ok, int status, const SessionClient::MatchState& m, const QString&) {
            if (gen != generation || m_state != Connected || m_isHost || !matchRunning)
                return;
            if (status == 429) {
                matchEndPollSkip = 5;
                return;
            }
            if (!ok)
                return;
            if (!m.matchStarted) {
                matchEndPollTimer->stop();
                matchRunning = false;
                if (matchPollingEnabled && !identityLost)
                    matchPollTimer->start();
                emit matchEnded();
            } else if (matchStartEpoch != 0 && matchStartEpoch < m.matchStartedAt) {
                matchStartEpoch = m.matchStartedAt;
                emit matchRestarted(m.hostVirtualIp);
            }
        });
}

void GameSession::reportMatchStarted(const QString& hostIp)
{
    const QString ip = hostIp.trimmed();
    if (m_state != Connected || !m_isHost || !usable() || ip.isEmpty() || !creds.hasGameConfig)
        return;
    matchHostIp = ip;
    sendMatchReport();
}

void GameSession::sendMatchReport()
{
    if (m_state != Connected || !m_isHost || !usable() || matchHostIp.isEmpty())
        return;
    const int gen = generation;
    m_client->reportMatchStart(creds.sessionId, creds.memberToken, matchHostIp, restartPending,
        [this, gen](bool ok, int status, qint64 startedAt, const QString&) {
            if (gen != generation || m_state != Connected || !m_isHost)
                return;
            if (ok) {
                matchReportRetryTimer->stop();
                matchEndRetryTimer->stop();
                restartPending = false;
                if (startedAt != 0) {
                    matchStartEpoch = startedAt;
                    if (matchEpoch == 0 || startedAt >= matchEpoch)
                        matchEpoch = startedAt;
                }
                emit matchStartReported(true);
                return;
            }
            if (status == 403 || status == 404) {
                emit matchStartReported(false);
                return;
            }
            if (status == 422) {
                if (restartPending) {
                    restartPending = false;
                    sendMatchReport();
                } else {
                    emit matchStartReported(false);
                }
                return;
            }
            if (!g_matchRetryNotified) {
                g_matchRetryNotified = true;
                emit sessionNotice(u"游戏已开始，大厅状态稍后自动同步，请别关掉Kestal联机"_s);
            }
            matchReportRetryTimer->start();
        });
}

void GameSession::postMatchEnd()
{
    if (m_state != Connected || !m_isHost || !usable() || !creds.hasGameConfig)
        return;
    if (matchEndRetryTimer->isActive())
        return;
    matchEndRetries = 0;
    sendMatchEnd();
}

void GameSession::sendMatchEnd()
{
    if (m_state != Connected || !m_isHost || !usable())
        return;
    const int gen = generation;
    const qint64 sent = currentMatchEpoch();
    m_client->postMatchEnd(
        creds.sessionId, creds.memberToken, sent, [this, gen, sent](bool ok, int status, const QString&) {
            if (gen != generation || m_state != Connected || !m_isHost)
                return;
            if (ok) {
                matchEndRetryTimer->stop();
                return;
            }
            if (sent != 0 && sent != currentMatchEpoch())
                return;
            if (status == 403 || status == 404 || status == 422) {
                matchEndRetryTimer->stop();
                return;
            }
            restartPending = true;
            if (matchEndRetries < 2) {
                ++matchEndRetries;
                matchEndRetryTimer->start();
            }
        });
}

void GameSession::cancelPendingMatchEnd()
{
    matchEndRetryTimer->stop();
}
