#include "HubRouter.h"

#include <QUrlQuery>

#include <algorithm>

bool HubCall::id(int index, qint64* out) const
{
    bool ok = false;
    const QString text = params.value(index);
    const qint64 v = text.toLongLong(&ok);
    // Digits only (a leading "-" allowed): "+5", " 5" and "5.0" are not ids.
    const bool digits = !text.isEmpty() && text.size() <= 18
        && std::all_of(text.cbegin() + (text.startsWith(QLatin1Char('-')) ? 1 : 0), text.cend(),
            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (!ok || !digits)
        return false;
    *out = v;
    return true;
}

QString HubCall::query(const QString& key) const
{
    return QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(key, QUrl::FullyDecoded);
}

void HubRouter::add(const QByteArray& method, const QString& pattern, int flags, Handler handler)
{
    m_routes.append({ method, pattern.toUtf8().split('/'), flags, std::move(handler) });
}

HubRouter::Found HubRouter::find(const QByteArray& method, const QByteArray& path) const
{
    const QList<QByteArray> segments = path.split('/');
    Found found;
    int bestLiterals = -1;
    for (const Route& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QStringList params;
        int literals = 0;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            if (route.segments[i] == "{}") {
                match = !segments[i].isEmpty();
                params << QString::fromUtf8(QByteArray::fromPercentEncoding(segments[i]));
            } else {
                match = route.segments[i] == segments[i];
                ++literals;
            }
        }
        if (!match)
            continue;
        found.pathKnown = true;
        if (route.method != method || literals <= bestLiterals)
            continue;
        bestLiterals = literals;
        found.route = &route;
        found.params = params;
    }
    return found;
}
