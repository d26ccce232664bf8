#include "GlyphIcon.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

QIcon lucideIcon(const QWidget* widget, char32_t glyph)
{
    const qreal ratio = widget->devicePixelRatioF();
    const int size = qRound(16 * ratio);
    QPixmap picture(size, size);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("lucide"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(0x9a, 0xa0, 0xae));
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    return QIcon(picture);
}
