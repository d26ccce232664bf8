// The game avatar of any account in three layers: memory (fresh for 300 s),
// one PNG file per account in the local data folder, and the game site's
// avatar endpoint. One shared instance serves every caller.
#pragma once

#include <QHash>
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

    explicit GameAvatarCache(QObject* parent = nullptr);

    // Calls `done` on the GUI thread zero, one or two times: at once from
    // memory or disk, then once more with a fresh picture from the network.
    void fetch(const QString& account, Done done);
    // The picture held in memory whatever its age; null when there is none.
    QPixmap peek(const QString& account) const;
    static QString diskPath(const QString& account);

    // Written directly by the owner of a newly uploaded avatar, too.
    QNetworkAccessManager* network;
    QHash<QString, QPair<QPixmap, qint64>> memory; // account -> (picture, stored at, s)
    QHash<QString, qint64> lastTry; // account -> last failed try, s
    QSet<QString> inFlight;

private:
    void request(const QString& account, Done done);
};

// The process-wide cache, created on first use and never destroyed.
GameAvatarCache* voiceAvatars();
