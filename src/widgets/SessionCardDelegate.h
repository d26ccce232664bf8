// Draws one game session of a list as a 66 px card, from item-data roles.
#pragma once

#include <QStyledItemDelegate>

class SessionCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The roles a model fills for the delegate.
    enum Role {
        NameRole = Qt::UserRole + 1,
        SubtitleRole = Qt::UserRole + 2,
        PillRole = Qt::UserRole + 3, // any value, even an empty text, shows the pill
        LatencyRole = Qt::UserRole + 4, // ms; -1 nothing, -2 "本地", -3 "未知"
        HighlightRole = Qt::UserRole + 5,
        GameIdRole = Qt::UserRole + 6,
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The short tag on a session's game badge.
QString gameTagOf(const QString& gameId);
