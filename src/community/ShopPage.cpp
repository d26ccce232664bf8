#include "ShopPage.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ShopPage::ShopPage(const QString& account, const QString& token, QWidget* parent)
    : QWidget(parent)
    , m_account(account)
    , m_token(token)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(u"商城"_s, this);
    title->setObjectName(u"shellTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(u"积分商城暂未开放"_s, this);
    hint->setObjectName(u"emptyHintText"_s);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(hint);
    layout->addStretch(1);
}

void ShopPage::setCredentials(const QString& account, const QString& token)
{
    m_account = account;
    m_token = token;
}
