#include "widgets/AvatarFrame.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QPixmap& source()
{
    static const QPixmap texture(u":/assets/tex/frame_default.png"_s);
    return texture;
}

// Smooth scaling of the 1024 px texture is far too slow to repeat on every
// paint, so each diameter is scaled once and kept for the rest of the run.
QHash<int, QPixmap>& cache()
{
    static QHash<int, QPixmap> scaled;
    return scaled;
}

const QPixmap& scaledFor(int diameter)
{
    QHash<int, QPixmap>& scaled = cache();
    auto it = scaled.constFind(diameter);
    if (it != scaled.cend())
        return *it;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpr = screen ? screen->devicePixelRatio() : 1.0;
    const int side = static_cast<int>(std::lround(diameter * dpr));
    QPixmap pixmap = source().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(dpr);
    return *scaled.insert(diameter, pixmap);
}

} // namespace

int AvatarFrame::diameterFor(int radius, int ring)
{
    return 2 * static_cast<int>(std::lround((radius + ring) / 0.95));
}

void AvatarFrame::paint(QPainter& painter, const QPoint& centre, int radius, int ring)
{
    if (radius < 1 || source().isNull())
        return;
    const int d = diameterFor(radius, ring);
    painter.drawPixmap(QRect(centre.x() - d / 2, centre.y() - d / 2, d, d), scaledFor(d));
}

int AvatarFrame::cachedDiameterCount()
{
    return cache().size();
}
