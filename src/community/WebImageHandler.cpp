#include "community/WebImageHandler.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace {

QVariant resourceOf(QTextDocument* document, const QTextImageFormat& format)
{
    return document->resource(QTextDocument::ImageResource, QUrl::fromEncoded(format.name().toUtf8()));
}

QImage pictureOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QImage:
        return v.value<QImage>();
    case QMetaType::QPixmap:
        return v.value<QPixmap>().toImage();
    default:
        // Bytes are never decoded here, on the GUI thread while it paints:
        // the viewer's pictures come decoded, at their size, from the
        // picture pipeline.
        return {};
    }
}

} // namespace

void WebImageHandler::install(QTextDocument* document)
{
    document->documentLayout()->registerHandler(QTextFormat::ImageObject, new WebImageHandler(document));
}

QSizeF WebImageHandler::intrinsicSize(QTextDocument* document, int, const QTextFormat& format)
{
    const QSizeF size = ownSize(document, format.toImageFormat());
    // Never wider than the text: a picture sized for a wider viewer (a large
    // screen scale, the site's own width attribute) shrinks with its
    // proportions instead of giving the viewer a sideways scroll bar.
    const qreal room = document->textWidth() - 2 * document->documentMargin();
    if (document->textWidth() > 0 && room > 0 && size.width() > room)
        return { room, size.height() * room / size.width() };
    return size;
}

QSizeF WebImageHandler::ownSize(QTextDocument* document, const QTextImageFormat& image)
{
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    if (hasWidth && hasHeight)
        return { image.width(), image.height() };
    const QVariant resource = resourceOf(document, image);
    // A picture the viewer let go keeps the size it was drawn at, so the
    // text around it does not move.
    const QSizeF own
        = resource.typeId() == QMetaType::QSizeF ? resource.toSizeF() : pictureOf(resource).deviceIndependentSize();
    if (own.isEmpty())
        return { hasWidth ? image.width() : 0.0, hasHeight ? image.height() : 0.0 };
    if (hasWidth)
        return { image.width(), image.width() * own.height() / own.width() };
    if (hasHeight)
        return { image.height() * own.width() / own.height(), image.height() };
    return own;
}

void WebImageHandler::drawObject(
    QPainter* painter, const QRectF& rect, QTextDocument* document, int, const QTextFormat& format)
{
    const QImage picture = pictureOf(resourceOf(document, format.toImageFormat()));
    if (!picture.isNull())
        painter->drawImage(rect, picture);
}
