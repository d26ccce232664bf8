#include "RechargePanel.h"

#include "EconomyLook.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"

#include <QDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// What the cards show until the hub's packs arrive: (yuan, gems).
constexpr std::array<std::pair<int, int>, RechargePanel::kPackCount> kPackDefaults { { { 5, 50 }, { 20, 200 },
    { 50, 500 }, { 100, 1000 }, { 500, 5000 }, { 1000, 10000 } } };

const QString kNoServer = u"暂时连不上服务器，稍后再试"_s;

int intMember(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toInt(0);
}

QPixmap packPicture(int card)
{
    QPixmap canvas(96, 96);
    canvas.fill(Qt::transparent);
    // Read straight from the resource, not through QPixmap's file cache,
    // which would keep the full-size picture for as long as the program runs.
    const QImage source = QImageReader(u":/assets/tex/recharge%1.png"_s.arg(card)).read();
    if (!source.isNull()) {
        const QImage scaled = source.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.drawImage((96 - scaled.width()) / 2, (96 - scaled.height()) / 2, scaled);
    }
    return canvas;
}

// The order's refusal as the player reads it.
QString orderRefusal(int status, const QJsonDocument& document)
{
    if (!document.isObject())
        return u"参数错误，请重新登录后再试"_s;
    const QJsonValue detail = document.object().value(u"detail"_s);
    if (detail.isObject()) {
        const QByteArray text = QJsonDocument(detail.toObject()).toJson(QJsonDocument::Compact).left(160);
        return u"下单失败：%1"_s.arg(QString::fromUtf8(text));
    }
    if (detail.isString())
        return u"下单失败：%1"_s.arg(detail.toString());
    if (detail.isArray())
        return u"参数错误，请重新登录后再试"_s;
    return u"下单失败（HTTP %1）"_s.arg(status);
}

} // namespace

RechargePanel::RechargePanel(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , m_uploader(new StatsUploader(hubBaseUrl, this))
{
    setStyleSheet(u"#rechargeCard{background:#000000;border:1px solid rgba(212,175,55,0.35);border-radius:10px;}"
                  "#rechargeBonus{color:#e8a24a;font-size:11pt;font-weight:600;}"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);

    m_headline = new QLabel(u"充值"_s, this);
    m_headline->setObjectName(u"mallBalance"_s);
    m_headline->setAlignment(Qt::AlignHCenter);
    m_headline->setWordWrap(true);
    layout->addWidget(m_headline);

    auto* holder = new QWidget(this);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(8, 0, 8, 0);
    grid->setSpacing(10);
    for (int i = 0; i < kPackCount; ++i) {
        auto* card = new QFrame(holder);
        card->setObjectName(u"rechargeCard"_s);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(10, 10, 10, 10);
        cardLayout->setSpacing(4);
        auto* picture = new QLabel(card);
        picture->setFixedSize(96, 96);
        picture->setPixmap(packPicture(i + 1));
        cardLayout->addWidget(picture, 0, Qt::AlignHCenter);
        Card& c = m_cards[i];
        c.gems = new QLabel(card);
        c.gems->setObjectName(u"mallBalance"_s);
        c.gems->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(c.gems);
        c.bonus = new QLabel(card);
        c.bonus->setObjectName(u"rechargeBonus"_s);
        c.bonus->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(c.bonus);
        c.button = new QPushButton(card);
        c.button->setObjectName(u"btnPrimary"_s);
        c.button->setCursor(Qt::PointingHandCursor);
        c.button->setMinimumHeight(34);
        c.button->setEnabled(false);
        connect(c.button, &QPushButton::clicked, this, [this, i] { buy(i); });
        cardLayout->addWidget(c.button);
        grid->addWidget(card, i / 3, i % 3);

        m_packs[i].yuan = kPackDefaults[i].first;
        m_packs[i].gems = kPackDefaults[i].second;
        c.gems->setText(u"%1 钻"_s.arg(m_packs[i].gems));
        c.button->setText(u"¥%1"_s.arg(m_packs[i].yuan));
    }
    layout->addWidget(holder, 1);

    m_hint = economy::addHintLine(this, layout);
}

void RechargePanel::setButtonsEnabled(bool enabled)
{
    for (const Card& c : m_cards)
        c.button->setEnabled(enabled);
}

void RechargePanel::setBearerToken(const QString& token)
{
    const bool hadToken = !m_token.isEmpty();
    m_token = token;
    m_busy = false;
    ++m_generation;
    if (token.isEmpty()) {
        m_hint->clear();
        m_headline->setText(u"先登录，再充值"_s);
        for (const Card& c : m_cards)
            c.bonus->clear();
        setButtonsEnabled(false);
        return;
    }
    if (!hadToken)
        refresh();
}

void RechargePanel::refresh()
{
    if (m_token.isEmpty())
        return;
    const int generation = ++m_generation;
    m_uploader->getJson(u"/api/recharge/packs"_s, m_token,
        [self = QPointer<RechargePanel>(this), generation](bool ok, int status, const QJsonDocument& document) {
            if (!self || generation != self->m_generation)
                return;
            if (!ok || status != 200) {
                self->hint(status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
                        : status == 0                       ? kNoServer
                                                            : u"没取到充值档位（%1）"_s.arg(status));
                return;
            }
            if (!document.isObject()) {
                self->hint(u"没取到充值档位（%1）"_s.arg(status));
                return;
            }
            const QJsonObject reply = document.object();
            const bool enabled = reply.value(u"enabled"_s).toBool(false);
            self->m_headline->setText(
                enabled ? u"首充每档各送一次 10% · 付款请联系管理员"_s : u"充值开通中 · 先看看档位"_s);
            const QJsonArray packs = reply.value(u"packs"_s).toArray();
            for (int i = 0; i < kPackCount && i < packs.size(); ++i) {
                const QJsonObject entry = packs.at(i).toObject();
                Pack& pack = self->m_packs[i];
                pack.sku = entry.value(u"sku"_s).toString();
                pack.yuan = intMember(entry, "yuan");
                pack.gems = intMember(entry, "gems");
                pack.first_gems = intMember(entry, "first_gems");
                pack.first_charge = entry.value(u"first_charge"_s).toBool(false);
                const Card& card = self->m_cards[i];
                card.gems->setText(u"%1 钻"_s.arg(pack.gems));
                card.bonus->setText(pack.first_charge ? u"首充送 %1"_s.arg(pack.first_gems) : QString());
                card.button->setText(u"¥%1"_s.arg(pack.yuan));
                card.button->setEnabled(enabled);
            }
            self->hint(QString());
        });
}

void RechargePanel::buy(int index)
{
    if (index < 0 || index >= kPackCount)
        return;
    if (m_busy || m_packs[index].sku.isEmpty() || !m_cards[index].button->isEnabled())
        return;
    m_busy = true;
    setButtonsEnabled(false);
    const int generation = ++m_generation;
    m_uploader->sendJson(u"POST"_s, u"/api/recharge/orders"_s, m_token,
        QJsonObject { { u"sku"_s, m_packs[index].sku } },
        [self = QPointer<RechargePanel>(this), generation](bool ok, int status, const QJsonDocument& document) {
            if (!self)
                return;
            self->m_busy = false;
            if (generation != self->m_generation || self->m_token.isEmpty())
                return;
            self->setButtonsEnabled(true);
            if (!ok) {
                // No answer, or a refusal the network layer counts as an error.
                if (status == hubreq::kReplyTooLarge)
                    self->hint(hubreq::tooLargeText());
                else if (status == 0)
                    self->hint(kNoServer);
                else
                    self->hint(
                        document.isObject() ? orderRefusal(status, document) : u"下单失败（HTTP %1）"_s.arg(status));
                return;
            }
            if (status == 200 && document.isObject() && intMember(document.object(), "order_id") > 0) {
                self->openPayDialog(document.object());
                return;
            }
            self->hint(orderRefusal(status, document));
        });
}

void RechargePanel::openPayDialog(const QJsonObject& order)
{
    const int orderId = intMember(order, "order_id");
    const int yuan = intMember(order, "yuan");
    const int gems = intMember(order, "gems");
    const int grant = intMember(order, "grant_gems");

    QDialog dialog(this);
    dialog.setWindowTitle(u"确认购买"_s);
    dialog.setFixedWidth(360);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* summary = new QLabel(
        u"订单号 %1\n到账 %2 钻（首充送 %3）\n金额 ¥%4"_s.arg(orderId).arg(qint64(gems) + grant).arg(grant).arg(yuan),
        &dialog);
    summary->setObjectName(u"mallBalance"_s);
    summary->setTextFormat(Qt::PlainText);
    layout->addWidget(summary, 0, Qt::AlignHCenter);
    const std::pair<QString, QString> channels[] = { { u" 微信支付（开通中）"_s, u":/assets/tex/pay_wechat.png"_s },
        { u" 支付宝（开通中）"_s, u":/assets/tex/pay_alipay.png"_s } };
    for (const auto& [text, icon] : channels) {
        auto* button = new QPushButton(QIcon(icon), text, &dialog);
        button->setObjectName(u"btnSecondary"_s);
        button->setMinimumHeight(38);
        connect(button, &QPushButton::clicked, &dialog, [&dialog] {
            QMessageBox::information(&dialog, u"支付通道开通中"_s,
                u"在线支付马上就开通。\n现在请把上面的订单号发给管理员，付款后钻石自动加上。"_s, QMessageBox::Ok);
        });
        layout->addWidget(button);
    }
    auto* close = new QPushButton(u"关闭"_s, &dialog);
    close->setMinimumHeight(34);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close);
    QPointer<RechargePanel> self(this);
    dialog.exec();
    if (self)
        refresh();
}

void RechargePanel::hint(const QString& text)
{
    m_hint->setText(text);
}
