// The room view of a joined session, its chat, the host's changes and the
// match start and end.
#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubGames.h"
#include "HubLimits.h"
#include "HubLists.h"
#include "HubReply.h"
#include "HubSessions.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

constexpr qsizetype kChatMax = 200;
constexpr qsizetype kNoteMax = 60;
constexpr qsizetype kAnnouncementMax = 200;
constexpr int kChatLinesShown = 50;

} // namespace

HttpResponse HubSessions::roomState(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const std::optional<qint64> afterSeq = f.optionalInteger("after_seq");
    if (!f.ok())
        return f.error();
    if (!hub().limits().allow(QStringLiteral("state"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("操作太频繁，请过一分钟再试"));
    const Session& s = *at.session;
    QJsonObject o = matchState(s);
    if (!afterSeq)
        return HubReply::ok(o);

    QJsonArray members;
    const auto addMember = [&](const Member& m) {
        const HubUser* u = hub().accounts().user(m.userId);
        members.append(QJsonObject { { QStringLiteral("name"), m.selfName },
            { QStringLiteral("is_host"), m.userId == s.hostUserId }, { QStringLiteral("avatar"), u ? u->avatarId : 0 },
            { QStringLiteral("uid"), m.userId }, { QStringLiteral("you"), m.userId == call.user->id } });
    };
    for (const Member& m : s.members) {
        if (m.active && m.userId == s.hostUserId)
            addMember(m);
    }
    for (const Member& m : s.members) {
        if (m.active && m.userId != s.hostUserId)
            addMember(m);
    }
    hub().lists().fill(QStringLiteral("members"), members, [](int i) {
        return QJsonObject { { QStringLiteral("name"), HubLists::playerName(i) }, { QStringLiteral("is_host"), false },
            { QStringLiteral("avatar"), i % 12 }, { QStringLiteral("uid"), HubLists::kFirstId + i },
            { QStringLiteral("you"), false } };
    });
    QJsonArray chat;
    qsizetype first = s.chat.size();
    while (first > 0 && s.chat[first - 1].seq > *afterSeq && s.chat.size() - first < kChatLinesShown)
        --first;
    for (qsizetype i = first; i < s.chat.size(); ++i) {
        const ChatLine& c = s.chat[i];
        chat.append(QJsonObject { { QStringLiteral("seq"), c.seq }, { QStringLiteral("kind"), c.kind },
            { QStringLiteral("name"), c.name }, { QStringLiteral("text"), c.text }, { QStringLiteral("ts"), c.ts },
            { QStringLiteral("mine"), c.userId != 0 && c.userId == call.user->id } });
    }
    o.insert(QStringLiteral("game_id"), s.gameId);
    o.insert(QStringLiteral("announcement"), s.announcement);
    o.insert(QStringLiteral("host_name"), s.hostName);
    o.insert(QStringLiteral("host_generation"), s.hostGeneration);
    o.insert(QStringLiteral("members"), members);
    o.insert(QStringLiteral("chat"), chat);
    o.insert(QStringLiteral("chat_cursor"), s.nextChatSeq - 1);
    return HubReply::ok(o);
}

HttpResponse HubSessions::chat(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const QString text = f.text("text");
    if (f.ok() && text.trimmed().isEmpty())
        f.reject("text", QStringLiteral("must not be empty"));
    if (f.ok() && text.size() > kChatMax)
        f.reject("text", QStringLiteral("ensure this value has at most %1 characters").arg(kChatMax));
    if (!f.ok())
        return f.error();
    if (!hub().limits().allow(QStringLiteral("chat"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("发言太快了，请稍等"));
    Session& s = *at.session;
    const ChatLine line { s.nextChatSeq++, QStringLiteral("user"), call.user->id, at.member->selfName, text,
        HubContext::stamp(hub().nowMs()) };
    s.chat.append(line);
    s.lastActiveMs = hub().nowMs();
    return HubReply::ok({ { QStringLiteral("seq"), line.seq }, { QStringLiteral("ts"), line.ts } });
}

HttpResponse HubSessions::note(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const QString text = f.text("note");
    f.optionalText("note", kNoteMax);
    if (!f.ok())
        return f.error();
    at.session->note = text;
    return HubReply::noContent();
}

HttpResponse HubSessions::announcement(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const QString text = f.text("announcement");
    f.optionalText("announcement", kAnnouncementMax);
    if (!f.ok())
        return f.error();
    if (!hub().limits().allow(QStringLiteral("announcement"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("公告改得太频繁，请过一分钟再试"));
    at.session->announcement = text;
    return HubReply::noContent();
}

HttpResponse HubSessions::changeGame(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const QString gameId = f.text("game_id");
    HttpResponse refusal;
    const HubGames::Game* game = chosenGame(gameId, call.body, f, &refusal);
    if (!game)
        return refusal;
    const QJsonValue config = call.body.value(QStringLiteral("game_config"));
    const bool hasConfig = !config.isUndefined() && !config.isNull();
    Session& s = *at.session;
    if (s.gameId != gameId)
        s.gameName = game->displayName;
    s.gameId = gameId;
    s.hasConfig = hasConfig;
    s.gameConfig = config.toObject();
    return HubReply::noContent();
}

HttpResponse HubSessions::start(HubCall& call)
{
    Seat at;
    HttpResponse r = hostSeat(call, &at);
    if (at.member) {
        Session& s = *at.session;
        HubFields f(call.body);
        const QString hostIp = f.text("host_ip").trimmed();
        const bool restart = f.optionalBool("restart").value_or(false);
        // Four dotted numbers: the resolver's short forms ("10.25.1") are no address here.
        static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        if (f.ok()
            && (!dotted.match(hostIp).hasMatch() || QHostAddress(hostIp).protocol() != QAbstractSocket::IPv4Protocol))
            f.reject("host_ip", QStringLiteral("value is not a valid IPv4 address"));
        Match* run = s.running();
        if (!f.ok()) {
            r = f.error();
        } else if (!s.hasConfig) {
            r = HubReply::refuse(422, QStringLiteral("这一局没有游戏配置，不跟踪对局"));
        } else if (restart && !run) {
            // The end the host could not confirm did arrive; it starts afresh.
            r = HubReply::refuse(422, QStringLiteral("没有可以重开的对局"));
        } else if (!restart && run && run->hostIp != hostIp) {
            r = HubReply::refuse(409, QStringLiteral("对局已经在进行"));
        } else if (!restart && run) {
            r = HubReply::noContent(); // the same start told again
        } else {
            const qint64 now = hub().nowMs();
            if (run)
                run->endedMs = now;
            // Epochs only grow, so a restart within one millisecond still
            // reads as a newer match.
            const qint64 last = s.matches.isEmpty() ? 0 : s.matches.last().epoch;
            s.matches.append({ std::max(now, last + 1), call.user->id, hostIp,
                s.gameConfig.value(QStringLiteral("map")).toString(), 0 });
            s.lastActiveMs = now;
            r = HubReply::noContent();
        }
    }
    // On refusals too: a host whose start was refused learns the match that runs.
    const Session* s = at.session ? at.session : anySession(call.params.value(0));
    const Match* run = s && s->live() ? s->running() : nullptr;
    r.setHeader("X-Match-Started-At", QByteArray::number(run ? run->epoch : 0));
    return r;
}

HttpResponse HubSessions::matchEnd(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const std::optional<qint64> epoch = f.optionalInteger("epoch");
    if (!f.ok())
        return f.error();
    Session& s = *at.session;
    Match* match = nullptr;
    for (Match& m : s.matches) {
        if (epoch ? m.epoch == *epoch : !m.endedMs)
            match = &m;
    }
    if (!match)
        return HubReply::refuse(422, epoch ? QStringLiteral("没有这一场对局") : QStringLiteral("没有进行中的对局"));
    // An end sent again after its answer was lost changes nothing.
    if (!match->endedMs) {
        match->endedMs = hub().nowMs();
        s.lastActiveMs = match->endedMs;
    }
    return HubReply::noContent();
}
