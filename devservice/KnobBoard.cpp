#include "KnobBoard.h"

#include <QJsonDocument>

namespace {

const QStringList kActions = { QStringLiteral("fail"), QStringLiteral("answer"), QStringLiteral("tamper"),
    QStringLiteral("delay"), QStringLiteral("hang"), QStringLiteral("drop"), QStringLiteral("stall") };

} // namespace

bool Knob::matches(const QString& requestArea, const QByteArray& requestMethod, const QByteArray& requestPath) const
{
    if (count == 0 || area != requestArea)
        return false;
    if (!method.isEmpty() && method.toUtf8().compare(requestMethod, Qt::CaseInsensitive) != 0)
        return false;
    if (path.isEmpty())
        return true;
    const QString p = QString::fromUtf8(requestPath);
    if (path.endsWith(QLatin1Char('*')))
        return p.startsWith(path.chopped(1));
    return p == path;
}

QJsonObject Knob::toJson() const
{
    QJsonObject o = definition;
    o[QStringLiteral("id")] = id;
    o[QStringLiteral("count")] = count;
    return o;
}

QStringList KnobHits::names() const
{
    QStringList n;
    if (respond)
        n << respond->action;
    if (tamper)
        n << QStringLiteral("tamper");
    if (delay)
        n << QStringLiteral("delay");
    if (hang)
        n << QStringLiteral("hang");
    if (drop)
        n << QStringLiteral("drop");
    if (stall)
        n << QStringLiteral("stall");
    return n;
}

QString KnobBoard::add(const QJsonObject& definition, int* id)
{
    Knob k;
    k.definition = definition;
    k.area = definition.value(QStringLiteral("area")).toString();
    k.path = definition.value(QStringLiteral("path")).toString();
    k.method = definition.value(QStringLiteral("method")).toString();
    k.action = definition.value(QStringLiteral("action")).toString();
    k.count = definition.value(QStringLiteral("count")).toInt(1);
    k.status = definition.value(QStringLiteral("status")).toInt(k.action == QStringLiteral("fail") ? 503 : 0);
    const QJsonValue body = definition.value(QStringLiteral("body"));
    if (body.isObject())
        k.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        k.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    else if (definition.contains(QStringLiteral("bodyBase64")))
        k.body = QByteArray::fromBase64(definition.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    else
        k.body = body.toString().toUtf8();
    k.contentType = definition.value(QStringLiteral("contentType")).toString().toUtf8();
    if (k.contentType.isEmpty() && (body.isObject() || body.isArray()))
        k.contentType = "application/json";
    k.ms = definition.value(QStringLiteral("ms")).toInt(0);
    k.bytes = definition.value(QStringLiteral("bytes")).toInteger(-1);

    if (k.area.isEmpty())
        return QStringLiteral("knob needs an area");
    if (!kActions.contains(k.action))
        return QStringLiteral("unknown action: ") + k.action;
    if (k.action == QStringLiteral("answer") && (k.status < 100 || k.status > 599))
        return QStringLiteral("answer needs a status");
    if (k.count == 0 || k.count < -1)
        return QStringLiteral("count must be positive or -1");
    k.id = m_nextId++;
    m_knobs.append(k);
    if (id)
        *id = k.id;
    return {};
}

KnobHits KnobBoard::take(const QString& area, const QByteArray& method, const QByteArray& path)
{
    KnobHits hits;
    for (Knob& k : m_knobs) {
        if (!k.matches(area, method, path))
            continue;
        std::optional<Knob>* slot = nullptr;
        if (k.action == QStringLiteral("fail") || k.action == QStringLiteral("answer"))
            slot = &hits.respond;
        else if (k.action == QStringLiteral("tamper"))
            slot = &hits.tamper;
        else if (k.action == QStringLiteral("delay"))
            slot = &hits.delay;
        else if (k.action == QStringLiteral("hang"))
            slot = &hits.hang;
        else if (k.action == QStringLiteral("drop"))
            slot = &hits.drop;
        else if (k.action == QStringLiteral("stall"))
            slot = &hits.stall;
        if (!slot || slot->has_value())
            continue;
        *slot = k;
        if (k.count > 0)
            --k.count;
    }
    m_knobs.removeIf([](const Knob& k) { return k.count == 0; });
    return hits;
}

QJsonArray KnobBoard::list() const
{
    QJsonArray a;
    for (const Knob& k : m_knobs)
        a.append(k.toJson());
    return a;
}

void KnobBoard::clear()
{
    m_knobs.clear();
}
