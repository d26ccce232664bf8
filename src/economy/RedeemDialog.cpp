#include "RedeemDialog.h"

#include "EconomyLook.h"
#include "hub/WalletClient.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

RedeemDialog::RedeemDialog(WalletClient* wallet, QWidget* parent)
    : QDialog(parent)
    , m_wallet(wallet)
{
    setWindowTitle(u"礼包码"_s);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 12);
    layout->setSpacing(8);

    auto* intro = new QLabel(
        u"输入礼包码，兑换%1水晶（%2钻石只能充值获得）"_s.arg(economy::kCrystalImg, economy::kDiamondImg), this);
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_code = new QLineEdit(this);
    m_code->setPlaceholderText(u"10 位兑换码"_s);
    m_code->setMaxLength(10);
    layout->addWidget(m_code);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_status);

    m_button = new QPushButton(u"兑换"_s, this);
    m_button->setObjectName(u"btnPrimary"_s);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setMinimumWidth(120);
    m_button->setAutoDefault(false);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    connect(m_button, &QPushButton::clicked, this, &RedeemDialog::submit);
    connect(m_code, &QLineEdit::returnPressed, this, &RedeemDialog::submit);
}

void RedeemDialog::submit()
{
    // One code, one request: a repeated Enter while the first is under way
    // would only earn a "used" refusal over the success text.
    if (m_pending)
        return;
    const QString code = m_code->text().trimmed();
    if (code.isEmpty()) {
        showStatus(u"先输入兑换码"_s);
        return;
    }
    if (!m_wallet)
        return;
    m_pending = true;
    m_button->setEnabled(false);
    showStatus(u"兑换中…"_s);
    m_wallet->redeem(code, [self = QPointer<RedeemDialog>(this)](bool ok, int granted, const QString& message) {
        if (!self)
            return;
        self->m_pending = false;
        self->m_button->setEnabled(true);
        if (!ok) {
            self->showStatus(message);
            return;
        }
        self->showStatus(u"到账 %1 %2！"_s.arg(granted).arg(economy::kCrystalImg), Qt::RichText);
        emit self->redeemed(granted);
    });
}

void RedeemDialog::showStatus(const QString& text, Qt::TextFormat format)
{
    m_status->setTextFormat(format);
    m_status->setText(text);
}
