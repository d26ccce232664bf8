// Other users' uploaded avatars by user id: fetched once, kept for the
// fetcher's life, one shared request however many widgets ask at once.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class AvatarFetcher : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(int userId, const QPixmap& pixmap)>;

    AvatarFetcher(const QString& baseUrl, QObject* parent = nullptr);

    // A cached picture, or a null one for a user known to have none, is
    // delivered before this returns; otherwise when the user's request ends.
    // Ignored for a user id below 1 or an empty callback.
    void fetch(int userId, const Callback& callback);
    // Forgets every picture, every user without one and every waiting callback.
    void clear();

private:
    void onReply(QNetworkReply* reply, int userId);
    // Keeps the user's picture (or that there is none) and serves the
    // callbacks waiting for it.
    void settle(int userId, const QPixmap& picture);

    QString baseUrl;
    QNetworkAccessManager* manager;
    QHash<int, QPixmap> cache;
    QSet<int> missing;
    QHash<int, QList<Callback>> pending;
};
