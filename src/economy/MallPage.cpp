#include "MallPage.h"

#include "BackpackPage.h"
#include "EconomyLook.h"
#include "RechargePanel.h"
#include "hub/WalletClient.h"
#include "widgets/ListRows.h"
#include "widgets/PlainBox.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
const QString kSignInFirst = u"先登录，进商城买道具"_s;
constexpr int kGoodsIdRole = Qt::UserRole;
// The glyph a row's tile shows, so a kept row draws its tile only anew when it changes.
constexpr int kGoodsGlyphRole = Qt::UserRole + 1;

bool sameGoods(const ShopItem& a, const ShopItem& b)
{
    return a.id == b.id && a.name == b.name && a.price_gems == b.price_gems && a.orig_price == b.orig_price
        && a.desc == b.desc;
}

// The grid's rows for `items`, where it shows `shown`: a row that would show
// what its place shows already is left out. Runs on a worker for a long
// catalog; the tiles' pictures are drawn when the rows are taken.
listrows::Made goodsRows(const QList<ShopItem>& shown, const QList<ShopItem>& items)
{
    const bool anew = listrows::madeAnew(int(shown.size()), int(items.size()));
    listrows::Made rows(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ShopItem& item = items.at(i);
        if (!anew && i < shown.size() && sameGoods(shown.at(i), item))
            continue;
        auto row = std::make_unique<QListWidgetItem>();
        QString text = item.name + u'\n' + u"%1钻"_s.arg(item.price_gems);
        if (item.orig_price > item.price_gems)
            text += u" 原价%1"_s.arg(item.orig_price);
        row->setText(text);
        row->setData(kGoodsIdRole, item.id);
        row->setData(kGoodsGlyphRole, economy::firstGlyph(item.name));
        row->setTextAlignment(Qt::AlignCenter);
        // The whole grid cell less the themed margin: sized by its icon, a
        // tile would cut the name and the price down to one elided line.
        row->setSizeHint(QSize(146, 104));
        row->setToolTip(economy::escapeLt(item.desc));
        rows[i] = std::move(row);
    }
    return rows;
}

} // namespace

MallPage::MallPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_shop(new ShopClient(hubBaseUrl, this))
    , m_baseUrl(hubBaseUrl)
    , m_making(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    auto* topBar = new QFrame(this);
    topBar->setObjectName(u"mallTopBar"_s);
    topBar->setFixedHeight(46);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(10, 6, 10, 6);
    topLayout->setSpacing(10);
    topLayout->addStretch(1);
    m_balance = new QLabel(topBar);
    m_balance->setObjectName(u"mallBalance"_s);
    m_balance->setTextFormat(Qt::RichText);
    topLayout->addWidget(m_balance);
    layout->addWidget(topBar);

    m_tabs = new QTabWidget(this);
    m_recharge = new RechargePanel(hubBaseUrl, this);
    m_tabs->addTab(m_recharge, u"充值"_s);
    m_grid = new QListWidget(this);
    m_grid->setObjectName(u"mallGrid"_s);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setIconSize(QSize(48, 48));
    m_grid->setGridSize(QSize(150, 108));
    m_grid->setMovement(QListView::Static);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setUniformItemSizes(true);
    // The name and the price stand on two lines; unwrapped, the view elides
    // both into one.
    m_grid->setWordWrap(true);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(
        m_grid, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { onGridClicked(m_grid->row(item)); });
    m_tabs->addTab(m_grid, u"道具"_s);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_backpack && m_tabs->widget(index) == m_backpack)
            m_backpack->refresh();
    });
    layout->addWidget(m_tabs, 1);

    m_hint = economy::addHintLine(this, layout);
}

void MallPage::setWallet(WalletClient* wallet)
{
    m_wallet = wallet;
}

void MallPage::setBackpackPage(BackpackPage* page)
{
    m_backpack = page;
    if (page)
        m_tabs->insertTab(0, page, u"背包"_s);
}

bool MallPage::showBackpack()
{
    if (!m_backpack || m_tabs->indexOf(m_backpack) < 0)
        return false;
    m_tabs->setCurrentWidget(m_backpack);
    return true;
}

void MallPage::setBearerToken(const QString& token)
{
    const bool hadToken = !m_shop->token.isEmpty();
    m_shop->token = token;
    m_recharge->setBearerToken(token);
    if (token.isEmpty()) {
        // A catalog reply still under way belongs to the account that left.
        ++m_generation;
        m_making.cancel();
        m_grid->clear();
        m_catalog.clear();
        m_balance->clear();
        m_hint->clear();
        return;
    }
    if (!hadToken)
        refresh();
}

void MallPage::refresh()
{
    if (m_shop->token.isEmpty()) {
        hint(kSignInFirst);
        return;
    }
    const unsigned generation = ++m_generation;
    m_shop->catalog(
        [self = QPointer<MallPage>(this), generation](bool ok, const QList<ShopItem>& items, const QString& message) {
            if (!self || generation != self->m_generation)
                return;
            if (!ok) {
                self->hint(message);
                return;
            }
            self->applyCatalog(items);
        });
    refreshBalance();
}

void MallPage::refreshBalance()
{
    if (!m_wallet || m_wallet->token.isEmpty())
        return;
    m_wallet->my([self = QPointer<MallPage>(this)](bool ok, const WalletInfo& info, const QString& message) {
        // After sign-out the answer belongs to the account that left.
        if (!self || self->m_shop->token.isEmpty())
            return;
        // A negative balance is no balance: the last good one stays shown.
        const QString why = economy::balanceError(ok, info, message);
        if (!why.isNull()) {
            qDebug().noquote() << u"[mall] 余额刷新失败:"_s << why;
            return;
        }
        self->m_gems = info.gems;
        self->m_balance->setText(
            u"%1 %2 %3 %4"_s.arg(economy::kCrystalImg).arg(info.coins).arg(economy::kDiamondImg).arg(info.gems));
    });
}

void MallPage::applyCatalog(const QList<ShopItem>& items)
{
    const auto adopt = [this, items](listrows::Made made) {
        const qreal dpr = devicePixelRatioF();
        QHash<QString, QIcon> icons;
        // Rows are kept and changed in place: a reload of an unchanged
        // catalog touches nothing on screen, and the grid keeps its place.
        listrows::adopt(m_grid, std::move(made),
            { Qt::DisplayRole, Qt::ToolTipRole, Qt::TextAlignmentRole, Qt::SizeHintRole, kGoodsIdRole },
            [&](QListWidgetItem* row, const QListWidgetItem& fresh) {
                const QString glyph = fresh.data(kGoodsGlyphRole).toString();
                if (row != &fresh && row->data(kGoodsGlyphRole).toString() == glyph)
                    return;
                auto icon = icons.constFind(glyph);
                if (icon == icons.cend())
                    icon = icons.insert(glyph, economy::glyphIcon(48, 12, 16, QColor(133, 100, 38), glyph, dpr, false));
                row->setIcon(*icon);
                row->setData(kGoodsGlyphRole, glyph);
            });
        m_catalog = items;
        hint(items.isEmpty() ? u"商品上架中，敬请期待"_s : QString());
    };
    if (items.size() < listrows::kMadeAwayFrom) {
        m_making.cancel();
        adopt(goodsRows(m_catalog, items));
        return;
    }
    m_making.make([this, items] { return [shown = m_catalog, items] { return goodsRows(shown, items); }; }, adopt);
}

void MallPage::onGridClicked(int row)
{
    QListWidgetItem* item = m_grid->item(row);
    if (!item)
        return;
    const int id = item->data(kGoodsIdRole).toInt();
    for (const ShopItem& entry : std::as_const(m_catalog)) {
        if (entry.id == id) {
            buyItem(entry);
            return;
        }
    }
}

void MallPage::buyItem(const ShopItem& chosen)
{
    // A copy: while the question below waits, a catalog answer or a sign-out
    // replaces the list the chosen item may have come from.
    const ShopItem item = chosen;
    if (m_shop->token.isEmpty()) {
        hint(kSignInFirst);
        return;
    }
    if (m_busy)
        return;
    if (m_gems >= 0 && m_gems < item.price_gems) {
        hint(u"钻石不够啦（需要 %1 钻）"_s.arg(item.price_gems));
        return;
    }
    // Busy already while the question is open: a second click that reaches
    // the page then must not stack a second question or purchase.
    m_busy = true;
    const QString token = m_shop->token;
    const auto answer = plainbox::exec(this, QMessageBox::Question, u"购买"_s,
        u"花 %1 钻买「%2」？"_s.arg(item.price_gems).arg(item.name), QMessageBox::Yes | QMessageBox::No);
    // A yes given after the sign-in it was asked for ended buys nothing.
    if (answer != QMessageBox::Yes || m_shop->token != token) {
        m_busy = false;
        return;
    }
    hint(u"购买中…"_s);
    m_shop->buy(item.id, [self = QPointer<MallPage>(this)](bool ok, int, int gemsLeft, const QString& message) {
        if (!self)
            return;
        self->m_busy = false;
        if (self->m_shop->token.isEmpty())
            return;
        if (!ok) {
            self->hint(message);
            return;
        }
        // A remainder below 0 is no balance; the reload below shows the real one.
        self->hint(gemsLeft >= 0 ? u"已购买，去背包看看（剩 %1 钻）"_s.arg(gemsLeft) : u"已购买，去背包看看"_s);
        emit self->walletChanged();
        if (gemsLeft >= 0)
            self->m_gems = gemsLeft;
        self->refreshBalance();
    });
}

void MallPage::hint(const QString& text)
{
    m_hint->setText(text);
}
