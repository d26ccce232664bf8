#include "GiftPanel.h"

#include "EconomyLook.h"
#include "hub/WalletClient.h"
#include "widgets/PlainBox.h"
#include "widgets/ScreenFit.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kGiftIdRole = Qt::UserRole;
constexpr int kGiftPriceRole = Qt::UserRole + 1;

const QString kTargetLeft = u"对方已离开房间"_s;

QColor tierColour(const QString& tier)
{
    if (tier == u"grand"_s)
        return QColor(122, 46, 46);
    if (tier == u"big"_s)
        return QColor(133, 92, 34);
    if (tier == u"mid"_s)
        return QColor(110, 88, 40);
    if (tier == u"small"_s)
        return QColor(70, 84, 62);
    return QColor(58, 66, 80);
}

} // namespace

GiftPanel::GiftPanel(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_client(new GiftClient(hubBaseUrl, this))
{
    setWindowTitle(u"送礼"_s);
    screenfit::fitWhenShown(this, QSize(540, 600));
    buildUi();
}

void GiftPanel::buildUi()
{
    setObjectName(u"giftPanel"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    m_target = new QLabel(header);
    m_target->setTextFormat(Qt::PlainText);
    headerLayout->addWidget(m_target, 1);
    m_balance = new QLabel(header);
    m_balance->setObjectName(u"giftBalance"_s);
    m_balance->setTextFormat(Qt::RichText);
    headerLayout->addWidget(m_balance, 0);
    layout->addWidget(header);

    m_tabs = new QTabWidget(this);
    m_freeGrid = makeGrid();
    m_diamondGrid = makeGrid();
    m_tabs->addTab(m_freeGrid, u"免费互动"_s);
    m_tabs->addTab(m_diamondGrid, u"钻石礼物"_s);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        (index == 0 ? m_diamondGrid : m_freeGrid)->clearSelection();
        syncSendState();
    });
    layout->addWidget(m_tabs, 1);

    auto* countRow = new QWidget(this);
    auto* countLayout = new QHBoxLayout(countRow);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(6);
    auto* countCaption = new QLabel(u"数量："_s, countRow);
    countCaption->setObjectName(u"giftHint"_s);
    countLayout->addWidget(countCaption);
    m_counts = new QButtonGroup(this);
    m_counts->setExclusive(true);
    for (int count : kCounts) {
        auto* chip = new QPushButton(u"×%1"_s.arg(count), countRow);
        chip->setObjectName(u"giftChip"_s);
        chip->setCheckable(true);
        chip->setChecked(count == 1);
        m_counts->addButton(chip, count);
        countLayout->addWidget(chip);
    }
    countLayout->addStretch(1);
    connect(m_counts, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            syncSendState();
    });
    layout->addWidget(countRow);

    m_hint = economy::addHintLine(this, layout);

    m_send = new QPushButton(u"赠送"_s, this);
    m_send->setObjectName(u"btnPrimary"_s);
    m_send->setFixedHeight(40);
    m_send->setEnabled(false);
    connect(m_send, &QPushButton::clicked, this, &GiftPanel::sendGift);
    layout->addWidget(m_send);
}

QListWidget* GiftPanel::makeGrid()
{
    auto* grid = new QListWidget(this);
    grid->setObjectName(u"giftGrid"_s);
    grid->setViewMode(QListView::IconMode);
    grid->setIconSize(QSize(44, 44));
    grid->setGridSize(QSize(98, 86));
    grid->setMovement(QListView::Static);
    grid->setResizeMode(QListView::Adjust);
    grid->setUniformItemSizes(true);
    // The name and the price stand on two lines; unwrapped, the view elides
    // both into one.
    grid->setWordWrap(true);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(grid, &QListWidget::itemSelectionChanged, this, &GiftPanel::syncSendState);
    return grid;
}

void GiftPanel::setWallet(WalletClient* wallet)
{
    m_wallet = wallet;
}

void GiftPanel::setBearerToken(const QString& token)
{
    m_client->token = token;
}

void GiftPanel::checkCount(int count)
{
    if (QAbstractButton* button = m_counts->button(count))
        button->setChecked(true);
}

void GiftPanel::open(int uid, const QString& name, bool isHost, qint64 roomId)
{
    m_roomId = roomId;
    m_targetUid = uid;
    m_targetName = name.isEmpty() ? u"玩家"_s : name;
    m_targetLeft = false;
    showTarget(isHost);
    m_freeGrid->clearSelection();
    m_diamondGrid->clearSelection();
    checkCount(1);
    hint(uid < 1 ? u"对方未登录，收不了礼物"_s : QString());
    refreshCatalog();
    refreshBalance();
    syncSendState();
    show();
    raise();
    activateWindow();
}

void GiftPanel::showTarget(bool isHost)
{
    m_target->setText(u"送给：%1%2"_s.arg(m_targetName, isHost ? u"（房主）"_s : QString()));
}

void GiftPanel::setTargetInRoom(bool listed, bool isHost)
{
    if (m_roomId == 0 || m_targetUid < 1)
        return;
    showTarget(listed && isHost);
    // Said once, when it happens: a later list must not cover a send's
    // result with it.
    if (std::exchange(m_targetLeft, !listed) == !listed)
        return;
    if (!listed)
        hint(kTargetLeft);
    else if (m_hint->text() == kTargetLeft)
        hint(QString());
    syncSendState();
}

void GiftPanel::refreshCatalog()
{
    if (m_client->token.isEmpty()) {
        hint(u"先登录才能送礼"_s);
        return;
    }
    const int generation = ++m_catalogGeneration;
    m_client->catalog(
        [self = QPointer<GiftPanel>(this), generation](bool ok, const QList<GiftDef>& gifts, const QString& message) {
            if (!self || generation != self->m_catalogGeneration)
                return;
            if (!ok) {
                self->hint(message);
                return;
            }
            self->applyCatalog(gifts);
        });
}

void GiftPanel::refreshBalance()
{
    if (!m_wallet || m_wallet->token.isEmpty())
        return;
    m_wallet->my([self = QPointer<GiftPanel>(this)](bool ok, const WalletInfo& info, const QString& message) {
        if (!self)
            return;
        const QString why = economy::balanceError(ok, info, message);
        if (!why.isNull()) {
            qDebug().noquote() << u"[gift] 余额刷新失败:"_s << why;
            return;
        }
        self->m_gems = info.gems;
        self->m_balance->setText(u"%1 %2"_s.arg(economy::kDiamondImg).arg(info.gems));
    });
}

void GiftPanel::applyCatalog(const QList<GiftDef>& gifts)
{
    m_freeGrid->clear();
    m_diamondGrid->clear();
    const qreal dpr = devicePixelRatioF();
    for (const GiftDef& gift : gifts) {
        const QString price = gift.price == 0 ? u"免费"_s : u"%1钻"_s.arg(gift.price);
        auto* tile
            = new QListWidgetItem(QIcon(economy::glyphTile(44, 12, 15, tierColour(gift.tier), gift.name, dpr, true)),
                gift.name + u'\n' + price);
        tile->setData(kGiftIdRole, gift.id);
        tile->setData(kGiftPriceRole, gift.price);
        tile->setTextAlignment(Qt::AlignCenter);
        // The whole grid cell less the themed margin: sized by its icon, a
        // tile would cut the name and the price down to one elided line.
        tile->setSizeHint(QSize(94, 84));
        tile->setToolTip(u"%1 · 亲密度 +%2"_s.arg(economy::escapeLt(gift.name), QString::number(gift.intimacy)));
        (gift.price == 0 ? m_freeGrid : m_diamondGrid)->addItem(tile);
    }
    syncSendState();
}

QListWidgetItem* GiftPanel::currentTile() const
{
    return (m_tabs->currentIndex() == 0 ? m_freeGrid : m_diamondGrid)->currentItem();
}

void GiftPanel::syncSendState()
{
    QListWidgetItem* tile = currentTile();
    // A gift in a room goes to a member of it: one who left gets none until
    // the room lists them again.
    if (m_busy || m_targetUid < 1 || m_targetLeft) {
        m_send->setEnabled(false);
        if (!tile) {
            m_send->setText(u"赠送"_s);
            return;
        }
    } else if (!tile) {
        m_send->setEnabled(false);
        m_send->setText(u"赠送"_s);
        return;
    } else {
        m_send->setEnabled(true);
    }
    const int count = m_counts->checkedId();
    // Widened: a price near the int limit times 1314 must not wrap to a
    // small or negative cost.
    const qint64 cost = qint64(tile->data(kGiftPriceRole).toInt()) * count;
    if (cost <= 0)
        m_send->setText(u"赠送"_s);
    else if (m_gems >= 0 && m_gems < cost)
        m_send->setText(u"钻石不够"_s);
    else
        m_send->setText(u"赠送（%1 钻）"_s.arg(cost));
}

void GiftPanel::sendGift()
{
    QListWidgetItem* tile = currentTile();
    if (m_targetUid < 1 || m_targetLeft || !tile || m_busy)
        return;
    const int price = tile->data(kGiftPriceRole).toInt();
    const int giftId = tile->data(kGiftIdRole).toInt();
    const int uid = m_targetUid;
    const qint64 roomId = m_roomId;
    const QString display = m_target->text().remove(u"送给："_s);
    const int count = m_counts->checkedId();
    const qint64 cost = qint64(price) * count;
    if (cost > 0) {
        const auto answer = plainbox::exec(this, QMessageBox::Question, u"送礼"_s,
            u"送给%1 礼物 ×%2（共 %3 钻）？"_s.arg(display, QString::number(count), QString::number(cost)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            checkCount(1);
            syncSendState();
            return;
        }
        if (m_targetUid != uid || m_roomId != roomId) {
            checkCount(1);
            syncSendState();
            hint(u"目标已变化，请重试"_s);
            return;
        }
        // The target left the room while the question was open.
        if (m_targetLeft) {
            checkCount(1);
            syncSendState();
            return;
        }
        // A second press that reached the panel while the question was open
        // has sent meanwhile; this one must not send again.
        if (m_busy)
            return;
    }
    m_busy = true;
    m_send->setEnabled(false);
    hint(u"送出中…"_s);
    // The count the question showed, even when the panel was re-opened for
    // the same target meanwhile and its count reset.
    m_client->send(uid, giftId, count, roomId,
        [self = QPointer<GiftPanel>(this)](bool ok, int spent, int intimacyAdded, const QString& message) {
            if (!self)
                return;
            self->m_busy = false;
            if (!ok) {
                self->hint(message);
                self->syncSendState();
                return;
            }
            self->hint(spent < 1 ? u"已送出（亲密度 +%1）"_s.arg(intimacyAdded)
                                 : u"已送出（%1 钻，亲密度 +%2）"_s.arg(spent).arg(intimacyAdded));
            emit self->giftSent();
            self->refreshBalance();
        });
}

void GiftPanel::hint(const QString& text)
{
    m_hint->setText(text);
}
