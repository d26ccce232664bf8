// Pictures decoded at the size they are shown, so a full-size decode never
// stays in memory.
#pragma once

#include <QImage>

namespace ScaledPicture {

// The picture at `path` decoded straight at the size that covers `target`
// (aspect ratio kept by expanding), smoothly or fast. The decoder scales a
// JPEG while decoding it, so only about the shown size is ever allocated.
// Null when the file cannot be read or `target` is empty.
QImage decodeCovering(const QString& path, const QSize& target, bool smooth = true);

// decodeCovering cut to `target` around its middle: what a window of that size
// shows of the picture centred over it. `origin` receives where the cut
// starts in the covering picture (for textures tiled from its corner).
QImage decodeCentred(const QString& path, const QSize& target, bool smooth = true, QPoint* origin = nullptr);

} // namespace ScaledPicture
