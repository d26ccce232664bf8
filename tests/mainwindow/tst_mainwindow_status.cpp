// The main window's server status, system notices and update banner against
// the dev game site and file server.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gamefiles/SelfUpdate.h"
#include "mainwindow/MainWindow.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kOffline = u"<span style='color:#8a8078;'>●</span> 服务器离线"_s;

QList<QMessageBox*> noticeBoxes(MainWindow& window)
{
    return window.findChildren<QMessageBox*>(u"systemNoticeBox"_s);
}

} // namespace

class TestMainWindowStatus : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<testenv::TempFolder> app;

    int requestsTo(const QString& path)
    {
        int count = 0;
        for (const QJsonValue& v : service->received(u"gamesite"_s))
            count += v.toObject().value(u"path"_s).toString() == path;
        return count;
    }

    // A window signed in as an ordinary player, without the file sync.
    void enter(MainWindow& window)
    {
        qputenv("VANTOR_SHOT_MS", "1");
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"player"_s);
        qunsetenv("VANTOR_SHOT_MS");
    }

    // Runs one notice check and waits until the site has answered it.
    void checkNotice(MainWindow& window)
    {
        const int before = requestsTo(u"/api/game-notice"_s);
        window.checkSystemNotice();
        QTRY_COMPARE(requestsTo(u"/api/game-notice"_s), before + 1);
        QTest::qWait(200);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_AUTOGAME");
        service = std::make_unique<DevService>(QStringList { u"--areas"_s, u"gamesite,files"_s, u"--addr"_s,
            u"gamesite=127.0.0.1:0"_s, u"--addr"_s, u"files=127.0.0.1:0"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        Deployment d = Deployment::current();
        d.serviceDomain = service->address(u"gamesite"_s);
        d.fileServerUrl = service->baseUrl(u"files"_s).toString();
        QVERIFY(Deployment::overrideForTest(d));
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        // 8 s after it is built a window restores a missing setup program,
        // starting with the same manifest request the banner test counts; a
        // slow run would count it as its own. With the program there the
        // window asks nothing.
        QVERIFY(testenv::writeFile(app->path() + u"/KestalSetup.exe"_s, "setup program stand-in\n"));
    }

    void cleanupTestCase() { AppConfig::setAppDirForTest(QString()); }

    void init()
    {
        QVERIFY(service->reset());
        testenv::userSettings().remove(u"notice_last_id"_s);
        g_pendingUpdate = {};
    }

    void statusText_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString online = u"<span style='color:#3fd07a;'>●</span> 服务器在线 · %1人"_s;
        QTest::newRow("online") << true << 200 << QByteArray(R"({"online":true,"onlineCount":7})") << online.arg(7);
        QTest::newRow("online without count") << true << 200 << QByteArray(R"({"online":true})") << online.arg(0);
        QTest::newRow("offline") << true << 200 << QByteArray(R"({"online":false,"onlineCount":7})") << kOffline;
        QTest::newRow("no online key") << true << 200 << QByteArray("{}") << kOffline;
        QTest::newRow("malformed") << true << 200 << QByteArray("{online") << kOffline;
        QTest::newRow("http 500") << true << 500 << QByteArray(R"({"online":true})") << kOffline;
        QTest::newRow("transfer failed") << false << 0 << QByteArray() << kOffline;
    }

    void statusText()
    {
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(MainWindow::serverStatusText(ok, status, body), expected);
    }

    // The hero row starts connecting, follows the site's answer, and follows
    // its changes and failures on the next poll.
    void statusFollowsTheSite()
    {
        MainWindow window(AppConfig::load());
        auto* hero = window.findChild<QLabel*>(u"heroStatus"_s);
        QCOMPARE(hero->text(), u"● 连接中"_s);
        QTRY_COMPARE_WITH_TIMEOUT(hero->text(), u"<span style='color:#3fd07a;'>●</span> 服务器在线 · 128人"_s, 10000);
        QVERIFY(requestsTo(u"/api/game-status"_s) >= 1);

        service->setState(u"gamesite"_s, { { u"game_status"_s, QJsonObject { { u"online"_s, true } } } });
        window.refreshServerStatus();
        QTRY_COMPARE(hero->text(), u"<span style='color:#3fd07a;'>●</span> 服务器在线 · 0人"_s);

        QVERIFY(service
                    ->knob({ { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/game-status"_s },
                        { u"action"_s, u"fail"_s }, { u"status"_s, 502 } })
                    .value(u"ok"_s)
                    .toBool());
        window.refreshServerStatus();
        QTRY_COMPARE(hero->text(), kOffline);
    }

    void noticeText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << u"维护"_s << u"今晚停服"_s << u"维护\n\n今晚停服"_s;
        QTest::newRow("no title") << QString() << u"今晚停服"_s << u"今晚停服"_s;
        QTest::newRow("no body") << u"维护"_s << QString() << u"维护\n\n（详见公告）"_s;
        QTest::newRow("2500 characters") << QString() << QString(2500, u'字') << QString(2000, u'字');
    }

    void noticeText()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QCOMPARE(MainWindow::noticeText(title, body), expected);
    }

    // A notice pops up once per id, as plain text; an older or equal id, a
    // disabled notice and ids that are not above 0 show nothing.
    void noticeShownOncePerId()
    {
        MainWindow window(AppConfig::load());
        enter(window);
        const auto publish = [this](const QJsonValue& id, bool enabled) {
            service->setState(u"gamesite"_s,
                { { u"game_notice"_s,
                    QJsonObject { { u"enabled"_s, enabled }, { u"id"_s, id }, { u"title"_s, u"<b>维护</b>"_s },
                        { u"body"_s, u"今晚停服"_s } } } });
        };

        for (const QJsonValue& id : { QJsonValue(0), QJsonValue(-3), QJsonValue(QJsonValue::Undefined) }) {
            publish(id, true);
            checkNotice(window);
            QVERIFY(noticeBoxes(window).isEmpty());
        }
        QVERIFY(!testenv::userSettings().contains(u"notice_last_id"_s));

        publish(u"12"_s, false);
        checkNotice(window);
        QVERIFY(noticeBoxes(window).isEmpty());

        publish(u"12"_s, true);
        window.checkSystemNotice();
        QTRY_COMPARE(noticeBoxes(window).size(), 1);
        QMessageBox* box = noticeBoxes(window).first();
        QCOMPARE(box->windowTitle(), u"系统消息"_s);
        QCOMPARE(box->text(), u"<b>维护</b>\n\n今晚停服"_s);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(!box->isModal());
        QCOMPARE(testenv::userSettings().value(u"notice_last_id"_s).toLongLong(), 12);
        box->close();
        QTRY_VERIFY(noticeBoxes(window).isEmpty());

        // The same id again, also in a new window, and an older one.
        checkNotice(window);
        QVERIFY(noticeBoxes(window).isEmpty());
        MainWindow again(AppConfig::load());
        enter(again);
        publish(11, true);
        checkNotice(again);
        QVERIFY(noticeBoxes(again).isEmpty());
        publish(13, true);
        window.checkSystemNotice();
        QTRY_COMPARE(noticeBoxes(window).size(), 1);
    }

    // A reply that comes back after a logout is dropped.
    void lateNoticeIsDropped()
    {
        MainWindow window(AppConfig::load());
        enter(window);
        service->setState(u"gamesite"_s,
            { { u"game_notice"_s, QJsonObject { { u"enabled"_s, true }, { u"id"_s, 5 }, { u"body"_s, u"x"_s } } } });
        QVERIFY(service
                    ->knob({ { u"area"_s, u"gamesite"_s }, { u"path"_s, u"/api/game-notice"_s },
                        { u"action"_s, u"delay"_s }, { u"ms"_s, 500 } })
                    .value(u"ok"_s)
                    .toBool());
        window.checkSystemNotice();
        window.teardownForRelogin();
        QTest::qWait(1500);
        QVERIFY(noticeBoxes(window).isEmpty());
        QVERIFY(!testenv::userSettings().contains(u"notice_last_id"_s));
    }

    // A notice naming a newer launcher asks the signed manifest; the banner
    // appears only when the manifest offers a newer version, and a version
    // already bannered is not asked again.
    void bannerForNewerVersionOnly()
    {
        MainWindow window(AppConfig::load());
        auto* version = window.findChild<QLabel*>(u"version"_s);
        const auto manifestRequests = [this] {
            int count = 0;
            for (const QJsonValue& v : service->received(u"files"_s))
                count += v.toObject().value(u"path"_s).toString() == u"/api/update/launcher-setup.json"_s;
            return count;
        };
        // The start-up check comes first (2 s after construction) and meets
        // the running version, so it shows nothing and never prompts later.
        QTRY_COMPARE_WITH_TIMEOUT(manifestRequests(), 1, 15000);
        QTest::qWait(300);
        QVERIFY(!version->property("update").toBool());
        window.notifyLauncherUpdate(u"0.1.54"_s);
        window.notifyLauncherUpdate(QString());
        QTest::qWait(300);
        QCOMPARE(manifestRequests(), 1);

        // The notice claims a newer version but the manifest offers the running one.
        window.notifyLauncherUpdate(u"0.2.0"_s);
        QTRY_COMPARE(manifestRequests(), 2);
        QTest::qWait(300);
        QVERIFY(!version->property("update").toBool());
        QVERIFY(g_pendingUpdate.version.isEmpty());

        service->setState(u"files"_s, { { u"update_version"_s, u"0.2.0"_s }, { u"update_changelog"_s, u"新功能"_s } });
        window.notifyLauncherUpdate(u"0.2.0"_s);
        QTRY_COMPARE(version->text(), u"发现新版本 v0.2.0，点此下载"_s);
        QCOMPARE(g_pendingUpdate.url.section(u'/', -1), u"KestalSetup.exe"_s);
        const int asked = manifestRequests();
        window.notifyLauncherUpdate(u"0.2.0"_s);
        QTest::qWait(300);
        QCOMPARE(manifestRequests(), asked);

        // A tampered signature shows nothing new.
        service->setState(u"files"_s, { { u"update_version"_s, u"0.3.0"_s }, { u"update_fault"_s, u"signature"_s } });
        window.notifyLauncherUpdate(u"0.3.0"_s);
        QTRY_COMPARE(manifestRequests(), asked + 1);
        QTest::qWait(300);
        QCOMPARE(version->text(), u"发现新版本 v0.2.0，点此下载"_s);
    }

    // The banner: plain text, a tooltip that shows the changelog literally,
    // and a right click that does nothing.
    void bannerShowsChangelogLiterally()
    {
        MainWindow window(AppConfig::load());
        auto* version = window.findChild<QLabel*>(u"version"_s);
        QCOMPARE(version->text(), u"v"_s + QCoreApplication::applicationVersion());
        window.showUpdateBanner(u"0.2.0"_s, u"https://127.0.0.11/api/update/KestalSetup.exe"_s, u"修复 <b> & 更新"_s);
        QCOMPARE(version->text(), u"发现新版本 v0.2.0，点此下载"_s);
        QCOMPARE(version->textFormat(), Qt::PlainText);
        QVERIFY(version->property("update").toBool());
        QCOMPARE(g_pendingUpdate.version, u"0.2.0"_s);
        // Rendered as rich text, the tip reads exactly "<b>".
        QTextDocument tip;
        tip.setHtml(version->toolTip());
        QCOMPARE(
            tip.toPlainText(), u"点击自动更新：下载校验后自动安装并重启。\n当前 v0.1.54\n更新说明：修复 <b> & 更新"_s);

        bool asked = false;
        QTimer::singleShot(0, this, [&] { asked = QApplication::activeModalWidget() != nullptr; });
        QTest::mouseClick(version, Qt::RightButton);
        QTest::qWait(50);
        QVERIFY(!asked);
        QCOMPARE(version->text(), u"发现新版本 v0.2.0，点此下载"_s);
    }
};

QTEST_MAIN(TestMainWindowStatus)
#include "tst_mainwindow_status.moc"
