#include "EmptyStatePage.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

EmptyStatePage::EmptyStatePage(const QString& title, const QString& hint, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"emptyStatePage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* icon = new QLabel(u"✦"_s, this);
    icon->setObjectName(u"emptyHintIcon"_s);
    icon->setAlignment(Qt::AlignCenter);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(u"shellTitle"_s);
    titleLabel->setAlignment(Qt::AlignCenter);
    auto* hintLabel = new QLabel(hint, this);
    hintLabel->setObjectName(u"emptyHintText"_s);
    hintLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(6);
    layout->addWidget(titleLabel);
    layout->addSpacing(4);
    layout->addWidget(hintLabel);
    layout->addStretch(1);
}
