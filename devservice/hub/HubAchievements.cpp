#include "HubAchievements.h"

#include "HubAccounts.h"
#include "HubClubs.h"
#include "HubContext.h"
#include "HubFriends.h"
#include "HubGifts.h"
#include "HubReply.h"
#include "HubStats.h"

#include <QJsonArray>

#include <climits>

namespace {

enum class Metric { Matches, Kills, Wins, GiftsSent, GemsReceived, Friends, Club };

struct Definition {
    const char* code;
    const char* name;
    const char* desc;
    const char* cat;
    bool cycle;
    int xp;
    int target;
    const char* title;
    Metric metric;
};

const Definition kDefinitions[] = {
    { "first_match", "初次上阵", "打完第一局", "game", false, 20, 1, "", Metric::Matches },
    { "veteran", "十战老兵", "累计打 10 局", "game", false, 50, 10, "老兵", Metric::Matches },
    { "hundred_kills", "百杀", "累计击杀 100 个敌人", "game", false, 100, 100, "神枪手", Metric::Kills },
    { "five_wins", "五连捷报", "每赢 5 局完成一次", "game", true, 30, 5, "", Metric::Wins },
    { "first_gift", "一片心意", "送出第一份礼物", "gift", false, 20, 1, "", Metric::GiftsSent },
    { "ten_gifts", "礼尚往来", "每送出 10 份礼物完成一次", "gift", true, 20, 10, "", Metric::GiftsSent },
    { "charm_1000", "万人迷", "收到的礼物价值 1000 钻", "gift", false, 100, 1000, "万人迷", Metric::GemsReceived },
    { "five_friends", "广交好友", "有 5 个好友", "social", false, 50, 5, "", Metric::Friends },
    { "club_member", "有组织的人", "加入一个俱乐部", "social", false, 30, 1, "", Metric::Club },
};

} // namespace

HubAchievements::HubAchievements(HubContext& hub)
    : HubTopic(hub)
{
}

void HubAchievements::addRoutes(HubRouter& r)
{
    r.add("GET", QStringLiteral("/api/achievements"), HubRouter::Bearer, [this](HubCall& c) { return list(c); });
}

HttpResponse HubAchievements::list(HubCall& call)
{
    const int uid = call.user->id;
    const HubStats::Tally t = hub().stats().tally(uid);
    const auto measure = [&](Metric m) -> qint64 {
        switch (m) {
        case Metric::Matches:
            return t.matches;
        case Metric::Kills:
            return t.kills;
        case Metric::Wins:
            return t.wins;
        case Metric::GiftsSent:
            return hub().gifts().giftsSent(uid);
        case Metric::GemsReceived:
            return hub().gifts().gemsReceived(uid);
        case Metric::Friends:
            return hub().friends().friendCount(uid);
        case Metric::Club:
            return hub().clubs().inClub(uid) ? 1 : 0;
        }
        return 0;
    };
    QJsonArray items;
    qint64 xp = 0;
    for (const Definition& d : kDefinitions) {
        const qint64 value = measure(d.metric);
        const qint64 cycles = d.cycle ? value / d.target : (value >= d.target ? 1 : 0);
        xp += cycles * d.xp;
        items.append(QJsonObject { { QStringLiteral("code"), QLatin1String(d.code) },
            { QStringLiteral("name"), QString::fromUtf8(d.name) },
            { QStringLiteral("desc"), QString::fromUtf8(d.desc) }, { QStringLiteral("cat"), QLatin1String(d.cat) },
            { QStringLiteral("type"), d.cycle ? QStringLiteral("cycle") : QStringLiteral("once") },
            { QStringLiteral("xp"), d.xp }, { QStringLiteral("target"), d.target },
            { QStringLiteral("title"), QString::fromUtf8(d.title) },
            { QStringLiteral("value"), d.cycle ? value % d.target : std::min<qint64>(value, d.target) },
            { QStringLiteral("cycles"), cycles }, { QStringLiteral("done"), cycles > 0 } });
    }
    const qint64 level = xp / m_xpPerLevel + 1;
    return HubReply::ok({ { QStringLiteral("items"), items }, { QStringLiteral("level"), level },
        { QStringLiteral("xp"), xp }, { QStringLiteral("next_level_xp"), level * m_xpPerLevel } });
}

QJsonObject HubAchievements::save() const
{
    return { { QStringLiteral("xp_per_level"), m_xpPerLevel } };
}

QString HubAchievements::load(const QJsonObject& state)
{
    const int xpPerLevel = state.value(QStringLiteral("xp_per_level")).toInt(m_xpPerLevel);
    if (xpPerLevel < 1)
        return QStringLiteral("xp_per_level above 0");
    m_xpPerLevel = xpPerLevel;
    return {};
}
