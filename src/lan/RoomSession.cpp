#include "RoomSession.h"

#include "base/Clock.h"

#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaEnum>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString withRetryHint(const QString& text)
{
    return EasyTierManager::sendsToInstaller(text) ? text : text + u"，请重新进入私域组网"_s;
}

QString shownKey(const QString& key)
{
    return key.size() == 8 ? key.left(4) + u' ' + key.right(4) : key;
}

// The first three dot-separated parts: the /24 subnet of an address.
QString subnetOf(const QString& ip)
{
    return ip.section(u'.', 0, 2);
}

} // namespace

RoomSession::RoomSession(const AppConfig& config, QObject* parent)
    : QObject(parent)
    , config(config)
    , hub(new HubClient(config.hubBaseUrl, this))
    , tunnel(new EasyTierManager(this, quint16(config.defaultRpcBasePort + 1)))
    , heartbeatTimer(new QTimer(this))
{
    heartbeatTimer->setInterval(Clock::interval(qMax(config.heartbeatSeconds, 15) * 1000));
    connect(heartbeatTimer, &QTimer::timeout, this, &RoomSession::onHeartbeat);
    connect(tunnel, &EasyTierManager::started, this, &RoomSession::onTunnelStarted);
    connect(tunnel, &EasyTierManager::crashed, this, &RoomSession::onTunnelCrashed);
}

RoomSession::~RoomSession()
{
    leave();
}

void RoomSession::setState(State s, const QString& text)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s, text);
}

void RoomSession::createAndJoin()
{
    if (m_state == Joining || m_state == Connected)
        return;
    setState(Joining, u"正在创建私域网…"_s);
    const int request = ++requestCounter;
    hub->createRoom([this, request](bool ok, int status, const RoomInfo& answer, const QString& message) {
        if (request != requestCounter || m_state != Joining)
            return;
        if (status == 401) {
            emit authLost();
            return;
        }
        if (!ok) {
            setState(Error, u"创建私域组网失败："_s + message);
            return;
        }
        emit roomKeyAssigned(answer.key);
        joinWithRoom(answer, true, false, QString());
    });
}

void RoomSession::joinByKey(const QString& key)
{
    if (m_state == Joining || m_state == Connected)
        return;
    const QString trimmed = key.trimmed();
    static const QRegularExpression eightDigits(QRegularExpression::anchoredPattern(u"[0-9]{8}"_s));
    if (!eightDigits.match(trimmed).hasMatch()) {
        setState(Error, u"私域组网号是 8 位数字，请检查输入"_s);
        return;
    }
    setState(Joining, u"正在进入私域网…"_s);
    const int request = ++requestCounter;
    hub->getRoom(trimmed, [this, request](bool ok, int status, const RoomInfo& answer, const QString& message) {
        if (request != requestCounter || m_state != Joining)
            return;
        if (status == 401) {
            emit authLost();
            return;
        }
        if (!ok) {
            setState(Error, u"进入私域组网失败："_s + message);
            return;
        }
        joinWithRoom(answer, false, false, QString());
    });
}

void RoomSession::joinWithRoom(const RoomInfo& r, bool isHost, bool noStatic, const QString& message)
{
    room = r;
    setState(Joining, message.isEmpty() ? u"正在连接虚拟局域网…"_s : message);
    if (!EasyTierManager::validName(room.network_name) || !EasyTierManager::validName(room.network_secret)
        || (!room.relay_url.isEmpty() && !EasyTierManager::validRelay(room.relay_url))
        || !EasyTierManager::validRelay(config.relayUrl)) {
        qDebug().noquote() << "[RoomSession] 网络凭证未通过校验, 连接作废";
        setState(Error, u"联机参数异常，请重新进入私域组网"_s);
        return;
    }
    EasyTierManager::Params p;
    p.networkName = room.network_name;
    p.networkSecret = room.network_secret;
    p.relayUrl = config.relayUrl;
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'))
            c = u'-';
    }
    p.hostname = host;
    p.enableUdpBroadcastRelay = config.enableUdpBroadcastRelay;
    p.rpcPort = quint16(config.defaultRpcBasePort + 1);
    p.instanceTag = u"mesh"_s;
    p.devName = u"kestal-net"_s;
    if (isHost) {
        p.ipv4 = u"10.24.0.1"_s;
    } else if (!noStatic && !room.network_name.isEmpty()) {
        const QString remembered
            = AppConfig::userSettings().value(u"roomip/%1"_s.arg(room.network_name)).toString().trimmed();
        const QHostAddress address(remembered);
        if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol
            && !remembered.startsWith(u"10.14."_s))
            p.ipv4 = remembered;
    }
    requestedStaticIp = p.ipv4;
    const QString error = tunnel->start(p, config.resolve(config.easyTierPath), config.resolve(config.easyTierCliPath));
    if (!error.isEmpty())
        setState(Error, withRetryHint(error));
}

void RoomSession::onTunnelStarted()
{
    if (m_state != Joining && m_state != Connected) {
        qWarning().noquote() << "[RoomSession] started 信号在非预期状态到达，丢弃:"
                             << QMetaEnum::fromType<State>().valueToKey(m_state);
        return;
    }
    heartbeatTimer->start();
    setState(Connected, u"已进入私域网 %1，把私域组网号发给朋友吧"_s.arg(shownKey(room.key)));
}

void RoomSession::onTunnelCrashed(const QString& reason)
{
    heartbeatTimer->stop();
    setState(Error, withRetryHint(reason));
}

void RoomSession::onHeartbeat()
{
    if (room.key.isEmpty())
        return;
    hub->heartbeat(room.key, [this](bool, int status, const QString&) {
        if (status == 401)
            emit authLost();
    });
}

void RoomSession::requestPeerCheck()
{
    tunnel->checkPeers([this](int peers, const QString& localIp) {
        emit peersChecked(peers, localIp);
        if (m_state != Connected || room.network_name.isEmpty() || localIp.isEmpty())
            return;
        QSettings settings = AppConfig::userSettings();
        const QString key = u"roomip/%1"_s.arg(room.network_name);
        if (settings.value(key).toString() != localIp) {
            settings.setValue(key, localIp);
            settings.sync();
        }
        if (!requestedStaticIp.isEmpty())
            checkStaticIpConflict();
    });
}

void RoomSession::checkStaticIpConflict()
{
    const QString wanted = requestedStaticIp;
    const QString cli = config.resolve(config.easyTierCliPath);
    if (cli.isEmpty() || !QFileInfo::exists(cli))
        return;
    auto* process = new QProcess(this);
    auto handled = std::make_shared<bool>(false);
    QTimer::singleShot(10000, Qt::CoarseTimer, process, [process, handled] {
        if (*handled)
            return;
        *handled = true;
        if (process->state() != QProcess::NotRunning)
            process->kill();
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this, [this, process, handled, wanted] {
        if (*handled)
            return;
        *handled = true;
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        process->deleteLater();
        if (m_state != Connected || requestedStaticIp != wanted)
            return;
        bool foreignSubnet = false;
        // Probe nodes count here: an address they hold is taken all the same.
        for (const EasyTierManager::Route& route : EasyTierManager::readRoutes(out)) {
            if (route.local)
                continue;
            const QString peer = route.ipv4.section(u'/', 0, 0);
            if (peer.isEmpty() || peer == u"-"_s)
                continue;
            if (peer == wanted) {
                qWarning().noquote() << "[RoomSession] 静态 IP 被其他节点占用，自动降级重连:" << peer;
                rejoinWithoutStatic(u"虚拟 IP 与其他玩家冲突，正在自动更换…"_s);
                return;
            }
            if (subnetOf(peer) != subnetOf(wanted))
                foreignSubnet = true;
        }
        if (foreignSubnet) {
            qWarning().noquote() << "[RoomSession] 网段不一致，自动降级重连:" << wanted;
            rejoinWithoutStatic(u"检测到网段不一致，正在自动调整…"_s);
        }
    });
    process->start(cli, { u"-p"_s, u"127.0.0.1:%1"_s.arg(tunnel->currentRpcPort()), u"route"_s });
}

void RoomSession::rejoinWithoutStatic(const QString& message)
{
    const RoomInfo copy = room;
    requestedStaticIp.clear();
    heartbeatTimer->stop();
    tunnel->stop();
    joinWithRoom(copy, false, true, message);
}

void RoomSession::leave()
{
    ++requestCounter;
    heartbeatTimer->stop();
    tunnel->stop();
    requestedStaticIp.clear();
    if (m_state == Idle)
        return;
    room = RoomInfo();
    setState(Idle, u"已离开私域网"_s);
}
