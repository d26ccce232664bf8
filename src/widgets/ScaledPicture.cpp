#include "widgets/ScaledPicture.h"

#include "platform/HeapTrim.h"

#include <QImageReader>

namespace ScaledPicture {

QImage decodeCovering(const QString& path, const QSize& target, bool smooth)
{
    if (target.isEmpty())
        return {};
    QImageReader reader(path);
    const QSize full = reader.size();
    if (!full.isValid())
        return {};
    reader.setScaledSize(full.scaled(target, Qt::KeepAspectRatioByExpanding));
    // The readers pick smooth scaling for what the decoder leaves over from
    // a high quality setting.
    reader.setQuality(smooth ? 100 : 0);
    return reader.read();
}

QImage decodeCentred(const QString& path, const QSize& target, bool smooth, QPoint* origin)
{
    QImage cut;
    {
        const QImage covering = decodeCovering(path, target, smooth);
        if (covering.isNull())
            return {};
        const QPoint at((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2);
        if (origin)
            *origin = at;
        cut = covering.size() == target ? covering : covering.copy(QRect(at, target));
    }
    // The decoder's buffers and the covering picture were several times the
    // size of what is kept; the heap would hold on to their pages.
    kestal::platform::releaseFreedHeap();
    return cut;
}

} // namespace ScaledPicture
