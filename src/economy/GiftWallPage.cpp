#include "GiftWallPage.h"

#include "EconomyLook.h"
#include "widgets/ScreenFit.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

GiftWallPage::GiftWallPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_client(new GiftClient(hubBaseUrl, this))
{
    setWindowTitle(u"收礼墙"_s);
    screenfit::fitWhenShown(this, QSize(520, 600));
    buildUi();
}

void GiftWallPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    m_charm = new QLabel(this);
    m_charm->setObjectName(u"mallBalance"_s);
    m_charm->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_charm);
    m_tabs = new QTabWidget(this);
    for (auto [list, title] : { std::pair { &m_gifts, u"礼物"_s }, std::pair { &m_fans, u"粉丝榜"_s },
             std::pair { &m_records, u"记录"_s } }) {
        *list = new QListWidget(m_tabs);
        (*list)->setObjectName(u"bagList"_s);
        (*list)->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_tabs->addTab(*list, title);
    }
    layout->addWidget(m_tabs, 1);
    m_hint = economy::addHintLine(this, layout);
}

void GiftWallPage::setBearerToken(const QString& token)
{
    m_client->token = token;
    if (token.isEmpty()) {
        // Replies still under way belong to the account that left.
        ++m_generation;
        m_charm->clear();
        m_gifts->clear();
        m_fans->clear();
        m_records->clear();
        m_hint->setText(QString());
    }
}

void GiftWallPage::open()
{
    refresh();
    economy::bringToFront(this);
}

void GiftWallPage::refresh()
{
    if (m_client->token.isEmpty()) {
        hint(u"先登录"_s);
        return;
    }
    const int generation = ++m_generation;
    QPointer<GiftWallPage> self(this);
    m_client->catalog([self, generation](bool ok, const QList<GiftDef>& gifts, const QString&) {
        if (!self || generation != self->m_generation)
            return;
        if (ok) {
            self->m_giftNames.clear();
            for (const GiftDef& gift : gifts)
                self->m_giftNames.insert(gift.id, gift.name);
        }
        self->m_client->wall([self, generation](bool ok, int charmGems, const QHash<QString, int>& perGift,
                                 const QList<WallRecord>& records, const QString& message) {
            if (!self || generation != self->m_generation)
                return;
            if (!ok) {
                self->hint(message);
                return;
            }
            self->applyWall(charmGems, perGift, records);
        });
    });
    m_client->rank([self, generation](bool ok, const QList<FanRow>& rows, const QString&) {
        if (self && generation == self->m_generation && ok)
            self->applyRank(rows);
    });
}

void GiftWallPage::applyWall(int charmGems, const QHash<QString, int>& perGift, const QList<WallRecord>& records)
{
    m_charm->setText(u"累计收礼魅力值 %1 钻"_s.arg(charmGems));
    m_gifts->clear();
    const auto pairs = economy::receivedGifts(perGift, m_giftNames, true);
    for (const auto& [count, name] : pairs)
        m_gifts->addItem(u"%1 ×%2"_s.arg(name, QString::number(count)));
    if (pairs.isEmpty())
        m_gifts->addItem(u"还没收到礼物，让朋友送一个"_s);

    m_records->clear();
    for (const WallRecord& record : records) {
        // The date as the hub's text states it, in its own zone or offset.
        const QDateTime at = QDateTime::fromString(record.ts, Qt::ISODateWithMs);
        const QString date = at.isValid() ? u" · "_s + at.toString(u"M月d日"_s) : QString();
        m_records->addItem(u"%1 ×%2 · 来自 %3%4"_s.arg(record.gift, QString::number(record.count),
            record.from_name.isEmpty() ? u"玩家"_s : record.from_name, date));
    }
    if (records.isEmpty())
        m_records->addItem(u"暂无收礼记录"_s);
}

void GiftWallPage::applyRank(const QList<FanRow>& rows)
{
    m_fans->clear();
    int position = 0;
    for (const FanRow& row : rows)
        m_fans->addItem(u"%1. %2（%3 钻）"_s.arg(
            QString::number(++position), row.name.isEmpty() ? u"玩家"_s : row.name, QString::number(row.v)));
    if (rows.isEmpty())
        m_fans->addItem(u"近7日还没人送礼"_s);
}

void GiftWallPage::hint(const QString& text)
{
    m_hint->setText(text);
}
