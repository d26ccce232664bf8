// The stuck-character rescue against the dev game site's app API: sign-in
// from the saved or typed credentials, the character choice, a rescue
// followed to each of its ends, the cooldown, and lost tokens.
#include "CommunityTest.h"
#include "gameaccess/DialogProbe.h"
#include "support/LauncherLook.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "community/StuckRescueDialog.h"
#include "support/TestEnv.h"

#include <QLineEdit>
#include <QListWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Rescue {
    std::unique_ptr<StuckRescueDialog> d = std::make_unique<StuckRescueDialog>();

    QLabel* status() const { return d->findChildren<QLabel*>().value(1); }
    QPushButton* go() const { return d->findChildren<QPushButton*>().value(0); }
    QListWidget* list() const { return d->findChild<QListWidget*>(); }
    QLineEdit* account() const { return probe::edit(d.get(), u"游戏账号"_s); }
    QLineEdit* password() const { return probe::edit(d.get(), u"游戏密码"_s); }
    bool manualShown() const { return !account()->parentWidget()->isHidden(); }
    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
    // The result box, once one is shown (it is not modal).
    QMessageBox* result() const
    {
        for (QMessageBox* box : d->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
};

QJsonObject character(qint64 guid, const QString& name, int level, bool online, int race = 1)
{
    return { { u"guid"_s, guid }, { u"name"_s, name }, { u"level"_s, level }, { u"online"_s, online },
        { u"race"_s, race } };
}

} // namespace

class TestStuckRescue : public QObject {
    Q_OBJECT

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;

    int requests(const QString& path) { return community::requestsTo(*m_svc, u"gamesite"_s, path); }

    void plan(const QJsonObject& p)
    {
        QJsonObject full { { u"pending_ms"_s, 150 }, { u"executing_ms"_s, 150 } };
        for (auto it = p.begin(); it != p.end(); ++it)
            full.insert(it.key(), it.value());
        QVERIFY(!m_svc->setState(u"gamesite"_s, { { u"rescue_plan"_s, full } }).contains(u"error"_s));
    }

    void roster(const QJsonArray& chars)
    {
        m_svc->setState(u"gamesite"_s, { { u"roster"_s, QJsonObject { { u"demo"_s, chars } } } });
    }

    static void saveLogin(const QString& account, const QString& storedPassword)
    {
        QSettings s = probe::store();
        s.setValue(u"gate_account"_s, account);
        s.setValue(u"gate_pass"_s, storedPassword);
    }

    static QString protectedPassword(const QString& password) { return *AppConfig::protectToDp1(password, QString()); }

    void waitChoosing(Rescue& r, int characters = 3)
    {
        QTRY_COMPARE_WITH_TIMEOUT(r.list()->count(), characters, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.go()->isEnabled() || r.go()->text() == u"冷却中"_s, 10000);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qputenv("KESTAL_TIME_SCALE", "25"); // status polls every 100 ms
        QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
        m_svc = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
        QVERIFY(testui::applyLook());
    }

    void init()
    {
        QVERIFY(m_svc->reset());
        community::pointAt(*m_svc);
        probe::store().clear();
        Clock::resetForTest();
        StuckRescueDialog::s_appToken.clear();
        StuckRescueDialog::s_appTokenAcct.clear();
        StuckRescueDialog::s_cooldownUntil = 0;
        plan({});
    }

    // Saved credentials sign in by themselves; the online character is
    // chosen; the rescue is followed to its end; the cooldown holds across
    // dialogs and counts down with the clock.
    void rescueUntilDone()
    {
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        const qint64 start = 1767225600000;
        {
            Rescue r;
            r.d->show();
            QCOMPARE(r.d->windowTitle(), u"角色解卡"_s);
            QCOMPARE(r.d->size(), QSize(460, 330));
            waitChoosing(r);
            QCOMPARE(r.items(), (QStringList { u"Lv.60　艾琳娜　● 在线"_s, u"Lv.60　铁锤"_s, u"Lv.42　影刃"_s }));
            QCOMPARE(r.list()->currentRow(), 0);
            QCOMPARE(r.list()->currentItem()->data(Qt::UserRole).toULongLong(), 1001ull);
            QCOMPARE(r.status()->text(), u"已自动选中在线角色，点击「发起求助」"_s);
            QCOMPARE(r.go()->text(), u"发起求助"_s);
            probe::shoot(r.d.get(), u"rescue_choosing"_s);

            Clock::setNowForTest(start); // the cooldown is counted from here
            QTest::mouseClick(r.go(), Qt::LeftButton);
            QCOMPARE(r.go()->text(), u"救援中…"_s);
            QVERIFY(!r.go()->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(r.result() != nullptr, 10000);
            QCOMPARE(r.result()->windowTitle(), u"救援成功"_s);
            QCOMPARE(r.result()->text(),
                u"已传送到「暴风城 · 狮王之傲旅店」。\n跨地图传送会有短暂的加载画面，属正常现象。"_s);
            QCOMPARE(r.result()->textFormat(), Qt::PlainText);
            QVERIFY(!r.result()->isModal());
            QCOMPARE(r.go()->text(), u"冷却中"_s);
            QVERIFY(!r.go()->isEnabled());
            QCOMPARE(r.status()->text(), u"救援冷却中，约 30 分钟后可再次使用"_s);
            QVERIFY(requests(u"/api/app/stuck/status"_s) >= 2);
            const QJsonObject sent = community::lastRequestTo(*m_svc, u"gamesite"_s, u"/api/app/stuck/rescue"_s);
            QCOMPARE(sent.value(u"headers"_s).toObject().value(u"x-char-guid"_s).toString(), u"1001"_s);
            QVERIFY(!sent.value(u"headers"_s).toObject().value(u"x-app-token"_s).toString().isEmpty());
            QCOMPARE(sent.value(u"body"_s).toString(), u"{}"_s);
            probe::shoot(r.d.get(), u"rescue_done"_s);
        }
        Clock::setNowForTest(start + 10 * 60 * 1000);
        const int logins = requests(u"/api/app/login"_s);
        Rescue again;
        waitChoosing(again);
        QCOMPARE(requests(u"/api/app/login"_s), logins);
        QCOMPARE(again.status()->text(), u"救援冷却中，约 20 分钟后可再次使用"_s);
        QCOMPARE(again.go()->text(), u"冷却中"_s);
    }

    void characterChoice_data()
    {
        QTest::addColumn<QJsonArray>("chars");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("status");
        QTest::newRow("one online among offline") << QJsonArray { character(1, u"甲"_s, 70, false),
            character(2, u"乙"_s, 10, true),
            character(3, u"丙"_s, 80, false) } << QStringList { u"Lv.70　甲"_s, u"Lv.10　乙　● 在线"_s, u"Lv.80　丙"_s }
                                                  << 1 << u"已自动选中在线角色，点击「发起求助」"_s;
        QTest::newRow("all offline, first of the highest") << QJsonArray { character(1, u"甲"_s, 20, false),
            character(2, u"乙"_s, 60, false),
            character(3, u"丙"_s, 60, false) } << QStringList { u"Lv.20　甲"_s, u"Lv.60　乙"_s, u"Lv.60　丙"_s }
                                                           << 1 << u"当前没有在线角色：请先进游戏，卡住后再来"_s;
        QTest::newRow("no guid or no name left out")
            << QJsonArray { character(0, u"无编号"_s, 60, true), character(5, QString(), 60, true),
                   character(6, u"<b>丁</b>"_s, 1, false) }
            << QStringList { u"Lv.1　<b>丁</b>"_s } << 0 << u"当前没有在线角色：请先进游戏，卡住后再来"_s;
        QTest::newRow("none") << QJsonArray() << QStringList() << -1 << u"该账号下没有角色"_s;
    }

    void characterChoice()
    {
        QFETCH(QJsonArray, chars);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        QFETCH(QString, status);
        roster(chars);
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), status, 10000);
        QCOMPARE(r.items(), items);
        QCOMPARE(r.list()->currentRow(), selected);
        QCOMPARE(r.list()->isEnabled(), !items.isEmpty());
        QCOMPARE(r.go()->isEnabled(), !items.isEmpty());
    }

    // An offline character is refused before anything is sent.
    void offlineCharacterIsNotSent()
    {
        community::BoxAnswer box;
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        r.d->show();
        waitChoosing(r);
        r.list()->setCurrentRow(1);
        community::answerBoxes(r.d.get(), { { QMessageBox::Ok, &box } });
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(box.seen, 1, 10000);
        QCOMPARE(box.title, u"角色解卡"_s);
        QCOMPARE(box.text, u"「铁锤」当前不在线。\n请先进入游戏、角色卡住后再来发起求助。"_s);
        QCOMPARE(requests(u"/api/app/stuck/rescue"_s), 0);
    }

    void endings_data()
    {
        QTest::addColumn<QJsonObject>("plan");
        QTest::addColumn<QString>("title"); // empty: no result box
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("cooldown");
        auto p = [](const char* status, const char* reason) {
            return QJsonObject { { u"status"_s, QLatin1String(status) }, { u"reason"_s, QString::fromUtf8(reason) } };
        };
        QTest::newRow("rejected dead") << p("rejected", "dead") << u"暂时无法救援"_s << u"角色已死亡，请先复活后再试"_s
                                       << u"角色已死亡，请先复活后再试"_s << false;
        QTest::newRow("rejected cooldown")
            << p("rejected", "cooldown") << u"暂时无法救援"_s << u"冷却中(约30分钟一次)，请稍后再试"_s
            << u"救援冷却中，约 30 分钟后可再次使用"_s << true;
        QTest::newRow("rejected, reason unknown")
            << p("rejected", "Dead") << u"暂时无法救援"_s << u"当前状态无法救援，请稍后再试"_s << QString() << false;
        QTest::newRow("failed noinn") << p("failed", "noinn") << u"救援失败"_s
                                      << u"附近找不到可用旅店，请联系GM，可重新发起或联系GM"_s
                                      << u"附近找不到可用旅店，请联系GM"_s << false;
        QTest::newRow("failed, reason unknown")
            << p("failed", "boom") << u"救援失败"_s << u"救援执行失败，请稍后重试，可重新发起或联系GM"_s
            << u"救援执行失败，请稍后重试"_s << false;
        QTest::newRow("expired luaerror")
            << p("expired", "luaerror") << u"救援单已过期"_s << u"服务端临时故障，请稍后再试，可重新发起或联系GM"_s
            << u"服务端临时故障，请稍后再试"_s << false;
        QTest::newRow("done, no destination")
            << QJsonObject { { u"status"_s, u"done"_s }, { u"dest_name"_s, QString() } } << u"救援成功"_s
            << u"已传送到旅店。\n跨地图传送会有短暂的加载画面，属正常现象。"_s
            << u"救援冷却中，约 30 分钟后可再次使用"_s << true;
        QTest::newRow("unknown status, shown as text")
            << QJsonObject { { u"status"_s, u"<b>传送门</b>"_s }, { u"pending_ms"_s, 0 }, { u"executing_ms"_s, 0 } }
            << QString() << QString() << u"救援状态异常(<b>传送门</b>)，请稍后重试或联系GM"_s << false;
        QTest::newRow("six times pending") << QJsonObject { { u"pending_ms"_s, 3600000 } } << QString() << QString()
                                           << u"救援处理较慢：若游戏内未传送，请稍等片刻再试一次"_s << false;
    }

    void endings()
    {
        QFETCH(QJsonObject, plan);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, status);
        QFETCH(bool, cooldown);
        this->plan(plan);
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        r.d->show();
        waitChoosing(r);
        const int polls = requests(u"/api/app/stuck/status"_s);
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(r.go()->isEnabled() || r.go()->text() == u"冷却中"_s, 15000);
        QCOMPARE(r.status()->text(), status);
        QCOMPARE(r.status()->textFormat(), Qt::PlainText);
        if (title.isEmpty()) {
            QVERIFY(r.result() == nullptr);
            QCOMPARE(requests(u"/api/app/stuck/status"_s) - polls, 6);
        } else {
            QVERIFY(r.result() != nullptr);
            QCOMPARE(r.result()->windowTitle(), title);
            QCOMPARE(r.result()->text(), text);
        }
        QCOMPARE(StuckRescueDialog::s_cooldownUntil > Clock::nowSecs(), cooldown);
        QCOMPARE(r.go()->text(), cooldown ? u"冷却中"_s : u"发起求助"_s);
        QTest::qWait(300); // the polling has ended
        const int after = requests(u"/api/app/stuck/status"_s);
        QTest::qWait(300);
        QCOMPARE(requests(u"/api/app/stuck/status"_s), after);
    }

    // A request the server no longer knows ends the polling at once.
    void forgottenRequest()
    {
        plan({ { u"pending_ms"_s, 3600000 } });
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        waitChoosing(r);
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"排队中…"_s, 10000);
        m_svc->setState(u"gamesite"_s, { { u"clock_advance_ms"_s, 11 * 60 * 1000 } });
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"救援单已失效，请重新发起求助"_s, 10000);
        QCOMPARE(r.go()->text(), u"发起求助"_s);
        QVERIFY(r.result() == nullptr);
    }

    void manualSignIn_data()
    {
        QTest::addColumn<QString>("savedAccount");
        QTest::addColumn<QString>("savedPassword");
        QTest::addColumn<QString>("prompt"); // empty: signs in by itself
        QTest::newRow("nothing saved") << QString() << QString() << u"请输入游戏账号和密码"_s;
        QTest::newRow("bare Base64 is no password")
            << u" demo "_s << QString::fromLatin1(QByteArray("demo123").toBase64()) << u"请输入 demo 的游戏密码"_s;
        QTest::newRow("another user's protection") << u"demo"_s << u"dp1:AAAA"_s << u"请输入 demo 的游戏密码"_s;
        QTest::newRow("older b1 form is used")
            << u"demo"_s << u"b1:"_s + QString::fromLatin1(QByteArray("demo123").toBase64()) << QString();
    }

    void manualSignIn()
    {
        QFETCH(QString, savedAccount);
        QFETCH(QString, savedPassword);
        QFETCH(QString, prompt);
        if (!savedAccount.isEmpty())
            saveLogin(savedAccount, savedPassword);
        Rescue r;
        r.d->show();
        if (prompt.isEmpty()) {
            waitChoosing(r);
            QVERIFY(!r.manualShown());
            return;
        }
        QCOMPARE(r.status()->text(), prompt);
        QVERIFY(r.manualShown());
        QCOMPARE(r.go()->text(), u"验证身份"_s);
        QCOMPARE(r.account()->text(), savedAccount.trimmed());
        QCOMPARE(requests(u"/api/app/login"_s), 0);

        QTest::mouseClick(r.go(), Qt::LeftButton); // nothing typed
        QCOMPARE(r.status()->text(), u"请输入游戏账号和密码"_s);
        r.account()->setText(u"demo"_s);
        r.password()->setText(u"wrong"_s);
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"账号或密码错误"_s, 10000);
        QVERIFY(r.manualShown());
        r.password()->setText(u"demo123"_s);
        QTest::mouseClick(r.go(), Qt::LeftButton);
        waitChoosing(r);
        QVERIFY(!r.manualShown());
        QCOMPARE(r.password()->text(), QString());
        QCOMPARE(StuckRescueDialog::s_appTokenAcct, u"demo"_s);
        probe::shoot(r.d.get(), u"rescue_signed_in"_s);
    }

    // Two rejected tokens in a row: the first signs in again by itself, the
    // second asks the player.
    void rejectedTokens()
    {
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        waitChoosing(r);
        QCOMPARE(requests(u"/api/app/login"_s), 1);
        m_svc->setState(u"gamesite"_s, { { u"app_tokens_revoke"_s, true } });
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(requests(u"/api/app/login"_s), 2, 10000);
        waitChoosing(r);
        m_svc->setState(u"gamesite"_s, { { u"app_tokens_revoke"_s, true } });
        QTest::mouseClick(r.go(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            r.status()->text(), u"登录已过期，请重新输入账号密码\n(若刚才已在救援中，传送可能仍会完成)"_s, 10000);
        QVERIFY(r.manualShown());
        QCOMPARE(requests(u"/api/app/login"_s), 2);
        QVERIFY(StuckRescueDialog::s_appToken.isEmpty());
    }

    // A token issued for one account is not used for another saved one.
    void tokenOfAnotherAccount()
    {
        m_svc->setState(u"gamesite"_s,
            { { u"accounts"_s,
                QJsonArray { QJsonObject { { u"account"_s, u"other"_s }, { u"password"_s, u"pw2"_s } } } } });
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        {
            Rescue r;
            waitChoosing(r);
        }
        saveLogin(u"other"_s, protectedPassword(u"pw2"_s));
        Rescue r;
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"该账号下没有角色"_s, 10000);
        QCOMPARE(requests(u"/api/app/login"_s), 2);
        QCOMPARE(StuckRescueDialog::s_appTokenAcct, u"other"_s);
    }

    // An answer past the reply cap comes as large at every ask: each step
    // says so, and none offers a retry or keeps asking.
    void answersPastTheCap_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("goEnabled");
        QTest::newRow("the sign-in") << u"/api/app/login"_s << true;
        QTest::newRow("the characters") << u"/api/app/characters"_s << false;
        QTest::newRow("the rescue") << u"/api/app/stuck/rescue"_s << true;
        QTest::newRow("its status") << u"/api/app/stuck/status"_s << true;
    }

    void answersPastTheCap()
    {
        QFETCH(QString, path);
        QFETCH(bool, goEnabled);
        const QString body(4 * 1024 * 1024 + 1, u'x');
        const QString knobPath = path + u"*"_s;
        const QJsonObject pastTheCap { { u"area"_s, u"gamesite"_s }, { u"path"_s, knobPath },
            { u"action"_s, u"answer"_s }, { u"status"_s, 200 }, { u"count"_s, -1 }, { u"body"_s, body } };
        QVERIFY(m_svc->knob(pastTheCap).value(u"ok"_s).toBool());
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        r.d->show();
        if (path.startsWith(u"/api/app/stuck/"_s)) {
            waitChoosing(r);
            QTest::mouseClick(r.go(), Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"服务器返回的数据过大，无法加载"_s, 20000);
        QCOMPARE(r.go()->isEnabled(), goEnabled);
        QCOMPARE(r.manualShown(), path == u"/api/app/login"_s);
        const int asked = requests(path);
        QCOMPARE(asked, 1);
        QTest::qWait(300); // a status poll would come every 100 ms
        QCOMPARE(requests(path), asked);
    }

    void noServer()
    {
        Deployment d = Deployment::current();
        d.serviceDomain = u"127.0.0.1:%1"_s.arg(probe::deadPort());
        Deployment::overrideForTest(d);
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        QTRY_COMPARE_WITH_TIMEOUT(r.status()->text(), u"连接服务器失败，请检查网络后重试"_s, 10000);
        QVERIFY(r.manualShown());
        QCOMPARE(r.go()->text(), u"验证身份"_s);
    }

    // 125 seconds left read as 3 minutes, on the button and in the box.
    void cooldownMinutesRoundUp()
    {
        community::BoxAnswer box;
        Clock::setNowForTest(1767225600000);
        StuckRescueDialog::s_cooldownUntil = 1767225600 + 125;
        saveLogin(u"demo"_s, protectedPassword(u"demo123"_s));
        Rescue r;
        waitChoosing(r);
        QCOMPARE(r.status()->text(), u"救援冷却中，约 3 分钟后可再次使用"_s);
        QVERIFY(!r.go()->isEnabled());
        community::answerBoxes(r.d.get(), { { QMessageBox::Ok, &box } });
        QTimer::singleShot(0, r.d.get(), [&r] { r.d->beginRescue(); });
        QTRY_COMPARE_WITH_TIMEOUT(box.seen, 1, 10000);
        QCOMPARE(box.text, u"救援冷却中，约 3 分钟后可再次使用。"_s);
        QCOMPARE(requests(u"/api/app/stuck/rescue"_s), 0);
    }
};

QTEST_MAIN(TestStuckRescue)
#include "tst_stuckrescue.moc"
