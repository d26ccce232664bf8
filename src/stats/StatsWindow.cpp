#include "StatsWindow.h"

#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/ScreenFit.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

struct Milestone {
    int at;
    const char16_t* title;
};

constexpr Milestone kPlayed[]
    = { { 10, u"常来玩" }, { 50, u"五十场老战友" }, { 100, u"百场老战友" }, { 500, u"五百场传奇" } };
constexpr Milestone kKills[]
    = { { 100, u"百杀开胃菜" }, { 500, u"五百杀手" }, { 1000, u"千杀战神" }, { 5000, u"五千杀神话" } };

QString toText(const QString& s)
{
    return s;
}

QString toText(int n)
{
    return QString::number(n);
}

int num(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (d != std::trunc(d) || d < INT_MIN || d > INT_MAX)
        return 0;
    return int(d);
}

QString text(const QJsonObject& o, const QString& key)
{
    return o.value(key).toString();
}

bool complete(const QJsonObject& o)
{
    return text(o, u"status"_s) == u"complete"_s;
}

// Every value fills its placeholder once: a name or map that holds "%1"
// itself stays as written.
template <typename... Values> QString fill(const QString& format, const Values&... values)
{
    return format.arg(toText(values)...);
}

QString milestonePart(int value, const Milestone (&table)[4], const QString& toGo)
{
    for (const Milestone& m : table) {
        if (m.at > value)
            return fill(toGo, QString::fromUtf16(m.title), m.at - value);
    }
    return u"「%1」已达成 ✓"_s.arg(QString::fromUtf16(table[3].title));
}

} // namespace

StatsWindow::StatsWindow(const QString& baseUrl, const QString& token_, const QString& nickname, QWidget* parent)
    : QDialog(parent)
    , uploader(new StatsUploader(baseUrl, this))
    , token(token_)
{
    setObjectName(u"statsWindow"_s);
    setWindowTitle(fill(u"%1 的战绩"_s, nickname));
    setModal(false);
    screenfit::fitWhenShown(this, QSize(560, 620));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    outer->setSpacing(10);
    stack = new QStackedWidget(this);
    outer->addWidget(stack);

    auto* listPage = new QWidget(stack);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    summaryLabel = new QLabel(u"正在拿战绩…"_s, listPage);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextFormat(Qt::PlainText);
    milestoneLabel = new QLabel(listPage);
    milestoneLabel->setWordWrap(true);
    milestoneLabel->setTextFormat(Qt::PlainText);
    milestoneLabel->setStyleSheet(u"color:#8a917f;"_s);
    // Friends' names come from other users.
    leaderboardLabel = new QLabel(listPage);
    leaderboardLabel->setWordWrap(true);
    leaderboardLabel->setStyleSheet(u"color:#8a917f;"_s);
    leaderboardLabel->setTextFormat(Qt::PlainText);
    leaderboardLabel->hide();
    list = new QListWidget(listPage);
    list->setWordWrap(true);
    listLayout->addWidget(summaryLabel);
    listLayout->addWidget(milestoneLabel);
    listLayout->addWidget(leaderboardLabel);
    listLayout->addWidget(list, 1);
    // One click opens a match.
    connect(list, &QListWidget::itemActivated, this, &StatsWindow::onRowActivated);
    connect(list, &QListWidget::itemClicked, this, &StatsWindow::onRowActivated);
    stack->addWidget(listPage);

    auto* scroll = new QScrollArea(stack);
    scroll->setWidgetResizable(true);
    auto* detailPage = new QWidget(scroll);
    auto* detailLayout = new QVBoxLayout(detailPage);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(10);
    auto* back = new QPushButton(u"← 返回战绩列表"_s, detailPage);
    back->setObjectName(u"btnSecondary"_s);
    connect(back, &QPushButton::clicked, this, &StatsWindow::backToList);
    detailHeader = new QLabel(detailPage);
    detailHeader->setWordWrap(true);
    detailHeader->setTextFormat(Qt::PlainText);
    detailBody = new QLabel(detailPage);
    detailBody->setWordWrap(true);
    detailBody->setTextFormat(Qt::PlainText);
    detailBody->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detailLayout->addWidget(back, 0, Qt::AlignLeft);
    detailLayout->addWidget(detailHeader);
    detailLayout->addWidget(detailBody, 1);
    scroll->setWidget(detailPage);
    stack->addWidget(scroll);

    loadMe();
}

void StatsWindow::loadMe()
{
    summaryLabel->setText(u"正在拿战绩…"_s);
    loadLeaderboard();
    list->clear();
    QPointer<StatsWindow> self(this);
    uploader->getJson(u"/api/stats/me"_s, token, [self](bool ok, int status, const QJsonDocument& doc) {
        if (!self)
            return;
        if (!ok || status != 200) {
            self->showError(status == 401              ? u"登录已过期，重新登录后再看"_s
                    : status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
                                                       : u"暂时拿不到战绩，稍后再试"_s);
            return;
        }
        if (!doc.isObject()) {
            self->showError(u"暂时拿不到战绩，稍后再试"_s);
            return;
        }
        self->renderMe(doc.object());
    });
}

void StatsWindow::loadLeaderboard()
{
    QPointer<StatsWindow> self(this);
    uploader->getJson(u"/api/stats/leaderboard"_s, token, [self](bool ok, int status, const QJsonDocument& doc) {
        if (!self)
            return;
        if (!ok || status != 200 || !doc.isObject()) {
            self->leaderboardLabel->hide();
            return;
        }
        self->renderLeaderboard(doc.object().value(u"rows"_s).toArray());
    });
}

void StatsWindow::showError(const QString& message)
{
    summaryLabel->setText(message);
    list->clear();
}

void StatsWindow::renderMe(const QJsonObject& me)
{
    const int matches = num(me, u"matches"_s);
    const QJsonArray recent = me.value(u"recent"_s).toArray();
    if (matches == 0 && recent.isEmpty()) {
        summaryLabel->setText(u"还没打过一局，开一局试试"_s);
        list->clear();
        return;
    }
    const int wins = num(me, u"wins"_s);
    const int losses = num(me, u"losses"_s);
    const int kills = num(me, u"kills"_s);
    QString rate;
    if (wins + losses > 0)
        rate = fill(u"（赢的比例 %1%）"_s, qRound(double(wins) * 100.0 / double(wins + losses)));
    summaryLabel->setText(fill(u"打了 %1 局 · 赢 %2 · 输 %3%4 · 杀敌 %5 · 阵亡 %6"_s, matches, wins, losses, rate,
        kills, num(me, u"deaths"_s)));
    renderMilestone(matches, kills, me.value(u"rank"_s).toObject());

    list->clear();
    for (const QJsonValue& v : recent) {
        const QJsonObject m = v.toObject();
        QString result;
        if (!complete(m))
            result = u"没打完"_s;
        else if (text(m, u"winner"_s) == u"draw"_s)
            result = u"平"_s;
        else if (text(m, u"winner"_s) == text(m, u"team"_s))
            result = u"赢"_s;
        else
            result = u"输"_s;
        if (num(m, u"is_practice"_s) != 0)
            result += u"·练习"_s;
        const QString map = text(m, u"map"_s).isEmpty() ? u"对局"_s : text(m, u"map"_s);
        const QString score = complete(m) ? fill(u" %1:%2"_s, num(m, u"score_ct"_s), num(m, u"score_t"_s)) : QString();
        auto* item = new QListWidgetItem(
            fill(u"[%1] %2%3  杀%4 亡%5"_s, result, map, score, num(m, u"kills"_s), num(m, u"deaths"_s)) + u"   "_s
            + shortTime(text(m, u"created_at"_s)));
        item->setData(Qt::UserRole, num(m, u"id"_s));
        list->addItem(item);
    }
    if (list->count() == 0)
        list->addItem(u"最近没有对局记录"_s);
}

void StatsWindow::renderMilestone(int played, int kills, const QJsonObject& rank)
{
    if (rank.contains(u"name"_s)) {
        const QString name = text(rank, u"name"_s);
        const QString next = text(rank, u"next"_s);
        if (next.isEmpty())
            milestoneLabel->setText(fill(u"军衔：%1（已是最高档）"_s, name));
        else
            milestoneLabel->setText(
                fill(u"军衔：%1 · 距「%2」还差 %3 局"_s, name, next, std::max(0, num(rank, u"next_at"_s) - played)));
        return;
    }
    milestoneLabel->setText(milestonePart(played, kPlayed, u"距「%1」还差 %2 局"_s) + u"  ·  "_s
        + milestonePart(kills, kKills, u"距「%1」还差 %2 杀"_s));
}

void StatsWindow::renderLeaderboard(const QJsonArray& rows)
{
    if (rows.isEmpty()) {
        leaderboardLabel->hide();
        return;
    }
    QStringList lines { u"好友榜 · 谁在前面"_s };
    int position = 0;
    for (const QJsonValue& v : rows) {
        const QJsonObject r = v.toObject();
        lines.append(fill(u"%1. [%2] %3 · %4场%5胜 · %6杀"_s, ++position, text(r, u"rank_name"_s), text(r, u"name"_s),
            num(r, u"played"_s), num(r, u"wins"_s), num(r, u"kills"_s)));
    }
    leaderboardLabel->setText(lines.join(u'\n'));
    leaderboardLabel->show();
}

void StatsWindow::onRowActivated(QListWidgetItem* item)
{
    if (!item)
        return;
    const int id = item->data(Qt::UserRole).toInt();
    if (id < 1 || detailBusy)
        return;
    detailBusy = true;
    detailHeader->setText(u"正在拿这局的详情…"_s);
    detailBody->clear();
    stack->setCurrentIndex(1);
    QPointer<StatsWindow> self(this);
    uploader->getJson(
        fill(u"/api/stats/matches/%1"_s, id), token, [self](bool ok, int status, const QJsonDocument& doc) {
            if (!self)
                return;
            self->detailBusy = false;
            if (!ok || status != 200 || !doc.isObject()) {
                self->detailHeader->setText(
                    status == hubreq::kReplyTooLarge ? hubreq::tooLargeText() : u"暂时拿不到详情，稍后再试"_s);
                return;
            }
            self->renderDetail(doc.object());
        });
}

void StatsWindow::renderDetail(const QJsonObject& m)
{
    const QString practice = num(m, u"is_practice"_s) != 0 ? u"[练习局] "_s : QString();
    const QString map = text(m, u"map"_s).isEmpty() ? u"对局"_s : text(m, u"map"_s);
    const QString score = complete(m) ? fill(u"  %1:%2"_s, num(m, u"score_ct"_s), num(m, u"score_t"_s)) : u"  没打完"_s;
    detailHeader->setText(practice + map + score + u"   "_s + shortTime(text(m, u"created_at"_s)));

    const QJsonArray players = m.value(u"players"_s).toArray();
    if (players.isEmpty()) {
        detailBody->setText(u"这局没有玩家数据"_s);
        return;
    }
    QString body;
    int position = 0;
    for (const QJsonValue& v : players) {
        const QJsonObject p = v.toObject();
        body += fill(u"%1. %2（%3队）  杀%4 亡%5 误伤%6%7\n"_s, ++position, text(p, u"raw_name"_s),
            text(p, u"team"_s) == u"t"_s ? u"T"_s : u"CT"_s, num(p, u"kills"_s), num(p, u"deaths"_s), num(p, u"tk"_s),
            num(p, u"is_host"_s) != 0 ? u" · 房主"_s : QString());
    }
    detailBody->setText(body);
}

QString StatsWindow::shortTime(const QString& value) const
{
    const QDateTime t = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!t.isValid())
        return {};
    return t.toLocalTime().toString(u"M月d日 hh:mm"_s);
}

void StatsWindow::backToList()
{
    stack->setCurrentIndex(0);
}
