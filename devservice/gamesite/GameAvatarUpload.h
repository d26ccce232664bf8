#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QString>

#include <functional>

// POST /api/game-avatar: the signed-in game account's own avatar picture as
// the raw body (PNG or JPEG, at most 200 KiB), authorised by its game token
// alone. Accepted pictures go to `store`, which the avatar GET serves from.
struct GameAvatarUpload {
    std::function<QString(const QString& token)> accountForGameToken;
    std::function<void(const QString& account, const QByteArray& picture)> store;

    HttpResponse operator()(const HttpRequest& request) const;
};
