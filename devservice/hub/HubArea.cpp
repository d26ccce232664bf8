#include "HubArea.h"

#include "HubAccounts.h"
#include "HubAchievements.h"
#include "HubClubs.h"
#include "HubFriends.h"
#include "HubGames.h"
#include "HubGifts.h"
#include "HubLimits.h"
#include "HubLists.h"
#include "HubRecharge.h"
#include "HubReleases.h"
#include "HubReply.h"
#include "HubRooms.h"
#include "HubSessions.h"
#include "HubShop.h"
#include "HubStats.h"
#include "HubTasks.h"
#include "HubWallet.h"
#include "ServiceCore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace {

const QString kClockOffset = QStringLiteral("clock_offset_ms");

} // namespace

HubArea::HubArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, true, parent)
{
    // Accounts first: the other topics name users, and seed and load after them.
    m_accounts = addTopic<HubAccounts>();
    m_limits = addTopic<HubLimits>();
    m_lists = addTopic<HubLists>();
    m_games = addTopic<HubGames>();
    m_wallet = addTopic<HubWallet>();
    m_tasks = addTopic<HubTasks>();
    m_shop = addTopic<HubShop>();
    addTopic<HubRecharge>();
    m_gifts = addTopic<HubGifts>();
    m_friends = addTopic<HubFriends>();
    m_clubs = addTopic<HubClubs>();
    m_sessions = addTopic<HubSessions>();
    m_stats = addTopic<HubStats>();
    addTopic<HubAchievements>();
    addTopic<HubRooms>();
    addTopic<HubReleases>();
    for (const auto& topic : m_topics)
        topic->addRoutes(m_router);
    if (!restore())
        seed();
}

HubArea::~HubArea() = default;

template <typename T> T* HubArea::addTopic()
{
    auto topic = std::make_unique<T>(*this);
    T* raw = topic.get();
    m_topics.push_back(std::move(topic));
    return raw;
}

QString HubArea::defaultAddress() const
{
    return QStringLiteral(KESTAL_DEV_HUB_HOST ":443");
}

qint64 HubArea::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs;
}

QString HubContext::stamp(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

int HubArea::userId(const QString& username) const
{
    const HubUser* u = m_accounts->user(username);
    return u ? u->id : 0;
}

QString HubArea::username(int userId) const
{
    const HubUser* u = m_accounts->user(userId);
    return u ? u->username : QString();
}

QString HubArea::displayName(int userId) const
{
    const HubUser* u = m_accounts->user(userId);
    return u ? u->nickname : QString();
}

void HubArea::forgetUser(int userId)
{
    // Accounts last: the others still read the user's name on the way out.
    for (auto it = m_topics.rbegin(); it != m_topics.rend(); ++it)
        (*it)->forgetUser(userId);
}

void HubArea::recordActivity(int userId, const QString& metric, int amount)
{
    m_tasks->record(userId, metric, amount);
}

HttpResponse HubArea::serve(const HttpRequest& request)
{
    const HubRouter::Found found = m_router.find(request.method, request.path());
    if (!found.route) {
        return found.pathKnown ? HubReply::refuse(405, QStringLiteral("Method Not Allowed"))
                               : HubReply::refuse(404, QStringLiteral("Not Found"));
    }
    HubCall call { request, found.params, nullptr, {} };
    if (found.route->flags & HubRouter::Bearer) {
        HttpResponse refusal;
        call.user = m_accounts->authenticate(request, &refusal);
        if (!call.user)
            return refusal;
    }
    if (found.route->flags & HubRouter::Json) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return HubReply::invalid(QStringLiteral("body"), QString(), QStringLiteral("a JSON object is required"));
        call.body = doc.object();
    }
    const HttpResponse response = found.route->handler(call);
    if (response.status < 400)
        persist();
    return response;
}

void HubArea::seed()
{
    for (const auto& topic : m_topics)
        topic->seed();
}

void HubArea::reset()
{
    m_clockOffsetMs = 0;
    seed();
    persist();
}

QJsonObject HubArea::state() const
{
    QJsonObject o { { kClockOffset, m_clockOffsetMs } };
    for (const auto& topic : m_topics)
        o.insert(topic->key(), topic->save());
    return o;
}

QString HubArea::setState(const QJsonObject& patch)
{
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const bool known = it.key() == kClockOffset
            || std::any_of(m_topics.cbegin(), m_topics.cend(), [&](const auto& t) { return t->key() == it.key(); });
        if (!known)
            return QStringLiteral("hub has no state member ") + it.key();
    }
    if (patch.contains(kClockOffset))
        m_clockOffsetMs = patch.value(kClockOffset).toInteger();
    for (const auto& topic : m_topics) {
        if (!patch.contains(topic->key()))
            continue;
        const QString error = topic->load(patch.value(topic->key()).toObject());
        if (!error.isEmpty())
            return topic->key() + QStringLiteral(": ") + error;
    }
    persist();
    return {};
}

QString HubArea::statePath() const
{
    const QString dir = core().stateDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("hub.json"));
}

bool HubArea::restore()
{
    QFile file(statePath());
    if (statePath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    if (saved.isEmpty())
        return false;
    m_clockOffsetMs = saved.value(kClockOffset).toInteger();
    for (const auto& topic : m_topics) {
        if (!saved.contains(topic->key())) {
            topic->seed();
            continue;
        }
        const QString error = topic->load(saved.value(topic->key()).toObject());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "hub: %s unusable (%s: %s); starting from the seed\n", qPrintable(statePath()),
                qPrintable(topic->key()), qPrintable(error));
            m_clockOffsetMs = 0;
            return false;
        }
    }
    return true;
}

void HubArea::persist() const
{
    const QString path = statePath();
    if (path.isEmpty())
        return;
    const QByteArray bytes = QJsonDocument(state()).toJson(QJsonDocument::Compact);
    if (bytes == m_persisted)
        return;
    // Written aside and renamed, so a service killed mid-write keeps the last good state.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "hub: cannot write %s\n", qPrintable(path));
        return;
    }
    m_persisted = bytes;
}
