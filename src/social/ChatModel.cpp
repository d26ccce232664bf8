#include "social/ChatModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

ChatModel::ChatModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_gapText(u"——以上部分消息未收到——"_s)
{
}

int ChatModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ChatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const Entry& e = m_entries.at(index.row());
    switch (role) {
    case KindRole:
        return e.kind;
    case TextRole:
        return e.text;
    case MineRole:
        return e.mine;
    case GapRole:
        return e.gap;
    default:
        return {};
    }
}

void ChatModel::insertAt(int row, const Entry& entry)
{
    beginInsertRows(QModelIndex(), row, row);
    m_entries.insert(row, entry);
    endInsertRows();
}

qsizetype ChatModel::lateRow(const QList<Entry>& rows, qint64 seq)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows[i].gap && rows[i].seq > seq)
            return i;
    }
    return rows.size();
}

void ChatModel::addMessage(qint64 seq, bool mine, const QString& kind, const QString& text, bool markGap)
{
    m_shown.insert(seq);
    const Entry row { seq, false, mine, kind, text };
    if (seq > m_lastSeq) {
        if (markGap && seq > m_lastSeq + 1)
            insertAt(int(m_entries.size()), Entry { 0, true, false, QString(), m_gapText });
        insertAt(int(m_entries.size()), row);
        m_lastSeq = seq;
        return;
    }
    // A late message below the newest shown goes before the first newer one.
    insertAt(int(lateRow(m_entries, seq)), row);
}

int ChatModel::addMessages(const QList<Entry>& messages)
{
    const qint64 newestBefore = m_lastSeq;
    // New rows after the shown ones, gaps included, and messages below the
    // newest shown, which go in their place.
    QList<Entry> tail;
    QList<Entry> late;
    int added = 0;
    for (const Entry& message : messages) {
        if (message.seq < 1 || m_shown.contains(message.seq))
            continue;
        m_shown.insert(message.seq);
        ++added;
        Entry row = message;
        row.gap = false;
        if (row.seq > m_lastSeq) {
            if (row.seq > m_lastSeq + 1)
                tail.append(Entry { 0, true, false, QString(), m_gapText });
            m_lastSeq = row.seq;
            tail.append(std::move(row));
        } else {
            late.append(std::move(row));
        }
    }
    if (added == 0)
        return 0;

    // Message rows stay in sequence order, so each late one goes right before
    // the first newer message: among the shown rows when it is older than
    // the newest of them (rare, a reply out of order: one row at a time, as
    // before), else among the new rows, which are merged here.
    std::stable_sort(late.begin(), late.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    const auto amongShown = std::partition_point(
        late.begin(), late.end(), [newestBefore](const Entry& row) { return row.seq < newestBefore; });
    const qsizetype blockSize = tail.size() + (late.end() - amongShown);
    for (auto row = late.begin(); row != amongShown; ++row) {
        const qsizetype at = lateRow(m_entries, row->seq);
        // One with the cap's worth of rows after it would be trimmed again.
        if (m_entries.size() - at + blockSize < kMaxRows)
            insertAt(int(at), *row);
    }
    QList<Entry> block;
    block.reserve(blockSize);
    auto next = amongShown;
    for (Entry& row : tail) {
        for (; next != late.end() && !row.gap && next->seq < row.seq; ++next)
            block.append(std::move(*next));
        block.append(std::move(row));
    }
    for (; next != late.end(); ++next)
        block.append(std::move(*next));

    // The cap keeps the newest rows: the shown ones it would take go first,
    // and new rows it would take are never shown.
    const qsizetype extra = m_entries.size() + block.size() - kMaxRows;
    if (m_entries.isEmpty() || extra >= m_entries.size()) {
        // Nothing shown stays (always so for a first fill): one reset.
        if (block.size() > kMaxRows)
            block.remove(0, block.size() - kMaxRows);
        beginResetModel();
        m_entries = std::move(block);
        endResetModel();
        return added;
    }
    if (extra > 0) {
        beginRemoveRows(QModelIndex(), 0, int(extra) - 1);
        m_entries.remove(0, extra);
        endRemoveRows();
    }
    if (!block.isEmpty()) {
        const int first = int(m_entries.size());
        beginInsertRows(QModelIndex(), first, first + int(block.size()) - 1);
        m_entries.append(block);
        endInsertRows();
    }
    return added;
}

void ChatModel::trim()
{
    const int extra = int(m_entries.size()) - kMaxRows;
    if (extra <= 0)
        return;
    beginRemoveRows(QModelIndex(), 0, extra - 1);
    m_entries.remove(0, extra);
    endRemoveRows();
}

void ChatModel::reset()
{
    beginResetModel();
    m_entries.clear();
    m_lastSeq = 0;
    m_shown.clear();
    endResetModel();
}
