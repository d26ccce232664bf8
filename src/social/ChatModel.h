// The rows of a conversation: message bubbles, system lines and the markers
// of messages that never arrived.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

class ChatModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Entry {
        qint64 seq = 0;
        bool gap = false;
        bool mine = false;
        QString kind;
        QString text;
    };

    enum Role { KindRole = 257, TextRole = 258, MineRole = 259, GapRole = 260 };
    static constexpr int kMaxRows = 500;

    explicit ChatModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QString gapText() const { return m_gapText; }
    void setGapText(const QString& text) { m_gapText = text; }
    // The highest sequence shown since the last reset; 0 when none.
    qint64 lastSeq() const { return m_lastSeq; }
    bool isShown(qint64 seq) const { return m_shown.contains(seq); }
    const QList<Entry>& entries() const { return m_entries; }

    // Places a message row in sequence order; one beyond the highest shown by
    // more than one gets a gap row before it when `markGap` is set.
    void addMessage(qint64 seq, bool mine, const QString& kind, const QString& text, bool markGap);
    // Adds received messages in their order as addMessage with gaps marked
    // would, one after the other, followed by trim(), but tells the views
    // once for the rows after the shown ones and once for those trimmed:
    // the first fill of a long conversation is one reset. Messages already
    // shown and sequences below 1 are skipped; returns how many were added.
    int addMessages(const QList<Entry>& messages);
    // Drops the oldest rows beyond the cap in one removal.
    void trim();
    void reset();

private:
    void insertAt(int row, const Entry& entry);
    // Where a message below the newest shown goes among `rows`: before the
    // first newer message.
    static qsizetype lateRow(const QList<Entry>& rows, qint64 seq);

    QString m_gapText;
    QList<Entry> m_entries;
    qint64 m_lastSeq = 0;
    // Every sequence shown since the reset, also of rows trimmed away, so a
    // message that comes again is never shown twice.
    QSet<qint64> m_shown;
};
