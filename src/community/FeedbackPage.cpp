#include "FeedbackPage.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

FeedbackPage::FeedbackPage(const QString& account, QWidget* parent)
    : QWidget(parent)
    , m_account(account)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(u"人工求助"_s, this);
    title->setObjectName(u"shellTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(u"人工求助暂未开放"_s, this);
    hint->setObjectName(u"emptyHintText"_s);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(hint);
    layout->addStretch(1);
}

void FeedbackPage::setAccount(const QString& account)
{
    m_account = account;
}
