#include "RequestLog.h"

#include <QDateTime>
#include <QStringDecoder>

#include <cstdio>

namespace {

// "12:00:01.250 files GET /api/files/x 200", "... gateway-a probe 127.0.0.1",
// "... voice join 127.0.0.1 demo", with the reason of a refusal at the end.
QByteArray echoLine(const QString& area, const QJsonObject& record)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(record.value(QStringLiteral("time")).toInteger());
    QString line = at.toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + area;
    if (record.contains(QStringLiteral("method"))) {
        line += u' ' + record.value(QStringLiteral("method")).toString() + u' '
            + record.value(QStringLiteral("path")).toString() + u' '
            + QString::number(record.value(QStringLiteral("status")).toInt());
        const QString reason = record.value(QStringLiteral("reason")).toString();
        if (!reason.isEmpty())
            line += u' ' + reason;
    } else {
        line += u' ' + record.value(QStringLiteral("kind")).toString() + u' '
            + record.value(QStringLiteral("peer")).toString();
        for (const QLatin1StringView key : { QLatin1StringView("identity"), QLatin1StringView("reason") }) {
            const QString value = record.value(key).toString();
            if (!value.isEmpty())
                line += u' ' + value;
        }
    }
    // Outside input never starts a line of its own.
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    return line.toUtf8();
}

} // namespace

void RequestLog::append(const QString& area, const QJsonObject& record)
{
    QJsonArray& list = m_records[area];
    if (list.size() >= kMaxRecordsPerArea)
        list.removeFirst();
    list.append(record);
    if (m_echo) {
        const QByteArray line = echoLine(area, record);
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
    }
    if (m_all.size() >= kMaxRecordsPerArea)
        m_all.removeFirst();
    m_all.append(record);
}

QJsonArray RequestLog::records(const QString& area) const
{
    return area.isEmpty() ? m_all : m_records.value(area);
}

void RequestLog::clear()
{
    m_records.clear();
    m_all = {};
}

QJsonObject RequestLog::describe(const QString& area, const HttpRequest& request)
{
    QJsonObject headers;
    for (const auto& h : request.headers) {
        const QString name = QString::fromLatin1(h.first).toLower();
        if (!headers.contains(name))
            headers.insert(name, QString::fromUtf8(h.second));
    }
    QJsonObject r {
        { QStringLiteral("area"), area },
        { QStringLiteral("method"), QString::fromLatin1(request.method) },
        { QStringLiteral("target"), QString::fromUtf8(request.target) },
        { QStringLiteral("path"), QString::fromUtf8(request.path()) },
        { QStringLiteral("query"), QString::fromUtf8(request.query()) },
        { QStringLiteral("headers"), headers },
        { QStringLiteral("bodyBase64"), QString::fromLatin1(request.body.toBase64()) },
        { QStringLiteral("peer"), request.peer },
        { QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch() },
    };
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(request.body);
    if (!utf8.hasError())
        r.insert(QStringLiteral("body"), text);
    return r;
}
