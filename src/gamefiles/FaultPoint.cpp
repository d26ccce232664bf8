#include "gamefiles/FaultPoint.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace {

#if KESTAL_FAULT_POINTS
const QByteArray& wanted()
{
    static const QByteArray value = qgetenv("KESTAL_FAULT_POINT");
    return value;
}

[[noreturn]] void die(const QByteArray& step)
{
    std::fprintf(stderr, "fault point %s\n", step.constData());
    std::fflush(stderr);
    std::_Exit(86);
}
#endif

} // namespace

bool FaultPoint::isSet(const char* name)
{
#if KESTAL_FAULT_POINTS
    return !wanted().isEmpty() && wanted() == name;
#else
    Q_UNUSED(name);
    return false;
#endif
}

void FaultPoint::reached(const char* name)
{
#if KESTAL_FAULT_POINTS
    if (isSet(name))
        die(wanted());
#else
    Q_UNUSED(name);
#endif
}

void FaultPoint::reached(const char* name, int count)
{
#if KESTAL_FAULT_POINTS
    QByteArray point(name);
    point += ':';
    point += QByteArray::number(count);
    if (!wanted().isEmpty() && wanted() == point)
        die(wanted());
#else
    Q_UNUSED(name);
    Q_UNUSED(count);
#endif
}
