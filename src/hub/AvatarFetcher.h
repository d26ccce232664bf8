// Other users' uploaded avatars by user id: fetched once, kept for the
// fetcher's life at the size its owner draws them, one shared request
// however many widgets ask at once.
#pragma once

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

    AvatarFetcher(const QString& baseUrl, QObject* parent = nullptr, int drawnSide = kDefaultSide);

    // A cached picture, or a null one for a user known to have none, is
    // delivered before this returns; otherwise when the user's request ends.
    // Ignored for a user id below 1 or an empty callback.
    void fetch(int userId, const Callback& callback);
    // Forgets every picture, every user without one and every waiting callback.
    void clear();

private:
    // Keeps the user's picture (or that there is none) and serves the
    // callbacks waiting for it.
    void settle(int userId, const QPixmap& picture);

    QString baseUrl;
    QNetworkAccessManager* manager;
    QHash<int, QPixmap> cache;
    QSet<int> missing;
    QHash<int, QList<Callback>> pending;
    int drawnSide;
};
