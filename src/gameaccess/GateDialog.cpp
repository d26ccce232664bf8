#include "gameaccess/GateDialog.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/SuffixPosFilter.h"
#include "widgets/GlyphIcon.h"
#include "widgets/ScreenFit.h"
#include "widgets/SpinnerLabel.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr char32_t kEyeClosed = 0xE0BA;
constexpr char32_t kEyeOpen = 0xE0BB;

QString keyAccount()
{
    return QStringLiteral("gate_account");
}
QString keyPass()
{
    return QStringLiteral("gate_pass");
}
QString keyAutoLogin()
{
    return QStringLiteral("auto_login");
}

// "dp1:" + Base64 of the password protected for the current user; empty when
// protection fails.
QString dpProtectB64(const QString& plain)
{
    return AppConfig::protectToDp1(plain, QStringLiteral("KestalGate")).value_or(QString());
}

// Reads every form a saved password has had: "dp1:" (protected), and the two
// older unprotected ones, "b1:" + Base64 and bare Base64.
QString dpUnprotectB64(const QString& stored)
{
    if (stored.startsWith(QLatin1StringView("dp1:")))
        return AppConfig::unprotectStored(stored);
    if (stored.startsWith(QLatin1StringView("b1:")))
        return QString::fromUtf8(QByteArray::fromBase64(stored.mid(3).toLatin1()));
    return QString::fromUtf8(QByteArray::fromBase64(stored.toLatin1()));
}

QLineEdit* makeEdit(QWidget* parent, const QString& placeholder, int maxLength, bool password)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("authEdit"));
    edit->setPlaceholderText(placeholder);
    edit->setMaxLength(maxLength);
    edit->setFixedHeight(46);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

GateDialog::GateDialog(QWidget* parent, AutoLogin autoLogin)
    : FramelessDialog(kSize, parent)
{
    setAttribute(Qt::WA_StyledBackground);

    QFrame* panel = buildFrame(36);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(30, 28, 30, 22);
    panelLayout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Kestal"), panel);
    title->setObjectName(QStringLiteral("heroTitle"));
    panelLayout->addWidget(title, 0, Qt::AlignHCenter);
    auto* subtitle = new QLabel(QStringLiteral("凯斯塔 · 公益服"), panel);
    subtitle->setObjectName(QStringLiteral("heroSub"));
    panelLayout->addWidget(subtitle, 0, Qt::AlignHCenter);
    panelLayout->addSpacing(6);

    // The login view keeps to its own height where the screen is short.
    m_views = new screenfit::PageStack(panel);
    m_views->addWidget(buildLoginView());
    m_views->addWidget(buildRegisterView());
    panelLayout->addWidget(m_views);

    m_spinner = new SpinnerLabel(panel);
    panelLayout->addWidget(buildStatusRow(panel, m_spinner, &m_status));

    auto* divider = new QFrame(panel);
    divider->setObjectName(QStringLiteral("authDivider"));
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    panelLayout->addWidget(divider);

    // A password left in an older, unprotected form must not stay in the
    // store, whether or not automatic login will use it.
    migrateStoredPassword();
    if (autoLogin == AutoLogin::IfSaved && AppConfig::userSettings().value(keyAutoLogin(), true).toBool())
        startAutoLogin();

    const QString savedAccount = AppConfig::userSettings().value(keyAccount()).toString();
    if (savedAccount.isEmpty()) {
        m_loginAccount->setFocus();
    } else {
        m_loginAccount->setText(savedAccount);
        m_loginPassword->setFocus();
    }

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(Clock::interval(1000));
    connect(m_countdownTimer, &QTimer::timeout, this, &GateDialog::countdownTick);
}

QWidget* GateDialog::buildLoginView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_loginAccount = makeEdit(view, QStringLiteral("游戏账号（字母或数字）"), 16, false);
    layout->addWidget(m_loginAccount);
    m_loginPassword = makeEdit(view, QStringLiteral("密码"), 64, true);
    m_visibility = new QAction(lucideIcon(this, kEyeClosed), QString(), m_loginPassword);
    m_loginPassword->addAction(m_visibility, QLineEdit::TrailingPosition);
    layout->addWidget(m_loginPassword);

    auto* boxes = new QHBoxLayout;
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(18);
    m_remember = new QCheckBox(QStringLiteral("记住账号"), view);
    m_remember->setObjectName(QStringLiteral("authCheck"));
    m_remember->setChecked(true);
    m_automatic = new QCheckBox(QStringLiteral("自动登录"), view);
    m_automatic->setObjectName(QStringLiteral("authCheck"));
    m_automatic->setChecked(AppConfig::userSettings().value(keyAutoLogin(), true).toBool());
    boxes->addWidget(m_remember);
    boxes->addWidget(m_automatic);
    boxes->addStretch();
    layout->addLayout(boxes);

    m_loginButton = new QPushButton(QStringLiteral("登 录"), view);
    m_loginButton->setObjectName(QStringLiteral("btnPrimary"));
    layout->addWidget(m_loginButton);

    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(6);
    linkRow->addStretch();
    auto* noAccount = new QLabel(QStringLiteral("还没有账号？"), view);
    noAccount->setObjectName(QStringLiteral("logoSub"));
    linkRow->addWidget(noAccount, 0, Qt::AlignVCenter);
    auto* registerLink = new QPushButton(QStringLiteral("立即注册"), view);
    registerLink->setObjectName(QStringLiteral("authLink"));
    registerLink->setCursor(Qt::PointingHandCursor);
    linkRow->addWidget(registerLink);
    linkRow->addStretch();
    layout->addLayout(linkRow);

    auto* forgot = new QLabel(QStringLiteral("忘记密码请联系客服"), view);
    forgot->setObjectName(QStringLiteral("logoSub"));
    layout->addWidget(forgot, 0, Qt::AlignHCenter);
    // The stack is as tall as the register view; keep the login view together.
    layout->addStretch();

    connect(m_visibility, &QAction::triggered, this, [this] {
        const bool hidden = m_loginPassword->echoMode() == QLineEdit::Password;
        m_loginPassword->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        m_visibility->setIcon(lucideIcon(this, hidden ? kEyeOpen : kEyeClosed));
    });
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_remember->setChecked(true);
    });
    connect(m_loginButton, &QPushButton::clicked, this, &GateDialog::doLogin);
    connect(m_loginPassword, &QLineEdit::returnPressed, this, &GateDialog::doLogin);
    connect(m_loginAccount, &QLineEdit::returnPressed, this, [this] { m_loginPassword->setFocus(); });
    connect(registerLink, &QPushButton::clicked, this, [this] { switchView(1); });

    setTabOrder(m_loginAccount, m_loginPassword);
    setTabOrder(m_loginPassword, m_remember);
    setTabOrder(m_remember, m_loginButton);
    setTabOrder(m_loginButton, registerLink);
    return view;
}

QWidget* GateDialog::buildRegisterView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_regAccount = makeEdit(view, QStringLiteral("游戏账号（字母或数字）"), 16, false);
    m_regPassword = makeEdit(view, QStringLiteral("密码（至少6位）"), 64, true);
    m_regPassword2 = makeEdit(view, QStringLiteral("再输一遍密码"), 64, true);
    m_mailNumber = makeEdit(view, QStringLiteral("QQ 号"), 11, false);
    m_mailNumber->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{1,11}$")), m_mailNumber));
    SuffixPosFilter::attach(m_mailNumber, Deployment::current().mailDomain);
    layout->addWidget(m_regAccount);
    layout->addWidget(m_regPassword);
    layout->addWidget(m_regPassword2);
    layout->addWidget(m_mailNumber);

    auto* codeRow = new QHBoxLayout;
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(8);
    m_code = makeEdit(view, QStringLiteral("验证码"), 8, false);
    codeRow->addWidget(m_code, 1);
    m_sendCodeButton = new QPushButton(QStringLiteral("发送验证码"), view);
    m_sendCodeButton->setObjectName(QStringLiteral("btnSecondary"));
    m_sendCodeButton->setCursor(Qt::PointingHandCursor);
    m_sendCodeButton->setFixedSize(140, 46);
    codeRow->addWidget(m_sendCodeButton);
    layout->addLayout(codeRow);

    m_registerButton = new QPushButton(QStringLiteral("注 册"), view);
    m_registerButton->setObjectName(QStringLiteral("btnPrimary"));
    layout->addWidget(m_registerButton);

    auto* backRow = new QHBoxLayout;
    backRow->setContentsMargins(0, 0, 0, 0);
    backRow->setSpacing(6);
    backRow->addStretch();
    auto* back = new QPushButton(QStringLiteral("← 返回登录"), view);
    back->setObjectName(QStringLiteral("authLink"));
    back->setCursor(Qt::PointingHandCursor);
    backRow->addWidget(back);
    backRow->addStretch();
    layout->addLayout(backRow);

    connect(back, &QPushButton::clicked, this, [this] { switchView(0); });
    connect(m_regPassword2, &QLineEdit::returnPressed, this, [this] { m_mailNumber->setFocus(); });
    connect(m_mailNumber, &QLineEdit::returnPressed, this, [this] { m_code->setFocus(); });
    connect(m_code, &QLineEdit::returnPressed, this, &GateDialog::doRegister);
    connect(m_registerButton, &QPushButton::clicked, this, &GateDialog::doRegister);
    connect(m_sendCodeButton, &QPushButton::clicked, this, &GateDialog::doSendCode);
    return view;
}

void GateDialog::migrateStoredPassword()
{
    QSettings s = AppConfig::userSettings();
    const QString stored = s.value(keyPass()).toString();
    if (stored.isEmpty() || stored.startsWith(QLatin1StringView("dp1:")))
        return;
    const QString plain = dpUnprotectB64(stored);
    const QString protectedPass = plain.isEmpty() ? QString() : dpProtectB64(plain);
    if (protectedPass.isEmpty())
        s.remove(keyPass());
    else
        s.setValue(keyPass(), protectedPass);
}

void GateDialog::startAutoLogin()
{
    const QString account = AppConfig::userSettings().value(keyAccount()).toString();
    const QString password = dpUnprotectB64(AppConfig::userSettings().value(keyPass()).toString());
    if (account.isEmpty() || password.isEmpty())
        return;
    m_remember->setChecked(true);
    m_automatic->setChecked(true);
    m_loginAccount->setText(account);
    m_loginPassword->setText(password);
    setStatus(QStringLiteral("自动登录中…"), false, true);
    m_loginButton->setEnabled(false);
    m_signingIn = true;
    emit signInStarted();
    m_auth.login(account, password, [this](const KestalAuth::LoginResult& result) {
        m_signingIn = false;
        m_loginButton->setEnabled(true);
        if (result.ok)
            emit succeeded(result.account, result.token);
        else
            setStatus(QStringLiteral("自动登录失败：%1（请手动登录）").arg(result.error), true, false);
    });
}

void GateDialog::resetForRelogin()
{
    const bool autoLogin = AppConfig::userSettings().value(keyAutoLogin(), false).toBool();
    const QString account = AppConfig::userSettings().value(keyAccount()).toString();
    const QString password
        = autoLogin ? dpUnprotectB64(AppConfig::userSettings().value(keyPass()).toString()) : QString();
    m_loginAccount->setText(account);
    m_loginPassword->setText(password);
    m_remember->setChecked(!account.isEmpty());
    m_automatic->setChecked(autoLogin);
    setStatus(QString(), false, false);
    if (account.isEmpty())
        m_loginAccount->setFocus();
    else
        m_loginPassword->setFocus();
    // Centred on the launcher's screen, as at the start: placed over the
    // main window that the sign-out hid, a window manager put it in the
    // screen's corner.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}

void GateDialog::doLogin()
{
    if (!m_loginButton->isEnabled())
        return;
    const QString account = m_loginAccount->text().trimmed();
    const QString password = m_loginPassword->text();
    if (account.isEmpty() || password.isEmpty()) {
        setStatus(QStringLiteral("请输入账号和密码"), true, false);
        return;
    }
    setBusy(true);
    setStatus(QStringLiteral("正在登录…"), false, true);
    m_signingIn = true;
    emit signInStarted();
    m_auth.login(account, password, [this, account, password](const KestalAuth::LoginResult& result) {
        m_signingIn = false;
        setBusy(false);
        if (!result.ok) {
            setStatus(result.error, true, false);
            return;
        }
        QSettings s = AppConfig::userSettings();
        if (m_remember->isChecked())
            s.setValue(keyAccount(), account);
        if (m_automatic->isChecked()) {
            const QString protectedPass = dpProtectB64(password);
            if (!protectedPass.isEmpty()) {
                s.setValue(keyAutoLogin(), true);
                s.setValue(keyPass(), protectedPass);
                // Automatic login signs in the saved account: it must be the
                // one this password belongs to.
                s.setValue(keyAccount(), account);
            } else {
                s.setValue(keyAutoLogin(), false);
                s.remove(keyPass());
                setStatus(QStringLiteral("密码暂不能安全保存，本次不启用自动登录"), true, false);
            }
        } else {
            s.setValue(keyAutoLogin(), false);
            s.remove(keyPass());
            if (!m_remember->isChecked())
                s.remove(keyAccount());
        }
        s.sync();
        emit succeeded(account, result.token);
    });
}

void GateDialog::doSendCode()
{
    if (m_countdownTimer->isActive())
        return;
    const QString number = m_mailNumber->text().trimmed();
    const QString address = number + QLatin1Char('@') + Deployment::current().mailDomain;
    if (!KestalAuth::isMailNumber(number)) {
        setStatus(QStringLiteral("请输入5-11位QQ号"), true, false);
        return;
    }
    m_sendCodeButton->setEnabled(false);
    setStatus(QStringLiteral("正在发送验证码…"), false, true);
    m_auth.sendVerifyCode(address, [this](bool ok, const QString& message) {
        if (!ok) {
            m_sendCodeButton->setEnabled(true);
            setStatus(message, true, false);
            return;
        }
        m_countdown = 60;
        m_sendCodeButton->setText(QStringLiteral("%1s").arg(m_countdown));
        m_countdownTimer->start();
        setStatus(QStringLiteral("验证码已发送，请到QQ邮箱查收（含垃圾箱）"), false, false);
    });
}

void GateDialog::countdownTick()
{
    --m_countdown;
    if (m_countdown > 0) {
        m_sendCodeButton->setText(QStringLiteral("%1s").arg(m_countdown));
        return;
    }
    m_countdownTimer->stop();
    m_sendCodeButton->setEnabled(true);
    m_sendCodeButton->setText(QStringLiteral("发送验证码"));
}

void GateDialog::doRegister()
{
    // Enter in the code field must not send a second registration while one
    // is under way.
    if (!m_registerButton->isEnabled())
        return;
    const QString account = m_regAccount->text().trimmed();
    const QString password = m_regPassword->text();
    const QString number = m_mailNumber->text().trimmed();
    const QString address = number + QLatin1Char('@') + Deployment::current().mailDomain;
    const QString code = m_code->text().trimmed();

    QString problem;
    if (account.size() < 3 || account.size() > 16)
        problem = QStringLiteral("账号长度3-16个字符");
    else if (password.size() < 6)
        problem = QStringLiteral("密码至少6位");
    else if (m_regPassword2->text() != password)
        problem = QStringLiteral("两次输入的密码不一致");
    else if (!KestalAuth::isMailNumber(number))
        problem = QStringLiteral("请输入5-11位QQ号");
    else if (code.isEmpty())
        problem = QStringLiteral("请输入邮箱验证码");
    if (!problem.isEmpty()) {
        setStatus(problem, true, false);
        return;
    }

    setBusy(true);
    setStatus(QStringLiteral("正在注册…"), false, true);
    m_auth.registerAccount(account, password, address, code, [this](bool ok, const QString& message) {
        setBusy(false);
        if (!ok) {
            setStatus(message, true, false);
            return;
        }
        switchView(0);
        m_loginPassword->setText(m_regPassword->text());
        m_loginPassword->setFocus();
        setStatus(QStringLiteral("注册成功！密码已填好，直接点登录"), false, false);
    });
}

void GateDialog::switchView(int index)
{
    // The error look goes with the text: a refusal on one view must not
    // leave an empty red bar on the other.
    setStatus(QString(), false, false);
    m_views->setCurrentIndex(index);
    if (index == 1) {
        m_regAccount->setText(m_loginAccount->text());
        m_regAccount->setFocus();
    } else {
        m_loginAccount->setText(m_regAccount->text());
        m_loginAccount->setFocus();
    }
}

void GateDialog::setStatus(const QString& text, bool error, bool busy)
{
    setStatusText(m_status, text);
    m_status->setProperty("err", error);
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    if (busy)
        m_spinner->start();
    else
        m_spinner->stop();
}

void GateDialog::setBusy(bool busy)
{
    m_loginButton->setEnabled(!busy);
    m_registerButton->setEnabled(!busy);
    m_loginButton->setText(busy ? QStringLiteral("登录中…") : QStringLiteral("登 录"));
    m_registerButton->setText(busy ? QStringLiteral("提交中…") : QStringLiteral("注 册"));
}
