// Other users' uploaded avatars by user id: fetched once, kept at the size
// their owner draws them within a budget of bytes (the least recently asked
// for goes first, and is fetched again when asked for again), one shared
// request however many widgets ask at once.
#pragma once

#include <QCache>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <functional>

class QNetworkAccessManager;

class AvatarFetcher : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(int userId, const QPixmap& pixmap)>;

    // The side its owner draws the avatars at, unless it says.
    static constexpr int kDefaultSide = 72;
    // What the kept pictures may take: some hundreds of avatars at the
    // drawn side, more than any list shows at once.
    static constexpr qsizetype kBudgetBytes = 8 << 20;

    AvatarFetcher(const QString& baseUrl, QObject* parent = nullptr, int drawnSide = kDefaultSide);

    // A cached picture, or a null one for a user known to have none, is
    // delivered before this returns; otherwise when the user's request ends.
    // Ignored for a user id below 1 or an empty callback.
    void fetch(int userId, const Callback& callback);
    // Forgets every picture, every user without one and every waiting callback.
    void clear();
    // The budget of the pictures kept from now on; pictures past it go now.
    void setBudgetBytesForTest(qsizetype bytes);

private:
    // Keeps the user's picture (or that there is none) and serves the
    // callbacks waiting for it.
    void settle(int userId, const QPixmap& picture);

    QString baseUrl;
    QNetworkAccessManager* manager;
    // Cost: the picture's bytes.
    QCache<int, QPixmap> cache;
    QSet<int> missing;
    QHash<int, QList<Callback>> pending;
    int drawnSide;
};
