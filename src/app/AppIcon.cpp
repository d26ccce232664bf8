#include "app/AppIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>

namespace {

class LazyIconEngine : public QIconEngine {
public:
    explicit LazyIconEngine(const QString& path)
        : m_path(path)
    {
    }

    QIconEngine* clone() const override { return new LazyIconEngine(m_path); }
    QString key() const override { return QStringLiteral("KestalLazyIcon"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return sizes(); }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        const quint64 cacheKey = (quint64(quint32(size.width())) << 32) | quint32(size.height());
        if (const auto it = m_pixmaps.constFind(cacheKey); it != m_pixmaps.constEnd())
            return *it;
        QPixmap result = QPixmap::fromImage(decode(size));
        m_pixmaps.insert(cacheKey, result);
        return result;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

private:
    QList<QSize> sizes()
    {
        if (!m_sizesRead) {
            m_sizesRead = true;
            QImageReader reader(m_path);
            const int count = qMax(1, reader.imageCount());
            for (int i = 0; i < count; ++i) {
                if (i > 0 && !reader.jumpToImage(i))
                    break;
                const QSize s = reader.size();
                if (s.isValid())
                    m_sizes << s;
            }
        }
        return m_sizes;
    }

    // The smallest image at least as large as `size` (else the largest),
    // scaled down to fit it.
    QImage decode(const QSize& size)
    {
        const QList<QSize> all = sizes();
        const auto covers = [&size](QSize s) { return s.width() >= size.width() && s.height() >= size.height(); };
        int best = -1;
        for (int i = 0; i < all.size(); ++i) {
            const QSize s = all.at(i);
            if (best < 0) {
                best = i;
            } else if (covers(s)) {
                if (!covers(all.at(best)) || s.width() < all.at(best).width())
                    best = i;
            } else if (!covers(all.at(best)) && s.width() > all.at(best).width()) {
                best = i;
            }
        }
        QImageReader reader(m_path);
        if (best > 0 && !reader.jumpToImage(best))
            return {};
        QImage image = reader.read();
        if (image.isNull() || image.size() == size)
            return image;
        return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QString m_path;
    bool m_sizesRead = false;
    QList<QSize> m_sizes;
    QHash<quint64, QPixmap> m_pixmaps;
};

} // namespace

namespace AppIcon {

QIcon fromFile(const QString& path)
{
    return QIcon(new LazyIconEngine(path));
}

} // namespace AppIcon
