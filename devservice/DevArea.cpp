#include "DevArea.h"

DevArea::DevArea(ServiceCore& core, QObject* parent)
    : QObject(parent)
    , m_core(core)
{
}

QString DevArea::setState(const QJsonObject&)
{
    return name() + QStringLiteral(" has no settable state");
}
