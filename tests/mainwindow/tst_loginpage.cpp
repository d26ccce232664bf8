// The hub login page against the dev hub: local checks, sign-in, sign-up,
// failures, the remember-me choice, a view change that drops a reply, and the
// automatic sign-in with a saved token.
#include "base/AppConfig.h"
#include "hub/AuthClient.h"
#include "hub/HubRequest.h"
#include "mainwindow/LoginPage.h"
#include "mainwindow/MainWindow.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// A hub answer after a sign-in: its key derivation takes seconds under the
// sanitizers and on a loaded machine.
constexpr int kReplyMs = 30000;

class TestLoginPage : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    QString hubUrl;

    struct Page {
        std::unique_ptr<AuthClient> client;
        std::unique_ptr<LoginPage> page;
        QLineEdit* edit(const QString& placeholder) const
        {
            for (QLineEdit* e : page->findChildren<QLineEdit*>(u"authEdit"_s)) {
                if (e->placeholderText() == placeholder)
                    return e;
            }
            return nullptr;
        }
        QString hint() const { return page->findChild<QLabel*>(u"lobbyStatusText"_s)->text(); }
        QPushButton* button(const QString& text) const
        {
            for (QPushButton* b : page->findChildren<QPushButton*>()) {
                if (b->text() == text)
                    return b;
            }
            return nullptr;
        }
    };

    Page makePage()
    {
        Page p;
        p.client = std::make_unique<AuthClient>(hubUrl);
        p.page = std::make_unique<LoginPage>(p.client.get());
        return p;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"hub"_s, u"--addr"_s, u"hub=127.0.0.1:0"_s }, 60000);
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        hubUrl = service->baseUrl(u"hub"_s).toString();
    }

    void init()
    {
        QVERIFY(service->reset());
        QSettings settings = testenv::userSettings();
        settings.remove(u"auth"_s);
    }

    void localChecks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hint");
        QTest::newRow("bad user") << u"a b"_s << u"secret1"_s << u"账号只能用字母、数字或下划线，2-20位"_s;
        QTest::newRow("five characters") << u"demo"_s << u"12345"_s << u"密码至少6位"_s;
    }

    void localChecks()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, hint);
        Page p = makePage();
        const int before = service->received(u"hub"_s).size();
        p.edit(u"账号（字母或数字）"_s)->setText(user);
        p.edit(u"密码"_s)->setText(password);
        p.page->submitLogin();
        QCOMPARE(p.hint(), hint);
        QVERIFY(p.page->findChild<QLabel*>(u"lobbyStatusText"_s)->property("err").toBool());
        QTest::qWait(100);
        QCOMPARE(service->received(u"hub"_s).size(), before);
    }

    // Return in the password field signs in like the button; blanks around
    // the user name go; without remember-me no token is kept.
    void signInWithReturn()
    {
        Page p = makePage();
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.edit(u"账号（字母或数字）"_s)->setText(u"  demo "_s);
        p.edit(u"密码"_s)->setText(u"demo123"_s);
        QTest::keyClick(p.edit(u"密码"_s), Qt::Key_Return);
        QCOMPARE(p.button(u"正在登录…"_s) != nullptr, true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, kReplyMs);
        QCOMPARE(spy.at(0).at(1).toString(), u"demo"_s);
        QCOMPARE(spy.at(0).at(2).toString(), u"演示玩家"_s);
        QVERIFY(!spy.at(0).at(0).toString().isEmpty());
        QVERIFY(p.button(u"登 录"_s)->isEnabled());
        QCOMPARE(testenv::userSettings().value(u"auth/username"_s).toString(), u"demo"_s);
        QVERIFY(!testenv::userSettings().contains(u"auth/token"_s));
    }

    void wrongPasswordFails()
    {
        Page p = makePage();
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.edit(u"账号（字母或数字）"_s)->setText(u"demo"_s);
        p.edit(u"密码"_s)->setText(u"wrong-pass"_s);
        p.page->submitLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!p.hint().isEmpty(), kReplyMs);
        QVERIFY(p.button(u"登 录"_s)->isEnabled());
        QCOMPARE(spy.size(), 0);
    }

    // Registration refuses different passwords (by letter case too), accepts
    // an empty nickname and always keeps the token.
    void registerAccount()
    {
        Page p = makePage();
        p.page->switchView(1);
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.edit(u"账号（字母或数字，2-20位）"_s)->setText(u"newbie"_s);
        p.edit(u"密码（至少6位）"_s)->setText(u"Secret1"_s);
        p.edit(u"再输一遍密码"_s)->setText(u"secret1"_s);
        p.page->submitRegister();
        QCOMPARE(p.hint(), u"两次输入的密码不一样"_s);
        p.edit(u"再输一遍密码"_s)->setText(u"Secret1"_s);
        QTest::keyClick(p.edit(u"再输一遍密码"_s), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, kReplyMs);
        QCOMPARE(spy.at(0).at(1).toString(), u"newbie"_s);
        QVERIFY(testenv::userSettings().contains(u"auth/token"_s));
        QCOMPARE(testenv::userSettings().value(u"auth/remember"_s).toBool(), true);

        // The same name again is refused with the hub's message.
        Page again = makePage();
        again.page->switchView(1);
        again.edit(u"账号（字母或数字，2-20位）"_s)->setText(u"newbie"_s);
        again.edit(u"密码（至少6位）"_s)->setText(u"Secret1"_s);
        again.edit(u"再输一遍密码"_s)->setText(u"Secret1"_s);
        again.page->submitRegister();
        QTRY_VERIFY_WITH_TIMEOUT(!again.hint().isEmpty(), kReplyMs);
        QVERIFY(again.button(u"创建账号"_s)->isEnabled());
    }

    // A view change while signing in re-enables the buttons and drops the reply.
    void viewChangeDropsReply()
    {
        QVERIFY(service
                    ->knob({ { u"area"_s, u"hub"_s }, { u"path"_s, u"/api/auth/login"_s }, { u"action"_s, u"delay"_s },
                        { u"ms"_s, 600 } })
                    .value(u"ok"_s)
                    .toBool());
        Page p = makePage();
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.edit(u"账号（字母或数字）"_s)->setText(u"demo"_s);
        p.edit(u"密码"_s)->setText(u"demo123"_s);
        p.page->submitLogin();
        QVERIFY(!p.button(u"正在创建…"_s)->isEnabled());
        p.page->switchView(1);
        QVERIFY(p.button(u"创建账号"_s)->isEnabled());
        QTest::qWait(1500);
        QCOMPARE(spy.size(), 0);
    }

    // The saved token signs in; a refused one is removed with the expired text.
    void automaticSignIn()
    {
        Page first = makePage();
        QSignalSpy got(first.page.get(), &LoginPage::authSucceeded);
        first.page->findChild<QCheckBox*>(u"authCheck"_s)->setChecked(true);
        first.edit(u"账号（字母或数字）"_s)->setText(u"demo"_s);
        first.edit(u"密码"_s)->setText(u"demo123"_s);
        first.page->submitLogin();
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, kReplyMs);
        const QString token = got.at(0).at(0).toString();

        Page p = makePage();
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.page->startAutoLogin(token);
        QCOMPARE(p.hint(), u"正在进入…"_s);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, kReplyMs);
        QCOMPARE(spy.at(0).at(0).toString(), token);

        Page refused = makePage();
        refused.page->startAutoLogin(u"not-a-token"_s);
        QTRY_COMPARE_WITH_TIMEOUT(refused.hint(), u"登录已过期，请重新登录"_s, kReplyMs);
        QVERIFY(!testenv::userSettings().contains(u"auth/token"_s));
        QVERIFY(refused.button(u"重试"_s)->isHidden());
    }

    // A record past the size cap says so and offers no retry: asking again
    // brings the same answer.
    void automaticSignInPastTheCap()
    {
        const QByteArray body = R"({"username":"demo"})" + QByteArray(hubreq::kMaxReplyBytes, ' ');
        QCOMPARE(service
                     ->knob({ { u"area"_s, u"hub"_s }, { u"path"_s, u"/api/auth/me"_s }, { u"action"_s, u"answer"_s },
                         { u"status"_s, 200 }, { u"bodyBase64"_s, QString::fromLatin1(body.toBase64()) },
                         { u"contentType"_s, u"application/json"_s } })
                     .value(u"ok"_s)
                     .toBool(),
            true);
        Page p = makePage();
        QSignalSpy spy(p.page.get(), &LoginPage::authSucceeded);
        p.page->startAutoLogin(u"some-token"_s);
        QTRY_COMPARE_WITH_TIMEOUT(p.hint(), u"服务器返回的数据过大，无法加载"_s, kReplyMs);
        QVERIFY(p.button(u"重试"_s)->isHidden());
        QCOMPARE(spy.size(), 0);
    }

    // The window hands a sign-in on to its own entry.
    void windowEntersOnSignIn()
    {
        AppConfig config = AppConfig::load();
        config.hubBaseUrl = hubUrl;
        MainWindow window(config);
        auto* page = window.findChild<LoginPage*>();
        for (QLineEdit* edit : page->findChildren<QLineEdit*>(u"authEdit"_s)) {
            if (edit->placeholderText() == u"账号（字母或数字）"_s)
                edit->setText(u"demo"_s);
            else if (edit->placeholderText() == u"密码"_s)
                edit->setText(u"demo123"_s);
        }
        page->submitLogin();
        QTRY_VERIFY2(window.isLoggedIn(), qPrintable(page->findChild<QLabel*>(u"lobbyStatusText"_s)->text()));
        QCOMPARE(window.currentAccount(), u"演示玩家"_s);
        QVERIFY(!window.currentHubToken().isEmpty());
        QCOMPARE(window.pages()->currentWidget(), window.mainPageWidget());
    }

    // An error of two lines, in the launcher's look, is read whole: the
    // status row grows to the text it shows. Last, as the look stays on the
    // application.
    void twoLineErrorReadsWhole()
    {
        QVERIFY(testui::applyLook());
        // Nothing listens there: the answer is the hub that is not set up.
        AuthClient client(u"https://127.0.0.1:9"_s);
        LoginPage page(&client);
        page.resize(600, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* hint = page.findChild<QLabel*>(u"lobbyStatusText"_s);
        const int oneLine = hint->height();
        for (QLineEdit* edit : page.findChildren<QLineEdit*>(u"authEdit"_s)) {
            if (edit->placeholderText() == u"账号（字母或数字）"_s)
                edit->setText(u"demo"_s);
            else if (edit->placeholderText() == u"密码"_s)
                edit->setText(u"demo123"_s);
        }
        page.submitLogin();
        QTRY_COMPARE_WITH_TIMEOUT(
            hint->text(), u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s, kReplyMs);
        QTRY_VERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        QVERIFY(hint->height() > oneLine);
        QVERIFY(hint->parentWidget()->rect().contains(hint->geometry()));
    }
};

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
