#include "TaskPage.h"

#include "EconomyLook.h"
#include "widgets/ScreenFit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A tab's column of cards, scrolling where the window is shorter than the
// cards: on a laptop's screen the window gives up height, and the claim
// buttons must stay within reach.
QScrollArea* scrolled(QWidget* page)
{
    auto* area = new QScrollArea;
    screenfit::makeScrollArea(area, page);
    return area;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}

} // namespace

TaskPage::TaskPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_client(new TaskClient(hubBaseUrl, this))
{
    setWindowTitle(u"任务"_s);
    screenfit::fitWhenShown(this, QSize(620, 680));
    setStyleSheet(
        u"#taskCard{background:rgba(255,244,214,0.06);border:1px solid rgba(212,175,55,0.35);border-radius:10px;}"
        "#taskCardTitle{font-size:15pt;font-weight:600;color:#f0d78c;}#taskReward{color:#f0d78c;font-size:11pt;}"
        "QLabel{font-size:11pt;color:#e8e0c8;}QPushButton{background:rgba(212,175,55,0.15);border:1px solid "
        "rgba(212,175,55,0.5);border-radius:6px;padding:6px 14px;color:#f0d78c;font-size:11pt;}"
        "QPushButton:hover{background:rgba(212,175,55,0.3);}QPushButton:disabled{color:rgba(232,224,200,0.4);"
        "border-color:rgba(212,175,55,0.2);background:rgba(212,175,55,0.05);}#btnPrimary{background:#8a6d1f;"
        "color:#fff8e0;}#btnPrimary:disabled{color:rgba(255,248,224,0.45);}"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 10);
    layout->setSpacing(10);
    m_tabs = new QTabWidget(this);

    QVBoxLayout* l = nullptr;
    QWidget* page = economy::tabPage(m_tabs, 10, &l);
    l->addWidget(makeCard(u"每日任务（每天刷新）"_s, nullptr, &m_dailyRows));
    {
        QVBoxLayout* chestRows = nullptr;
        QWidget* chest = makeCard(u"本周火苗宝箱（每周一刷新）"_s, &m_flames, &chestRows);
        m_flames->setText(u"本周已攒火苗：0"_s);
        m_chestRow = new QHBoxLayout;
        m_chestRow->setSpacing(8);
        chestRows->addLayout(m_chestRow);
        l->addWidget(chest);
    }
    l->addStretch(1);
    m_tabs->addTab(scrolled(page), u"每日任务"_s);

    page = economy::tabPage(m_tabs, 10, &l);
    l->addWidget(makeCard(u"魅力豪礼 · 当日收礼（每天刷新）"_s, &m_charmReward, &m_charmRows));
    l->addWidget(makeCard(u"财力豪礼 · 当日送礼（每天刷新）"_s, &m_powerReward, &m_powerRows));
    l->addStretch(1);
    m_tabs->addTab(scrolled(page), u"每日豪礼"_s);

    page = economy::tabPage(m_tabs, 6, &l);
    l->addWidget(makeCard(u"每周任务（每周一刷新）"_s, &m_weeklyReward, &m_weeklyRows));
    l->addStretch(1);
    m_tabs->addTab(scrolled(page), u"每周有礼"_s);

    page = economy::tabPage(m_tabs, 6, &l);
    l->addWidget(makeCard(u"成长任务（一次性）"_s, &m_growthReward, &m_growthRows));
    l->addStretch(1);
    m_tabs->addTab(scrolled(page), u"成长有礼"_s);
    layout->addWidget(m_tabs, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_claimAll = new QPushButton(u"一键领取"_s, this);
    m_claimAll->setObjectName(u"btnPrimary"_s);
    m_claimAll->setCursor(Qt::PointingHandCursor);
    m_claimAll->setMinimumSize(160, 40);
    connect(m_claimAll, &QPushButton::clicked, this, &TaskPage::claimAll);
    row->addWidget(m_claimAll);
    row->addStretch(1);
    layout->addLayout(row);

    m_hint = new QLabel(this);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);
}

QWidget* TaskPage::makeCard(const QString& title, QLabel** reward, QVBoxLayout** rows)
{
    auto* card = new QWidget(this);
    card->setObjectName(u"taskCard"_s);
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(u"taskCardTitle"_s);
    layout->addWidget(titleLabel);
    if (reward) {
        *reward = new QLabel(card);
        (*reward)->setObjectName(u"taskReward"_s);
        layout->addWidget(*reward);
    }
    *rows = new QVBoxLayout;
    (*rows)->setSpacing(6);
    layout->addLayout(*rows);
    return card;
}

void TaskPage::setBearerToken(const QString& token)
{
    const bool hadToken = !m_client->token.isEmpty();
    m_client->token = token;
    if (token.isEmpty()) {
        // A snapshot still under way belongs to the account that left.
        ++m_generation;
        clearAll();
        return;
    }
    if (!hadToken)
        refresh();
}

void TaskPage::clearAll()
{
    for (QLayout* rows : { static_cast<QLayout*>(m_dailyRows), static_cast<QLayout*>(m_chestRow),
             static_cast<QLayout*>(m_weeklyRows), static_cast<QLayout*>(m_charmRows),
             static_cast<QLayout*>(m_powerRows), static_cast<QLayout*>(m_growthRows) })
        clearLayout(rows);
    m_flames->clear();
    m_charmReward->clear();
    m_powerReward->clear();
    m_hint->clear();
}

void TaskPage::refresh()
{
    if (m_client->token.isEmpty()) {
        hint(u"先登录，做完任务领水晶"_s);
        return;
    }
    const unsigned generation = ++m_generation;
    m_client->my(
        [self = QPointer<TaskPage>(this), generation](bool ok, const TaskSnapshot& snapshot, const QString& message) {
            if (!self || generation != self->m_generation)
                return;
            if (!ok) {
                self->hint(message);
                return;
            }
            self->applySnapshot(snapshot);
        });
}

void TaskPage::open()
{
    refresh();
    economy::bringToFront(this);
}

void TaskPage::applySnapshot(const TaskSnapshot& snapshot)
{
    m_flames->setText(u"本周已攒火苗：%1"_s.arg(snapshot.week_sparks));
    m_charmReward->setText(u"今日已收礼：%1 钻"_s.arg(snapshot.charm_value));
    m_powerReward->setText(u"今日已送礼：%1 钻"_s.arg(snapshot.power_value));
    fillTasks(m_dailyRows, snapshot.daily);
    fillTasks(m_weeklyRows, snapshot.weekly);
    fillTasks(m_growthRows, snapshot.growth);
    fillChest(snapshot.track);
    fillTrack(m_charmRows, snapshot.charm, u"当日收礼"_s);
    fillTrack(m_powerRows, snapshot.power, u"当日送礼"_s);
}

QPushButton* TaskPage::claimButton(QWidget* parent, const QString& code, const QString& text, bool enabled)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(enabled);
    if (enabled)
        button->setObjectName(u"btnPrimary"_s);
    connect(button, &QPushButton::clicked, this, [this, button, code] {
        // One claim per press: the button waits for the reply (and the
        // reload that rebuilds it), so a double click sends one request.
        button->setEnabled(false);
        claimWith(code, button);
    });
    return button;
}

void TaskPage::fillTasks(QVBoxLayout* rows, const QList<DailyTaskRow>& tasks)
{
    clearLayout(rows);
    QWidget* holder = rows->parentWidget();
    for (const DailyTaskRow& task : tasks) {
        auto* row = new QWidget(holder);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        auto* name = new QLabel(
            u"%1（%2/%3）"_s.arg(task.name, QString::number(task.progress), QString::number(task.target)), row);
        name->setTextFormat(Qt::PlainText);
        l->addWidget(name);
        l->addStretch(1);
        auto* reward = new QLabel(task.sparks < 1
                ? u"%1 +%2"_s.arg(economy::kCrystalImg).arg(task.coins)
                : u"火苗 +%1 · %2 +%3"_s.arg(task.sparks).arg(economy::kCrystalImg).arg(task.coins),
            row);
        reward->setObjectName(u"taskReward"_s);
        reward->setTextFormat(Qt::RichText);
        l->addWidget(reward);
        const QString text = task.claimed ? u"已领取"_s : task.done ? u"领取"_s : u"未完成"_s;
        l->addWidget(claimButton(row, task.code, text, task.done && !task.claimed));
        rows->addWidget(row);
    }
}

void TaskPage::fillTrack(QVBoxLayout* rows, const QList<TrackTierRow>& tiers, const QString& prefix)
{
    clearLayout(rows);
    QWidget* holder = rows->parentWidget();
    for (const TrackTierRow& tier : tiers) {
        auto* row = new QWidget(holder);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        l->addWidget(new QLabel(u"%1 %2 钻"_s.arg(prefix).arg(tier.need), row));
        l->addStretch(1);
        auto* reward = new QLabel(u"%1 +%2"_s.arg(economy::kCrystalImg).arg(tier.coins), row);
        reward->setObjectName(u"taskReward"_s);
        reward->setTextFormat(Qt::RichText);
        l->addWidget(reward);
        const QString text = tier.claimed ? u"已领取"_s : tier.reachable ? u"领取"_s : u"未达成"_s;
        l->addWidget(claimButton(row, tier.code, text, tier.reachable && !tier.claimed));
        rows->addWidget(row);
    }
}

void TaskPage::fillChest(const QList<TrackTierRow>& tiers)
{
    clearLayout(m_chestRow);
    QWidget* holder = m_chestRow->parentWidget();
    for (const TrackTierRow& tier : tiers) {
        auto* cell = new QWidget(holder);
        auto* l = new QVBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        QString text = u"%1\n%2 水晶"_s.arg(u"%1 火苗"_s.arg(tier.need)).arg(tier.coins);
        if (tier.claimed)
            text.prepend(u"已开 "_s);
        else if (tier.reachable)
            text.prepend(u"可开 "_s);
        QPushButton* button = claimButton(cell, tier.code, text, tier.reachable && !tier.claimed);
        button->setMinimumSize(110, 56);
        l->addWidget(button);
        m_chestRow->addWidget(cell);
    }
}

void TaskPage::claim(const QString& code)
{
    claimWith(code, nullptr);
}

void TaskPage::claimWith(const QString& code, QPushButton* pressed)
{
    m_client->claim(code,
        [self = QPointer<TaskPage>(this), button = QPointer<QPushButton>(pressed)](
            bool ok, int coins, int sparksAdded, const QString& message) {
            if (!self)
                return;
            if (!ok) {
                self->hint(message);
                if (button)
                    button->setEnabled(true);
                return;
            }
            if (sparksAdded < 1)
                self->hint(u"宝箱开出 %1 %2！"_s.arg(coins).arg(economy::kCrystalImg), Qt::RichText);
            else
                self->hint(u"领到 %1 水晶、火苗 +%2，已进本周火苗池"_s.arg(coins).arg(sparksAdded));
            emit self->walletChanged();
            self->refresh();
        });
}

void TaskPage::claimAll()
{
    if (m_claimAllPending)
        return;
    m_claimAllPending = true;
    m_claimAll->setEnabled(false);
    m_client->claimAll([self = QPointer<TaskPage>(this)](bool ok, int coins, int sparksAdded, const QString& message) {
        if (!self)
            return;
        self->m_claimAllPending = false;
        self->m_claimAll->setEnabled(true);
        if (!ok) {
            self->hint(message);
            return;
        }
        if (coins < 1 && sparksAdded < 1) {
            self->hint(u"现在没有可领的奖励，先去做做任务"_s);
            return;
        }
        self->hint(sparksAdded < 1 ? u"一键领到 %1 水晶"_s.arg(coins)
                                   : u"一键领到 %1 水晶、火苗 +%2"_s.arg(coins).arg(sparksAdded));
        emit self->walletChanged();
        self->refresh();
    });
}

void TaskPage::hint(const QString& text, Qt::TextFormat format)
{
    m_hint->setTextFormat(format);
    m_hint->setText(text);
}
