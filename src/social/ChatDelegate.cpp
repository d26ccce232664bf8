#include "social/ChatDelegate.h"

#include "social/ChatModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isBubble(const QModelIndex& index)
{
    return !index.data(ChatModel::GapRole).toBool() && index.data(ChatModel::KindRole).toString() == u"user"_s;
}

// The most lines a bubble shows.
constexpr int kShownLines = 10;

// Room for the text inside a bubble on a row `width` wide.
int textBoxWidth(int width)
{
    return int(width * 0.62) - 24;
}

// The start of `text` that a bubble `boxWidth` wide can show: every glyph
// that takes room takes at least a pixel of a line, so no more characters
// than the lines' pixels come into view. Laying out a message of a megabyte
// whole, for the few lines shown, took seconds.
QString shownText(const QString& text, int boxWidth)
{
    const qsizetype most = qsizetype(kShownLines) * std::max(boxWidth, 1);
    if (text.size() <= most)
        return text;
    qsizetype cut = most;
    // Not between the two halves of a character.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

} // namespace

QSize ChatDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    int w = option.rect.width();
    if (w < 1)
        w = option.widget ? option.widget->width() : 420;
    if (!isBubble(index))
        return { w, 22 };
    const QFontMetrics fm(option.font);
    const QString text = shownText(index.data(ChatModel::TextRole).toString(), textBoxWidth(w));
    const int textHeight
        = fm.boundingRect(QRect(0, 0, std::max(textBoxWidth(w), 1), 16777215), Qt::TextWordWrap, text).height();
    const int height = std::max(std::min(textHeight, kShownLines * fm.lineSpacing()) + 24, 36);
    return { w, height };
}

void ChatDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setFont(option.font);
    const QRect r = option.rect;
    QString text = index.data(ChatModel::TextRole).toString();
    if (isBubble(index)) {
        const bool mine = index.data(ChatModel::MineRole).toBool();
        const int w = r.width();
        text = shownText(text, textBoxWidth(w));
        const int advance = painter->fontMetrics().horizontalAdvance(text);
        const int bw = std::max(std::min(textBoxWidth(w), advance) + 24, 40);
        int left = 0;
        int right = 0;
        if (mine) {
            right = r.right() - 10;
            left = right - bw;
        } else {
            left = r.left() + 10;
            right = left + bw;
        }
        const QRect bubble(QPoint(left, r.top() + 4), QPoint(right, r.bottom() - 4));
        const QColor fill = mine ? QColor(58, 48, 24) : QColor(43, 46, 58);
        const QColor border = mine ? QColor(212, 175, 96) : QColor(58, 62, 76);
        const QColor ink = mine ? QColor(240, 226, 190) : QColor(226, 228, 236);
        painter->setPen(QPen(border, 1, Qt::SolidLine));
        painter->setBrush(fill);
        painter->drawRoundedRect(bubble, 10, 10, Qt::AbsoluteSize);
        const QRect textRect(QPoint(left + 12, r.top() + 12), QPoint(right - 12, r.bottom() - 12));
        painter->setPen(ink);
        painter->setClipRect(textRect, Qt::IntersectClip);
        // A text longer than the bubble shows its start.
        const int textHeight
            = painter->fontMetrics()
                  .boundingRect(QRect(0, 0, std::max(textRect.width(), 1), 16777215), Qt::TextWordWrap, text)
                  .height();
        const Qt::Alignment vertical = textHeight > textRect.height() ? Qt::AlignTop : Qt::AlignVCenter;
        painter->drawText(textRect, Qt::AlignLeft | vertical | Qt::TextWordWrap, text);
    } else {
        painter->setPen(QColor(148, 152, 165));
        const QString shown = QFontMetrics(option.font).elidedText(text, Qt::ElideRight, r.width() - 20);
        painter->drawText(r, Qt::AlignCenter, shown);
    }
    painter->restore();
}
