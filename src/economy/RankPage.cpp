#include "RankPage.h"

#include "EconomyLook.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/ScreenFit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const char* const kNames[4] = { "战绩", "财力", "魅力", "俱乐部" };
const char* const kTitles[4] = { "Kestal战绩榜", "财力榜", "魅力榜", "俱乐部活跃榜" };
const char* const kPaths[4] = { "/api/stats/leaderboard", "/api/gifts/leaderboard?kind=power",
    "/api/gifts/leaderboard?kind=charm", "/api/clubs/leaderboard" };

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

QString statLine(const QJsonObject& o)
{
    return u"胜%1 · 杀%2 · %3场"_s.arg(economy::intOf(o, "wins"))
        .arg(economy::intOf(o, "kills"))
        .arg(economy::intOf(o, "played"));
}

QString rowLine(int board, const QJsonObject& o)
{
    switch (board) {
    case 1:
        return u"累计送出 %1 钻"_s.arg(economy::intOf(o, "v"));
    case 2:
        return u"累计收到 %1 钻"_s.arg(economy::intOf(o, "v"));
    case 3:
        return u"%1 场 · %2 人"_s.arg(economy::intOf(o, "played")).arg(economy::intOf(o, "members"));
    default:
        return statLine(o);
    }
}

void restyle(QWidget* w, const QString& name)
{
    w->setObjectName(name);
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

RankPage::RankPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , uploader(new StatsUploader(hubBaseUrl, this))
{
    setWindowTitle(u"排行榜"_s);
    // The theme gives this window the launcher's panel background.
    setAttribute(Qt::WA_StyledBackground);
    screenfit::fitWhenShown(this, QSize(560, 640));
    buildUi();
}

void RankPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    titleLabel = new QLabel(QString::fromUtf8(kTitles[0]), this);
    titleLabel->setObjectName(u"memberCardName"_s);
    statsButton = new QPushButton(u"我的战绩"_s, this);
    statsButton->setObjectName(u"btnSecondary"_s);
    refreshButton = new QPushButton(u"刷新"_s, this);
    refreshButton->setObjectName(u"btnSecondary"_s);
    connect(statsButton, &QPushButton::clicked, this, &RankPage::statsRequested);
    connect(refreshButton, &QPushButton::clicked, this, &RankPage::refresh);
    header->addWidget(titleLabel);
    header->addStretch(1);
    header->addWidget(statsButton);
    header->addWidget(refreshButton);
    layout->addLayout(header);

    auto* boards = new QHBoxLayout;
    boards->setSpacing(6);
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(kNames[i]), this);
        button->setCursor(Qt::PointingHandCursor);
        button->setObjectName(i == board ? u"btnPrimary"_s : u"btnSecondary"_s);
        connect(button, &QPushButton::clicked, this, [this, i] { setBoard(i); });
        boardButtons[i] = button;
        boards->addWidget(button);
    }
    boards->addStretch(1);
    layout->addLayout(boards);

    podium = new QFrame(this);
    podium->setObjectName(u"podiumRow"_s);
    auto* podiumLayout = new QHBoxLayout(podium);
    podiumLayout->setContentsMargins(0, 0, 0, 0);
    podiumLayout->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(podium);
        label->setObjectName(u"rankCard%1"_s.arg(i + 1));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // Names come from other players and clubs.
        label->setTextFormat(Qt::PlainText);
        podiumLabels[i] = label;
        podiumLayout->addWidget(label, 1);
    }
    layout->addWidget(podium);

    list = new QListWidget(this);
    list->setObjectName(u"bagList"_s);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list, 1);

    ownRankLabel = new QLabel(this);
    ownRankLabel->setObjectName(u"mallBalance"_s);
    ownRankLabel->setAlignment(Qt::AlignHCenter);
    ownRankLabel->setWordWrap(true);
    ownRankLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(ownRankLabel);

    hintLabel = economy::addHintLine(this, layout);
}

void RankPage::open(const QString& newToken)
{
    token = newToken;
    refresh();
    economy::bringToFront(this);
}

void RankPage::setBoard(int b)
{
    if (b < 0 || b > 3 || b == board)
        return;
    board = b;
    for (int i = 0; i < 4; ++i)
        restyle(boardButtons[i], i == board ? u"btnPrimary"_s : u"btnSecondary"_s);
    statsButton->setVisible(board == 0);
    titleLabel->setText(QString::fromUtf8(kTitles[board]));
    refresh();
}

void RankPage::refresh()
{
    const int sent = ++generation;
    QPointer<RankPage> self(this);
    uploader->getJson(
        QString::fromLatin1(kPaths[board]), token, [self, sent](bool ok, int status, const QJsonDocument& doc) {
            if (!self || self->generation != sent)
                return;
            if (ok && status == 200 && doc.isObject()) {
                self->applyBoard(doc.object());
                return;
            }
            if (status == hubreq::kReplyTooLarge)
                self->hint(hubreq::tooLargeText());
            else if (status == 0)
                self->hint(u"暂时连不上服务器，稍后再试"_s);
            else
                self->hint(u"没取到榜单（%1）"_s.arg(status));
        });
}

void RankPage::applyBoard(const QJsonObject& reply)
{
    const QJsonArray rows = reply.value(u"rows"_s).toArray();
    hint(QString());
    for (int place = 0; place < 3; ++place) {
        if (place >= rows.size()) {
            podiumLabels[place]->setText(u"虚位以待"_s);
            continue;
        }
        const QJsonObject row = rows.at(place).toObject();
        if (board == 0)
            podiumLabels[place]->setText(
                u"%1\n%2\n%3"_s.arg(textOf(row, "name"), textOf(row, "rank_name"), statLine(row)));
        else
            podiumLabels[place]->setText(u"%1\n%2"_s.arg(textOf(row, "name"), rowLine(board, row)));
    }

    list->clear();
    for (qsizetype i = 3; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        const QString place = QString::number(i + 1);
        QString line;
        if (board == 0)
            line = u"%1. %2（%3）%4"_s.arg(place, textOf(row, "name"), textOf(row, "rank_name"), statLine(row));
        else if (board == 3)
            line = u"%1. %2（%3）"_s.arg(place, textOf(row, "name"), rowLine(3, row));
        else
            line = u"%1. %2 · %3"_s.arg(place, textOf(row, "name"), rowLine(board, row));
        list->addItem(line);
    }
    if (rows.isEmpty()) {
        if (board == 0)
            list->addItem(u"还没有人上过榜，开一局就是第一名"_s);
        else if (board == 3)
            list->addItem(u"还没有战队上榜，多打几局就上了"_s);
        else
            list->addItem(u"还没人送过礼，送一份就是第一名"_s);
    }

    const QJsonObject me = reply.value(u"me"_s).toObject();
    const int rank = economy::intOf(me, "rank");
    if (me.isEmpty()) {
        ownRankLabel->setText(u"登录后可看自己的排名"_s);
    } else if (rank < 1) {
        static const char* const kUnranked[4] = { "还没上榜，打完一局就进榜", "还没上榜，送出礼物就进榜",
            "还没上榜，收到礼物就进榜", "还没进战队，加入战队就能上榜" };
        ownRankLabel->setText(QString::fromUtf8(kUnranked[board]));
    } else if (board == 0) {
        ownRankLabel->setText(u"我的排名：第%1名 · %2（胜%3 杀%4 %5场）"_s.arg(QString::number(rank),
            textOf(me, "rank_name"), QString::number(economy::intOf(me, "wins")),
            QString::number(economy::intOf(me, "kills")), QString::number(economy::intOf(me, "played"))));
    } else if (board == 3) {
        ownRankLabel->setText(u"我的战队：第%1名 · %2（%3 场 %4 人）"_s.arg(QString::number(rank), textOf(me, "name"),
            QString::number(economy::intOf(me, "played")), QString::number(economy::intOf(me, "members"))));
    } else {
        ownRankLabel->setText(u"我的排名：第%1名 · 累计%2 %3 钻"_s.arg(
            QString::number(rank), board == 1 ? u"送出"_s : u"收到"_s, QString::number(economy::intOf(me, "v"))));
    }
}

void RankPage::hint(const QString& text)
{
    hintLabel->setText(text);
}
