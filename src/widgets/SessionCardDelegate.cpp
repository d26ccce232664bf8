#include "widgets/SessionCardDelegate.h"

#include <QApplication>
#include <QHash>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

const QColor kTextMain(0xe8, 0xe6, 0xe3);
const QColor kTextSub(0x9a, 0xa0, 0xae);
const QColor kTextAux(0x8a, 0x92, 0xa6);
const QColor kGold(0xd9, 0xa9, 0x4a);
const QColor kGoldBright(0xf4, 0xcf, 0x7a);
const QColor kGreen(0x5e, 0xc2, 0x6a);
const QColor kYellow(0xf0, 0xb4, 0x29);
const QColor kRedText(0xff, 0x6b, 0x6b);
const QColor kBadgeBorder(0x5f, 0x50, 0x28);
const QColor kBadgeFill(0xd9, 0xa9, 0x4a, 0x1a);
const QColor kPillFill(0xd9, 0xa9, 0x4a, 0x28);

QFont sized(const QFont& base, int pixelSize, int weight)
{
    QFont font(base);
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

QString gameTagOf(const QString& gameId)
{
    static const QHash<QString, QString> tags {
        { u"cs16"_s, u"CS"_s },
        { u"minecraft"_s, u"MC"_s },
        { u"starcraft"_s, u"SC"_s },
        { u"custom"_s, u"自"_s },
    };
    const auto it = tags.constFind(gameId);
    if (it != tags.cend())
        return *it;
    return gameId.left(2).toUpper();
}

QSize SessionCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return { 160, 66 };
}

void SessionCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem base(option);
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    QStyle* style = base.widget ? base.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);

    const QString name = index.data(NameRole).toString();
    if (name.isEmpty())
        return;

    painter->save();
    const int x = option.rect.left();
    const int y = option.rect.top();
    const int right = option.rect.left() + option.rect.width() - 1;

    // Badge with the game's tag.
    const QRect badge(x + 15, y + 18, 30, 30);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(kBadgeBorder, 1));
    painter->setBrush(kBadgeFill);
    painter->drawRoundedRect(badge, 6, 6);
    painter->setBrush(Qt::NoBrush);
    painter->setFont(sized(option.font, 12, 700));
    painter->setPen(kGoldBright);
    painter->drawText(badge, Qt::AlignCenter, gameTagOf(index.data(GameIdRole).toString()));

    // The pill, when present, pushes the name's right limit to its left.
    const QVariant pillValue = index.data(PillRole);
    const bool hasPill = pillValue.isValid();
    const QString pillText = pillValue.toString();
    const QFont smallFont = sized(option.font, 13, 400);
    int nameLimit = right - 12;
    QRect pill;
    if (hasPill) {
        const int textWidth = QFontMetrics(smallFont).horizontalAdvance(pillText);
        pill = QRect(QPoint(right - 12 - (textWidth + 17), y + 9), QPoint(right - 12, y + 30));
        nameLimit = pill.left() - 10;
    }

    // Name.
    const QFont nameFont = sized(option.font, 15, 700);
    painter->setFont(nameFont);
    painter->setPen(index.data(HighlightRole).toBool() ? kGoldBright : kTextMain);
    const QString shownName = QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, qMax(0, nameLimit - (x + 53)));
    painter->drawText(
        QRect(QPoint(x + 53, y + 7), QPoint(nameLimit - 1, y + 32)), Qt::AlignLeft | Qt::AlignVCenter, shownName);

    // Second line.
    const QString subtitle = index.data(SubtitleRole).toString();
    if (!subtitle.isEmpty()) {
        const int available = (right - 80) - (x + 53);
        if (available > 0) {
            painter->setFont(smallFont);
            painter->setPen(kTextSub);
            painter->drawText(QRect(QPoint(x + 53, y + 33), QPoint(right - 81, y + 57)),
                Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(smallFont).elidedText(subtitle, Qt::ElideRight, available));
        }
    }

    // Latency dot and text.
    const QVariant latencyValue = index.data(LatencyRole);
    const int latency = latencyValue.isValid() ? latencyValue.toInt() : -1;
    if (latency > -4 && latency != -1) {
        QString text;
        QColor colour;
        if (latency == -3) {
            text = u"未知"_s;
            colour = kTextAux;
        } else if (latency == -2) {
            text = u"本地"_s;
            colour = kGreen;
        } else {
            text = u"%1 ms"_s.arg(latency);
            colour = latency < 40 ? kGreen : latency < 80 ? kYellow : kRedText;
        }
        painter->setFont(smallFont);
        const int tx = right - 24 - QFontMetrics(smallFont).horizontalAdvance(text);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(QRect(QPoint(tx - 11, y + 42), QPoint(tx - 5, y + 48)));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(colour);
        painter->drawText(
            QRect(QPoint(tx, y + 33), QPoint(right - 23, y + 57)), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    if (hasPill) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setFont(smallFont);
        painter->setPen(QPen(kGold, 1));
        painter->setBrush(kPillFill);
        painter->drawRoundedRect(pill, 6, 6);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(kGoldBright);
        painter->drawText(pill, Qt::AlignCenter, pillText);
    }

    painter->restore();
}
