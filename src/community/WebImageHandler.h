// Draws the pictures of a rich-text document from the document's resources
// only. Qt's own image handler also probes a picture's name as a local file
// path (and its "@2x" variants) and loads it from there, which a document
// built from a server's content must never do. A resource that is a size in
// place of a picture (one let go) keeps that size and draws nothing.
#pragma once

#include <QObject>
#include <QTextObjectInterface>

class QTextDocument;
class QTextImageFormat;

class WebImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    // Puts a handler (owned by the document) in place of Qt's for `document`.
    static void install(QTextDocument* document);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
        const QTextFormat& format) override;

private:
    // The size the content asks for, or the picture's own.
    static QSizeF ownSize(QTextDocument* document, const QTextImageFormat& image);
};
