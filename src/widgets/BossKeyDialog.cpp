#include "widgets/BossKeyDialog.h"

#include "base/AppConfig.h"
#include "widgets/BossKeyManager.h"
#include "widgets/GateFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

BossKeyDialog::BossKeyDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    gateframe::styleDialog(this, QSize(460, 380));
    QFrame* panel = gateframe::addFrame(this, 380, 28, true);
    auto* form = new QVBoxLayout(panel);
    form->setContentsMargins(30, 26, 30, 22);
    form->setSpacing(10);

    auto* title = new QLabel(u"老板键设置"_s, panel);
    title->setObjectName(u"heroTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    form->addWidget(title);

    auto* subtitle = new QLabel(u"按下热键立即隐藏登录器窗口，再按一次唤回"_s, panel);
    subtitle->setObjectName(u"heroSub"_s);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    form->addWidget(subtitle);

    form->addSpacing(6);

    m_enableCheck = new QCheckBox(u"启用老板键"_s, panel);
    m_enableCheck->setObjectName(u"authCheck"_s);
    m_enableCheck->setChecked(BossKeyManager::storedEnabled());
    form->addWidget(m_enableCheck);

    auto* keyRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(u"热键："_s, panel);
    keyLabel->setObjectName(u"logoSub"_s);
    keyLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    keyRow->addWidget(keyLabel);
    m_keyCombo = new QComboBox(panel);
    for (int n = 1; n <= 12; ++n)
        m_keyCombo->addItem(u"F%1"_s.arg(n));
    m_keyCombo->setCurrentIndex(BossKeyManager::storedKey() - 1);
    keyRow->addWidget(m_keyCombo, 1);
    form->addLayout(keyRow);

    auto* saveButton = new QPushButton(u"保 存"_s, panel);
    saveButton->setObjectName(u"btnPrimary"_s);
    saveButton->setCursor(Qt::PointingHandCursor);
    connect(saveButton, &QPushButton::clicked, this, &BossKeyDialog::save);
    form->addWidget(saveButton);
}

void BossKeyDialog::save()
{
    const bool enabled = m_enableCheck->isChecked();
    const int key = m_keyCombo->currentIndex() + 1;
    {
        QSettings settings = AppConfig::userSettings();
        settings.setValue(u"bosskey_enabled"_s, enabled);
        settings.setValue(u"bosskey_key"_s, key);
    }
    // The outcome is not shown here: a refused key leaves the failed flag,
    // which the main window reports after the next sign-in.
    if (QWidget* owner = parentWidget())
        BossKeyManager::instance().configure(owner->window(), enabled, key, nullptr);
    accept();
}
