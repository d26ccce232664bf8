// The login dialog driven offscreen against the dev service: sign-in, what
// the two boxes save, automatic login with the protected password, the older
// password forms, registration with a mail code, and the look.
#include "gameaccess/GateDialog.h"

#include "DialogProbe.h"
#include "base/AppConfig.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// While it lives, protecting a secret for the current user fails: the
// protection key's folder cannot be created under a regular file.
class ProtectionBroken {
public:
    ProtectionBroken()
        : m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        m_file.open();
        qputenv("XDG_CONFIG_HOME", (m_file.fileName() + u"/config"_s).toLocal8Bit());
    }
    ~ProtectionBroken() { qputenv("XDG_CONFIG_HOME", m_old); }

private:
    QByteArray m_old;
    QTemporaryFile m_file;
};

struct Gate {
    std::unique_ptr<GateDialog> d = std::make_unique<GateDialog>();
    QSignalSpy succeeded { d.get(), &GateDialog::succeeded };

    QWidget* view(int i) const { return d->findChild<QStackedWidget*>()->widget(i); }
    QLineEdit* account() const { return probe::edit(view(0), u"游戏账号（字母或数字）"_s); }
    QLineEdit* password() const { return probe::edit(view(0), u"密码"_s); }
    QCheckBox* box(const QString& text) const
    {
        for (QCheckBox* b : d->findChildren<QCheckBox*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    QPushButton* loginButton() const { return view(0)->findChild<QPushButton*>(u"btnPrimary"_s); }
    QString status() const { return probe::status(d.get())->text(); }

    void login(const QString& acc, const QString& pass)
    {
        account()->setText(acc);
        password()->setText(pass);
        QTest::mouseClick(loginButton(), Qt::LeftButton);
    }
};

} // namespace

class tst_GateDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStart();
    void signInThenAutomaticLogin();
    void wrongPasswordShowsServerMessage();
    void deadServerLeavesDialogUsable();
    void boxesDecideWhatIsSaved_data();
    void boxesDecideWhatIsSaved();
    void passwordThatCannotBeProtected();
    void olderPasswordFormsAreRewritten_data();
    void olderPasswordFormsAreRewritten();
    void resetForRelogin();
    void centredAgainAfterLogout();
    void registerChecks_data();
    void registerChecks();
    void registerWithMailCode();
    void switchingViewsDropsTheError();
    void sendCodeCountdown();
    void dragging();
    void screenshots();
    void fitsTheScreen();

private:
    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;
};

void tst_GateDialog::initTestCase()
{
    testenv::isolateUserFolders();
    qputenv("KESTAL_TIME_SCALE", "20"); // countdown ticks every 50 ms
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
    m_svc = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    QVERIFY(testui::applyLook());
}

void tst_GateDialog::init()
{
    probe::store().clear();
    probe::pointGameSiteAt(m_svc->address(u"gamesite"_s));
    QVERIFY(m_svc->reset());
}

void tst_GateDialog::firstStart()
{
    Gate g;
    g.d->show();
    QVERIFY(QTest::qWaitForWindowActive(g.d.get()));
    QVERIFY(g.box(u"记住账号"_s)->isChecked());
    QVERIFY(g.box(u"自动登录"_s)->isChecked());
    QVERIFY(g.account()->text().isEmpty());
    QVERIFY(g.password()->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), g.account());
    QTest::qWait(150);
    QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
}

void tst_GateDialog::signInThenAutomaticLogin()
{
    {
        Gate g;
        QSignalSpy started(g.d.get(), &GateDialog::signInStarted);
        QVERIFY(!g.d->isSigningIn());
        g.login(u"  demo "_s, u"demo123"_s);
        QCOMPARE(g.status(), u"正在登录…"_s);
        QVERIFY(!g.loginButton()->isEnabled());
        // Start-up builds the main window's pages meanwhile.
        QCOMPARE(started.size(), 1);
        QVERIFY(g.d->isSigningIn());
        QTRY_COMPARE_WITH_TIMEOUT(g.succeeded.size(), 1, 15000);
        QVERIFY(!g.d->isSigningIn());
        QCOMPARE(g.succeeded[0][0].toString(), u"demo"_s);
        QVERIFY(!g.succeeded[0][1].toString().isEmpty());
    }
    QSettings s = probe::store();
    QCOMPARE(s.value(u"gate_account"_s).toString(), u"demo"_s);
    const QString stored = s.value(u"gate_pass"_s).toString();
    QVERIFY(stored.startsWith(u"dp1:"_s));
    QVERIFY(!stored.contains(u"demo123"_s));
    QCOMPARE(AppConfig::unprotectStored(stored), u"demo123"_s);
    QCOMPARE(s.value(u"auto_login"_s).toBool(), true);

    // The next construction signs in by itself with the saved password.
    Gate next;
    QCOMPARE(next.status(), u"自动登录中…"_s);
    QCOMPARE(next.account()->text(), u"demo"_s);
    QVERIFY(!next.loginButton()->isEnabled());
    QVERIFY(next.d->isSigningIn());
    QTRY_COMPARE_WITH_TIMEOUT(next.succeeded.size(), 1, 15000);
    QVERIFY(!next.d->isSigningIn());
    QCOMPARE(next.succeeded[0][0].toString(), u"demo"_s);
    QVERIFY(next.loginButton()->isEnabled());
    QCOMPARE(probe::requestsTo(*m_svc, u"/api/public/login"_s), 2);
}

void tst_GateDialog::wrongPasswordShowsServerMessage()
{
    Gate g;
    QSignalSpy started(g.d.get(), &GateDialog::signInStarted);
    g.login(u"demo"_s, u"wrong-one"_s);
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"账号或密码错误"_s, 15000);
    QVERIFY(!g.d->isSigningIn());
    QVERIFY(probe::statusIsError(g.d.get()));
    QVERIFY(g.loginButton()->isEnabled());
    QCOMPARE(g.loginButton()->text(), u"登 录"_s);
    QCOMPARE(g.succeeded.size(), 0);
    QVERIFY(!probe::store().contains(u"gate_pass"_s));

    // Blanks are refused before anything is sent.
    g.login(u"  "_s, u"x"_s);
    QCOMPARE(g.status(), u"请输入账号和密码"_s);
    QCOMPARE(probe::requestsTo(*m_svc, u"/api/public/login"_s), 1);
    QCOMPARE(started.size(), 1);
}

void tst_GateDialog::deadServerLeavesDialogUsable()
{
    probe::pointGameSiteAt(u"127.0.0.1:%1"_s.arg(probe::deadPort()));
    Gate g;
    for (int attempt = 0; attempt < 2; ++attempt) {
        g.login(u"demo"_s, u"demo123"_s);
        QCOMPARE(g.status(), u"正在登录…"_s);
        QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"连接服务器失败，请检查网络"_s, 15000);
        QVERIFY(probe::statusIsError(g.d.get()));
        QVERIFY(g.loginButton()->isEnabled());
        QCOMPARE(g.loginButton()->text(), u"登 录"_s);
    }
    QCOMPARE(g.succeeded.size(), 0);
}

void tst_GateDialog::boxesDecideWhatIsSaved_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("passSaved");

    QTest::newRow("both") << true << true << u"demo"_s << true;
    // Automatic login signs the saved account in, so it saves the account too.
    QTest::newRow("automatic only") << false << true << u"demo"_s << true;
    QTest::newRow("remember only") << true << false << u"demo"_s << false;
    QTest::newRow("neither") << false << false << QString() << false;
}

void tst_GateDialog::boxesDecideWhatIsSaved()
{
    QFETCH(bool, remember);
    QFETCH(bool, automatic);
    probe::store().setValue(u"gate_account"_s, u"older"_s);
    probe::store().setValue(u"auto_login"_s, false);

    Gate g;
    g.box(u"自动登录"_s)->setChecked(automatic);
    g.box(u"记住账号"_s)->setChecked(remember);
    g.login(u"demo"_s, u"demo123"_s);
    QTRY_COMPARE_WITH_TIMEOUT(g.succeeded.size(), 1, 15000);

    QSettings s = probe::store();
    QTEST(s.value(u"gate_account"_s).toString(), "account");
    QTEST(s.contains(u"gate_pass"_s), "passSaved");
    QCOMPARE(s.value(u"auto_login"_s).toBool(), automatic);
    if (automatic)
        QCOMPARE(AppConfig::unprotectStored(s.value(u"gate_pass"_s).toString()), u"demo123"_s);
}

void tst_GateDialog::passwordThatCannotBeProtected()
{
    probe::store().setValue(u"gate_pass"_s, u"dp1:old"_s);
    Gate g;
    ProtectionBroken broken;
    g.login(u"demo"_s, u"demo123"_s);
    QTRY_COMPARE_WITH_TIMEOUT(g.succeeded.size(), 1, 15000);
    QCOMPARE(g.status(), u"密码暂不能安全保存，本次不启用自动登录"_s);
    QVERIFY(probe::statusIsError(g.d.get()));
    QSettings s = probe::store();
    QVERIFY(!s.contains(u"gate_pass"_s));
    QCOMPARE(s.value(u"auto_login"_s).toBool(), false);
}

void tst_GateDialog::olderPasswordFormsAreRewritten_data()
{
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("protectable");
    QTest::addColumn<bool>("signsIn");

    const QString b64 = QString::fromLatin1(QByteArray("demo123").toBase64());
    QTest::newRow("b1, automatic login") << true << u"demo"_s << u"b1:"_s + b64 << true << true;
    QTest::newRow("bare Base64, automatic login") << true << u"demo"_s << b64 << true << true;
    QTest::newRow("b1, automatic login off") << false << u"demo"_s << u"b1:"_s + b64 << true << false;
    QTest::newRow("bare Base64, no account") << true << QString() << b64 << true << false;
    QTest::newRow("b1, protection fails") << true << u"demo"_s << u"b1:"_s + b64 << false << false;
}

void tst_GateDialog::olderPasswordFormsAreRewritten()
{
    QFETCH(bool, autoLogin);
    QFETCH(QString, account);
    QFETCH(QString, stored);
    QFETCH(bool, protectable);
    QFETCH(bool, signsIn);
    QSettings s = probe::store();
    s.setValue(u"auto_login"_s, autoLogin);
    if (!account.isEmpty())
        s.setValue(u"gate_account"_s, account);
    s.setValue(u"gate_pass"_s, stored);
    s.sync();

    std::unique_ptr<Gate> g;
    {
        std::unique_ptr<ProtectionBroken> broken;
        if (!protectable)
            broken = std::make_unique<ProtectionBroken>();
        g = std::make_unique<Gate>();
    }
    s.sync();
    if (protectable) {
        const QString now = s.value(u"gate_pass"_s).toString();
        QVERIFY2(now.startsWith(u"dp1:"_s), qPrintable(now));
        QCOMPARE(AppConfig::unprotectStored(now), u"demo123"_s);
    } else {
        QVERIFY(!s.contains(u"gate_pass"_s));
    }
    if (signsIn) {
        QTRY_COMPARE_WITH_TIMEOUT(g->succeeded.size(), 1, 15000);
    } else {
        QTest::qWait(150);
        QCOMPARE(g->succeeded.size(), 0);
        QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
    }
}

void tst_GateDialog::resetForRelogin()
{
    {
        // A saved password that no longer unprotects: nothing is sent, the
        // account is filled in and the password is awaited.
        QSettings s = probe::store();
        s.setValue(u"gate_account"_s, u"demo"_s);
        s.setValue(u"gate_pass"_s, u"dp1:AAAAAAAA"_s);
    }
    Gate g;
    g.d->show();
    QVERIFY(QTest::qWaitForWindowActive(g.d.get()));
    QCOMPARE(g.account()->text(), u"demo"_s);
    QVERIFY(g.password()->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), g.password());
    QTest::qWait(100);
    QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);

    // After a logout: "auto_login" absent reads as off.
    probe::store().remove(u"auto_login"_s);
    probe::store().setValue(u"gate_pass"_s, *AppConfig::protectToDp1(u"demo123"_s, u"KestalGate"_s));
    g.password()->setText(u"typed"_s);
    g.d->resetForRelogin();
    QVERIFY(!g.box(u"自动登录"_s)->isChecked());
    QVERIFY(g.box(u"记住账号"_s)->isChecked());
    QVERIFY(g.password()->text().isEmpty());
    QVERIFY(g.status().isEmpty());

    probe::store().setValue(u"auto_login"_s, true);
    g.d->resetForRelogin();
    QVERIFY(g.box(u"自动登录"_s)->isChecked());
    QCOMPARE(g.password()->text(), u"demo123"_s);
    QTest::qWait(100);
    QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
}

// Shown again after a sign-out, over the main window it belongs to, which
// the sign-out hid: centred on the screen as at the start, wherever the main
// window stood and wherever the dialog had been dragged.
void tst_GateDialog::centredAgainAfterLogout()
{
    QWidget main;
    main.resize(1000, 640);
    GateDialog dialog(&main, GateDialog::AutoLogin::Never);
    const QRect area = dialog.screen()->availableGeometry();
    const auto centred = [&] {
        return qAbs(dialog.frameGeometry().center().x() - area.center().x()) <= 1
            && qAbs(dialog.frameGeometry().center().y() - area.center().y()) <= 1;
    };
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.hide();
    main.move(area.topLeft() + QPoint(300, 40));
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    dialog.move(area.topLeft());
    main.hide();
    dialog.resetForRelogin();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(centred(),
        qPrintable(u"%1,%2 in %3,%4 %5x%6"_s.arg(dialog.frameGeometry().center().x())
                       .arg(dialog.frameGeometry().center().y())
                       .arg(area.x())
                       .arg(area.y())
                       .arg(area.width())
                       .arg(area.height())));
}

void tst_GateDialog::registerChecks_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    QTest::newRow("2 characters, all wrong")
        << u"ab"_s << u"12"_s << u"x"_s << u"12"_s << QString() << u"账号长度3-16个字符"_s;
    QTest::newRow("2 after trimming") << u"  ab  "_s << u"123456"_s << u"123456"_s << u"123456"_s << u"1"_s
                                      << u"账号长度3-16个字符"_s;
    QTest::newRow("5-character password")
        << u"abc"_s << u"12345"_s << u"12345"_s << u"123456"_s << u"1"_s << u"密码至少6位"_s;
    QTest::newRow("repetition differs") << u"abc"_s << u"123456"_s << u"123457"_s << u"123456"_s << u"1"_s
                                        << u"两次输入的密码不一致"_s;
    QTest::newRow("4-digit mail number") << u"abc"_s << u"123456"_s << u"123456"_s << u"1234"_s << u"1"_s
                                         << u"请输入5-11位QQ号"_s;
    QTest::newRow("code of blanks") << u"abc"_s << u"123456"_s << u"123456"_s << u"12345"_s << u"   "_s
                                    << u"请输入邮箱验证码"_s;
}

void tst_GateDialog::registerChecks()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QString, mail);
    QFETCH(QString, code);
    Gate g;
    QWidget* v = g.view(1);
    probe::edit(v, u"游戏账号（字母或数字）"_s)->setText(account);
    probe::edit(v, u"密码（至少6位）"_s)->setText(password);
    probe::edit(v, u"再输一遍密码"_s)->setText(again);
    probe::edit(v, u"QQ 号"_s)->setText(mail);
    probe::edit(v, u"验证码"_s)->setText(code);
    g.d->doRegister();
    QTEST(g.status(), "error");
    QVERIFY(probe::statusIsError(g.d.get()));
    QTest::qWait(50);
    QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
}

void tst_GateDialog::registerWithMailCode()
{
    Gate g;
    g.account()->setText(u"newbie"_s);
    QTest::mouseClick(probe::button(g.d.get(), u"立即注册"_s), Qt::LeftButton);
    QWidget* v = g.view(1);
    QCOMPARE(g.d->findChild<QStackedWidget*>()->currentWidget(), v);
    QLineEdit* regAccount = probe::edit(v, u"游戏账号（字母或数字）"_s);
    QCOMPARE(regAccount->text(), u"newbie"_s);
    QLineEdit* mail = probe::edit(v, u"QQ 号"_s);

    // Only digits can be typed into the mail number; 17 characters not into the account.
    QTest::keyClicks(mail, u"12a 34"_s);
    QCOMPARE(mail->text(), u"1234"_s);
    regAccount->clear();
    QTest::keyClicks(regAccount, u"abcdefghijklmnopq"_s);
    QCOMPARE(regAccount->text().size(), 16);
    regAccount->setText(u"newbie"_s);

    QPushButton* send = probe::button(v, u"发送验证码"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(g.status(), u"请输入5-11位QQ号"_s);
    QVERIFY(send->isEnabled());

    QTest::keyClicks(mail, u"5678"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    QVERIFY(!send->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"验证码已发送，请到QQ邮箱查收（含垃圾箱）"_s, 15000);
    const QString code = probe::sentCode(*m_svc, probe::mailOf(u"12345678"_s));
    QVERIFY(!code.isEmpty());

    probe::edit(v, u"密码（至少6位）"_s)->setText(u"abc123"_s); // exactly 6
    probe::edit(v, u"再输一遍密码"_s)->setText(u"abc123"_s);
    QLineEdit* codeEdit = probe::edit(v, u"验证码"_s);
    codeEdit->setText(u" "_s + code + u" "_s);
    m_svc->knob(QJsonObject { { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/public/register"_s },
        { u"action"_s, u"delay"_s }, { u"ms"_s, 300 } });
    QTest::keyClick(codeEdit, Qt::Key_Return);
    QCOMPARE(g.status(), u"正在注册…"_s);
    // Enter again while the first registration is under way sends nothing.
    QTest::keyClick(codeEdit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"注册成功！密码已填好，直接点登录"_s, 15000);
    QTest::qWait(400);
    QCOMPARE(g.status(), u"注册成功！密码已填好，直接点登录"_s);
    QCOMPARE(probe::requestsTo(*m_svc, u"/api/public/register"_s), 1);

    QCOMPARE(g.d->findChild<QStackedWidget*>()->currentWidget(), g.view(0));
    QCOMPARE(g.account()->text(), u"newbie"_s);
    QCOMPARE(g.password()->text(), u"abc123"_s);
    QVERIFY(probe::store().allKeys().isEmpty()); // nothing saved
    QCOMPARE(g.succeeded.size(), 0);

    // The new account signs in.
    QTest::mouseClick(g.loginButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(g.succeeded.size(), 1, 15000);
    QCOMPARE(g.succeeded[0][0].toString(), u"newbie"_s);
}

// A refusal on one view leaves no empty error bar on the other, either way.
void tst_GateDialog::switchingViewsDropsTheError()
{
    Gate g;
    g.login(QString(), QString());
    QCOMPARE(g.status(), u"请输入账号和密码"_s);
    QVERIFY(probe::statusIsError(g.d.get()));
    QTest::mouseClick(probe::button(g.d.get(), u"立即注册"_s), Qt::LeftButton);
    QCOMPARE(g.d->findChild<QStackedWidget*>()->currentWidget(), g.view(1));
    QCOMPARE(g.status(), QString());
    QVERIFY(!probe::statusIsError(g.d.get()));

    g.d->doRegister();
    QCOMPARE(g.status(), u"账号长度3-16个字符"_s);
    QVERIFY(probe::statusIsError(g.d.get()));
    QTest::mouseClick(probe::button(g.d.get(), u"← 返回登录"_s), Qt::LeftButton);
    QCOMPARE(g.d->findChild<QStackedWidget*>()->currentWidget(), g.view(0));
    QCOMPARE(g.status(), QString());
    QVERIFY(!probe::statusIsError(g.d.get()));
}

void tst_GateDialog::sendCodeCountdown()
{
    Gate g;
    QWidget* v = g.view(1);
    probe::edit(v, u"QQ 号"_s)->setText(u"87654321"_s);
    QPushButton* send = probe::button(v, u"发送验证码"_s);

    // A refused send gives the button back at once.
    m_svc->knob(QJsonObject { { u"area"_s, u"gamesite"_s }, { u"action"_s, u"fail"_s }, { u"status"_s, 429 },
        { u"body"_s, u"{\"detail\":\"发送太频繁\"}"_s } });
    g.d->doSendCode();
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"发送太频繁"_s, 15000);
    QVERIFY(send->isEnabled());
    QCOMPARE(send->text(), u"发送验证码"_s);

    // Every text the button shows, watched from before the send: between two
    // ticks of the countdown the watch always gets its turn, however late.
    QStringList seen { send->text() };
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (seen.last() != send->text())
            seen << send->text();
    });
    watch.start();
    g.d->doSendCode();
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() > 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 15000);
    watch.stop();
    if (seen.last() != send->text())
        seen << send->text();

    QStringList expected { u"发送验证码"_s };
    for (int s = 60; s >= 1; --s)
        expected << u"%1s"_s.arg(s);
    expected << u"发送验证码"_s;
    QCOMPARE(seen, expected);
    QCOMPARE(probe::requestsTo(*m_svc, u"/api/public/send-verify-code"_s), 2);
}

void tst_GateDialog::dragging()
{
    Gate g;
    g.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.d.get()));
    const QPoint start = g.d->pos();
    // Exactly at the frame's corner the offset stays (0, 0): no drag. (QTest
    // reads a point of (0, 0) as "the centre", so the events are built here.)
    const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, g.d->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(g.d.get(), &e);
    };
    send(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(50, 50), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(50, 50), Qt::NoButton);
    QCOMPARE(g.d->pos(), start);

    // Any free area drags, not only the title row: also the one around the
    // panel, which scrolls on a short screen.
    const QPoint free(8, 400);
    QWidget* under = g.d->childAt(free) ? g.d->childAt(free) : g.d.get();
    QVERIFY(!g.d->findChild<QFrame*>(u"panel"_s)->isAncestorOf(under));
    const QPoint at = under->mapFrom(g.d.get(), free);
    QTest::mousePress(under, Qt::LeftButton, {}, at);
    QTest::mouseMove(under, at + QPoint(30, 20));
    QTRY_COMPARE(g.d->pos(), start + QPoint(30, 20));
    QTest::mouseRelease(under, Qt::LeftButton, {}, at + QPoint(30, 20));
}

void tst_GateDialog::screenshots()
{
    Gate g;
    g.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.d.get()));
    g.account()->setText(u"demo"_s);
    g.password()->setText(u"demo123"_s);
    g.login(u"demo"_s, u"bad-password"_s);
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"账号或密码错误"_s, 15000);
    probe::shoot(g.d.get(), u"gate_login"_s);

    QTest::mouseClick(probe::button(g.d.get(), u"立即注册"_s), Qt::LeftButton);
    probe::edit(g.view(1), u"QQ 号"_s)->setText(u"12345678"_s);
    g.d->doSendCode();
    QTRY_VERIFY_WITH_TIMEOUT(probe::countingDown(g.view(1)), 15000);
    probe::shoot(g.d.get(), u"gate_register"_s);
}

// Run by ctest on the default screen and on laptop screens at their scaling
// (tests/gameaccess/CMakeLists.txt): the designed size where the free area
// holds it, else the free area's height. The login view shows whole, its
// status with it; every control of the register view can be scrolled into
// view. The pictures go beside the other screenshots, named by the screen.
void tst_GateDialog::fitsTheScreen()
{
    Gate g;
    g.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.d.get()));
    const QRect free = g.d->screen()->availableGeometry();
    const QString where = QDebug::toString(g.d->frameGeometry()) + u" on "_s + QDebug::toString(free);
    QVERIFY2(free.contains(g.d->frameGeometry()), qPrintable(where));
    if (free.height() >= GateDialog::kSize.height())
        QCOMPARE(g.d->size(), GateDialog::kSize);
    else
        QCOMPARE(g.d->height(), free.height());

    g.login(u"demo"_s, u"bad-password"_s);
    QTRY_COMPARE_WITH_TIMEOUT(g.status(), u"账号或密码错误"_s, 15000);
    const QString screen = g.d->screen()->name().isEmpty() ? u"default"_s : g.d->screen()->name();
    for (int view : { 0, 1 }) {
        if (view == 1)
            QTest::mouseClick(probe::button(g.d.get(), u"立即注册"_s), Qt::LeftButton);
        QCOMPARE(g.d->findChild<QStackedWidget*>()->currentIndex(), view);
        QApplication::processEvents();
        QList<QWidget*> controls { probe::status(g.d.get()), g.d->findChild<QPushButton*>(u"gateClose"_s) };
        for (QWidget* w : g.view(view)->findChildren<QWidget*>()) {
            if (w->isVisibleTo(g.d.get()) && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)))
                controls << w;
        }
        for (QWidget* w : std::as_const(controls)) {
            // The login view needs no scrolling.
            if (view == 1)
                testui::scrollTo(w);
            const QString what = u"%1 \"%2\" in view %3, %4"_s.arg(QString::fromLatin1(w->metaObject()->className()),
                w->property("text").toString(), QString::number(view), where);
            QVERIFY2(testui::wholeInWindow(w), qPrintable(what));
            QVERIFY2(free.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())), qPrintable(what));
        }
        probe::shoot(g.d.get(), u"gate_"_s + screen + (view == 0 ? u"_login"_s : u"_register"_s));
    }
}

QTEST_MAIN(tst_GateDialog)
#include "tst_GateDialog.moc"
