#include "SeatCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QFont seatFont(const QFont& base, int points, int weight = -1)
{
    QFont f(base);
    f.setPointSize(points);
    if (weight > 0)
        f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

SeatCell::SeatCell(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(84, 100);
    setCursor(Qt::PointingHandCursor);
}

SeatCell::~SeatCell() = default;

void SeatCell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick(index);
    QWidget::mousePressEvent(event);
}

void SeatCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = width();
    const int h = height();
    const int cx = (w - 2) / 2;

    if (speaking) {
        const double s = 0.55 + 0.45 * pulse;
        const int r = 34 + int(std::lround(6 * s));
        QRadialGradient glow(QPointF(cx, 38), r);
        QColor inner(0xf4cf7a);
        inner.setAlpha(int(std::lround(165 * s)));
        QColor outer(0xf4cf7a);
        outer.setAlpha(0);
        glow.setColorAt(0, inner);
        glow.setColorAt(0.62, inner);
        glow.setColorAt(1.0, outer);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QRect(cx - r, 38 - r, 2 * r, 2 * r));
        QColor ring(0xf4cf7a);
        ring.setAlpha(235);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRect(cx - 31, 7, 62, 62));
    }

    const QRect disc(cx - 27, 11, 54, 54);
    if (!occupied) {
        p.setFont(seatFont(font(), 9));
        p.setPen(QColor(0x828a98));
        p.drawText(disc, Qt::AlignCenter, u"空位"_s);
        return;
    }

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x232b36));
    p.drawEllipse(disc);
    if (!avatar.isNull()) {
        const QRect inner(cx - 26, 12, 52, 52);
        QPainterPath circle;
        circle.addEllipse(QRectF(inner));
        p.save();
        p.setClipPath(circle);
        p.drawPixmap(inner, avatar);
        p.restore();
    } else {
        const QString initial = nickname.size() < 2 ? nickname : nickname.left(1);
        p.setFont(seatFont(font(), 14, 700));
        p.setPen(speaking ? QColor(0xf4cf7a) : QColor(0xe8e2d0));
        p.drawText(disc, Qt::AlignCenter, initial);
    }

    if (isHost) {
        const QRect badge(w - 31, 7, 22, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd9a94a));
        p.drawRoundedRect(badge, 6, 6);
        p.setFont(seatFont(font(), 9));
        p.setPen(QColor(0x141922));
        p.drawText(badge, Qt::AlignCenter, u"★"_s);
    }

    const QFont nameFont = seatFont(font(), 11);
    p.setFont(nameFont);
    p.setPen(isHost ? QColor(0xd9a94a) : isSelf ? QColor(0x43a9f2) : QColor(0xe8e2d0));
    const QString shown = charName.isEmpty() ? nickname : charName;
    p.drawText(
        QRect(0, h - 36, w - 1, 18), Qt::AlignCenter, QFontMetrics(nameFont).elidedText(shown, Qt::ElideRight, w - 11));

    p.setFont(seatFont(font(), 9));
    p.setPen(QColor(0x828a98));
    p.drawText(QRect(0, h - 20, w - 1, 16), Qt::AlignCenter, muted ? u"禁言中"_s : u"在座"_s);
}
