#include "AchievementPage.h"

#include "EconomyLook.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/ScreenFit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

// The category each tab shows; the empty one passes every achievement.
const char* const kTabs[4][2] = { { "全部", "" }, { "游戏", "game" }, { "礼物", "gift" }, { "社交", "social" } };

AchvItem readItem(const QJsonObject& o)
{
    const auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
    AchvItem item;
    item.code = text("code");
    item.name = text("name");
    item.desc = text("desc");
    item.cat = text("cat");
    item.type = text("type");
    item.xp = economy::intOf(o, "xp");
    item.target = economy::intOf(o, "target");
    item.title = text("title");
    item.value = economy::intOf(o, "value");
    item.cycles = economy::intOf(o, "cycles");
    item.done = o.value(u"done"_s).toBool(false);
    return item;
}

} // namespace

AchievementPage::AchievementPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , uploader(new StatsUploader(hubBaseUrl, this))
{
    setWindowTitle(u"成就"_s);
    screenfit::fitWhenShown(this, QSize(560, 620));
    buildUi();
}

void AchievementPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    levelLabel = new QLabel(this);
    levelLabel->setObjectName(u"mallBalance"_s);
    levelLabel->setAlignment(Qt::AlignHCenter);
    levelLabel->setWordWrap(true);
    layout->addWidget(levelLabel);

    // One list serves every tab: the tab bar only picks the filter, and the
    // list is moved under whichever tab is current.
    tabs = new QTabWidget(this);
    list = new QListWidget;
    list->setObjectName(u"bagList"_s);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const auto& tab : kTabs) {
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        tabs->addTab(holder, QString::fromUtf8(tab[0]));
    }
    tabs->widget(0)->layout()->addWidget(list);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* holder = tabs->widget(index);
        if (holder && list->parentWidget() != holder) {
            list->parentWidget()->layout()->removeWidget(list);
            holder->layout()->addWidget(list);
            list->show();
        }
        applyTab();
    });
    layout->addWidget(tabs, 1);

    hintLabel = economy::addHintLine(this, layout);
}

void AchievementPage::open(const QString& newToken)
{
    token = newToken;
    refresh();
    economy::bringToFront(this);
}

void AchievementPage::refresh()
{
    if (token.isEmpty()) {
        hint(u"先登录看成就"_s);
        return;
    }
    const int sent = ++generation;
    QPointer<AchievementPage> self(this);
    uploader->getJson(u"/api/achievements"_s, token, [self, sent](bool ok, int status, const QJsonDocument& doc) {
        if (!self || self->generation != sent)
            return;
        if (ok && status == 200 && doc.isObject()) {
            const QJsonObject reply = doc.object();
            QList<AchvItem> read;
            for (const QJsonValue& v : reply.value(u"items"_s).toArray())
                read.append(readItem(v.toObject()));
            self->applyAll(economy::intOf(reply, "level"), economy::intOf(reply, "xp"),
                economy::intOf(reply, "next_level_xp"), read);
            return;
        }
        if (status == hubreq::kReplyTooLarge)
            self->hint(hubreq::tooLargeText());
        else if (status == 0)
            self->hint(u"暂时连不上服务器，稍后再试"_s);
        else
            self->hint(u"没取到成就（%1）"_s.arg(status));
    });
}

void AchievementPage::applyAll(int newLevel, int newXp, int next, const QList<AchvItem>& newItems)
{
    level = newLevel > 0 ? newLevel : 1;
    xp = newXp;
    // Computed wide: an xp at the top of int must not wrap the line below.
    nextLevelXp = int(std::min<qint64>(std::max<qint64>(qint64(xp) + 1, next), INT_MAX));
    items = newItems;
    const qint64 missing = std::max<qint64>(0, qint64(nextLevelXp) - xp);
    levelLabel->setText(u"成就等级 %1 · XP %2（再得 %3 XP 升到 %4 级）"_s.arg(
        QString::number(level), QString::number(xp), QString::number(missing), QString::number(qint64(level) + 1)));
    applyTab();
    hint(QString());
}

void AchievementPage::applyTab()
{
    const int tab = std::clamp(tabs->currentIndex(), 0, 3);
    const QString category = QString::fromLatin1(kTabs[tab][1]);
    list->clear();
    int shown = 0;
    int reached = 0;
    for (const AchvItem& item : std::as_const(items)) {
        if (!category.isEmpty() && item.cat != category)
            continue;
        ++shown;
        QString progress;
        if (!item.done)
            progress = u"%1/%2"_s.arg(item.value).arg(item.target);
        else if (item.type == u"cycle"_s)
            progress = u"已完成 %1 次"_s.arg(item.cycles);
        else
            progress = u"已达成"_s;
        if (item.done && !item.title.isEmpty())
            progress += u" · 称号「%1」"_s.arg(item.title);
        if (item.done)
            ++reached;
        list->addItem(u"%1%2 %3 · %4（+%5 XP）"_s.arg(
            item.done ? u"✓ "_s : QString(), item.name, item.desc, progress, QString::number(item.xp)));
    }
    if (shown == 0)
        list->addItem(u"这一类还没有成就，敬请期待"_s);
    else
        list->addItem(u"—— 已达成 %1/%2 ——"_s.arg(reached).arg(shown));
}

void AchievementPage::hint(const QString& text)
{
    hintLabel->setText(text);
}
