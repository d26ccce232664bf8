#include "base/AppClosing.h"

#include "base/Deployment.h"

#include <atomic>

namespace {

std::atomic_bool g_closing { false };

} // namespace

AppClosing* AppClosing::instance()
{
    static AppClosing* closing = new AppClosing;
    return closing;
}

void AppClosing::begin()
{
    if (g_closing.exchange(true))
        return;
    emit instance()->begun();
}

bool AppClosing::underway()
{
    return g_closing.load();
}

bool AppClosing::resetForTest()
{
    if (!Deployment::isDevBuild())
        return false;
    g_closing.store(false);
    return true;
}
