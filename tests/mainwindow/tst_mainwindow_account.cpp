// The account area and its menus: the current game character and its menu,
// the level chip, the "更多" and "账号" menus and the account dialog.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "community/GameProfileCache.h"
#include "gameaccess/AccountDialog.h"
#include "gamelink/GameReporter.h"
#include "mainwindow/MainWindow.h"
#include "support/TestEnv.h"
#include "widgets/SoundFx.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <system_error>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Runs fn on the next popup menu, polled, so it also finds menus opened by exec().
void onNextMenu(QObject* context, std::function<void(QMenu*)> fn)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        fn(menu);
    });
    timer->start();
}

QStringList texts(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? u"-"_s : action->text());
    return out;
}

QPushButton* assetButton(MainWindow& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>(u"assetBtn"_s)) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestMainWindowAccount : public QObject {
    Q_OBJECT

    testenv::TempFolder* app = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_AUTOGAME");
        app = new testenv::TempFolder;
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
    }

    void cleanupTestCase()
    {
        AppConfig::setAppDirForTest(QString());
        delete app;
    }

    // The demo characters stand in for the game site's list: the highest
    // level is current, the name, level and arrow show, the account is not
    // handed to the reporter, and the menu switches the character.
    void demoCharacterAndItsMenu()
    {
        qputenv("VANTOR_DEMO_PORTRAIT", "1");
        qputenv("VANTOR_SHOT_MS", "1");
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        MainWindow window(AppConfig::load());
        GameReporter::instance()->setAccount(QString());
        window.enterAsKestal(u"player"_s);
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_DEMO_PORTRAIT");
        window.show();
        auto* nick = window.findChild<QLabel*>(u"assetNick"_s);
        auto* tier = window.findChild<QLabel*>(u"assetTier"_s);
        auto* arrow = window.findChild<QLabel*>(u"assetArrow"_s);
        QCOMPARE(nick->text(), u"示例角色"_s);
        QCOMPARE(tier->text(), u"LV.60"_s);
        QVERIFY(arrow->isVisible());
        QVERIFY(GameReporter::instance()->account().isEmpty());

        QStringList shown;
        onNextMenu(this, [&](QMenu* menu) {
            shown = texts(menu);
            for (QAction* action : menu->actions()) {
                if (action->isChecked())
                    shown << u"checked:"_s + action->text();
            }
            menu->setActiveAction(menu->actions().at(1));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(arrow, Qt::LeftButton);
        QCOMPARE(shown,
            (QStringList {
                u"Lv.60  示例角色"_s, u"Lv.58  清风明月"_s, u"Lv.55  铁马冰河"_s, u"checked:Lv.60  示例角色"_s }));
        QTRY_COMPARE(nick->text(), u"清风明月"_s);
        QCOMPARE(tier->text(), u"LV.58"_s);

        // Without a character the account name shows and the arrow hides.
        window.teardownForRelogin();
        GameProfileCache::instance()->demoInjectCharacters({});
        qputenv("VANTOR_SHOT_MS", "1");
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"player"_s);
        qunsetenv("VANTOR_SHOT_MS");
        QCOMPARE(nick->text(), u"player"_s);
        QVERIFY(!arrow->isVisible());
        QVERIFY(tier->text().isEmpty());
    }

    // "更多" lists its entries in order and shows the sound setting each time.
    void moreMenuEntries()
    {
        MainWindow window(AppConfig::load());
        window.show();
        for (const bool enabled : { true, false }) {
            SoundFx::setEnabled(enabled);
            QStringList shown;
            bool checked = !enabled;
            onNextMenu(this, [&](QMenu* menu) {
                shown = texts(menu);
                for (QAction* action : menu->actions()) {
                    if (action->text() == u"音效"_s)
                        checked = action->isChecked();
                }
                menu->close();
            });
            QTest::mouseClick(assetButton(window, u"更多"_s), Qt::LeftButton);
            QTRY_VERIFY(!shown.isEmpty());
            QCOMPARE(shown,
                (QStringList { u"客户端字体"_s, u"登录器字体"_s, u"老板键设置"_s, u"清除缓存"_s,
                    u"清除游戏缓存(WTF/Cache)"_s, u"下载游戏客户端"_s, u"音效"_s, u"角色解卡"_s, u"手机APP下载"_s }));
            QCOMPARE(checked, enabled);
        }
        SoundFx::setEnabled(true);
    }

    // Choosing another page while the account dialog is open raises it unchanged.
    void accountDialogRaisedUnchanged()
    {
        MainWindow window(AppConfig::load());
        window.show();
        const auto choose = [&](const QString& item) {
            onNextMenu(this, [item](QMenu* menu) {
                for (QAction* action : menu->actions()) {
                    if (action->text() == item)
                        menu->setActiveAction(action);
                }
                QTest::keyClick(menu, Qt::Key_Return);
            });
            QTest::mouseClick(assetButton(window, u"账号"_s), Qt::LeftButton);
        };
        choose(u"重置密码（邮箱验证）"_s);
        QTRY_VERIFY(window.findChild<AccountDialog*>());
        auto* dialog = window.findChild<AccountDialog*>();
        auto* stack = dialog->findChild<QStackedWidget*>();
        const int page = stack ? stack->currentIndex() : -1;
        choose(u"修改密码"_s);
        QTest::qWait(100);
        QCOMPARE(window.findChildren<AccountDialog*>().size(), 1);
        QVERIFY(dialog->isVisible());
        if (stack)
            QCOMPARE(stack->currentIndex(), page);
    }

    // The mobile-app dialog shows the QR picture and the address as selectable
    // plain text, and its button closes it.
    void mobileAppDialog()
    {
        MainWindow window(AppConfig::load());
        window.show();
        onNextMenu(this, [](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->text() == u"手机APP下载"_s)
                    menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QString title, address;
        QSize size, picture;
        bool selectable = false;
        bool closed = false;
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != u"mobileAppDialog"_s)
                return;
            timer->stop();
            timer->deleteLater();
            title = dialog->windowTitle();
            size = dialog->size();
            auto* qr = dialog->findChild<QLabel*>(u"mobileAppQr"_s);
            picture = qr->pixmap().size();
            auto* url = dialog->findChild<QLabel*>(u"mobileAppUrl"_s);
            address = url->text();
            selectable
                = url->textInteractionFlags().testFlag(Qt::TextSelectableByMouse) && url->textFormat() == Qt::PlainText;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == u"关闭"_s)
                    button->click();
            }
            closed = !dialog->isVisible();
        });
        timer->start();
        QTest::mouseClick(assetButton(window, u"更多"_s), Qt::LeftButton);
        QTRY_VERIFY(closed);
        QCOMPARE(title, u"手机APP下载"_s);
        QCOMPARE(size, QSize(400, 520));
        QCOMPARE(picture.width(), 320);
        QCOMPARE(picture.height(), 320);
        QVERIFY(!address.isEmpty());
        QCOMPARE(address, Deployment::current().mobileAppUrl);
        QVERIFY(selectable);
    }

    // 清除游戏缓存 acts on the client the home page shows: the one chosen, and
    // without a choice the one beside the launcher; the question names its
    // folder, and a client that cannot be found is said so. Only that
    // client's WTF and Cache go, and only on a yes.
    void gameCacheOfTheShownClient_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("cleared");
        QTest::newRow("chosen client") << u"其它 客户端/Wow.exe"_s << true << true << u"其它 客户端"_s;
        QTest::newRow("chosen client, no") << u"其它 客户端/Wow.exe"_s << true << false << QString();
        QTest::newRow("none chosen: the one beside the launcher") << QString() << true << true << u"Game"_s;
        QTest::newRow("chosen client gone") << u"moved/Wow.exe"_s << true << true << QString();
        QTest::newRow("none chosen, none found") << QString() << false << true << QString();
    }

    void gameCacheOfTheShownClient()
    {
        QFETCH(QString, stored);
        QFETCH(bool, beside);
        QFETCH(bool, yes);
        QFETCH(QString, cleared);
        testenv::TempFolder clients;
        const QString game = app->file(u"Game"_s);
        const QString other = clients.file(u"其它 客户端"_s);
        for (const QString& folder : { game, other }) {
            if (folder == game && !beside)
                continue;
            for (const QString& name : { u"Wow.exe"_s, u"WTF/Config.wtf"_s, u"Cache/WDB/x.wdb"_s })
                QVERIFY(testenv::writeFile(folder + u'/' + name, "x"));
        }
        if (stored.isEmpty())
            testenv::userSettings().remove(u"wow_path"_s);
        else
            testenv::userSettings().setValue(u"wow_path"_s, clients.file(stored));

        MainWindow window(AppConfig::load());
        QStringList asked;
        auto* answer = new QTimer(&window);
        answer->setInterval(20);
        connect(answer, &QTimer::timeout, this, [&asked, yes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || (!asked.isEmpty() && asked.last() == box->text()))
                return;
            // The question names the player's folder, which may hold
            // anything: it must be shown as written.
            const bool names = box->text().contains(u"\n"_s);
            if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); names && !dir.isEmpty()) {
                QDir().mkpath(dir);
                box->grab().save(dir + u"/game-cache-question.png"_s);
            }
            asked << box->text() + (names && box->textFormat() != Qt::PlainText ? u" (as markup)"_s : QString());
            QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
            if (!button)
                button = box->button(QMessageBox::Ok);
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        });
        answer->start();
        window.clearGameCacheForTest();
        answer->stop();
        testenv::userSettings().remove(u"wow_path"_s);

        const QString shown = cleared.isEmpty() ? QString() : (cleared == u"Game"_s ? game : other);
        if (!stored.isEmpty() && !QFileInfo::exists(clients.file(stored))) {
            // No other client stands in for the chosen one: the player is told it has gone.
            QCOMPARE(asked,
                QStringList { u"选择的游戏客户端已不在原处：%1\n请点「浏览」重新选择游戏目录，或下载游戏客户端"_s.arg(
                    QDir::toNativeSeparators(clients.file(stored))) });
        } else if (cleared.isEmpty() && yes) {
            QCOMPARE(asked, QStringList { u"尚未定位游戏目录，请先进一次游戏或用「浏览」选择客户端"_s });
        } else {
            const QString folder = QDir::toNativeSeparators(yes ? shown : other);
            QCOMPARE(asked.value(0),
                u"将删除这个游戏目录下的 WTF(含游戏设置/宏) 和 Cache 文件夹：\n%1\n游戏下次启动会自动重建（设置将重置）。确定吗？"_s
                    .arg(folder));
            QCOMPARE(asked.mid(1), yes ? QStringList { u"已清除: WTF, Cache"_s } : QStringList());
        }
        for (const QString& folder : { game, other }) {
            if (folder == game && !beside)
                continue;
            const bool gone = folder == shown;
            QCOMPARE(QFileInfo::exists(folder + u"/WTF"_s), !gone);
            QCOMPARE(QFileInfo::exists(folder + u"/Cache"_s), !gone);
            QVERIFY(QFileInfo::exists(folder + u"/Wow.exe"_s));
        }
        QDir(game).removeRecursively();
    }

    // Players share WTF between clients by linking it in: a linked WTF or
    // Cache loses its link and the folder it leads to keeps every file; the
    // answer says what was done, and a failure gives the system's reason.
    void gameCacheKeepsLinkedFolders_data()
    {
        QTest::addColumn<QString>("wtf"); // "folder", "link" or "held" (a file in it cannot go)
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("answer"); // %1: the system's reason for a held file
        QTest::newRow("linked WTF") << u"link"_s << u"folder"_s
                                    << u"已清除: Cache\n已解除链接: WTF（链接指向的文件夹未动）"_s;
        QTest::newRow("both linked") << u"link"_s << u"link"_s << u"已解除链接: WTF, Cache（链接指向的文件夹未动）"_s;
        QTest::newRow("a held cache file, linked WTF")
            << u"link"_s << u"held"_s << u"已解除链接: WTF（链接指向的文件夹未动）\n失败: Cache(Cache/WDB/x.wdb: %1)"_s;
    }

    void gameCacheKeepsLinkedFolders()
    {
        QFETCH(QString, wtf);
        QFETCH(QString, cache);
        QFETCH(QString, answer);
        testenv::TempFolder clients;
        const QString client = clients.file(u"游戏 客户端"_s);
        QVERIFY(testenv::writeFile(client + u"/Wow.exe"_s, "x"));
        std::unique_ptr<testenv::HeldFile> held;
        QStringList sharedFiles;
        for (const auto& [name, shape] : { std::pair { u"WTF"_s, wtf }, std::pair { u"Cache"_s, cache } }) {
            const QString shared = clients.file(u"共享/"_s + name);
            const QString file = (shape == u"link"_s ? shared : client + u'/' + name) + u"/WDB/x.wdb"_s;
            QVERIFY(testenv::writeFile(file, "x"));
            if (shape == u"link"_s) {
                QVERIFY(QFile::link(shared, client + u'/' + name));
                sharedFiles << file;
            } else if (shape == u"held"_s) {
                held = std::make_unique<testenv::HeldFile>(file);
                if (!held->error())
                    QSKIP("this file system cannot hold a file against its owner");
                answer = answer.arg(QString::fromStdString(std::generic_category().message(held->error())));
            }
        }
        testenv::userSettings().setValue(u"wow_path"_s, QString(client + u"/Wow.exe"_s));

        MainWindow window(AppConfig::load());
        QStringList boxes;
        QTimer answerer;
        answerer.setInterval(20);
        connect(&answerer, &QTimer::timeout, this, [&boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || (!boxes.isEmpty() && boxes.last() == box->text()))
                return;
            boxes << box->text();
            QAbstractButton* button = box->button(QMessageBox::Yes);
            QMetaObject::invokeMethod(
                button ? button : box->button(QMessageBox::Ok), &QAbstractButton::click, Qt::QueuedConnection);
        });
        answerer.start();
        window.clearGameCacheForTest();
        answerer.stop();
        testenv::userSettings().remove(u"wow_path"_s);

        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.last(), answer);
        for (const QString& file : sharedFiles)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(QFileInfo::exists(client + u"/Cache"_s), cache == u"held"_s);
        QVERIFY(!QFileInfo(client + u"/WTF"_s).isSymLink() && !QFileInfo::exists(client + u"/WTF"_s));
        QVERIFY(QFileInfo::exists(client + u"/Wow.exe"_s));
    }
};

QTEST_MAIN(TestMainWindowAccount)
#include "tst_mainwindow_account.moc"
