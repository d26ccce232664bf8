// The game avatar of any account in three layers: memory (fresh for 300 s,
// within a budget of bytes), one PNG file per account in the local data
// folder, and the game site's avatar endpoint. One shared instance serves
// every caller. Pictures are kept at the size they are drawn, and decoded,
// read and written off the GUI thread.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <functional>

class QNetworkAccessManager;

class GameAvatarCache : public QObject {
public:
    using Done = std::function<void(const QPixmap& picture)>;

    // The largest side its callers draw an avatar at (the main window's
    // account area; the voice seats draw 52).
    static constexpr int kShownSide = 72;

    explicit GameAvatarCache(QObject* parent = nullptr);

    // Calls `done` on the GUI thread zero, one or two times: from memory at
    // once, or from disk once its copy is read, then once more with a fresh
    // picture from the network (not at an account's first lookup of a run
    // while its disk copy is less than a day old).
    void fetch(const QString& account, Done done);
    // The picture held in memory whatever its age; null when there is none.
    QPixmap peek(const QString& account) const;
    static QString diskPath(const QString& account);
    // A picture the player has just uploaded: memory and disk hold it at
    // once, and the account's back-off ends.
    void store(const QString& account, const QPixmap& picture);

    // What the pictures in memory may take: some hundreds of avatars at the
    // drawn side. Past it those stored longest ago go; the disk still has
    // them.
    static constexpr qsizetype kBudgetBytes = 8 << 20;

    QNetworkAccessManager* network;
    QHash<QString, QPair<QPixmap, qint64>> memory; // account -> (picture, stored at, s)
    qsizetype budgetBytes = kBudgetBytes;
    QHash<QString, qint64> lastTry; // account -> last failed try, s
    QSet<QString> inFlight;

private:
    // Holds the account's picture in memory, within the budget.
    void keep(const QString& account, const QPixmap& picture, qint64 now);
    void readDisk(const QString& account);
    // The lookup after the disk: the back-off, one request at a time.
    void afterDisk(const QString& account, Done done);
    void request(const QString& account, Done done);

    // Lookups waiting for the account's disk copy, in the order they came.
    QHash<QString, QList<Done>> diskWaiting;
};

// The process-wide cache, created on first use and never destroyed.
GameAvatarCache* voiceAvatars();
