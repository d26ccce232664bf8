#include "LoginPage.h"

#include "base/AppConfig.h"
#include "hub/AuthClient.h"
#include "hub/HubRequest.h"
#include "widgets/AuthField.h"
#include "widgets/GlyphIcon.h"
#include "widgets/SpinnerLabel.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAutoLoginLimitMs = 10000;
constexpr char32_t kGlyphPhone = 0xE163;
constexpr char32_t kGlyphEye = 0xE0BA;
constexpr char32_t kGlyphEyeOff = 0xE0BB;

QLineEdit* authEdit(QWidget* parent, const QString& placeholder, int maxLength, bool password)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(u"authEdit"_s);
    edit->setPlaceholderText(placeholder);
    edit->setMaxLength(maxLength);
    edit->setFixedHeight(46);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* linkButton(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(u"authLink"_s);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void focusAll(QLineEdit* edit)
{
    edit->setFocus();
    edit->selectAll();
}

} // namespace

LoginPage::LoginPage(AuthClient* client, QWidget* parent, Build build)
    : QWidget(parent)
    , authClient(client)
{
    setObjectName(u"loginPage"_s);
    QSettings settings = AppConfig::userSettings();
    initialUser = settings.value(u"auth/username"_s).toString();
    initialRemember = settings.value(u"auth/remember"_s, false).toBool();
    if (build == Build::Now)
        ensureBuilt();
}

void LoginPage::ensureBuilt()
{
    if (built)
        return;
    built = true;
    buildUi();
    userEdit->setText(initialUser);
    rememberCheck->setChecked(initialRemember);
    // Built while on screen: what a layout would show only later comes up
    // with this frame.
    if (isVisible()) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
    }
}

void LoginPage::showEvent(QShowEvent* event)
{
    ensureBuilt();
    QWidget::showEvent(event);
}

void LoginPage::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* panel = new QFrame(this);
    panel->setObjectName(u"panel"_s);
    panel->setFixedWidth(380);
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(30, 28, 30, 22);
    layout->setSpacing(10);
    auto* title = new QLabel(u"Kestal"_s, panel);
    title->setObjectName(u"heroTitle"_s);
    auto* sub = new QLabel(u"凯斯塔 · 魔兽世界"_s, panel);
    sub->setObjectName(u"heroSub"_s);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(sub, 0, Qt::AlignHCenter);
    layout->addSpacing(6);

    views = new QStackedWidget(panel);
    views->addWidget(buildLoginView());
    views->addWidget(buildRegisterView());
    layout->addWidget(views);

    statusRow = new QWidget(panel);
    // One line high when empty, and as high as the text it shows: an error
    // of two lines is read whole.
    statusRow->setMinimumHeight(22);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    spinner = new SpinnerLabel(statusRow);
    hintLabel = new QLabel(statusRow);
    hintLabel->setObjectName(u"lobbyStatusText"_s);
    hintLabel->setTextFormat(Qt::PlainText);
    hintLabel->setWordWrap(true);
    retryButton = new QPushButton(u"重试"_s, statusRow);
    retryButton->setObjectName(u"btnSecondary"_s);
    retryButton->hide();
    statusLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    statusLayout->addWidget(hintLabel, 1);
    statusLayout->addWidget(retryButton, 0, Qt::AlignVCenter);
    layout->addWidget(statusRow);
    connect(retryButton, &QPushButton::clicked, this, [this] {
        if (!autoLoginToken.isEmpty() && !requestBusy)
            startAutoLogin(autoLoginToken);
    });

    auto* divider = new QFrame(panel);
    divider->setObjectName(u"authDivider"_s);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    auto* phone = new QLabel(QString::fromUcs4(&kGlyphPhone, 1), panel);
    phone->setObjectName(u"logoSub"_s);
    phone->setFont(QFont(u"lucide"_s));
    footerText = new QLabel(u"手机号注册（即将开通）"_s, panel);
    footerText->setObjectName(u"logoSub"_s);
    footer->addStretch(1);
    footer->addWidget(phone);
    footer->addWidget(footerText);
    footer->addStretch(1);
    layout->addLayout(footer);

    userEdit->setFocus();
}

QWidget* LoginPage::buildLoginView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    userEdit = authEdit(view, u"账号（字母或数字）"_s, 20, false);
    userEdit->setClearButtonEnabled(true);
    passEdit = authEdit(view, u"密码"_s, 64, true);
    passToggle = passEdit->addAction(lucideIcon(passEdit, kGlyphEye), QLineEdit::TrailingPosition);
    connect(passToggle, &QAction::triggered, this, [this] {
        const bool hidden = passEdit->echoMode() == QLineEdit::Password;
        passEdit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        passToggle->setIcon(lucideIcon(passEdit, hidden ? kGlyphEyeOff : kGlyphEye));
    });
    rememberCheck = new QCheckBox(u"记住我（下次自动登录）"_s, view);
    rememberCheck->setObjectName(u"authCheck"_s);
    loginButton = new QPushButton(u"登 录"_s, view);
    loginButton->setObjectName(u"btnPrimary"_s);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* ask = new QLabel(u"还没有账号？"_s, view);
    ask->setObjectName(u"logoSub"_s);
    QPushButton* toRegister = linkButton(view, u"立即注册"_s);
    row->addStretch(1);
    row->addWidget(ask, 0, Qt::AlignVCenter);
    row->addWidget(toRegister);
    row->addStretch(1);
    auto* forgot = new QLabel(u"忘记密码请联系客服"_s, view);
    forgot->setObjectName(u"logoSub"_s);
    layout->addWidget(userEdit);
    layout->addWidget(passEdit);
    layout->addWidget(rememberCheck);
    layout->addWidget(loginButton);
    layout->addLayout(row);
    layout->addWidget(forgot, 0, Qt::AlignHCenter);
    setTabOrder(userEdit, passEdit);
    setTabOrder(passEdit, rememberCheck);
    setTabOrder(rememberCheck, loginButton);
    setTabOrder(loginButton, toRegister);

    connect(loginButton, &QPushButton::clicked, this, &LoginPage::submitLogin);
    connect(userEdit, &QLineEdit::returnPressed, this, &LoginPage::submitLogin);
    connect(passEdit, &QLineEdit::returnPressed, this, &LoginPage::submitLogin);
    connect(toRegister, &QPushButton::clicked, this, [this] { switchView(1); });
    return view;
}

QWidget* LoginPage::buildRegisterView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    regUserEdit = authEdit(view, u"账号（字母或数字，2-20位）"_s, 20, false);
    regUserEdit->setClearButtonEnabled(true);
    regPassEdit = authEdit(view, u"密码（至少6位）"_s, 64, true);
    regPass2Edit = authEdit(view, u"再输一遍密码"_s, 64, true);
    regNickEdit = authEdit(view, u"昵称（房间里显示的名字，不填就用账号）"_s, 16, false);
    registerButton = new QPushButton(u"创建账号"_s, view);
    registerButton->setObjectName(u"btnPrimary"_s);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* back = linkButton(view, u"返回登录"_s);
    row->addStretch(1);
    row->addWidget(back);
    row->addStretch(1);
    for (QLineEdit* edit : { regUserEdit, regPassEdit, regPass2Edit, regNickEdit }) {
        layout->addWidget(edit);
        connect(edit, &QLineEdit::returnPressed, this, &LoginPage::submitRegister);
    }
    layout->addWidget(registerButton);
    layout->addLayout(row);
    setTabOrder(regUserEdit, regPassEdit);
    setTabOrder(regPassEdit, regPass2Edit);
    setTabOrder(regPass2Edit, regNickEdit);
    setTabOrder(regNickEdit, registerButton);
    setTabOrder(registerButton, back);
    connect(registerButton, &QPushButton::clicked, this, &LoginPage::submitRegister);
    connect(back, &QPushButton::clicked, this, [this] { switchView(0); });
    return view;
}

void LoginPage::setStatus(const QString& text, bool err)
{
    hintLabel->setText(text);
    hintLabel->setProperty("err", err);
    hintLabel->style()->unpolish(hintLabel);
    hintLabel->style()->polish(hintLabel);
}

void LoginPage::setBusy(bool busy)
{
    requestBusy = busy;
    loginButton->setEnabled(!busy);
    registerButton->setEnabled(!busy);
    loginButton->setText(busy ? u"正在登录…"_s : u"登 录"_s);
    registerButton->setText(busy ? u"正在创建…"_s : u"创建账号"_s);
}

void LoginPage::switchView(int index)
{
    ensureBuilt();
    ++requestSerial;
    setBusy(false);
    spinner->stop();
    setStatus(QString(), false);
    retryButton->hide();
    views->setCurrentIndex(index);
    if (index == 1) {
        footerText->setText(u"短信注册即将开通"_s);
        regUserEdit->setFocus();
    } else {
        footerText->setText(u"手机号注册（即将开通）"_s);
        userEdit->setFocus();
    }
}

void LoginPage::submitLogin()
{
    ensureBuilt();
    if (requestBusy)
        return;
    const QString user = userEdit->text().trimmed();
    if (!AuthField::isValidUsername(user)) {
        setStatus(u"账号只能用字母、数字或下划线，2-20位"_s, true);
        focusAll(userEdit);
        return;
    }
    const QString password = passEdit->text();
    if (password.size() < 6) {
        setStatus(u"密码至少6位"_s, true);
        focusAll(passEdit);
        return;
    }
    const int serial = ++requestSerial;
    setBusy(true);
    setStatus(QString(), false);
    authClient->login(user, password,
        [this, serial, user](bool ok, int status, const AuthClient::AuthResult& result, const QString& message) {
            if (requestSerial != serial)
                return;
            setBusy(false);
            if (!ok) {
                setStatus(message, true);
                if (status == 401)
                    focusAll(passEdit);
                return;
            }
            succeed(result.token, result.username.isEmpty() ? user : result.username, result.nickname, result.avatar_id,
                result.tier, result.public_id, result.avatar_custom, rememberCheck->isChecked());
        });
}

void LoginPage::submitRegister()
{
    ensureBuilt();
    if (requestBusy)
        return;
    const QString user = regUserEdit->text().trimmed();
    if (!AuthField::isValidUsername(user)) {
        setStatus(u"账号只能用字母、数字或下划线，2-20位"_s, true);
        focusAll(regUserEdit);
        return;
    }
    const QString password = regPassEdit->text();
    if (password.size() < 6) {
        setStatus(u"密码至少6位"_s, true);
        focusAll(regPassEdit);
        return;
    }
    if (regPass2Edit->text() != password) {
        setStatus(u"两次输入的密码不一样"_s, true);
        focusAll(regPass2Edit);
        return;
    }
    const QString nickname = regNickEdit->text();
    if (const QString error = AuthField::nicknameError(nickname, true); !error.isEmpty()) {
        setStatus(error, true);
        regNickEdit->setFocus();
        return;
    }
    const int serial = ++requestSerial;
    setBusy(true);
    setStatus(QString(), false);
    authClient->registerAccount(user, password, nickname,
        [this, serial, user](bool ok, int, const AuthClient::AuthResult& result, const QString& message) {
            if (requestSerial != serial)
                return;
            setBusy(false);
            if (!ok) {
                setStatus(message, true);
                return;
            }
            succeed(result.token, result.username.isEmpty() ? user : result.username, result.nickname, result.avatar_id,
                result.tier, result.public_id, result.avatar_custom, true);
        });
}

void LoginPage::startAutoLogin(const QString& token)
{
    ensureBuilt();
    autoLoginToken = token;
    const int serial = ++requestSerial;
    setBusy(true);
    loginButton->setText(u"正在进入…"_s);
    setStatus(u"正在进入…"_s, false);
    spinner->start();
    retryButton->hide();
    // The limit does not move the serial: a reply that still comes is taken.
    QTimer::singleShot(kAutoLoginLimitMs, this, [this, serial] {
        if (requestSerial != serial || !requestBusy)
            return;
        spinner->stop();
        setBusy(false);
        setStatus(u"连不上服务器，请检查网络后重试"_s, true);
        retryButton->show();
    });
    authClient->verifyToken(token,
        [this, serial, token](bool ok, int status, const AuthClient::AuthResult& result, const QString& message) {
            if (requestSerial != serial)
                return;
            spinner->stop();
            if (ok) {
                succeed(token, result.username, result.nickname, result.avatar_id, result.tier, result.public_id,
                    result.avatar_custom, true);
                return;
            }
            setBusy(false);
            if (status == 401) {
                AppConfig::clearAuthToken();
                setStatus(u"登录已过期，请重新登录"_s, true);
                return;
            }
            setStatus(message.isEmpty() ? u"连不上服务器，请检查网络后重试"_s : message, true);
            // Asking again brings the same oversized answer.
            if (status != hubreq::kReplyTooLarge)
                retryButton->show();
        });
}

void LoginPage::succeed(const QString& token, const QString& userName, const QString& nickname, int avatarId, int tier,
    int publicId, bool avatarCustom, bool remember)
{
    setBusy(false);
    retryButton->hide();
    autoLoginToken.clear();
    AppConfig::saveAuthUsername(userName);
    AppConfig::saveAuthRemember(remember);
    if (remember)
        AppConfig::saveAuthToken(token);
    else
        AppConfig::clearAuthToken();
    emit authSucceeded(token, userName, nickname, avatarId, tier, publicId, avatarCustom);
}

void LoginPage::showExpiredNotice()
{
    ensureBuilt();
    ++requestSerial;
    setBusy(false);
    spinner->stop();
    retryButton->hide();
    setStatus(u"登录已过期，请重新登录"_s, true);
}
