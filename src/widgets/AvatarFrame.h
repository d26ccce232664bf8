// The decorative frame texture drawn around round avatars.
#pragma once

class QPainter;
class QPoint;

class AvatarFrame {
public:
    // Draws the frame around the circle of `radius` at `centre`; `ring` widens
    // it (radius + ring fills 95 % of the frame's half-width). Nothing is drawn
    // for a radius below 1 or when the texture is missing.
    static void paint(QPainter& painter, const QPoint& centre, int radius, int ring);

    // The frame's side in pixels for a radius and ring.
    static int diameterFor(int radius, int ring);

    // How many diameters have a scaled texture cached.
    static int cachedDiameterCount();
};
