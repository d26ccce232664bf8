// The window icon, read from its multi-size icon file only in the sizes the
// platform asks for.
#pragma once

#include <QIcon>

namespace AppIcon {

// An icon over the images of `path` (an .ico holding several sizes). Making
// it decodes nothing: each size is decoded when first asked for, from the
// nearest image at least that large.
QIcon fromFile(const QString& path);

} // namespace AppIcon
