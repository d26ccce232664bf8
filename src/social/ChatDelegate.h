// Measures and paints the rows of a ChatModel: bubbles for members'
// messages, centred grey lines for everything else.
#pragma once

#include <QStyledItemDelegate>

class ChatDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
