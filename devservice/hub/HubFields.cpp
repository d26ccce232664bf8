#include "HubFields.h"

#include "HubReply.h"

#include <cmath>

namespace {

constexpr double kLargestExact = 9007199254740992.0; // 2^53

} // namespace

HubFields::HubFields(const QJsonObject& body)
    : m_body(body)
{
}

bool HubFields::has(const char* key) const
{
    return m_body.contains(QLatin1String(key));
}

void HubFields::reject(const char* key, const QString& message)
{
    if (!ok())
        return;
    m_field = QLatin1String(key);
    m_message = message;
}

QString HubFields::text(const char* key)
{
    if (!has(key)) {
        reject(key, QStringLiteral("field required"));
        return {};
    }
    return optionalText(key).value_or(QString());
}

std::optional<QString> HubFields::optionalText(const char* key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_body.value(QLatin1String(key));
    if (!v.isString()) {
        reject(key, QStringLiteral("str type expected"));
        return QString();
    }
    return v.toString();
}

qint64 HubFields::integer(const char* key)
{
    if (!has(key)) {
        reject(key, QStringLiteral("field required"));
        return 0;
    }
    return optionalInteger(key).value_or(0);
}

std::optional<qint64> HubFields::optionalInteger(const char* key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_body.value(QLatin1String(key));
    const double d = v.toDouble();
    if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > kLargestExact) {
        reject(key, QStringLiteral("value is not a valid integer"));
        return 0;
    }
    return qint64(d);
}

std::optional<bool> HubFields::optionalBool(const char* key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_body.value(QLatin1String(key));
    if (!v.isBool()) {
        reject(key, QStringLiteral("value could not be parsed to a boolean"));
        return false;
    }
    return v.toBool();
}

std::optional<QString> HubFields::optionalText(const char* key, qsizetype max)
{
    std::optional<QString> v = optionalText(key);
    if (v && v->size() > max)
        reject(key, QStringLiteral("ensure this value has at most %1 characters").arg(max));
    return v;
}

HttpResponse HubFields::error() const
{
    return HubReply::invalid(QStringLiteral("body"), m_field, m_message);
}
