#include "LoginPage.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

LoginPage::LoginPage(AuthClient* authClient, QWidget* parent)
    : QWidget(parent)
    , client(authClient)
{
    setObjectName(u"loginPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(u"社区账号登录"_s, this);
    title->setObjectName(u"shellTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    noticeLabel = new QLabel(u"社区账号登录暂未开放"_s, this);
    noticeLabel->setObjectName(u"emptyHintText"_s);
    noticeLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(noticeLabel);
    layout->addStretch(1);
}

void LoginPage::showExpiredNotice()
{
    noticeLabel->setText(u"登录已过期，请重新登录"_s);
}
