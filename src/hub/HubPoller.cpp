#include "hub/HubPoller.h"

#include "base/Clock.h"
#include "hub/StatsUploader.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {
constexpr int kHubPollMs = 30000;
}

HubPoller::HubPoller(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , uploader(new StatsUploader(baseUrl, this))
    , timer(new QTimer(this))
{
    timer->setInterval(Clock::interval(kHubPollMs));
    connect(timer, &QTimer::timeout, this, [this] { poll(); });
}

void HubPoller::start(const QString& newToken)
{
    if (newToken.isEmpty())
        return;
    token = newToken;
    if (timer->isActive())
        return;
    poll();
    timer->start();
}

void HubPoller::getJson(
    const QString& path, std::function<void(bool ok, int status, const QJsonDocument& document)> handler)
{
    const QPointer<HubPoller> self(this);
    uploader->getJson(
        path, token, [self, handler = std::move(handler)](bool ok, int status, const QJsonDocument& document) {
            if (self)
                handler(ok, status, document);
        });
}
