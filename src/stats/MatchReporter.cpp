#include "MatchReporter.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "hub/StatsUploader.h"
#include "lan/GameSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Refusals that no later attempt can turn into a delivery.
bool refusedForGood(int status)
{
    return status == 403 || status == 404 || status == 422;
}

const QString kTokenDescription = u"Kestal match report"_s;

} // namespace

MatchReporter::MatchReporter(GameSession* session_, StatsUploader* uploader_, QObject* parent)
    : QObject(parent)
    , session(session_)
    , uploader(uploader_)
    , m_outboxPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/stats_outbox.json"_s)
{
}

void MatchReporter::beginMatch()
{
    active = true;
    m_reported = false;
    startTime = Clock::nowMSecs();
    scoreCt = 0;
    scoreT = 0;
    players.clear();
    resetAtRoundStart = false;
}

void MatchReporter::resetTallies()
{
    for (PlayerAgg& p : players) {
        p.kills = 0;
        p.deaths = 0;
        p.tk = 0;
    }
    scoreCt = 0;
    scoreT = 0;
}

void MatchReporter::ingestEvent(const MatchEvent& e)
{
    if (!active)
        return;
    if (e.actor.auth == u"BOT"_s)
        player(e.actor.uid).bot = true;
    if (e.victim.auth == u"BOT"_s)
        player(e.victim.uid).bot = true;

    switch (e.type) {
    case MatchEvent::PlayerConnected: {
        PlayerAgg& p = player(e.actor.uid);
        p.name = e.actor.name;
        p.vip = e.actor.address.section(u':', 0, 0);
        break;
    }
    case MatchEvent::Kill: {
        PlayerAgg& killer = player(e.actor.uid);
        if (!e.actor.team.isEmpty() && e.actor.team == e.victim.team)
            ++killer.tk;
        else
            ++killer.kills;
        PlayerAgg& victim = player(e.victim.uid);
        ++victim.deaths;
        victim.name = e.victim.name;
        victim.team = e.victim.team;
        break;
    }
    case MatchEvent::Suicide: {
        PlayerAgg& p = player(e.actor.uid);
        ++p.deaths;
        p.name = e.actor.name;
        break;
    }
    case MatchEvent::TeamJoined: {
        PlayerAgg& p = player(e.actor.uid);
        p.name = e.actor.name;
        p.team = e.actor.team;
        break;
    }
    case MatchEvent::NameChanged:
        player(e.actor.uid).name = e.newName;
        break;
    case MatchEvent::TeamScore:
        if (e.team == u"CT"_s)
            scoreCt = e.score;
        else if (e.team == u"TERRORIST"_s)
            scoreT = e.score;
        break;
    case MatchEvent::MapLoading:
        // A map changed before its end is not the match: the next map's
        // scoreboard starts empty, and the server writes every player on it
        // anew (connected, joined team).
        players.clear();
        scoreCt = 0;
        scoreT = 0;
        resetAtRoundStart = false;
        break;
    case MatchEvent::RoundRestart:
    case MatchEvent::GameCommencing:
        // The server clears frags, deaths and team wins when the new round
        // begins, a few seconds on; what happens until then is cleared too,
        // so the count starts again with the next round's start.
        resetTallies();
        resetAtRoundStart = true;
        break;
    case MatchEvent::RoundStart:
        if (resetAtRoundStart)
            resetTallies();
        resetAtRoundStart = false;
        break;
    default:
        break;
    }
}

QJsonObject MatchReporter::buildReport(bool complete) const
{
    QJsonArray list;
    bool hasBot = false;
    for (const PlayerAgg& p : players) {
        if (p.name.isEmpty() && p.vip.isEmpty())
            continue;
        hasBot = hasBot || p.bot;
        list.append(QJsonObject { { u"name"_s, p.name }, { u"vip"_s, p.vip },
            { u"team"_s, p.team.isEmpty() ? u"ct"_s : p.team }, { u"kills"_s, p.kills }, { u"deaths"_s, p.deaths },
            { u"assists"_s, 0 }, { u"tk"_s, p.tk }, { u"bot"_s, p.bot } });
    }
    const qint64 epoch = session->matchEpoch != 0 ? session->matchEpoch : session->matchStartEpoch;
    const qint64 duration = startTime > 0 ? (Clock::nowMSecs() - startTime) / 1000 : 0;
    return { { u"member_token"_s, session->creds.memberToken }, { u"has_bot"_s, hasBot }, { u"epoch"_s, epoch },
        { u"status"_s, complete ? u"complete"_s : u"aborted"_s }, { u"score_ct"_s, scoreCt }, { u"score_t"_s, scoreT },
        { u"duration_s"_s, duration }, { u"players"_s, list } };
}

void MatchReporter::report(bool complete)
{
    if (!active || m_reported)
        return;
    // Marked first: a report that stops below is not tried again this match.
    m_reported = true;
    const QString sid = session->creds.sessionId;
    if (sid.isEmpty() || session->creds.memberToken.isEmpty())
        return;
    if (session->matchEpoch == 0 && session->matchStartEpoch == 0)
        return;
    const QJsonObject body = buildReport(complete);
    QPointer<MatchReporter> self(this);
    uploader->postReport(sid, body, [self, sid, body](bool ok, int status) {
        if (!self)
            return;
        if (!ok && !refusedForGood(status)) {
            self->outboxPush(sid, body);
            emit self->reported(false, true);
            return;
        }
        emit self->reported(ok, true);
    });
}

void MatchReporter::onIntermissionSeen()
{
    report(true);
}

void MatchReporter::onCollectorEnded(const StatsSnapshot&)
{
    report(false);
}

void MatchReporter::drainOutbox()
{
    const QJsonArray entries = outboxLoad();
    QPointer<MatchReporter> self(this);
    for (const QJsonValue& v : entries) {
        const QJsonObject entry = v.toObject();
        const QString sid = entry.value(u"sid"_s).toString();
        QJsonObject body = entry.value(u"body"_s).toObject();
        const qint64 epoch = body.value(u"epoch"_s).toInteger();
        body.insert(u"member_token"_s, AppConfig::unprotectStored(body.value(u"member_token"_s).toString()));
        uploader->postReport(sid, body, [self, sid, epoch](bool ok, int status) {
            if (!self)
                return;
            if (!ok && !refusedForGood(status))
                return;
            self->outboxRemove(sid, epoch);
        });
    }
}

QJsonArray MatchReporter::outboxLoad() const
{
    QFile f(m_outboxPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isArray() ? doc.array() : QJsonArray();
}

void MatchReporter::outboxSave(const QJsonArray& entries) const
{
    // A fresh profile has no data folder yet, and a torn rewrite would read
    // as empty and lose every queued report: write beside and swap.
    QDir().mkpath(QFileInfo(m_outboxPath).absolutePath());
    QSaveFile f(m_outboxPath);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    f.commit();
}

void MatchReporter::outboxPush(const QString& sid, const QJsonObject& body)
{
    // The member token is a credential of the session: never on disk in clear.
    const auto token = AppConfig::protectToDp1(body.value(u"member_token"_s).toString(), kTokenDescription);
    if (!token)
        return;
    QJsonObject stored = body;
    stored.insert(u"member_token"_s, *token);
    QJsonArray entries = outboxLoad();
    while (entries.size() >= kOutboxLimit)
        entries.removeFirst();
    entries.append(QJsonObject { { u"sid"_s, sid }, { u"body"_s, stored } });
    outboxSave(entries);
}

void MatchReporter::outboxRemove(const QString& sid, qint64 epoch)
{
    QJsonArray entries = outboxLoad();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject e = entries.at(i).toObject();
        if (e.value(u"sid"_s).toString() == sid
            && e.value(u"body"_s).toObject().value(u"epoch"_s).toInteger() == epoch) {
            entries.removeAt(i);
            break;
        }
    }
    outboxSave(entries);
}
