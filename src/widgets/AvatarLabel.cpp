#include "widgets/AvatarLabel.h"

#include "widgets/AvatarFrame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr QRgb kColors[4] = { 0xd9a94a, 0x5ec26a, 0x43a9f2, 0x454c63 };
constexpr char16_t kIconGlyphs[4] = { 0xE19F, 0xE0DF, 0xE164, 0xE1B4 };

int roundHalfAway(double x)
{
    return static_cast<int>(std::lround(x));
}

} // namespace

AvatarLabel::AvatarLabel(int size, QWidget* parent)
    : QLabel(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_StyledBackground, false);
}

void AvatarLabel::setAvatar(int id)
{
    m_avatarId = id;
    update();
}

void AvatarLabel::setTier(int tier)
{
    m_tier = tier;
    update();
}

void AvatarLabel::setCustomPixmap(const QPixmap& picture)
{
    m_customPixmap = picture;
    update();
}

void AvatarLabel::setFramed(bool framed)
{
    m_framed = framed;
    update();
}

void AvatarLabel::setRaceGender(int race, int gender)
{
    QPixmap portrait;
    if (!portrait.load(u":/assets/race/%1_%2.png"_s.arg(race).arg(gender)))
        return;
    m_customPixmap = portrait;
    m_framed = true;
    update();
}

void AvatarLabel::paintAvatar(QPainter* painter, int avatarId, int tier, const QRectF& rect, double size)
{
    // Truncating remainder and two's-complement bit picks, so negative ids
    // land on fixed entries as well.
    const int m = avatarId % 16;
    const int colourIndex = m & 3;
    const int glyphIndex = (m >> 2) & 3;

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(kColors[colourIndex]));
    painter->drawEllipse(rect);

    QFont font(u"lucide"_s);
    font.setPixelSize(qMax(1, roundHalfAway(0.55 * size)));
    painter->setFont(font);
    painter->setPen(colourIndex == 3 ? QColor(0xe8e6e3) : QColor(0x1a1408));
    painter->drawText(rect, Qt::AlignCenter, QString(QChar(kIconGlyphs[glyphIndex])));

    if (tier > 0) {
        painter->setPen(QPen(QColor(0xf4cf7a), 2.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(rect.adjusted(1, 1, -1, -1));
    }
}

QPixmap AvatarLabel::renderPixmap(int avatarId, int size, double devicePixelRatio)
{
    const int side = roundHalfAway(size * devicePixelRatio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintAvatar(&painter, avatarId, 0, QRectF(0, 0, size, size), size);
    return pixmap;
}

void AvatarLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void AvatarLabel::paintEvent(QPaintEvent*)
{
    const int d = m_framed ? m_size - 8 : m_size;
    const QRectF area((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    QPainter painter(this);

    if (m_customPixmap.isNull()) {
        paintAvatar(&painter, m_avatarId, m_tier, area, m_size);
        return;
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath circle;
    circle.addEllipse(area);
    painter.setClipPath(circle);
    painter.drawPixmap(area.toAlignedRect(), m_customPixmap);
    if (m_framed) {
        painter.setClipping(false);
        AvatarFrame::paint(painter, area.center().toPoint(), roundHalfAway(d / 2.0), 4);
    }
}
