#include "ProductSiteArea.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

namespace {

// Pictures drawn here rather than shipped: shapes only, so no font is needed.
QByteArray drawPicture(int width, int height, QColor from, QColor to, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(255, 230, 160, 40 + i * 20));
        const int r = height / (3 + i);
        p.drawEllipse(QPoint(width * (i + 1) / 7, height / 2 + (i % 2 ? r / 2 : -r / 2)), r, r);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QJsonObject announcement(int id, const QString& title, qint64 createdAt, const QString& content, bool pinned)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("title"), title },
        { QStringLiteral("createdAt"), createdAt }, { QStringLiteral("content"), content },
        { QStringLiteral("pinned"), pinned } };
}

} // namespace

ProductSiteArea::ProductSiteArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, true, parent)
{
    addRoute(
        "GET", QStringLiteral("/api/game-announcements"), [this](const HttpRequest& r) { return announcements(r); });
    addRoute("GET", QStringLiteral("/pictures/*"), [this](const HttpRequest& r) { return picture(r); });
    seed();
}

QString ProductSiteArea::defaultAddress() const
{
    return QUrl(QStringLiteral(KESTAL_DEV_PRODUCT_SITE_URL)).host() + QStringLiteral(":443");
}

QString ProductSiteArea::origin() const
{
    QString address = boundAddress();
    if (address.endsWith(QStringLiteral(":443")))
        address.chop(4);
    return QStringLiteral("https://") + address;
}

void ProductSiteArea::seed()
{
    const qint64 day = 86400;
    const qint64 base = 1767225600; // 2026-01-01 00:00 UTC
    m_rawBody.clear();
    m_pictures = {
        { QStringLiteral("banner.png"),
            drawPicture(1280, 400, QColor(0x2a, 0x3a, 0x5c), QColor(0x8a, 0x5a, 0x2a), "PNG") },
        { QStringLiteral("map.jpg"), drawPicture(480, 270, QColor(0x1d, 0x4a, 0x3a), QColor(0x3a, 0x2a, 0x4a), "JPG") },
    };
    m_announcements = {
        announcement(12, QStringLiteral("【维护公告】本周四 06:00-09:00 服务器例行维护"), base + 20 * day,
            QStringLiteral("<p>亲爱的冒险者：</p><p>为了提供更稳定的游戏环境，服务器将于<b>本周四 06:00-09:00</b> "
                           "进行例行维护，届时将无法登录游戏，请提前下线并妥善保管好您的物品。</p>"
                           "<p><img src=\"{site}/pictures/banner.png\"></p>"
                           "<p>维护结束时间可能根据实际情况提前或延后，敬请谅解。</p>"),
            true),
        announcement(9, QStringLiteral("防诈骗提醒：官方不会以任何理由索要您的密码"), base + 3 * day,
            QStringLiteral("近期有不法分子冒充GM私聊玩家索要账号密码。\n"
                           "请牢记：官方人员不会索要您的密码或验证码。\n"
                           "如遇可疑情况，请在登录器的「人工求助」中反馈。"),
            true),
        announcement(11, QStringLiteral("冬幕节活动开启：每日登录领取节日礼包"), base + 15 * day,
            QStringLiteral("冬幕节活动现已开启！\n"
                           "活动期间每日登录游戏即可领取节日礼包，礼包内含节日服装与烟花。\n"
                           "活动地图：\n{site}/pictures/map.jpg\n"
                           "活动详情：{site}/events/winter-veil"),
            false),
        announcement(10, QStringLiteral("登录器 0.1.54 更新说明"), base + 10 * day,
            QStringLiteral("1. 新增角色解卡功能（更多 → 角色解卡）。\n"
                           "2. 积分商城支持角色服务。\n"
                           "3. 修复若干已知问题。"),
            false),
        announcement(7,
            QStringLiteral("关于部分玩家在奥特兰克山谷战场中遇到掉线及无法进入战场问题的说明与后续补偿方案安排"),
            base + 1 * day,
            QStringLiteral("我们已定位到战场掉线的原因并完成修复。\n受影响的玩家将在下次维护后通过邮件收到补偿。"),
            false),
    };
}

void ProductSiteArea::reset()
{
    seed();
}

HttpResponse ProductSiteArea::announcements(const HttpRequest&)
{
    if (!m_rawBody.isEmpty())
        return HttpResponse::raw(200, m_rawBody, QByteArrayLiteral("application/json"));
    const QString site = origin();
    QJsonArray data;
    for (const QJsonValue& v : std::as_const(m_announcements)) {
        QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("content")).isString())
            o.insert(QStringLiteral("content"),
                o.value(QStringLiteral("content")).toString().replace(QStringLiteral("{site}"), site));
        data.append(o);
    }
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("data"), data } });
}

HttpResponse ProductSiteArea::picture(const HttpRequest& request)
{
    const QString name = QUrl::fromPercentEncoding(request.path().mid(qsizetype(sizeof("/pictures/") - 1)));
    const auto it = m_pictures.constFind(name);
    if (it == m_pictures.constEnd())
        return HttpResponse::refuse(404, QStringLiteral("Not Found"));
    const QByteArray type = name.endsWith(QStringLiteral(".png")) ? QByteArrayLiteral("image/png")
        : name.endsWith(QStringLiteral(".jpg"))                   ? QByteArrayLiteral("image/jpeg")
                                                                  : QByteArrayLiteral("application/octet-stream");
    return HttpResponse::raw(200, *it, type);
}

QJsonObject ProductSiteArea::state() const
{
    QJsonObject pictures;
    for (auto it = m_pictures.constBegin(); it != m_pictures.constEnd(); ++it)
        pictures.insert(it.key(), it.value().size());
    return { { QStringLiteral("origin"), origin() }, { QStringLiteral("announcements"), m_announcements },
        { QStringLiteral("raw_body_bytes"), m_rawBody.size() }, { QStringLiteral("pictures"), pictures } };
}

QString ProductSiteArea::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("announcements"))) {
        if (!patch.value(QStringLiteral("announcements")).isArray())
            return QStringLiteral("announcements must be an array");
        m_announcements = patch.value(QStringLiteral("announcements")).toArray();
    }
    if (patch.contains(QStringLiteral("raw_body")))
        m_rawBody = QByteArray::fromBase64(patch.value(QStringLiteral("raw_body")).toString().toLatin1());
    const QJsonObject pictures = patch.value(QStringLiteral("pictures")).toObject();
    for (auto it = pictures.begin(); it != pictures.end(); ++it)
        m_pictures.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    return {};
}
