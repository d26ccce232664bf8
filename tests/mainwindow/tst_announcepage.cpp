// The home page's game bar on its own: the path field, the captions that
// follow the game link's signals and the failure handling.
#include "base/AppConfig.h"
#include "community/AnnouncePage.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameLink.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using testenv::userSettings;
using testui::onNextModal;

struct Bar {
    AnnouncePage page;
    QPushButton* enter = page.findChild<QPushButton*>(u"btnPrimary"_s);
    QPushButton* browse = page.findChild<QPushButton*>(u"btnSecondary"_s);
    QLineEdit* path = page.findChild<QLineEdit*>(u"authEdit"_s);
};

} // namespace

class TestAnnouncePage : public QObject {
    Q_OBJECT

    testenv::TempFolder* app = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        app = new testenv::TempFolder;
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
    }

    void cleanupTestCase()
    {
        AppConfig::setAppDirForTest(QString());
        delete app;
    }

    void init() { userSettings().remove(u"wow_path"_s); }

    // A saved client whose file has gone is not shown as if it were there:
    // the field says it has gone and what to do.
    void pathField_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("unset, nothing near the program") << QString() << u"游戏客户端路径（未找到请点浏览）"_s;
        QTest::newRow("saved file no longer exists")
            << u"/gone/World of Warcraft/Wow.exe"_s << u"选择的游戏客户端已不在原处，请点「浏览」重新选择"_s;
    }

    void pathField()
    {
        QFETCH(QString, saved);
        QFETCH(QString, placeholder);
        if (!saved.isEmpty())
            userSettings().setValue(u"wow_path"_s, saved);
        Bar bar;
        QCOMPARE(bar.path->text(), QString());
        QVERIFY2(saved.isEmpty() ? bar.path->toolTip().isEmpty() : bar.path->toolTip().contains(saved),
            qPrintable(bar.path->toolTip()));
        QVERIFY(bar.path->isReadOnly());
        QCOMPARE(bar.path->height(), 46);
        QCOMPARE(bar.path->placeholderText(), placeholder);
        QCOMPARE(bar.enter->text(), u"进入游戏"_s);
        QCOMPARE(bar.browse->text(), u"浏览"_s);
    }

    void captionsFollowTheGameLink()
    {
        Bar bar;
        GameLink* link = GameLink::instance();
        emit link->statusChanged(u"正在发现网关..."_s);
        QCOMPARE(bar.enter->text(), u"正在发现网关..."_s);
        emit link->gameLaunched();
        QCOMPARE(bar.enter->text(), u"再开一个"_s);
        emit link->statusChanged(QString());
        QCOMPARE(bar.enter->text(), u"进入游戏"_s);
        emit link->gameLaunched();
        emit link->allGamesClosed();
        QCOMPARE(bar.enter->text(), u"进入游戏"_s);
    }

    // The refusal arrives inside the click; the wait only restores the
    // caption and never enters by itself.
    void clickWhileSyncingWaitsForTheRun()
    {
        Bar bar;
        QSignalSpy failed(GameLink::instance(), &GameLink::enterFailed);
        FileSync::instance()->running.store(true);
        QTest::mouseClick(bar.enter, Qt::LeftButton);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(bar.enter->text(), u"游戏文件更新中…"_s);
        QTest::qWait(1100);
        QCOMPARE(bar.enter->text(), u"游戏文件更新中…"_s);
        FileSync::instance()->running.store(false);
        QTRY_COMPARE_WITH_TIMEOUT(bar.enter->text(), u"进入游戏"_s, 700);
        QVERIFY(!GameLink::instance()->isEntering());
        QCOMPARE(failed.size(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("box"); // "", "warning" or "help"
        QTest::addColumn<QString>("caption");
        const QString notFound = u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s;
        QTest::newRow("other reason, shown")
            << u"无法连接服务器，请检查网络后重试"_s << true << u"warning"_s << u"进入游戏"_s;
        QTest::newRow("client missing, shown") << notFound << true << u"help"_s << u"进入游戏"_s;
        // A failed write names the player's folder, which may look like markup.
        QTest::newRow("folder name with markup, shown as written")
            << u"写入服务器配置失败（D:/<a href=\"https://x.test\">点我</a>/WTF/Config.wtf），客户端目录可能被占用或只读"_s
            << true << u"warning"_s << u"进入游戏"_s;
        QTest::newRow("client missing, hidden page") << notFound << false << QString() << u"进入游戏"_s;
        QTest::newRow("both fragments count as syncing")
            << u"游戏文件更新中，未找到 Wow.exe"_s << true << QString() << u"游戏文件更新中…"_s;
    }

    void failures()
    {
        QFETCH(QString, reason);
        QFETCH(bool, visible);
        QFETCH(QString, box);
        QFETCH(QString, caption);
        Bar bar;
        if (visible) {
            bar.page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&bar.page));
        }
        QString seen;
        QString text;
        bool plain = false;
        QStringList buttons;
        onNextModal(&bar.page, [&](QWidget* modal) {
            auto* messageBox = qobject_cast<QMessageBox*>(modal);
            QVERIFY(messageBox);
            QCOMPARE(messageBox->windowTitle(), u"进入游戏"_s);
            seen = messageBox->buttons().size() == 3 ? u"help"_s : u"warning"_s;
            text = messageBox->text();
            plain = messageBox->textFormat() == Qt::PlainText;
            for (QAbstractButton* b : messageBox->buttons())
                buttons << b->text();
            messageBox->reject();
        });
        emit GameLink::instance()->enterFailed(reason);
        QTest::qWait(100);
        QApplication::processEvents();
        QCOMPARE(seen, box);
        QCOMPARE(bar.enter->text(), caption);
        QCOMPARE(plain, !box.isEmpty());
        if (box == u"help"_s) {
            QCOMPARE(text, reason + u"\n请设置游戏路径，或下载游戏客户端。"_s);
            QCOMPARE(buttons.size(), 3);
            QVERIFY(buttons.contains(u"设置游戏路径"_s) && buttons.contains(u"下载客户端"_s)
                && buttons.contains(u"取消"_s));
        } else if (box == u"warning"_s) {
            QCOMPARE(text, reason);
        }
        // A shown or dropped failure leaves nothing pending for later.
        QTest::qWait(50);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

QTEST_MAIN(TestAnnouncePage)
#include "tst_announcepage.moc"
