#include "app/LauncherClose.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

// The main window's part: its teardown, or its question answered with "no".
class TornDown : public QWidget {
public:
    int teardowns = 0;
    bool keep = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (keep) {
            event->ignore();
            return;
        }
        ++teardowns;
        event->accept();
    }
};

// A window that refuses every close, which drops a quit.
class Stubborn : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

namespace {

// Runs the event loop until the launcher quits, with 0 where it ends as it
// should; only a failure waits for the fail-safe's 3.
int runUntilQuit()
{
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    failSafe.start(60000);
    return QApplication::exec();
}

} // namespace

class TestLauncherClose : public QObject {
    Q_OBJECT

private slots:
    // Closes as Windows posts them, one to each top-level window in an order
    // of its own, or the dialog's close button.
    void endsOnAnyClose_data()
    {
        QTest::addColumn<QString>("closes");
        QTest::addColumn<QString>("taker");
        QTest::addColumn<bool>("stubborn");
        QTest::newRow("dialog only") << u"d"_s << u"登录窗口"_s << false;
        QTest::newRow("hidden main window only") << u"m"_s << u"主窗口"_s << false;
        QTest::newRow("dialog, then main window") << u"dm"_s << u"登录窗口"_s << false;
        QTest::newRow("main window, then dialog") << u"md"_s << u"主窗口"_s << false;
        QTest::newRow("close button") << u"b"_s << u"登录窗口"_s << false;
        QTest::newRow("a window refusing to close") << u"d"_s << u"登录窗口"_s << true;
    }
    void endsOnAnyClose()
    {
        QFETCH(QString, closes);
        QFETCH(QString, taker);
        QFETCH(bool, stubborn);
        TornDown main;
        main.winId(); // hidden, but a native window, as the launcher's is
        QDialog dialog(&main);
        LauncherClose launcherClose(&main, &dialog);
        Stubborn other;
        if (stubborn)
            other.show();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        for (const QChar c : closes) {
            if (c == u'b')
                QTimer::singleShot(0, &dialog, &QDialog::reject);
            else
                QCoreApplication::postEvent(
                    (c == u'm' ? &main : static_cast<QWidget*>(&dialog))->windowHandle(), new QCloseEvent);
        }
        QTest::ignoreMessage(QtInfoMsg, qPrintable(u"[关闭] %1 收到关闭, 关闭登录器"_s.arg(taker)));
        QCOMPARE(runUntilQuit(), 0);
        QCOMPARE(main.teardowns, 1);
    }

    // "No" to the main window's question keeps the launcher, and the dialog
    // its close button hid is back; the next close ends it.
    void keptWhenTheMainWindowStays()
    {
        TornDown main;
        main.keep = true;
        main.winId();
        QDialog dialog(&main);
        LauncherClose launcherClose(&main, &dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::ignoreMessage(QtInfoMsg, "[关闭] 登录窗口 收到关闭, 关闭登录器");
        QTest::ignoreMessage(QtInfoMsg, "[关闭] 主窗口未关闭, 登录器继续运行");
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QCOMPARE(main.teardowns, 0);

        main.keep = false;
        QTest::ignoreMessage(QtInfoMsg, "[关闭] 主窗口 收到关闭, 关闭登录器");
        QCoreApplication::postEvent(
            main.windowHandle() ? static_cast<QObject*>(main.windowHandle()) : &main, new QCloseEvent);
        QCOMPARE(runUntilQuit(), 0);
        QCOMPARE(main.teardowns, 1);
    }
};

QTEST_MAIN(TestLauncherClose)
#include "tst_launcherclose.moc"
