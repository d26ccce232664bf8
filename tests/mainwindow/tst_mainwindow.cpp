#include "base/AppConfig.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GameReporter.h"
#include "mainwindow/MainWindow.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "voice/VoiceRoomPage.h"
#include "widgets/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    testenv::TempFolder* app = nullptr;

    // No scroll bar of the main window shows inside another that shows, and
    // the window's header is whole in view; says what is wrong.
    static bool onePageInView(MainWindow& window, const QString& view)
    {
        testui::settle();
        const QString nested = testui::nestedScrollBars(&window);
        const QString hidden = testui::headerOutOfView(window);
        if (!nested.isEmpty())
            qWarning().noquote() << nested << "on" << view << "in a window of" << window.size();
        if (!hidden.isEmpty())
            qWarning().noquote() << hidden << "out of view on" << view << "in a window of" << window.size();
        return nested.isEmpty() && hidden.isEmpty();
    }

    // The window as it is, to KESTAL_SHOT_DIR when set, named by the screen.
    static void shoot(MainWindow& window, const QString& what)
    {
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        const QString screen = window.screen()->name().isEmpty() ? u"default"_s : window.screen()->name();
        window.grab().save(dir + u"/"_s + what + u"-"_s + screen + u".png"_s);
    }

    // Neither of the window's scroll areas scrolls, once what is pending is
    // laid out; says which one does.
    static bool nothingScrolls(MainWindow& window, const QString& view)
    {
        testui::settle();
        for (const char* name : { "stackScroll", "pageScroll" }) {
            auto* area = window.findChild<QScrollArea*>(QLatin1StringView(name));
            if (!area || area->verticalScrollBar()->maximum() != 0) {
                qWarning().noquote() << name << "scrolls on" << view;
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_SHOT_MS");
        qunsetenv("VANTOR_AUTOGAME");
        app = new testenv::TempFolder;
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
    }

    void cleanupTestCase()
    {
        AppConfig::setAppDirForTest(QString());
        delete app;
    }

    void statusTextIsNeverMarkup()
    {
        // File paths from the manifest and hub messages reach the status line:
        // they must show as typed, never as rich text.
        MainWindow window(AppConfig::load());
        window.setStatus(u"#5ec26a"_s, u"Data/<b>x</b>&amp;.MPQ"_s);
        auto* label = window.findChild<QLabel*>(u"statusLabel"_s);
        QVERIFY(label);
        QVERIFY(label->text().contains(u"Data/&lt;b&gt;x&lt;/b&gt;&amp;amp;.MPQ"_s));
        QVERIFY(label->text().contains(u"color:#5ec26a"_s));
    }

    void accountNameIsNeverMarkup()
    {
        // The name comes from the game site's login answer.
        MainWindow window(AppConfig::load());
        qputenv("VANTOR_SHOT_MS", "1"); // no file sync for this entry
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(u"<img src=x><b>demo</b>"_s);
        qunsetenv("VANTOR_SHOT_MS");
        auto* nick = window.findChild<QLabel*>(u"assetNick"_s);
        QCOMPARE(nick->textFormat(), Qt::PlainText);
        QVERIFY2(nick->text().startsWith(u"<img src=x><b>"_s), qPrintable(nick->text()));
    }

    void constructionEndsSignedOut()
    {
        testenv::userSettings().setValue(u"auth/token"_s, u"dp1:old"_s);
        MainWindow window(AppConfig::load());
        QVERIFY(!testenv::userSettings().contains(u"auth/token"_s));
        QCOMPARE(window.pages()->currentIndex(), 0);
        QVERIFY(!window.isLoggedIn());
        QCOMPARE(window.windowTitle(), u"Kestal 登录器"_s);
        QCOMPARE(window.size(), MainWindow::defaultWindowSize());

        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        QVERIFY(tabs);
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList { u"首页"_s, u"插件"_s, u"语音"_s, u"商城"_s, u"人工求助"_s }));

        auto* status = window.findChild<QLabel*>(u"statusLabel"_s);
        QCOMPARE(status->text(), u"<span style=\"color:#8a92a6\">●</span>&nbsp;&nbsp;"_s);
        const auto sides = window.findChildren<QLabel*>(u"statusSide"_s);
        QCOMPARE(sides.size(), 2);
        for (QLabel* side : sides)
            QVERIFY(side->isHidden());
        QVERIFY(std::any_of(sides.begin(), sides.end(), [](QLabel* l) { return l->text() == u"主局：未入局"_s; }));
    }

    void stagedUpdate_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::newRow("without ready marker is removed") << false;
        QTest::newRow("with ready marker is kept") << true;
    }

    void stagedUpdate()
    {
        QFETCH(bool, ready);
        QVERIFY(app->write(u"_update/KestalSetup.exe"_s, "setup"));
        if (ready)
            QVERIFY(app->write(u"_update/ready.txt"_s, "1"));
        {
            MainWindow window(AppConfig::load());
        }
        QCOMPARE(QFile::exists(app->file(u"_update/KestalSetup.exe"_s)), ready);
        QDir(app->file(u"_update"_s)).removeRecursively();
    }

    void grain_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("texture");
        QTest::newRow("off") << u"off"_s << QString();
        QTest::newRow("hi") << u"hi"_s << u":/assets/tex/grain_hi.png"_s;
        QTest::newRow("HI is not hi") << u"HI"_s << u":/assets/tex/grain_lo.png"_s;
        QTest::newRow("absent") << QString() << u":/assets/tex/grain_lo.png"_s;
    }

    void grain()
    {
        QFETCH(QString, mode);
        QFETCH(QString, texture);
        if (mode.isEmpty())
            qunsetenv("VANTOR_GRAIN");
        else
            qputenv("VANTOR_GRAIN", mode.toUtf8());
        // The textures ship in the resources: a build without them must fail
        // here, not quietly fall back to the flat background.
        MainWindow window(AppConfig::load());
        const QImage shown = window.grainForTest();
        if (texture.isEmpty()) {
            QVERIFY(shown.isNull());
        } else {
            const QImage expected(texture);
            QVERIFY2(!expected.isNull(), qPrintable(texture));
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        qunsetenv("VANTOR_GRAIN");
    }

    void probeEntryAndTeardown_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("screenshot") << u"ui-shot"_s;
        QTest::newRow("automation") << u"auto-probe"_s;
    }

    void probeEntryAndTeardown()
    {
        QFETCH(QString, account);
        MainWindow window(AppConfig::load());
        window.gameToken = u"game-token"_s;
        const int before = window.currentGeneration();
        QTest::ignoreMessage(QtDebugMsg, "[FileSync] 调试/自证路径, 跳过启动");
        window.enterAsKestal(account);
        QVERIFY(window.isLoggedIn());
        QCOMPARE(window.currentGeneration(), before + 1);
        QCOMPARE(window.pages()->currentWidget(), window.mainPageWidget());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.findChild<QLabel*>(u"assetNick"_s)->text(), account);
        QCOMPARE(GameReporter::instance()->account(), account);
        QCOMPARE(GameReporter::instance()->token(), u"game-token"_s);
        QVERIFY(!FileSync::instance()->running.load());

        window.teardownForRelogin();
        QVERIFY(!window.isLoggedIn());
        QCOMPARE(window.currentGeneration(), before + 2);
        QCOMPARE(window.pages()->currentIndex(), 0);
        QCOMPARE(GameReporter::instance()->account(), QString());
        QCOMPARE(GameReporter::instance()->token(), QString());
        QCOMPARE(window.findChild<QLabel*>(u"assetNick"_s)->text(), QString());

        // A second teardown while signed out changes nothing.
        window.teardownForRelogin();
        QCOMPARE(window.currentGeneration(), before + 2);
    }

    void playerEntryRunsOneFileSync()
    {
        MainWindow window(AppConfig::load());
        window.enterAsKestal(u"player"_s);
        auto* status = window.findChild<QLabel*>(u"statusLabel"_s);
        QVERIFY(FileSync::instance()->running.load());
        QVERIFY(status->text().contains(u"正在核对游戏文件..."_s));
        QTRY_VERIFY(!FileSync::instance()->running.load());
        QVERIFY(FileSync::instance()->lastRunSkipped());
        QVERIFY2(!status->text().contains(u"游戏文件已是最新"_s), "a skipped check must not read as up to date");
        QVERIFY(status->text().contains(u"#d9a94a"_s));
    }

    void stateLabelWhileIdle()
    {
        MainWindow window(AppConfig::load());
        const auto sides = window.findChildren<QLabel*>(u"statusSide"_s);
        window.updateMainStateLabel(u"已离开主局"_s);
        QVERIFY(std::any_of(sides.begin(), sides.end(), [](QLabel* l) { return l->text() == u"已离开主局"_s; }));
        window.updateMainStateLabel(QString());
        QVERIFY(std::any_of(sides.begin(), sides.end(), [](QLabel* l) { return l->text() == u"主局：未入局"_s; }));
    }

    // Run by ctest on this platform's default screen, on screens smaller than
    // the window's least size and on two that hold its designed size
    // (tests/mainwindow/CMakeLists.txt).
    void fitsTheScreen()
    {
        QVERIFY(testui::applyLook());
        const auto plainLook = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        const std::unique_ptr<MainWindow> made = testui::shownMainWindow();
        QVERIFY(made);
        MainWindow& window = *made;

        // The least size where the screen holds it, else the screen's free area.
        const QRect free = window.screen()->availableGeometry();
        QVERIFY2(free.contains(window.frameGeometry()),
            qPrintable(QDebug::toString(window.frameGeometry()) + u" on "_s + QDebug::toString(free)));
        if (free.height() < 720)
            QCOMPARE(window.height(), free.height());
        else
            QVERIFY(window.height() >= 720);
        if (free.width() < 768)
            QCOMPARE(window.width(), free.width());
        else
            QVERIFY(window.width() >= 768);
        // Where the screen holds the least size, the layout is the usual one,
        // whichever page shows.
        const bool roomy = free.width() >= 768 && free.height() >= 720;
        if (roomy)
            QVERIFY(nothingScrolls(window, u"the first page"_s));

        // Every control of the hub login page and of every tab can be brought
        // into view; the title bar always is, and on the main page so is the
        // status line.
        auto* status = window.findChild<QLabel*>(u"statusLabel"_s);
        auto* tabs = window.findChild<QTabWidget*>(u"navTabs"_s);
        for (int view = -1; view < tabs->count(); ++view) {
            window.pages()->setCurrentIndex(view < 0 ? 0 : 1);
            if (view >= 0)
                tabs->setCurrentIndex(view);
            QWidget* shown = view < 0 ? window.pages()->currentWidget() : tabs->currentWidget();
            const QString viewName = view < 0 ? u"the hub login page"_s : u"tab "_s + tabs->tabText(view);
            QApplication::processEvents();
            if (roomy)
                QVERIFY(nothingScrolls(window, viewName));
            // One scroll bar, where the content is; the header above it.
            if (view >= 0)
                QVERIFY(onePageInView(window, viewName));
            QList<QWidget*> controls;
            bool ownControl = false;
            for (QWidget* w : window.findChildren<QWidget*>()) {
                const bool control
                    = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w);
                // The line edit of a combo box comes with it.
                if (control && w->isVisibleTo(&window) && !qobject_cast<QComboBox*>(w->parentWidget())) {
                    controls << w;
                    ownControl |= shown->isAncestorOf(w);
                }
            }
            QVERIFY2(ownControl, qPrintable(viewName));
            for (QWidget* w : std::as_const(controls)) {
                testui::scrollTo(w);
                const QString what = u"%1 \"%2\" (%3) on %4"_s.arg(QString::fromLatin1(w->metaObject()->className()),
                    w->objectName(), w->property("text").toString(), viewName);
                QVERIFY2(testui::wholeInWindow(w), qPrintable(what));
                if (view >= 0)
                    QVERIFY2(testui::wholeInWindow(status), qPrintable(u"the status line, after "_s + what));
            }
        }

        // The voice room: its header, chat, microphone button and status line
        // are in view together as it opens, without the player scrolling,
        // below the window's header, also where the window's top was in view
        // before.
        auto* voice = window.findChild<VoiceRoomPage*>();
        tabs->setCurrentWidget(voice);
        testui::settle();
        window.findChild<QScrollArea*>(u"pageScroll"_s)->verticalScrollBar()->setValue(0);
        voice->devShowRoomMock();
        testui::settle();
        const QString where = QDebug::toString(window.size());
        QWidgetList roomControls;
        for (QWidget* w : voice->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                || w->objectName() == u"sectionTitle"_s || w->objectName() == u"giftHint"_s;
            if (control && w->isVisible())
                roomControls << w;
        }
        QVERIFY(roomControls.size() >= 5);
        for (QWidget* w : std::as_const(roomControls)) {
            const QString what = QString::fromLatin1(w->metaObject()->className()) + u" \""_s
                + w->property("text").toString() + u"\" in a window of "_s + where;
            QVERIFY2(testui::wholeInWindow(w), qPrintable(what));
        }
        if (roomy)
            QVERIFY(nothingScrolls(window, u"the voice room"_s));
        QVERIFY(onePageInView(window, u"the voice room"_s));
        shoot(window, u"voice-room"_s);

        // Left, the room's list and then the home page show from their top.
        auto* pageScroll = window.findChild<QScrollArea*>(u"pageScroll"_s);
        voice->backToList(QString());
        testui::settle();
        if (roomy)
            QVERIFY(nothingScrolls(window, u"the voice list after the room"_s));
        QCOMPARE(pageScroll->verticalScrollBar()->value(), 0);
        QVERIFY(onePageInView(window, u"the voice list after the room"_s));
        shoot(window, u"voice-left"_s);
        tabs->setCurrentIndex(0);
        testui::settle();
        QCOMPARE(pageScroll->verticalScrollBar()->value(), 0);
        QVERIFY(onePageInView(window, u"the home page after the room"_s));
    }

    // The lobby window on the same screens: its designed size where the
    // free area holds it with the window's frame, else the free area's
    // height, centred with its frame; every button
    // whole on the screen, the row of 开一局 / 加入主局 / 找房 / 私域组网 above
    // the taskbar. Pictures go to KESTAL_SHOT_DIR when set.
    void lobbyFitsTheScreen()
    {
        QVERIFY(testui::applyLook());
        const auto plainLook = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        AppConfig config = AppConfig::load();
        // A hub that never answers: the lobby shows its error row with the
        // retry button, its tallest state without a session.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        config.hubBaseUrl = u"https://127.0.0.1:%1"_s.arg(closed.serverPort());
        closed.close();
        MainWindow window(config);
        window.openSessionLobby();
        QWidget* lobby = window.lobbyWindowForTest();
        QVERIFY(QTest::qWaitForWindowExposed(lobby));
        QVERIFY(QTest::qWaitFor([&] { return window.lobbyStatusForTest()->property("err").toBool(); }, 30000));
        QApplication::processEvents();

        // Centred with its frame, or with room for a frame the system has
        // not told (X11 before the window manager framed the window, or
        // without one): its title bar on the screen.
        const QRect free = lobby->screen()->availableGeometry();
        QTRY_COMPARE(lobby->geometry(), screenfit::placedIn(QSize(640, 640), free, screenfit::frameFor(lobby)));
        const QRect frame = lobby->geometry().marginsAdded(screenfit::frameFor(lobby));
        const QString where = QDebug::toString(frame) + u" on "_s + QDebug::toString(free);
        QVERIFY2(free.contains(frame), qPrintable(where));

        QStringList shown;
        for (QAbstractButton* b : lobby->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(lobby))
                continue;
            shown << b->text();
            const QString what = b->text() + u" at "_s + QDebug::toString(b->geometry()) + u", "_s + where;
            QVERIFY2(testui::wholeInWindow(b), qPrintable(what));
            QVERIFY2(free.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())), qPrintable(what));
        }
        for (const QString& text : { u"开一局"_s, u"加入主局"_s, u"找房"_s, u"私域组网"_s, u"重试"_s })
            QVERIFY2(shown.contains(text), qPrintable(text));
        // The list keeps room for a few rows.
        QVERIFY(window.lobbyStackForTest()->height() >= 150);

        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            const QString screen = lobby->screen()->name().isEmpty() ? u"default"_s : lobby->screen()->name();
            QVERIFY(lobby->grab().save(dir + u"/lobby-"_s + screen + u".png"_s));
            // The whole screen, where the platform draws the window
            // manager's frames.
            QVERIFY(lobby->screen()->grabWindow(0).save(dir + u"/lobby-screen-"_s + screen + u".png"_s));
        }
    }

    void titleBarDrag()
    {
        MainWindow window(AppConfig::load());
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = window.findChild<QFrame*>(u"titleBar"_s);
        const QPoint start = window.pos();
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(200, 20));
        QMouseEvent move(QEvent::MouseMove, QPointF(230, 60), bar->mapToGlobal(QPointF(230, 60)), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(230, 60));
        QCOMPARE(window.pos(), start + QPoint(30, 40));

        // Once released, moving does nothing.
        QMouseEvent after(QEvent::MouseMove, QPointF(300, 90), bar->mapToGlobal(QPointF(300, 90)), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &after);
        QCOMPARE(window.pos(), start + QPoint(30, 40));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
