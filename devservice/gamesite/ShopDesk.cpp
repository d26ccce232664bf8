#include "ShopDesk.h"

#include "GameRoster.h"

#include <QDateTime>
#include <QUrlQuery>

namespace {

const QString kBook = QStringLiteral("gamesite-shop");

QJsonObject item(qint64 id, const QString& name, qint64 cost, int quality, int bonding, const QString& description,
    int itemLevel, qint64 sellPrice, qint64 gameItemId)
{
    return { { QStringLiteral("item_id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("cost_points"), cost }, { QStringLiteral("type"), QStringLiteral("item") },
        { QStringLiteral("quality"), quality }, { QStringLiteral("bonding"), bonding },
        { QStringLiteral("description"), description }, { QStringLiteral("item_level"), itemLevel },
        { QStringLiteral("sell_price"), sellPrice }, { QStringLiteral("game_item_id"), gameItemId } };
}

QJsonObject service(qint64 id, const QString& name, qint64 cost, const QString& kind, const QString& description)
{
    return { { QStringLiteral("item_id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("cost_points"), cost }, { QStringLiteral("type"), QStringLiteral("service") },
        { QStringLiteral("service_kind"), kind }, { QStringLiteral("description"), description } };
}

QJsonArray seedCatalogue()
{
    return {
        item(1, QStringLiteral("炉石"), 10, 1, 1, QStringLiteral("使用：将你传送回你的旅店。\n\n冷却时间：60分钟"), 1,
            0, 6948),
        item(2, QStringLiteral("符文布背包"), 120, 1, 2, QStringLiteral("16格容器"), 55, 2500, 14046),
        item(3, QStringLiteral("特效治疗药水"), 20, 1, 0, QStringLiteral("使用：恢复 1050 到 1750 点生命值。"), 55,
            1000, 13446),
        item(4, QStringLiteral("迅捷白色赤鹿"), 3000, 4, 1,
            QStringLiteral("使用：召唤和解散一匹可骑乘的赤鹿。\n这是一种极为快速的坐骑。"), 60, 0, 18242),
        item(5, QStringLiteral("雷霆之怒，逐风者的祝福之剑"), 9999, 5, 1,
            QStringLiteral("装备：击中时可能释放出一道闪电，对目标造成 300 点自然伤害。"), 80, 123456, 19019),
        item(6, QStringLiteral("灵魂袋"), 60, 2, 2, QString(), 40, 2000, 21340),
        item(7, QStringLiteral("奥术水晶"), 5, 0, 0, QString(), 0, 0, 0),
        service(101, QStringLiteral("角色改名"), 500, QStringLiteral("rename"),
            QStringLiteral("购买后下线，在角色选择界面点击角色名即可输入新名字")),
        service(102, QStringLiteral("恢复一命模式"), 800, QStringLiteral("restore"),
            QStringLiteral("恢复角色的一命模式资格，\n  仅限最近一次死亡的角色")),
    };
}

HttpResponse refuse(int status, const QString& text)
{
    return HttpResponse::refuse(status, text);
}

} // namespace

ShopDesk::ShopDesk(DeskContext& context)
    : m_context(context)
{
    seed();
    const QJsonObject book = m_context.loadBook(kBook);
    if (!book.isEmpty())
        setState({ { QStringLiteral("shop_points"), book.value(QStringLiteral("points")) } });
    m_orders = book.value(QStringLiteral("orders")).toArray();
}

void ShopDesk::seed()
{
    m_items = seedCatalogue();
    m_itemList.clear();
    for (const QJsonValue& v : std::as_const(m_items))
        m_itemList.append(v.toObject());
    m_points = { { QStringLiteral("demo"), 1200 } };
    m_orders = {};
}

void ShopDesk::reset()
{
    seed();
    save();
}

void ShopDesk::save() const
{
    QJsonObject points;
    for (auto it = m_points.constBegin(); it != m_points.constEnd(); ++it)
        points.insert(it.key(), it.value());
    m_context.saveBook(kBook, { { QStringLiteral("points"), points }, { QStringLiteral("orders"), m_orders } });
}

void ShopDesk::install(const AddDeskRoute& add)
{
    add("GET", QStringLiteral("/api/shop/items"), [this](const HttpRequest& r) { return items(r); });
    add("GET", QStringLiteral("/api/shop/points"), [this](const HttpRequest& r) { return points(r); });
    add("POST", QStringLiteral("/api/shop/buy"), [this](const HttpRequest& r) { return order(r, false); });
    add("POST", QStringLiteral("/api/shop/buy-service"), [this](const HttpRequest& r) { return order(r, true); });
}

void ShopDesk::state(QJsonObject& into) const
{
    QJsonObject points;
    for (auto it = m_points.constBegin(); it != m_points.constEnd(); ++it)
        points.insert(it.key(), it.value());
    into.insert(QStringLiteral("shop_items"), m_items);
    into.insert(QStringLiteral("shop_points"), points);
    into.insert(QStringLiteral("shop_orders"), m_orders);
}

QString ShopDesk::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("shop_items"))) {
        if (!patch.value(QStringLiteral("shop_items")).isArray())
            return QStringLiteral("shop_items must be an array");
        m_items = patch.value(QStringLiteral("shop_items")).toArray();
        m_itemList.clear();
        for (const QJsonValue& v : std::as_const(m_items))
            m_itemList.append(v.toObject());
    }
    if (patch.contains(QStringLiteral("shop_points"))) {
        const QJsonObject points = patch.value(QStringLiteral("shop_points")).toObject();
        for (auto it = points.begin(); it != points.end(); ++it)
            m_points.insert(it.key(), qint64(it.value().toDouble()));
        save();
    }
    return {};
}

const QJsonObject* ShopDesk::findItem(qint64 itemId) const
{
    for (const QJsonObject& o : m_itemList) {
        if (qint64(o.value(QStringLiteral("item_id")).toDouble()) == itemId)
            return &o;
    }
    return nullptr;
}

HttpResponse ShopDesk::items(const HttpRequest&)
{
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("items"), m_items } });
}

HttpResponse ShopDesk::points(const HttpRequest& request)
{
    const QUrlQuery query(QString::fromUtf8(request.query()));
    const QString account = query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (account.isEmpty())
        return refuse(400, QStringLiteral("缺少账号"));
    if (token.isEmpty() || m_context.accountForGameToken(token) != account)
        return refuse(401, QStringLiteral("登录已过期，请重新登录"));
    return HttpResponse::json(200,
        QJsonObject { { QStringLiteral("success"), true }, { QStringLiteral("points"), m_points.value(account) } });
}

HttpResponse ShopDesk::order(const HttpRequest& request, bool service)
{
    QJsonObject body;
    if (!deskwire::jsonObject(request.body, &body))
        return refuse(400, QStringLiteral("请求格式错误"));
    const QString account = body.value(QStringLiteral("account")).toString();
    const QString token = body.value(QStringLiteral("token")).toString();
    const QString character = body.value(QStringLiteral("character_name")).toString();
    const qint64 itemId = qint64(body.value(QStringLiteral("item_id")).toDouble());
    if (account.isEmpty() || token.isEmpty() || m_context.accountForGameToken(token) != account)
        return refuse(401, QStringLiteral("登录已过期，请重新登录"));
    const QJsonObject* entry = findItem(itemId);
    if (!entry)
        return refuse(404, QStringLiteral("商品不存在或已下架"));
    const QString name = entry->value(QStringLiteral("name")).toString();
    const bool isService = entry->value(QStringLiteral("type")).toString() == QStringLiteral("service");
    if (isService != service)
        return refuse(400, QStringLiteral("该商品不能通过此方式购买"));
    if (!m_context.roster->byName(account, character))
        return refuse(400, QStringLiteral("收货角色不存在：") + character);
    const qint64 cost = qint64(entry->value(QStringLiteral("cost_points")).toDouble());
    const qint64 balance = m_points.value(account);
    if (balance < cost) {
        HttpResponse r = HttpResponse::json(200,
            QJsonObject { { QStringLiteral("success"), false },
                { QStringLiteral("message"), QStringLiteral("积分不足：需要 %1，当前 %2").arg(cost).arg(balance) } });
        r.refusal = QStringLiteral("points");
        return r;
    }
    m_points.insert(account, balance - cost);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(m_context.nowMs());
    const QString orderId = QStringLiteral("SO%1%2")
                                .arg(at.toString(QStringLiteral("yyyyMMdd")))
                                .arg(m_orders.size() + 1, 4, 10, QLatin1Char('0'));
    QString message = QStringLiteral("已发放");
    if (service) {
        message = entry->value(QStringLiteral("service_kind")).toString() == QStringLiteral("rename")
            ? QStringLiteral("请下线后在角色选择界面点击角色名改名")
            : QStringLiteral("一命模式已恢复，重新登录后生效");
    }
    m_orders.append(QJsonObject { { QStringLiteral("order_id"), orderId }, { QStringLiteral("account"), account },
        { QStringLiteral("character"), character }, { QStringLiteral("item_id"), itemId },
        { QStringLiteral("cost_points"), cost }, { QStringLiteral("service"), service },
        { QStringLiteral("at"), at.toSecsSinceEpoch() } });
    save();
    return HttpResponse::json(200,
        QJsonObject { { QStringLiteral("success"), true }, { QStringLiteral("character"), character },
            { QStringLiteral("item_name"), name }, { QStringLiteral("cost_points"), cost },
            { QStringLiteral("balance"), balance - cost }, { QStringLiteral("order_id"), orderId },
            { QStringLiteral("message"), message } });
}
