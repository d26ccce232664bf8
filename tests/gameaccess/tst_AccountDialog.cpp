// The account dialog driven offscreen against the dev service: change and
// reset the password, register a further account, the two countdowns,
// logout, and the look of every page.
#include "gameaccess/AccountDialog.h"

#include "DialogProbe.h"
#include "base/AppConfig.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Account {
    std::unique_ptr<AccountDialog> d;
    explicit Account(const QString& account)
        : d(std::make_unique<AccountDialog>(account))
    {
    }
    QWidget* page(int i) const { return d->findChild<QStackedWidget*>()->widget(i); }
    QString status() const { return probe::status(d.get())->text(); }
    QPushButton* submit(int pageIndex) const { return page(pageIndex)->findChild<QPushButton*>(u"btnPrimary"_s); }
};

void seedSavedLogin()
{
    QSettings s = probe::store();
    s.setValue(u"gate_account"_s, u"qqtest"_s);
    s.setValue(u"gate_pass"_s, u"dp1:saved"_s);
    s.setValue(u"auto_login"_s, true);
}

// Answers the next message box that opens with `button`, then sets `answered`.
void answerNextMessageBox(QMessageBox::StandardButton button, bool* answered)
{
    QTimer::singleShot(0, qApp, [button, answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextMessageBox(button, answered);
            return;
        }
        QCOMPARE(box->windowTitle(), u"退出登录"_s);
        QCOMPARE(box->text(), u"确定退出当前账号吗？"_s);
        box->button(button)->click();
        *answered = true;
    });
}

} // namespace

class tst_AccountDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void changePassword();
    void passwordChecks_data();
    void passwordChecks();
    void resetPassword();
    void registerAccount();
    void bothCountdownsTogether();
    void logout_data();
    void logout();
    void closedWhileRequestInFlight();
    void screenshots();
    void fitsTheScreen();

private:
    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;
    const QString m_mail = probe::mailOf(u"12345678"_s);
};

void tst_AccountDialog::initTestCase()
{
    testenv::isolateUserFolders();
    qputenv("KESTAL_TIME_SCALE", "20"); // countdown ticks every 50 ms
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
    m_svc = std::make_unique<DevService>(
        QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    QVERIFY(testui::applyLook());
}

void tst_AccountDialog::init()
{
    probe::store().clear();
    probe::pointGameSiteAt(m_svc->address(u"gamesite"_s));
    QVERIFY(m_svc->reset());
    // An account whose mail is a QQ address, so the reset page can reach it.
    const QJsonObject patch { { u"accounts"_s,
        QJsonArray {
            QJsonObject { { u"account"_s, u"qqtest"_s }, { u"password"_s, u"old123"_s }, { u"email"_s, m_mail } } } } };
    const QJsonObject state = m_svc->setState(u"gamesite"_s, patch);
    QVERIFY2(state.contains(u"accounts"_s), QJsonDocument(state).toJson().constData());
}

void tst_AccountDialog::changePassword()
{
    seedSavedLogin();
    Account a(u"qqtest"_s);
    a.d->switchPage(1);
    QWidget* p = a.page(1);
    QLineEdit* current = probe::edit(p, u"当前密码"_s);
    QLineEdit* fresh = probe::edit(p, u"新密码（至少6位）"_s);
    QLineEdit* again = probe::edit(p, u"再输一遍新密码"_s);

    current->setText(u"not-it"_s);
    fresh->setText(u"new456"_s);
    again->setText(u"new456"_s);
    QTest::mouseClick(a.submit(1), Qt::LeftButton);
    QCOMPARE(a.status(), u"正在提交…"_s);
    QVERIFY(!a.submit(1)->isEnabled() && !a.submit(2)->isEnabled() && !a.submit(3)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"原密码错误"_s, 15000);
    QVERIFY(probe::statusIsError(a.d.get()));
    QVERIFY(a.submit(1)->isEnabled() && a.submit(2)->isEnabled() && a.submit(3)->isEnabled());
    QCOMPARE(current->text(), u"not-it"_s); // fields kept after a refusal
    QCOMPARE(probe::store().value(u"gate_pass"_s).toString(), u"dp1:saved"_s);

    current->setText(u"old123"_s);
    QTest::mouseClick(a.submit(1), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"密码已修改，下次登录生效"_s, 15000);
    QVERIFY(!probe::statusIsError(a.d.get()));
    QVERIFY(current->text().isEmpty() && fresh->text().isEmpty() && again->text().isEmpty());
    QSettings s = probe::store();
    QVERIFY(!s.contains(u"gate_pass"_s));
    QCOMPARE(s.value(u"auto_login"_s).toBool(), false);
    QCOMPARE(s.value(u"gate_account"_s).toString(), u"qqtest"_s);

    // The service took the new password.
    KestalAuth auth;
    std::optional<bool> ok;
    auth.login(u"qqtest"_s, u"new456"_s, [&](const KestalAuth::LoginResult& r) { ok = r.ok; });
    QTRY_VERIFY_WITH_TIMEOUT(ok.has_value(), 15000);
    QVERIFY(*ok);

    // A page switch clears the status.
    a.d->switchPage(0);
    QVERIFY(a.status().isEmpty());
}

void tst_AccountDialog::passwordChecks_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::newRow("change, 5") << 1 << u"12345"_s << u"请填当前密码, 新密码至少6位"_s;
    QTest::newRow("change, 6") << 1 << u"123456"_s << QString();
    QTest::newRow("reset, 5") << 2 << u"12345"_s << u"请填QQ邮箱、验证码和至少6位新密码"_s;
    QTest::newRow("reset, 6") << 2 << u"123456"_s << QString();
    QTest::newRow("register, 5") << 3 << u"12345"_s << u"请完整填写（账号3-16位，两次密码一致，QQ邮箱+验证码）"_s;
    QTest::newRow("register, 6") << 3 << u"123456"_s << QString();
}

void tst_AccountDialog::passwordChecks()
{
    QFETCH(int, page);
    QFETCH(QString, password);
    QFETCH(QString, error);
    Account a(u"qqtest"_s);
    a.d->switchPage(page);
    QWidget* p = a.page(page);
    switch (page) {
    case 1:
        probe::edit(p, u"当前密码"_s)->setText(u"x"_s);
        probe::edit(p, u"新密码（至少6位）"_s)->setText(password);
        probe::edit(p, u"再输一遍新密码"_s)->setText(password);
        break;
    case 2:
        probe::edit(p, u"QQ 号"_s)->setText(u"12345"_s);
        probe::edit(p, u"验证码"_s)->setText(u"1"_s);
        probe::edit(p, u"新密码（至少6位）"_s)->setText(password);
        break;
    case 3:
        probe::edit(p, u"游戏账号（字母或数字）"_s)->setText(u"abc"_s);
        probe::edit(p, u"密码（至少6位）"_s)->setText(password);
        probe::edit(p, u"再输一遍密码"_s)->setText(password);
        probe::edit(p, u"QQ 号"_s)->setText(u"12345"_s);
        probe::edit(p, u"验证码"_s)->setText(u"1"_s);
        break;
    }
    QTest::mouseClick(a.submit(page), Qt::LeftButton);
    if (error.isEmpty()) {
        // Accepted locally: a request goes out (the service may refuse it).
        QTRY_COMPARE_WITH_TIMEOUT(m_svc->received(u"gamesite"_s).size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(a.submit(page)->isEnabled(), 15000);
    } else {
        QCOMPARE(a.status(), error);
        QVERIFY(probe::statusIsError(a.d.get()));
        QTest::qWait(50);
        QCOMPARE(m_svc->received(u"gamesite"_s).size(), 0);
    }
}

void tst_AccountDialog::resetPassword()
{
    seedSavedLogin();
    Account a(u"qqtest"_s);
    a.d->switchPage(2);
    QWidget* p = a.page(2);
    QLineEdit* mail = probe::edit(p, u"QQ 号"_s);
    QPushButton* send = probe::button(p, u"发送验证码"_s);

    QTest::keyClicks(mail, u"1234"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(a.status(), u"请输入5-11位QQ号"_s);
    QVERIFY(send->isEnabled());

    QTest::keyClicks(mail, u"5678"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(a.status(), u"正在发送验证码…"_s);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"验证码已发送，请到QQ邮箱查收（含垃圾箱）"_s, 15000);
    QVERIFY(!send->isEnabled());
    const QString code = probe::sentCode(*m_svc, m_mail);
    QVERIFY(!code.isEmpty());

    probe::edit(p, u"验证码"_s)->setText(code + u" "_s);
    probe::edit(p, u"新密码（至少6位）"_s)->setText(u"reset9"_s);
    QTest::mouseClick(a.submit(2), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"密码已重置，下次登录生效"_s, 15000);
    QVERIFY(probe::edit(p, u"验证码"_s)->text().isEmpty());
    QVERIFY(probe::edit(p, u"新密码（至少6位）"_s)->text().isEmpty());
    QCOMPARE(mail->text(), u"12345678"_s);
    QSettings s = probe::store();
    QVERIFY(!s.contains(u"gate_pass"_s));
    QCOMPARE(s.value(u"auto_login"_s).toBool(), false);

    const QJsonArray accounts = m_svc->state(u"gamesite"_s).value(u"accounts"_s).toArray();
    bool changed = false;
    for (const QJsonValue& v : accounts)
        changed |= v[u"account"_s].toString() == u"qqtest"_s && v[u"password"_s].toString() == u"reset9"_s;
    QVERIFY(changed);
}

void tst_AccountDialog::registerAccount()
{
    seedSavedLogin();
    Account a(u"qqtest"_s);
    a.d->switchPage(3);
    QWidget* p = a.page(3);
    probe::edit(p, u"QQ 号"_s)->setText(u"99887766"_s);
    QTest::mouseClick(probe::button(p, u"发送验证码"_s), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"验证码已发送，请到QQ邮箱查收（含垃圾箱）"_s, 15000);
    const QString code = probe::sentCode(*m_svc, probe::mailOf(u"99887766"_s));
    QVERIFY(!code.isEmpty());

    const QString placeholders[]
        = { u"游戏账号（字母或数字）"_s, u"密码（至少6位）"_s, u"再输一遍密码"_s, u"QQ 号"_s, u"验证码"_s };
    probe::edit(p, placeholders[0])->setText(u" second "_s);
    probe::edit(p, placeholders[1])->setText(u"pass66"_s);
    probe::edit(p, placeholders[2])->setText(u"pass66"_s);
    probe::edit(p, placeholders[4])->setText(code);
    QTest::mouseClick(a.submit(3), Qt::LeftButton);
    QCOMPARE(a.status(), u"正在注册…"_s);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"注册成功！可在退出登录后用新账号登录"_s, 15000);
    for (const QString& ph : placeholders)
        QVERIFY2(probe::edit(p, ph)->text().isEmpty(), qPrintable(ph));
    QSettings s = probe::store();
    QCOMPARE(s.value(u"gate_pass"_s).toString(), u"dp1:saved"_s); // the session's settings stay
    QCOMPARE(s.value(u"auto_login"_s).toBool(), true);

    // A refusal keeps every field.
    probe::edit(p, placeholders[0])->setText(u"second"_s);
    probe::edit(p, placeholders[1])->setText(u"pass66"_s);
    probe::edit(p, placeholders[2])->setText(u"pass66"_s);
    probe::edit(p, placeholders[3])->setText(u"99887766"_s);
    probe::edit(p, placeholders[4])->setText(u"000000"_s);
    QTest::mouseClick(a.submit(3), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(probe::statusIsError(a.d.get()), 15000);
    QVERIFY(!a.status().isEmpty());
    QCOMPARE(probe::edit(p, placeholders[0])->text(), u"second"_s);
    QVERIFY(a.submit(3)->isEnabled());
}

void tst_AccountDialog::bothCountdownsTogether()
{
    Account a(u"qqtest"_s);
    QPushButton* resetSend = probe::button(a.page(2), u"发送验证码"_s);
    QPushButton* regSend = probe::button(a.page(3), u"发送验证码"_s);
    QTimer* timer = a.d->findChild<QTimer*>();
    probe::edit(a.page(2), u"QQ 号"_s)->setText(u"12345678"_s);
    probe::edit(a.page(3), u"QQ 号"_s)->setText(u"55667788"_s);

    QTest::mouseClick(resetSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(probe::countingDown(a.page(2)), resetSend, 15000);
    // Start the second countdown well behind the first (ten ticks, 500 ms),
    // so a loaded machine cannot make both end between two looks.
    QTRY_VERIFY_WITH_TIMEOUT(resetSend->text().endsWith(u's') && resetSend->text().chopped(1).toInt() <= 50, 5000);
    QTest::mouseClick(regSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(probe::countingDown(a.page(3)), regSend, 15000);
    QVERIFY(resetSend->text().endsWith(u's') && !resetSend->isEnabled());

    // The reset countdown ends first; the timer keeps running for the other.
    QTRY_VERIFY_WITH_TIMEOUT(resetSend->isEnabled(), 10000);
    QCOMPARE(resetSend->text(), u"发送验证码"_s);
    QVERIFY(!regSend->isEnabled());
    QVERIFY(timer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(regSend->isEnabled(), 10000);
    QCOMPARE(regSend->text(), u"发送验证码"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 1000);

    // A refused send gives its button back at once.
    m_svc->knob(QJsonObject { { u"area"_s, u"gamesite"_s }, { u"action"_s, u"fail"_s }, { u"status"_s, 503 } });
    QTest::mouseClick(regSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(a.status(), u"网络异常（HTTP 503）"_s, 15000);
    QVERIFY(regSend->isEnabled());
}

void tst_AccountDialog::logout_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void tst_AccountDialog::logout()
{
    QFETCH(bool, yes);
    Account a(u"qqtest"_s);
    a.d->show();
    QSignalSpy logoutSpy(a.d.get(), &AccountDialog::logoutRequested);
    QSignalSpy accepted(a.d.get(), &QDialog::accepted);
    bool answered = false;
    answerNextMessageBox(yes ? QMessageBox::Yes : QMessageBox::No, &answered);
    QTest::mouseClick(probe::button(a.page(0), u"退出登录"_s), Qt::LeftButton);
    QTRY_VERIFY(answered);
    QCOMPARE(logoutSpy.size(), yes ? 1 : 0);
    QCOMPARE(accepted.size(), yes ? 1 : 0);
    QCOMPARE(a.d->isVisible(), !yes);
}

void tst_AccountDialog::closedWhileRequestInFlight()
{
    seedSavedLogin();
    m_svc->knob(QJsonObject { { u"area"_s, u"gamesite"_s }, { u"action"_s, u"delay"_s }, { u"ms"_s, 1000 } });
    auto* d = new AccountDialog(u"qqtest"_s);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AccountDialog> guard(d);
    d->show();
    d->switchPage(1);
    QWidget* changePage = d->findChild<QStackedWidget*>()->widget(1);
    probe::edit(changePage, u"当前密码"_s)->setText(u"old123"_s);
    probe::edit(changePage, u"新密码（至少6位）"_s)->setText(u"new456"_s);
    probe::edit(changePage, u"再输一遍新密码"_s)->setText(u"new456"_s);
    QTest::mouseClick(changePage->findChild<QPushButton*>(u"btnPrimary"_s), Qt::LeftButton);
    QCOMPARE(probe::status(d)->text(), u"正在提交…"_s);
    QTRY_COMPARE_WITH_TIMEOUT(probe::requestsTo(*m_svc, u"/api/public/change-password"_s), 1, 10000);
    d->close();
    QTRY_VERIFY(guard.isNull());
    QTest::qWait(1200);
    // The dialog is gone, so its answer touched nothing.
    QCOMPARE(probe::store().value(u"gate_pass"_s).toString(), u"dp1:saved"_s);
}

void tst_AccountDialog::screenshots()
{
    Account a(u"demo"_s);
    a.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(a.d.get()));
    probe::shoot(a.d.get(), u"account_home"_s);

    a.d->switchPage(1);
    probe::edit(a.page(1), u"当前密码"_s)->setText(u"demo123"_s);
    QTest::mouseClick(a.submit(1), Qt::LeftButton);
    probe::shoot(a.d.get(), u"account_change"_s);

    a.d->switchPage(2);
    probe::edit(a.page(2), u"QQ 号"_s)->setText(u"12345678"_s);
    QTest::mouseClick(probe::button(a.page(2), u"发送验证码"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(probe::countingDown(a.page(2)), 15000);
    probe::shoot(a.d.get(), u"account_reset"_s);

    a.d->switchPage(3);
    probe::edit(a.page(3), u"游戏账号（字母或数字）"_s)->setText(u"newplayer"_s);
    probe::edit(a.page(3), u"密码（至少6位）"_s)->setText(u"abcdef"_s);
    probe::shoot(a.d.get(), u"account_register"_s);
}

// Run by ctest on the default screen and on screens shorter than the dialog
// (tests/gameaccess/CMakeLists.txt): the designed size where the free area
// holds it, else the free area's height; every control of every page shows
// whole, scrolled into view where the page needs it.
void tst_AccountDialog::fitsTheScreen()
{
    Account a(u"demo"_s);
    a.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(a.d.get()));
    const QRect free = a.d->screen()->availableGeometry();
    const QString where = QDebug::toString(a.d->frameGeometry()) + u" on "_s + QDebug::toString(free);
    QVERIFY2(free.contains(a.d->frameGeometry()), qPrintable(where));
    if (free.height() >= 660)
        QCOMPARE(a.d->size(), QSize(460, 660));
    else
        QCOMPARE(a.d->height(), free.height());

    const QString screen = a.d->screen()->name().isEmpty() ? u"default"_s : a.d->screen()->name();
    auto* pages = a.d->findChild<QStackedWidget*>();
    for (int page = 0; page < pages->count(); ++page) {
        a.d->switchPage(page);
        QApplication::processEvents();
        QList<QWidget*> controls { probe::status(a.d.get()) };
        for (QWidget* w : a.page(page)->findChildren<QWidget*>()) {
            if (w->isVisibleTo(a.d.get()) && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)))
                controls << w;
        }
        for (QWidget* w : std::as_const(controls)) {
            testui::scrollTo(w);
            const QString what = u"%1 \"%2\" on page %3, %4"_s.arg(QString::fromLatin1(w->metaObject()->className()),
                w->property("text").toString(), QString::number(page), where);
            QVERIFY2(testui::wholeInWindow(w), qPrintable(what));
            QVERIFY2(free.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())), qPrintable(what));
        }
        probe::shoot(a.d.get(), u"account_%1_%2"_s.arg(screen).arg(page));
    }
}

QTEST_MAIN(tst_AccountDialog)
#include "tst_AccountDialog.moc"
