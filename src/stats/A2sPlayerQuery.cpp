#include "A2sPlayerQuery.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPrefix("\xFF\xFF\xFF\xFF", 4);

} // namespace

A2sPlayerQuery::A2sPlayerQuery(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<QList<A2sPlayerQuery::PlayerInfo>>("QList<A2sPlayerQuery::PlayerInfo>");
}

void A2sPlayerQuery::query(const QString& host_, quint16 port_, int timeout)
{
    host = host_;
    port = port_;
    socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &A2sPlayerQuery::onReadyRead);
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &A2sPlayerQuery::onTimeout);
    timer->start(timeout);
    sendRequest();
}

void A2sPlayerQuery::sendRequest()
{
    const QHostAddress address(host);
    // Not a literal address: nothing is sent and the time-out ends the query.
    if (address.isNull())
        return;
    QByteArray request = kPrefix + 'U';
    request += haveChallenge ? challenge : kPrefix;
    socket->writeDatagram(request, address, port);
}

void A2sPlayerQuery::onReadyRead()
{
    const QHostAddress expected(host);
    while (!done && socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket->receiveDatagram();
        // Only the queried server may hand out the challenge or the list.
        if (d.senderPort() != port || !d.senderAddress().isEqual(expected, QHostAddress::TolerantConversion))
            continue;
        const QByteArray b = d.data();
        if (b.size() < 6 || !b.startsWith(kPrefix))
            continue;
        const char type = b.at(4);
        if (type == 'A') {
            if (b.size() < 9)
                continue;
            challenge = b.mid(5, 4);
            haveChallenge = true;
            sendRequest();
            return;
        }
        if (type != 'D')
            continue;
        const int count = quint8(b.at(5));
        QList<PlayerInfo> players;
        qsizetype at = 6;
        while (players.size() < count && at < b.size()) {
            const qsizetype nameStart = at + 1; // the index byte
            const qsizetype zero = b.indexOf('\0', nameStart);
            if (zero < 0 || b.size() - (zero + 1) < 4)
                break;
            const auto* s = reinterpret_cast<const uchar*>(b.constData() + zero + 1);
            const qint32 score = qint32(quint32(s[0]) | quint32(s[1]) << 8 | quint32(s[2]) << 16 | quint32(s[3]) << 24);
            players.append({ QString::fromUtf8(b.mid(nameStart, zero - nameStart)), score });
            // Score, then the play time, which nobody reads.
            at = zero + 1 + 8;
        }
        finish(true, players, QString());
        return;
    }
}

void A2sPlayerQuery::onTimeout()
{
    finish(false, {}, u"查询超时"_s);
}

void A2sPlayerQuery::finish(bool ok, const QList<PlayerInfo>& players, const QString& error)
{
    if (done)
        return;
    done = true;
    timer->stop();
    emit finished(ok, players, error);
    deleteLater();
}
