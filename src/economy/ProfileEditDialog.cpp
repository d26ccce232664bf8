#include "ProfileEditDialog.h"

#include "EconomyLook.h"
#include "hub/AuthClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kDateFormat = u"yyyy-MM-dd"_s;

} // namespace

ProfileEditDialog::ProfileEditDialog(AuthClient* authClient, const QString& hubToken, QWidget* parent)
    : QDialog(parent)
    , auth(authClient)
    , token(hubToken)
{
    setObjectName(u"noteDialog"_s);
    setWindowTitle(u"编辑资料"_s);
    setModal(true);
    setFixedWidth(340);

    auto* form = new QFormLayout;
    form->setSpacing(10);
    genderBox = new QComboBox(this);
    genderBox->addItems({ u"保密"_s, u"男"_s, u"女"_s });
    form->addRow(u"性别"_s, genderBox);

    auto* birthdayRow = new QWidget(this);
    auto* birthdayLayout = new QHBoxLayout(birthdayRow);
    birthdayLayout->setContentsMargins(0, 0, 0, 0);
    birthdayLayout->setSpacing(8);
    publicSwitch = new QCheckBox(u"公开生日"_s, birthdayRow);
    birthday = new QDateEdit(QDate(1980, 1, 1), birthdayRow);
    birthday->setCalendarPopup(true);
    birthday->setDisplayFormat(kDateFormat);
    birthday->setMaximumDate(QDate::currentDate());
    birthday->setEnabled(false);
    connect(publicSwitch, &QCheckBox::toggled, birthday, &QWidget::setEnabled);
    birthdayLayout->addWidget(publicSwitch);
    birthdayLayout->addWidget(birthday, 1);
    form->addRow(u"生日"_s, birthdayRow);

    signature = new QLineEdit(this);
    signature->setMaxLength(30);
    signature->setPlaceholderText(u"一句话介绍自己（可不填）"_s);
    form->addRow(u"签名"_s, signature);

    loadingLine = new QLabel(u"正在读取资料…"_s, this);
    loadingLine->setObjectName(u"noteDialogLabel"_s);
    loadingLine->setWordWrap(true);

    statusLine = new QLabel(this);
    statusLine->setObjectName(u"lobbyStatusText"_s);
    statusLine->setWordWrap(true);
    statusLine->setTextFormat(Qt::PlainText);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    saveButton = new QPushButton(u"保存"_s, this);
    saveButton->setObjectName(u"btnPrimary"_s);
    saveButton->setMinimumWidth(120);
    auto* cancel = new QPushButton(u"取消"_s, this);
    cancel->setObjectName(u"btnSecondary"_s);
    cancel->setMinimumWidth(120);
    connect(saveButton, &QPushButton::clicked, this, &ProfileEditDialog::submit);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    layout->addLayout(form);
    layout->addWidget(loadingLine);
    layout->addWidget(statusLine);
    layout->addLayout(buttons);

    loadCurrent();
}

void ProfileEditDialog::loadCurrent()
{
    // Saving before the stored values are known would overwrite them with
    // the defaults, so saving waits for the load's answer.
    saveButton->setEnabled(false);
    const int sent = ++generation;
    QPointer<ProfileEditDialog> self(this);
    auth->verifyToken(token, [self, sent](bool ok, int, const AuthClient::AuthResult& result, const QString&) {
        if (!self || self->generation != sent)
            return;
        self->saveButton->setEnabled(true);
        if (!ok)
            return;
        self->genderBox->setCurrentIndex(result.gender >= 0 && result.gender <= 2 ? result.gender : 0);
        const QDate date = QDate::fromString(result.birthday, kDateFormat);
        if (date.isValid()) {
            self->publicSwitch->setChecked(true);
            self->birthday->setDate(date);
        }
        self->signature->setText(result.signature);
        self->loadingLine->clear();
    });
}

void ProfileEditDialog::submit()
{
    const int sent = ++generation;
    economy::setErrorLine(statusLine, QString());
    const QString date = publicSwitch->isChecked() ? birthday->date().toString(kDateFormat) : QString();
    QPointer<ProfileEditDialog> self(this);
    auth->updateProfileExtras(token, genderBox->currentIndex(), date, signature->text(),
        [self, sent](bool ok, int, const AuthClient::AuthResult&, const QString& message) {
            if (!self || self->generation != sent)
                return;
            if (!ok) {
                economy::setErrorLine(self->statusLine, message);
                return;
            }
            emit self->extrasSaved();
            self->accept();
        });
}
