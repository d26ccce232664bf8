#include "RequestLog.h"

#include <QDateTime>
#include <QStringDecoder>

void RequestLog::append(const QString& area, const QJsonObject& record)
{
    QJsonArray& list = m_records[area];
    if (list.size() >= kMaxRecordsPerArea)
        list.removeFirst();
    list.append(record);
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
