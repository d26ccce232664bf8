#include "GameAvatarUpload.h"

#include <QJsonObject>

namespace {

constexpr qsizetype kMaxBytes = 204800;

bool looksLike(const QByteArray& type, const QByteArray& bytes)
{
    if (type == "image/png")
        return bytes.startsWith("\x89PNG\r\n\x1a\n");
    return bytes.startsWith("\xff\xd8\xff");
}

} // namespace

HttpResponse GameAvatarUpload::operator()(const HttpRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    const QString token
        = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)).trimmed() : QString();
    const QString account = token.isEmpty() ? QString() : accountForGameToken(token);
    if (account.isEmpty())
        return HttpResponse::refuse(401, QStringLiteral("登录已过期，请重新登录"));
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    if (type != "image/png" && type != "image/jpeg")
        return HttpResponse::refuse(415, QStringLiteral("头像只支持 PNG 或 JPEG 图片"));
    if (request.body.size() > kMaxBytes)
        return HttpResponse::refuse(413, QStringLiteral("图片不能超过 200KB"));
    if (!looksLike(type, request.body))
        return HttpResponse::refuse(415, QStringLiteral("图片内容和类型不符"));
    store(account, request.body);
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("success"), true } });
}
