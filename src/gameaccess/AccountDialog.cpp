#include "gameaccess/AccountDialog.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/StartHold.h"
#include "gameaccess/SuffixPosFilter.h"
#include "widgets/DialogEnd.h"
#include "widgets/PlainBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

QLineEdit* mkEdit(QWidget* parent, const QString& placeholder, bool password)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("authEdit"));
    edit->setPlaceholderText(placeholder);
    edit->setFixedHeight(46);
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(64);
    }
    return edit;
}

QLineEdit* mkMailEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("authEdit"));
    edit->setPlaceholderText(QStringLiteral("QQ 号"));
    edit->setFixedHeight(46);
    edit->setMaxLength(11);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{1,11}$")), edit));
    SuffixPosFilter::attach(edit, Deployment::current().mailDomain);
    return edit;
}

QPushButton* mkSubmit(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("btnPrimary"));
    return button;
}

// A password change or reset makes the saved password wrong: drop it and stop
// signing in by itself.
void forgetSavedPassword()
{
    QSettings s = AppConfig::userSettings();
    s.remove(QStringLiteral("gate_pass"));
    s.setValue(QStringLiteral("auto_login"), false);
}

} // namespace

AccountDialog::AccountDialog(const QString& currentAccount, QWidget* parent)
    : FramelessDialog(QSize(460, 660), parent)
    , m_currentAccount(currentAccount)
{
    QFrame* panel = buildFrame(32);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(30, 26, 30, 22);
    panelLayout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("账号管理"), panel);
    title->setObjectName(QStringLiteral("heroTitle"));
    panelLayout->addWidget(title, 0, Qt::AlignHCenter);
    auto* subtitle = new QLabel(QStringLiteral("当前账号：%1").arg(m_currentAccount), panel);
    subtitle->setObjectName(QStringLiteral("heroSub"));
    subtitle->setTextFormat(Qt::PlainText);
    panelLayout->addWidget(subtitle, 0, Qt::AlignHCenter);
    panelLayout->addSpacing(6);

    m_pages = new QStackedWidget(panel);
    m_pages->addWidget(buildHomePage());
    m_pages->addWidget(buildChangePage());
    m_pages->addWidget(buildResetPage());
    m_pages->addWidget(buildRegisterPage());
    panelLayout->addWidget(m_pages, 1);

    panelLayout->addWidget(buildStatusRow(panel, nullptr, &m_status));

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(Clock::interval(1000));
    connect(m_countdownTimer, &QTimer::timeout, this, &AccountDialog::countdownTick);
}

QWidget* AccountDialog::newPage(QVBoxLayout** layout)
{
    auto* page = new QWidget;
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(0, 6, 0, 0);
    (*layout)->setSpacing(10);
    return page;
}

QPushButton* AccountDialog::mkBack(QWidget* parent)
{
    auto* back = new QPushButton(QStringLiteral("← 返回"), parent);
    back->setObjectName(QStringLiteral("authLink"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, [this] { switchPage(0); });
    return back;
}

void AccountDialog::addCodeRow(QWidget* page, QVBoxLayout* layout, bool forReset, QLineEdit** code, QPushButton** send)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    *code = mkEdit(page, QStringLiteral("验证码"), false);
    (*code)->setMaxLength(8);
    *send = new QPushButton(QStringLiteral("发送验证码"), page);
    (*send)->setObjectName(QStringLiteral("btnSecondary"));
    (*send)->setCursor(Qt::PointingHandCursor);
    (*send)->setFixedSize(140, 46);
    row->addWidget(*code, 1);
    row->addWidget(*send);
    layout->addLayout(row);
    connect(*send, &QPushButton::clicked, this, [this, forReset] { sendCode(forReset); });
}

QWidget* AccountDialog::buildHomePage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);
    const QString texts[] = { QStringLiteral("修改密码"), QStringLiteral("重置密码（邮箱验证）"),
        QStringLiteral("注册新账号"), QStringLiteral("退出登录") };
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(texts[i], page);
        button->setObjectName(QStringLiteral("btnSecondary"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(46);
        layout->addWidget(button);
        if (i < 3)
            connect(button, &QPushButton::clicked, this, [this, i] { switchPage(i + 1); });
        else
            connect(button, &QPushButton::clicked, this, &AccountDialog::confirmLogout);
    }
    layout->addStretch();
    return page;
}

QWidget* AccountDialog::buildChangePage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);
    m_changeCurrent = mkEdit(page, QStringLiteral("当前密码"), true);
    m_changeNew = mkEdit(page, QStringLiteral("新密码（至少6位）"), true);
    m_changeNew2 = mkEdit(page, QStringLiteral("再输一遍新密码"), true);
    m_changeSubmit = mkSubmit(page, QStringLiteral("提交修改"));
    layout->addWidget(m_changeCurrent);
    layout->addWidget(m_changeNew);
    layout->addWidget(m_changeNew2);
    layout->addWidget(m_changeSubmit);
    layout->addWidget(mkBack(page), 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(m_changeSubmit, &QPushButton::clicked, this, &AccountDialog::submitChange);
    return page;
}

QWidget* AccountDialog::buildResetPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);
    auto* hint = new QLabel(QStringLiteral("通过账号绑定的QQ邮箱重置密码"), page);
    hint->setObjectName(QStringLiteral("logoSub"));
    layout->addWidget(hint, 0, Qt::AlignHCenter);
    m_resetMail = mkMailEdit(page);
    layout->addWidget(m_resetMail);
    addCodeRow(page, layout, true, &m_resetCode, &m_resetSendCode);
    m_resetNew = mkEdit(page, QStringLiteral("新密码（至少6位）"), true);
    layout->addWidget(m_resetNew);
    m_resetSubmit = mkSubmit(page, QStringLiteral("重置密码"));
    layout->addWidget(m_resetSubmit);
    layout->addWidget(mkBack(page), 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(m_resetSubmit, &QPushButton::clicked, this, &AccountDialog::submitReset);
    return page;
}

QWidget* AccountDialog::buildRegisterPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);
    m_regAccount = mkEdit(page, QStringLiteral("游戏账号（字母或数字）"), false);
    m_regAccount->setMaxLength(16);
    m_regPassword = mkEdit(page, QStringLiteral("密码（至少6位）"), true);
    m_regPassword2 = mkEdit(page, QStringLiteral("再输一遍密码"), true);
    m_regMail = mkMailEdit(page);
    layout->addWidget(m_regAccount);
    layout->addWidget(m_regPassword);
    layout->addWidget(m_regPassword2);
    layout->addWidget(m_regMail);
    addCodeRow(page, layout, false, &m_regCode, &m_regSendCode);
    m_regSubmit = mkSubmit(page, QStringLiteral("注 册"));
    layout->addWidget(m_regSubmit);
    layout->addWidget(mkBack(page), 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(m_regSubmit, &QPushButton::clicked, this, &AccountDialog::submitRegister);
    return page;
}

void AccountDialog::switchPage(int index)
{
    setStatus(QString(), false);
    m_pages->setCurrentIndex(index);
}

void AccountDialog::setStatus(const QString& text, bool error)
{
    setStatusText(m_status, text);
    m_status->setProperty("err", error);
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
}

void AccountDialog::setBusy(bool busy)
{
    m_changeSubmit->setEnabled(!busy);
    m_resetSubmit->setEnabled(!busy);
    m_regSubmit->setEnabled(!busy);
}

void AccountDialog::startCountdown(int& counter, QPushButton* button)
{
    counter = 60;
    button->setText(QStringLiteral("%1s").arg(counter));
    m_countdownTimer->start();
}

void AccountDialog::countdownTick()
{
    if (m_resetCountdown < 1 && m_registerCountdown < 1) {
        m_countdownTimer->stop();
        return;
    }
    const auto step = [](int& counter, QPushButton* button) {
        if (counter < 1)
            return;
        --counter;
        if (counter > 0) {
            button->setText(QStringLiteral("%1s").arg(counter));
        } else {
            button->setEnabled(true);
            button->setText(QStringLiteral("发送验证码"));
        }
    };
    step(m_resetCountdown, m_resetSendCode);
    step(m_registerCountdown, m_regSendCode);
}

QString AccountDialog::addressOf(const QLineEdit* mailNumber) const
{
    return mailNumber->text().trimmed() + QLatin1Char('@') + Deployment::current().mailDomain;
}

void AccountDialog::sendCode(bool forReset)
{
    QLineEdit* mail = forReset ? m_resetMail : m_regMail;
    QPushButton* button = forReset ? m_resetSendCode : m_regSendCode;
    if (!KestalAuth::isMailNumber(mail->text().trimmed())) {
        setStatus(QStringLiteral("请输入5-11位QQ号"), true);
        return;
    }
    button->setEnabled(false);
    setStatus(QStringLiteral("正在发送验证码…"), false);
    auto done = [this, forReset, button](bool ok, const QString& message) {
        if (!ok) {
            button->setEnabled(true);
            setStatus(message, true);
            return;
        }
        startCountdown(forReset ? m_resetCountdown : m_registerCountdown, button);
        setStatus(QStringLiteral("验证码已发送，请到QQ邮箱查收（含垃圾箱）"), false);
    };
    if (forReset)
        m_auth.sendResetCode(addressOf(mail), std::move(done));
    else
        m_auth.sendVerifyCode(addressOf(mail), std::move(done));
}

void AccountDialog::submitChange()
{
    const QString current = m_changeCurrent->text();
    const QString fresh = m_changeNew->text();
    if (current.isEmpty() || fresh.size() < 6) {
        setStatus(QStringLiteral("请填当前密码, 新密码至少6位"), true);
        return;
    }
    if (fresh != m_changeNew2->text()) {
        setStatus(QStringLiteral("两次输入的新密码不一致"), true);
        return;
    }
    setBusy(true);
    setStatus(QStringLiteral("正在提交…"), false);
    QPointer<AccountDialog> guard(this);
    m_auth.changePassword(m_currentAccount, current, fresh, [this, guard](bool ok, const QString& message) {
        if (!guard)
            return;
        setBusy(false);
        if (!ok) {
            setStatus(message, true);
            return;
        }
        m_changeCurrent->clear();
        m_changeNew->clear();
        m_changeNew2->clear();
        forgetSavedPassword();
        setStatus(QStringLiteral("密码已修改，下次登录生效"), false);
    });
}

void AccountDialog::submitReset()
{
    const bool validNumber = KestalAuth::isMailNumber(m_resetMail->text().trimmed());
    const QString code = m_resetCode->text().trimmed();
    const QString fresh = m_resetNew->text();
    if (!validNumber || code.isEmpty() || fresh.size() < 6) {
        setStatus(QStringLiteral("请填QQ邮箱、验证码和至少6位新密码"), true);
        return;
    }
    setBusy(true);
    setStatus(QStringLiteral("正在提交…"), false);
    QPointer<AccountDialog> guard(this);
    m_auth.resetPassword(
        m_currentAccount, addressOf(m_resetMail), code, fresh, [this, guard](bool ok, const QString& message) {
            if (!guard)
                return;
            setBusy(false);
            if (!ok) {
                setStatus(message, true);
                return;
            }
            m_resetCode->clear();
            m_resetNew->clear();
            forgetSavedPassword();
            setStatus(QStringLiteral("密码已重置，下次登录生效"), false);
        });
}

void AccountDialog::submitRegister()
{
    const QString account = m_regAccount->text().trimmed();
    const QString password = m_regPassword->text();
    const bool validNumber = KestalAuth::isMailNumber(m_regMail->text().trimmed());
    const QString code = m_regCode->text().trimmed();
    const bool complete = account.size() >= 3 && account.size() <= 16 && password.size() >= 6
        && m_regPassword2->text() == password && validNumber && !code.isEmpty();
    if (!complete) {
        setStatus(QStringLiteral("请完整填写（账号3-16位，两次密码一致，QQ邮箱+验证码）"), true);
        return;
    }
    setBusy(true);
    setStatus(QStringLiteral("正在注册…"), false);
    QPointer<AccountDialog> guard(this);
    m_auth.registerAccount(
        account, password, addressOf(m_regMail), code, [this, guard](bool ok, const QString& message) {
            if (!guard)
                return;
            setBusy(false);
            if (!ok) {
                setStatus(message, true);
                return;
            }
            m_regAccount->clear();
            m_regPassword->clear();
            m_regPassword2->clear();
            m_regMail->clear();
            m_regCode->clear();
            setStatus(QStringLiteral("注册成功！可在退出登录后用新账号登录"), false);
        });
}

void AccountDialog::confirmLogout()
{
    // The question waits for the player outside this dialog's own click: the
    // end of a sign-in closes, and so deletes, this dialog, and nothing may
    // then return into it. The question goes with the dialog, unanswered.
    QMessageBox* box = plainbox::make(this, QMessageBox::Question, QStringLiteral("退出登录"),
        QStringLiteral("确定退出当前账号吗？"), QMessageBox::Yes | QMessageBox::No);
    // Nothing new starts until the player answers (a question that goes
    // unanswered with its dialog lets go as it goes); a yes signs out first.
    auto hold = std::make_shared<StartHold::Question>();
    connect(box, &QMessageBox::finished, this, [this, box, hold] {
        if (plainbox::answerOf(box) != QMessageBox::Yes) {
            hold->release();
            return;
        }
        const QPointer<AccountDialog> self(this);
        emit logoutRequested();
        hold->release();
        if (self)
            accept();
    });
    dialogs::showModal(box);
}
