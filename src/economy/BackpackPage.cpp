#include "BackpackPage.h"

#include "EconomyLook.h"
#include "hub/WalletClient.h"
#include "widgets/ListRows.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kBagIdRole = Qt::UserRole;
constexpr int kBagEffectRole = Qt::UserRole + 1;
// The glyph a row's tile shows, so a kept row draws its tile only anew when it changes.
constexpr int kBagGlyphRole = Qt::UserRole + 2;
const QString kEmptyBag = u"背包空空如也，去商城逛逛"_s;

// The list's rows for `items`, where its `rows` rows show `shown` (or the
// empty bag's line): a row that would show what its place shows already is
// left out. Runs on a worker for a long backpack; the tiles' pictures are
// drawn when the rows are taken.
listrows::Made bagRows(const QList<ShopInvItem>& shown, int rows, const QList<ShopInvItem>& items)
{
    if (items.isEmpty()) {
        listrows::Made made(1);
        if (!shown.isEmpty() || rows != 1) {
            made[0] = std::make_unique<QListWidgetItem>(kEmptyBag);
        }
        return made;
    }
    const bool anew = shown.isEmpty() || listrows::madeAnew(rows, int(items.size()));
    listrows::Made made(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ShopInvItem& item = items.at(i);
        if (!anew && i < shown.size()) {
            const ShopInvItem& was = shown.at(i);
            if (was.item_id == item.item_id && was.name == item.name && was.count == item.count
                && was.effect == item.effect)
                continue;
        }
        auto row = std::make_unique<QListWidgetItem>(u"%1 ×%2"_s.arg(item.name, QString::number(item.count)));
        row->setData(kBagGlyphRole, economy::firstGlyph(item.name));
        row->setData(kBagIdRole, item.item_id);
        row->setData(kBagEffectRole, item.effect);
        made[i] = std::move(row);
    }
    return made;
}

} // namespace

BackpackPage::BackpackPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_shop(new ShopClient(hubBaseUrl, this))
    , m_gift(new GiftClient(hubBaseUrl, this))
    , m_making(this)
{
    setObjectName(u"backpackPage"_s);
    setWindowTitle(u"背包"_s);
    resize(480, 520);
    buildUi();
}

void BackpackPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    m_tabs = new QTabWidget(this);

    m_items = new QListWidget(m_tabs);
    m_items->setObjectName(u"bagList"_s);
    m_items->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_items->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tabs->addTab(m_items, u"道具"_s);

    QVBoxLayout* l = nullptr;
    QWidget* gifts = economy::tabPage(m_tabs, 6, &l);
    m_charm = new QLabel(gifts);
    m_charm->setObjectName(u"giftHint"_s);
    l->addWidget(m_charm);
    m_gifts = new QListWidget(gifts);
    m_gifts->setObjectName(u"bagList"_s);
    m_gifts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->addWidget(m_gifts, 1);
    auto* wall = new QPushButton(u"收礼墙"_s, gifts);
    wall->setObjectName(u"btnSecondary"_s);
    wall->setFixedHeight(34);
    connect(wall, &QPushButton::clicked, this, &BackpackPage::giftWallRequested);
    l->addWidget(wall);
    m_tabs->addTab(gifts, u"礼物"_s);

    QWidget* money = economy::tabPage(m_tabs, 10, &l);
    l->addStretch(1);
    m_diamonds = new QLabel(money);
    m_diamonds->setObjectName(u"mallBalance"_s);
    l->addWidget(m_diamonds, 0, Qt::AlignHCenter);
    m_coins = new QLabel(money);
    m_coins->setObjectName(u"mallBalance"_s);
    l->addWidget(m_coins, 0, Qt::AlignHCenter);
    auto* moneyNote = new QLabel(u"钻石由充值获得，金币按游戏时长发放"_s, money);
    moneyNote->setObjectName(u"giftHint"_s);
    l->addWidget(moneyNote, 0, Qt::AlignHCenter);
    l->addStretch(2);
    m_tabs->addTab(money, u"货币"_s);

    QWidget* other = economy::tabPage(m_tabs, -1, &l);
    l->addStretch(1);
    auto* otherNote = new QLabel(u"暂时没有其他物品；以后新增类型会在这里分类存放"_s, other);
    otherNote->setObjectName(u"giftHint"_s);
    l->addWidget(otherNote, 0, Qt::AlignHCenter);
    l->addStretch(2);
    m_tabs->addTab(other, u"其他"_s);
    layout->addWidget(m_tabs, 1);

    m_hint = economy::addHintLine(this, layout);

    auto* use = new QPushButton(u"使用"_s, this);
    use->setObjectName(u"btnPrimary"_s);
    use->setFixedHeight(36);
    connect(use, &QPushButton::clicked, this, &BackpackPage::useCurrent);
    layout->addWidget(use);
}

void BackpackPage::setWallet(WalletClient* wallet)
{
    m_wallet = wallet;
}

void BackpackPage::setBearerToken(const QString& token)
{
    m_shop->token = token;
    m_gift->token = token;
    if (token.isEmpty()) {
        m_making.cancel();
        m_items->clear();
        m_shown.clear();
        m_gifts->clear();
        m_charm->clear();
        m_hint->setText(QString());
        ++m_generation;
    }
}

void BackpackPage::open()
{
    refresh();
    economy::bringToFront(this);
}

void BackpackPage::refresh()
{
    if (m_shop->token.isEmpty()) {
        hint(u"先登录"_s);
        return;
    }
    const int generation = ++m_generation;
    QPointer<BackpackPage> self(this);
    m_shop->inventory([self, generation](bool ok, const QList<ShopInvItem>& items, const QString& message) {
        if (!self || generation != self->m_generation)
            return;
        if (!ok) {
            self->hint(message);
            return;
        }
        self->applyItems(items);
    });
    m_gift->catalog([self, generation](bool ok, const QList<GiftDef>& catalog, const QString&) {
        if (!self || generation != self->m_generation || !ok)
            return;
        self->m_gift->wall([self, generation, catalog](bool ok, int charmGems, const QHash<QString, int>& perGift,
                               const QList<WallRecord>&, const QString&) {
            if (self && generation == self->m_generation && ok)
                self->applyGifts(catalog, charmGems, perGift);
        });
    });
    if (m_wallet && !m_wallet->token.isEmpty()) {
        m_wallet->my([self, generation](bool ok, const WalletInfo& info, const QString& message) {
            if (!self || generation != self->m_generation)
                return;
            // A negative balance is no balance: the last good one stays shown.
            if (!economy::balanceError(ok, info, message).isNull())
                return;
            self->m_diamonds->setText(u"钻石 %1"_s.arg(info.gems));
            self->m_coins->setText(u"金币 %1"_s.arg(info.coins));
        });
    }
}

void BackpackPage::applyItems(const QList<ShopInvItem>& items)
{
    const auto adopt = [this, items](listrows::Made made) {
        const qreal dpr = devicePixelRatioF();
        QHash<QString, QIcon> icons;
        // Rows are kept and changed in place, so a reload keeps the selection.
        listrows::adopt(m_items, std::move(made), { Qt::DisplayRole, kBagIdRole, kBagEffectRole },
            [&](QListWidgetItem* row, const QListWidgetItem& fresh) {
                const QVariant glyph = fresh.data(kBagGlyphRole);
                if (row != &fresh && row->data(kBagGlyphRole) == glyph)
                    return;
                QIcon icon;
                if (glyph.isValid()) {
                    const QString text = glyph.toString();
                    auto known = icons.constFind(text);
                    if (known == icons.cend())
                        known
                            = icons.insert(text, economy::glyphIcon(36, 10, 13, QColor(70, 84, 62), text, dpr, false));
                    icon = *known;
                }
                row->setIcon(icon);
                row->setData(kBagGlyphRole, glyph);
            });
        m_shown = items;
    };
    if (items.size() < listrows::kMadeAwayFrom) {
        m_making.cancel();
        adopt(bagRows(m_shown, m_items->count(), items));
        return;
    }
    m_making.make(
        [this, items] {
            return [shown = m_shown, rows = m_items->count(), items] { return bagRows(shown, rows, items); };
        },
        adopt);
}

void BackpackPage::applyGifts(const QList<GiftDef>& catalog, int charmGems, const QHash<QString, int>& perGift)
{
    m_charm->setText(u"累计收礼魅力值 %1"_s.arg(charmGems));
    m_gifts->clear();
    QHash<int, QString> names;
    for (const GiftDef& gift : catalog)
        names.insert(gift.id, gift.name);
    const auto pairs = economy::receivedGifts(perGift, names, false);
    for (const auto& [count, name] : pairs)
        m_gifts->addItem(u"%1 ×%2"_s.arg(name, QString::number(count)));
    if (pairs.isEmpty())
        m_gifts->addItem(u"还没收到过礼物"_s);
}

void BackpackPage::useCurrent()
{
    QListWidgetItem* row = m_items->currentItem();
    if (!row) {
        hint(u"先在道具页选一件"_s);
        return;
    }
    if (!row->data(kBagIdRole).isValid()) {
        hint(kEmptyBag);
        return;
    }
    if (row->data(kBagEffectRole).toString() == u"rename"_s) {
        emit renameRequested();
        return;
    }
    hint(u"该道具会自动生效，不用手动使用"_s);
}

void BackpackPage::hint(const QString& text)
{
    m_hint->setText(text);
}
