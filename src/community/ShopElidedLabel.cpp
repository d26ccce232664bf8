#include "community/ShopElidedLabel.h"

#include <QFontMetrics>
#include <QTextDocument>

ShopElidedLabel::ShopElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    // The width comes from the row, never from the text: a long name must
    // elide instead of widening the list.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ShopElidedLabel::setFullText(const QString& text, const QString& tip)
{
    m_fullText = text.simplified();
    const QString tipText = tip.isNull() ? m_fullText : tip.simplified();
    // A tip takes text that looks like markup for rich text: the shop's
    // words go in escaped, so they read as written.
    setToolTip(tipText.isEmpty() ? QString() : Qt::convertFromPlainText(tipText, Qt::WhiteSpaceNormal));
    elide();
}

void ShopElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ShopElidedLabel::elide()
{
    if (width() > 24)
        setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, width() - 2));
    else
        setText(m_fullText);
}
