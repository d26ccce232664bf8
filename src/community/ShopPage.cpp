#include "community/ShopPage.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/UrlText.h"
#include "community/GameProfileCache.h"
#include "community/ShopElidedLabel.h"
#include "widgets/SoundFx.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kQualityColor[] = { u"#9d9d9d"_s, u"#ffffff"_s, u"#1eff00"_s, u"#0070dd"_s, u"#a335ee"_s, u"#ff8000"_s,
    u"#ffcc00"_s, u"#e5cc80"_s };
const QString kBonding[] = { u"拾取绑定"_s, u"装备后绑定"_s, u"使用后绑定"_s, u"灵魂绑定"_s };
const QString kRace[] = { QString(), u"人类"_s, u"兽人"_s, u"矮人"_s, u"暗夜精灵"_s, u"亡灵"_s, u"牛头人"_s, u"侏儒"_s,
    u"巨魔"_s, u"地精"_s, u"血精灵"_s, u"德莱尼"_s };
const QString kClass[] = { QString(), u"战士"_s, u"圣骑士"_s, u"猎人"_s, u"盗贼"_s, u"牧师"_s, QString(), u"萨满"_s,
    u"法师"_s, u"术士"_s, QString(), u"德鲁伊"_s };

const QString kShopStyle = uR"(QScrollArea { background:#1b2027; border:1px solid #2a3138; border-radius:5px; }
QScrollArea > QWidget > QWidget { background: transparent; }
QLabel { color:#d8d2c0; }
QComboBox { background:#14181d; color:#d8d2c0; border:1px solid #2a3138; border-radius:4px; padding:0 8px; font-size:13px; }
QComboBox:editable { background:#14181d; }
QComboBox::drop-down { border:none; width:22px; }
QPushButton#shopBuyBtn { background:#2c3542; color:#d8e2f0; border:1px solid #3d4a5c; border-radius:4px; padding:0 14px; font-size:13px; }
QPushButton#shopBuyBtn:hover { background:#37455a; }
QPushButton#shopBuyBtn:pressed { background:#242c38; }
QLabel#shopItemEffect { color:#1eff00; font-size:13px; }
QLabel#shopItemBonding { color:#d8d2c0; font-size:13px; }
QLabel#shopItemMeta { color:#d8d2c0; font-size:13px; }
QLabel#shopItemId { color:#9d9d9d; font-size:11px; })"_s;

const QString kBuyPath = u"/api/shop/buy"_s;
const QString kBuyServicePath = u"/api/shop/buy-service"_s;
const QString kService = u"service"_s;
const QString kRename = u"rename"_s;

QString qualityColor(int quality)
{
    return quality >= 0 && quality <= 7 ? kQualityColor[quality] : u"#ffffff"_s;
}

QString tableName(const QString (&table)[12], int id)
{
    return id >= 0 && id <= 11 ? table[id] : QString();
}

qint64 number(const QJsonObject& o, const QString& key)
{
    return o.value(key).toVariant().toLongLong();
}

// Server texts go into boxes as plain text: a name holding markup stays text.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

QLabel* cardLabel(const QString& text, const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QLatin1String(objectName));
    label->setWordWrap(true);
    return label;
}

} // namespace

ShopPage::ShopPage(const QString& account, const QString& token, QWidget* parent)
    : QWidget(parent)
    , m_account(account)
    , m_token(token)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    pointsLabel = new QLabel(u"我的积分：…"_s, this);
    pointsLabel->setObjectName(u"heroSub"_s);
    head->addWidget(pointsLabel, 1);
    auto* charCaption = new QLabel(u"收货角色："_s, this);
    charCaption->setObjectName(u"logoSub"_s);
    head->addWidget(charCaption, 0, Qt::AlignVCenter);
    charCombo = new QComboBox(this);
    charCombo->setObjectName(u"authEdit"_s);
    charCombo->setFixedHeight(34);
    charCombo->setEditable(false);
    charCombo->setInsertPolicy(QComboBox::NoInsert);
    head->addWidget(charCombo, 2);
    auto* recharge = new QPushButton(u"充值"_s, this);
    recharge->setObjectName(u"btnSecondary"_s);
    recharge->setCursor(Qt::PointingHandCursor);
    recharge->hide();
    connect(recharge, &QPushButton::clicked, this,
        [this] { showBox(this, QMessageBox::Information, u"充值"_s, u"充值通道即将开放"_s); });
    head->addWidget(recharge);
    layout->addLayout(head);

    statusLabel = new QLabel(u"正在加载商品…"_s, this);
    statusLabel->setObjectName(u"lobbyStatusText"_s);
    layout->addWidget(statusLabel);

    tabs = new QTabWidget(this);
    tabs->setObjectName(u"shopTabs"_s);
    itemsArea = new QScrollArea(tabs);
    servicesArea = new QScrollArea(tabs);
    for (QScrollArea* area : { itemsArea, servicesArea }) {
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
    }
    tabs->addTab(itemsArea, u"道具"_s);
    tabs->addTab(servicesArea, u"服务"_s);
    layout->addWidget(tabs, 1);
    // A list chosen again opens at its top, as every page does.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (auto* area = qobject_cast<QScrollArea*>(tabs->widget(index)))
            area->verticalScrollBar()->setValue(0);
    });

    setStyleSheet(kShopStyle);

    connect(GameProfileCache::instance(), &GameProfileCache::currentCharChanged, this, &ShopPage::selectCharacter);
    refresh();
}

void ShopPage::setCredentials(const QString& account, const QString& token)
{
    m_account = account;
    m_token = token;
    refresh();
}

void ShopPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Its tab chosen again, the page opens at its top; a window brought back
    // from the task bar stays where it was.
    if (!event->spontaneous()) {
        for (QScrollArea* area : { itemsArea, servicesArea })
            area->verticalScrollBar()->setValue(0);
    }
    if (!m_account.isEmpty() && Clock::nowSecs() - lastRefreshSecs >= kRefreshAfterSecs)
        refresh();
}

void ShopPage::refresh()
{
    lastRefreshSecs = Clock::nowSecs();
    refreshPoints();
    refreshChars();
    GameProfileCache::kestalGetTelling(
        u"/api/shop/items"_s, this, [this](bool ok, int status, const QByteArray& body, KestalHttp::Failure why) {
            onCatalogue(ok, status, body, why);
        });
}

void ShopPage::refreshPoints()
{
    if (m_account.isEmpty())
        return;
    QString path = u"/api/shop/points?account="_s + percentEncoded(m_account);
    if (!m_token.isEmpty())
        path += u"&token="_s + percentEncoded(m_token);
    GameProfileCache::kestalGet(path, this, [this](bool ok, int status, const QByteArray& body) {
        if (!ok || status != 200) {
            pointsLabel->setText(u"我的积分：—"_s);
            return;
        }
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        if (o.value(u"success"_s).toBool())
            pointsLabel->setText(u"我的积分：%1"_s.arg(number(o, u"points"_s)));
    });
}

void ShopPage::refreshChars()
{
    if (m_account.isEmpty())
        return;
    GameProfileCache* cache = GameProfileCache::instance();
    cache->setSelfCredentials(m_account, m_token);
    // The cache answers whether or not the page still exists.
    QPointer<ShopPage> self(this);
    cache->fetchSelf([self](bool ok, const QList<GameProfileCache::Char>& chars) {
        if (!self)
            return;
        GameProfileCache* cache = GameProfileCache::instance();
        QString wanted = cache->currentCharName();
        if (wanted.isEmpty())
            wanted = self->currentCharName();
        if (wanted.isEmpty())
            wanted = AppConfig::userSettings().value(u"shop_character"_s).toString();
        self->charCombo->clear();
        if (cache->selfFetchFailed())
            self->statusLabel->setText(u"登录状态可能已过期，角色列表为缓存"_s);
        if (!ok || chars.isEmpty())
            return;
        for (const GameProfileCache::Char& c : chars) {
            self->charCombo->addItem(u"%1 · Lv.%2 %3%4"_s.arg(c.name, QString::number(c.level),
                                         tableName(kRace, c.race), tableName(kClass, c.klass)),
                c.name);
        }
        if (!wanted.isEmpty()) {
            const int index
                = self->charCombo->findData(wanted, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0)
                self->charCombo->setCurrentIndex(index);
        }
    });
}

void ShopPage::selectCharacter(const QString& name)
{
    const int index = charCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        charCombo->setCurrentIndex(index);
}

QString ShopPage::currentCharName() const
{
    const QString text = charCombo->currentText().trimmed();
    const int index = charCombo->currentIndex();
    if (index >= 0 && charCombo->itemText(index).trimmed() == text) {
        const QString data = charCombo->itemData(index).toString();
        if (!data.isEmpty())
            return data;
    }
    const qsizetype dot = text.indexOf(u" · "_s);
    return (dot < 0 ? text : text.left(dot)).trimmed();
}

QString ShopPage::sellPriceText(int copper) const
{
    if (copper <= 0)
        return {};
    if (copper >= 10000)
        return u"%1金%2银%3铜"_s.arg(copper / 10000).arg(copper % 10000 / 100).arg(copper % 100);
    if (copper >= 100)
        return u"%1银%2铜"_s.arg(copper / 100).arg(copper % 100);
    return u"%1铜"_s.arg(copper);
}

QString ShopPage::effectText(const QString& description) const
{
    static const QRegularExpression blank(u"[\\r\\n]\\s*[\\r\\n]+"_s);
    QString text = description;
    text.replace(blank, u"\n"_s);
    return text.trimmed();
}

QLabel* ShopPage::makeEmptyLabel(const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setStyleSheet(u"color:#7d8590; font-size:14px;"_s);
    return label;
}

void ShopPage::onCatalogue(bool ok, int status, const QByteArray& body, KestalHttp::Failure why)
{
    if (!ok || status != 200) {
        // A list past the reply cap comes the same at every later ask.
        statusLabel->setText(
            why == KestalHttp::Failure::TooLarge ? u"商城数据过大，无法加载"_s : u"商城加载失败，可稍后重试"_s);
        return;
    }
    const QJsonArray items = QJsonDocument::fromJson(body).object().value(u"items"_s).toArray();
    const bool cachedList = GameProfileCache::instance()->selfFetchFailed();
    if (!cachedList)
        statusLabel->clear();

    auto* itemsBox = new QWidget;
    auto* grid = new QGridLayout(itemsBox);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setSpacing(8);
    int row = 0;
    int column = 0;
    int usedRows = 0;
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        if (item.value(u"type"_s).toString() == kService)
            continue;
        grid->addWidget(makeItemCard(item, itemsBox), row, column);
        usedRows = row + 1;
        if (++column == kColumns) {
            column = 0;
            ++row;
        }
    }
    if (items.isEmpty()) {
        grid->addWidget(makeEmptyLabel(u"暂无商品"_s), 0, 0, 1, kColumns);
        usedRows = 1;
    }
    for (int c = 0; c < kColumns; ++c)
        grid->setColumnStretch(c, 1);
    grid->setRowStretch(usedRows, 1);
    itemsArea->setWidget(itemsBox);

    if (!cachedList)
        statusLabel->clear();

    auto* servicesBox = new QWidget;
    auto* list = new QVBoxLayout(servicesBox);
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(6);
    int services = 0;
    for (const QJsonValue& v : items) {
        const QJsonObject service = v.toObject();
        if (service.value(u"type"_s).toString() != kService)
            continue;
        list->addWidget(makeServiceRow(service, servicesBox));
        ++services;
    }
    if (services == 0)
        list->addWidget(makeEmptyLabel(u"暂无服务"_s));
    list->addStretch(1);
    servicesArea->setWidget(servicesBox);
}

QFrame* ShopPage::makeItemCard(const QJsonObject& item, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(u"panel"_s);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(6);

    const QString name = item.value(u"name"_s).toString();
    auto* title = cardLabel(name, "shopItemName", card);
    title->setStyleSheet(u"color:%1;"_s.arg(qualityColor(item.value(u"quality"_s).toInt(-999))));
    title->setMinimumHeight(24);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->addWidget(title);

    const int bonding = item.value(u"bonding"_s).toInt(0);
    if (bonding >= 1 && bonding <= 4)
        box->addWidget(cardLabel(kBonding[bonding - 1], "shopItemBonding", card));
    const QString description = item.value(u"description"_s).toString();
    if (!description.isEmpty())
        box->addWidget(cardLabel(effectText(description), "shopItemEffect", card));
    const int itemLevel = item.value(u"item_level"_s).toInt(0);
    if (itemLevel > 0)
        box->addWidget(cardLabel(u"物品等级 %1"_s.arg(itemLevel), "shopItemMeta", card));
    const int sellPrice = item.value(u"sell_price"_s).toInt(0);
    if (sellPrice > 0)
        box->addWidget(cardLabel(u"出售单价: %1"_s.arg(sellPriceText(sellPrice)), "shopItemMeta", card));
    const int gameItemId = item.value(u"game_item_id"_s).toInt(0);
    if (gameItemId > 0)
        box->addWidget(cardLabel(u"物品ID: %1"_s.arg(gameItemId), "shopItemId", card));

    const int cost = item.value(u"cost_points"_s).toInt(0);
    auto* price = new QLabel(u"%1 积分"_s.arg(cost), card);
    price->setObjectName(u"shopItemPrice"_s);
    price->setWordWrap(true);
    box->addWidget(price);

    auto* buyButton = new QPushButton(u"兑换"_s, card);
    buyButton->setObjectName(u"shopBuyBtn"_s);
    buyButton->setFixedHeight(34);
    buyButton->setCursor(Qt::PointingHandCursor);
    const int itemId = item.value(u"item_id"_s).toInt(0);
    // Queued: the order's boxes run event loops, and a catalogue answer
    // arriving meanwhile replaces this card and its button.
    connect(
        buyButton, &QPushButton::clicked, this,
        [this, itemId, name, cost] { order(kBuyPath, itemId, name, cost, false, QString()); }, Qt::QueuedConnection);
    box->addWidget(buyButton);
    return card;
}

QFrame* ShopPage::makeServiceRow(const QJsonObject& service, QWidget* parent)
{
    auto* row = new QFrame(parent);
    row->setObjectName(u"panel"_s);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 4, 12, 4);
    line->setSpacing(10);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    const QString name = service.value(u"name"_s).toString();
    auto* nameLabel = new ShopElidedLabel(row);
    nameLabel->setObjectName(u"shopItemName"_s);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setWordWrap(false);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    nameLabel->setFullText(name);
    auto* description = new ShopElidedLabel(row);
    description->setObjectName(u"shopItemDesc"_s);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(false);
    description->setFullText(service.value(u"description"_s).toString());
    texts->addWidget(nameLabel);
    texts->addWidget(description);
    line->addLayout(texts, 1);

    const int cost = service.value(u"cost_points"_s).toInt(0);
    auto* price = new QLabel(u"%1 积分"_s.arg(cost), row);
    price->setObjectName(u"shopItemPrice"_s);
    line->addWidget(price, 0, Qt::AlignVCenter);

    auto* buyButton = new QPushButton(u"购买"_s, row);
    buyButton->setObjectName(u"shopBuyBtn"_s);
    buyButton->setFixedHeight(30);
    buyButton->setCursor(Qt::PointingHandCursor);
    const int itemId = service.value(u"item_id"_s).toInt(0);
    const QString kind = service.value(u"service_kind"_s).toString();
    connect(
        buyButton, &QPushButton::clicked, this,
        [this, itemId, name, cost, kind] { order(kBuyServicePath, itemId, name, cost, true, kind); },
        Qt::QueuedConnection);
    line->addWidget(buyButton, 0, Qt::AlignVCenter);
    return row;
}

void ShopPage::buy(int itemId, const QString& itemName, int cost)
{
    order(kBuyPath, itemId, itemName, cost, false, QString());
}

void ShopPage::buyService(int itemId, const QString& name, int cost, const QString& serviceKind)
{
    order(kBuyServicePath, itemId, name, cost, true, serviceKind);
}

void ShopPage::order(
    const QString& path, int itemId, const QString& itemName, int cost, bool isService, const QString& serviceKind)
{
    if (orderInFlight || confirming)
        return;
    const QString character = currentCharName();
    if (character.isEmpty()) {
        showBox(this, QMessageBox::Warning, u"兑换"_s, u"请先选择或填写收货角色名"_s);
        return;
    }
    const bool isRename = isService && serviceKind == kRename;
    QString title;
    QString text;
    if (isRename) {
        title = u"角色改名"_s;
        text
            = u"确认花费 %1 积分为角色「%2」购买改名服务？\n购买后请下线游戏，重新登录在角色选择界面点击角色名即可输入新名字。"_s
                  .arg(QString::number(cost), character);
    } else if (isService) {
        title = u"恢复服务"_s;
        text = u"确认花费 %1 积分为角色「%2」恢复一命模式？"_s.arg(QString::number(cost), character);
    } else {
        title = u"兑换"_s;
        text = u"确定用 %1 积分兑换「%2」吗？\n物品将直接发放到角色「%3」的游戏内背包。"_s.arg(
            QString::number(cost), itemName, character);
    }
    confirming = true;
    const QMessageBox::StandardButton answer
        = showBox(this, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    confirming = false;
    if (answer != QMessageBox::Yes)
        return;

    orderInFlight = true;
    statusLabel->setText(u"正在下单…"_s);
    setEnabled(false);
    AppConfig::userSettings().setValue(u"shop_character"_s, character);
    const QJsonObject body { { u"account"_s, m_account }, { u"token"_s, m_token }, { u"character_name"_s, character },
        { u"item_id"_s, itemId } };
    GameProfileCache::kestalPost(path, QJsonDocument(body).toJson(QJsonDocument::Compact), QByteArray(), this,
        [this, isService, isRename, title](bool ok, int status, const QByteArray& answerBody) {
            onOrderAnswer(ok, status, answerBody, isService, isRename, title);
        });
}

void ShopPage::onOrderAnswer(
    bool ok, int status, const QByteArray& body, bool isService, bool isRename, const QString& title)
{
    orderInFlight = false;
    setEnabled(true);
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString message
        = o.contains(u"detail"_s) ? o.value(u"detail"_s).toString() : o.value(u"message"_s).toString();
    if (ok && status == 200 && o.value(u"success"_s).toBool()) {
        SoundFx::play(SoundFx::Success);
        const QString item = o.value(u"item_name"_s).toString();
        const QString character = o.value(u"character"_s).toString();
        const QString spent = QString::number(number(o, u"cost_points"_s));
        const QString balance = QString::number(number(o, u"balance"_s));
        const QString orderId = o.value(u"order_id"_s).toString();
        if (isService) {
            showBox(this, QMessageBox::Information, isRename ? u"购买成功"_s : u"恢复成功"_s,
                u"服务：%1\n角色：%2\n扣分：%3\n剩余积分：%4\n订单号：%5\n\n%6"_s.arg(
                    item, character, spent, balance, orderId, o.value(u"message"_s).toString()));
        } else {
            showBox(this, QMessageBox::Information, u"兑换成功"_s,
                u"物品：%1\n角色：%2\n扣分：%3\n剩余积分：%4\n订单号：%5\n\n物品将自动进入游戏内背包（角色在线约几秒，离线下次登录到账）。"_s
                    .arg(item, character, spent, balance, orderId));
        }
        refreshPoints();
    } else if (status == 401) {
        showBox(this, QMessageBox::Warning, title,
            isService ? u"登录已过期，请重启登录器重新登录后再试"_s : u"登录已过期，请重启登录器重新登录后再兑换"_s);
    } else {
        QString text = message;
        if (text.isEmpty())
            text = isRename ? u"购买失败，请稍后再试"_s
                : isService ? u"恢复失败，请稍后再试"_s
                            : u"兑换失败，请稍后再试"_s;
        showBox(this, QMessageBox::Warning, title, text);
    }
    statusLabel->clear();
}
