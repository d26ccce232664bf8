#include "social/ChatModel.h"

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
    int at = int(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].gap && m_entries[i].seq > seq) {
            at = i;
            break;
        }
    }
    insertAt(at, row);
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
