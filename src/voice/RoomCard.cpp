#include "RoomCard.h"

#include "widgets/AvatarFrame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

using namespace Qt::StringLiterals;

namespace {

QFont cardFont(const QFont& base, int points, bool bold = false)
{
    QFont f(base);
    f.setPointSize(points);
    if (bold)
        f.setBold(true);
    return f;
}

} // namespace

RoomCard::RoomCard(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

RoomCard::~RoomCard() = default;

void RoomCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick(roomId);
    QWidget::mousePressEvent(event);
}

void RoomCard::enterEvent(QEnterEvent* event)
{
    hovered = true;
    update();
    QWidget::enterEvent(event);
}

void RoomCard::leaveEvent(QEvent* event)
{
    hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void RoomCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int r = width() - 1;

    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(card, QColor(20, 25, 34, 215));

    p.save();
    p.setClipPath(card);
    QRadialGradient glow(QPointF(46, 36), 120);
    glow.setColorAt(0, QColor(217, 169, 74, 40));
    glow.setColorAt(1, QColor(217, 169, 74, 0));
    p.fillRect(rect(), glow);
    p.restore();

    const qreal penWidth = hovered ? 2 : 1;
    p.setPen(QPen(hovered ? QColor(0xd9a94a) : QColor(0x2c3040), penWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(penWidth / 2, penWidth / 2, -penWidth / 2, -penWidth / 2), 10, 10);

    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.drawLine(QPoint(12, 1), QPoint(r - 12, 1));

    const QRect disc(26, 16, 40, 40);
    p.setPen(QPen(QColor(0x3a424c), 1));
    p.setBrush(QColor(0x232b36));
    p.drawEllipse(disc);
    if (!hostNickname.isEmpty()) {
        p.setFont(cardFont(font(), 12, true));
        p.setPen(QColor(0xe8e2d0));
        p.drawText(disc, Qt::AlignCenter, hostNickname.left(1));
    }
    AvatarFrame::paint(p, QPoint(46, 36), 20, 4);

    const int textWidth = r - 251 - 92 + 1;
    const QRect nameRect(92, 10, textWidth, 26);
    const QFont nameFont = cardFont(font(), 14, true);
    p.setFont(nameFont);
    p.setPen(QColor(0xf4cf7a));
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRect.width()));

    p.setFont(cardFont(font(), 10));
    p.setPen(QColor(0x9aa0ae));
    p.drawText(QRect(92, 38, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
        u"房间 %1 · 房主 %2"_s.arg(roomId, hostNickname));

    p.setFont(cardFont(font(), 11));
    p.setPen(QColor(0xf4cf7a));
    p.drawText(QRect(r - 240, 24, 110, 24), Qt::AlignRight | Qt::AlignVCenter, u"%1 人在线"_s.arg(online));

    if (locked) {
        const QRect badge(r - 122, 27, 24, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 12, 18, 170));
        p.drawRoundedRect(badge, 6, 6);
        // The lock of the launcher's own icon font: an emoji font is not
        // there on every machine, and a missing glyph shows as a box.
        QFont lockFont(u"lucide"_s);
        lockFont.setPointSize(11);
        p.setFont(lockFont);
        p.setPen(QColor(0xf4cf7a));
        p.drawText(badge, Qt::AlignCenter, QString(QChar(0xE10B)));
        p.setFont(cardFont(font(), 11));
    }

    p.setPen(hovered ? QColor(0xf4cf7a) : QColor(0x828a98));
    p.drawText(QRect(r - 92, 24, 76, 24), Qt::AlignRight | Qt::AlignVCenter, u"进入 ▸"_s);
}
