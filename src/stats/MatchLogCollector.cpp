#include "MatchLogCollector.h"

#include "base/Clock.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

MatchLogCollector::MatchLogCollector(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<MatchEvent>("MatchEvent");
    qRegisterMetaType<StatsSnapshot>("StatsSnapshot");
}

bool MatchLogCollector::start(QStringList* args)
{
    if (running)
        return true;
    auto* s = new QUdpSocket(this);
    if (!s->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        delete s;
        return false;
    }
    socket = s;
    port = s->localPort();
    connect(s, &QUdpSocket::readyRead, this, &MatchLogCollector::onReadyRead);
    running = true;
    sequence = 0;
    unparsed = 0;
    window.clear();
    snapshot = StatsSnapshot();
    if (args)
        *args = QStringList { u"+logaddress"_s, u"127.0.0.1"_s, QString::number(port) };
    return true;
}

void MatchLogCollector::stop(const QString& reason)
{
    if (!running)
        return;
    running = false;
    snapshot.reason = reason;
    // Deferred: stop may run inside the socket's own readyRead.
    socket->disconnect(this);
    socket->deleteLater();
    socket = nullptr;
    emit ended(snapshot);
}

void MatchLogCollector::onReadyRead()
{
    // The socket goes away when an event handler stops the collector.
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket->receiveDatagram(kMaxDatagramBytes);
        if (running)
            take(d.data());
    }
}

void MatchLogCollector::take(const QByteArray& datagram)
{
    const qint64 now = Clock::nowMSecs();
    window.append(now);
    while (!window.isEmpty() && window.first() < now - 1000)
        window.removeFirst();
    // A dropped datagram keeps its place in the window: a sustained flood
    // stays dropped instead of letting every 201st line through.
    if (window.size() > kMaxPerSecond) {
        ++snapshot.dropped;
        return;
    }

    QByteArray text = MatchLogParser::stripLogDatagram(datagram);
    // Servers end their lines with a line feed, some with a zero byte after it.
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == '\n' || text.at(end - 1) == '\r' || text.at(end - 1) == '\0'))
        --end;
    text.truncate(end);

    MatchEvent event = MatchLogParser::parse(MatchLogParser::decodeText(text));
    if (event.type == MatchEvent::Unparsed) {
        if (++unparsed > kUnparsedAllowance)
            ++snapshot.dropped;
        return;
    }
    event.seq = ++sequence;
    event.receivedMs = now;
    if (event.type == MatchEvent::Kill) {
        ++snapshot.kills[event.actor.uid];
        ++snapshot.deaths[event.victim.uid];
    } else if (event.type == MatchEvent::Suicide) {
        ++snapshot.deaths[event.actor.uid];
    }
    emit eventReceived(event);
}
