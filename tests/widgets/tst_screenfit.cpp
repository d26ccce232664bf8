// Windows fitted to the screen with their frame: where the frame is known as
// the window shows, where the window manager tells it only after the window
// is on screen (X11), and where nothing ever frames the window.
#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

using namespace Qt::StringLiterals;

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { screenfit::setFrameSourceForTest({}); }

    // The window's own rectangle: cut to the free area less the frame, and
    // centred in the free area together with its frame.
    void placement_data()
    {
        QTest::addColumn<QRect>("free");
        QTest::addColumn<QSize>("designed");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("holds it with its frame")
            << QRect(0, 0, 1280, 760) << QSize(640, 640) << QMargins(8, 31, 8, 8) << QRect(320, 71, 640, 640);
        QTest::newRow("taller than the free area, frame known")
            << QRect(0, 0, 1093, 582) << QSize(640, 640) << QMargins(4, 24, 4, 4) << QRect(227, 24, 640, 554);
        QTest::newRow("taller than the free area, room kept for a frame not told yet")
            << QRect(0, 0, 1093, 582) << QSize(640, 640) << screenfit::kUnknownFrame << QRect(227, 40, 640, 534);
        QTest::newRow("wider and taller, taskbar on the left")
            << QRect(48, 0, 1232, 680) << QSize(1376, 1188) << QMargins(8, 31, 8, 8) << QRect(56, 31, 1216, 641);
        QTest::newRow("frameless, on a second screen")
            << QRect(1366, 0, 1920, 1040) << QSize(640, 640) << QMargins() << QRect(2006, 200, 640, 640);
    }

    void placement()
    {
        QFETCH(QRect, free);
        QFETCH(QSize, designed);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        QCOMPARE(screenfit::placedIn(designed, free, frame), placed);
    }

    // A window taller than the screen (or one that fits) shown with the frame
    // the system tells at each moment: as it shows, and later, as the window
    // manager frames it and moves it. Once fitted to a told frame, the window
    // is the player's: a move of theirs stays.
    void fitsItsFrame_data()
    {
        QTest::addColumn<bool>("frameless");
        QTest::addColumn<bool>("taller");
        QTest::addColumn<std::optional<QMargins>>("atShow");
        QTest::addColumn<std::optional<QMargins>>("later");
        QTest::addColumn<QMargins>("first");
        QTest::addColumn<QMargins>("last");
        const QMargins windows(8, 31, 8, 8);
        const QMargins x11(4, 24, 4, 4);
        const std::optional<QMargins> untold;
        const QMargins unknown = screenfit::kUnknownFrame;
        QTest::newRow("told as it shows")
            << false << true << std::optional(windows) << std::optional(windows) << windows << windows;
        QTest::newRow("told once the window manager framed it")
            << false << true << untold << std::optional(x11) << unknown << x11;
        QTest::newRow("never told: no window manager") << false << true << untold << untold << unknown << unknown;
        QTest::newRow("frameless") << true << true << untold << untold << QMargins() << QMargins();
        // Centred with the room kept, it stays there once the frame is told.
        QTest::newRow("holds its place once told")
            << false << false << untold << std::optional(x11) << unknown << unknown;
    }

    void fitsItsFrame()
    {
        QFETCH(bool, frameless);
        QFETCH(bool, taller);
        QFETCH(std::optional<QMargins>, atShow);
        QFETCH(std::optional<QMargins>, later);
        QFETCH(QMargins, first);
        QFETCH(QMargins, last);
        std::optional<QMargins> told = atShow;
        screenfit::setFrameSourceForTest([&told](const QWidget*) { return told.value_or(QMargins()); });

        QWidget window(nullptr, frameless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window);
        const QRect free = window.screen()->availableGeometry();
        const QSize designed = taller ? QSize(free.width() / 2, free.height() + 100) : QSize(300, 200);
        screenfit::fitWhenShown(&window, designed);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), screenfit::placedIn(designed, free, first));

        // The window manager frames the window and moves it.
        told = later;
        QMoveEvent framed(window.pos(), window.pos());
        QApplication::sendEvent(&window, &framed);
        QCOMPARE(window.geometry(), screenfit::placedIn(designed, free, last));

        if (told) {
            const QPoint theirs = window.pos() + QPoint(5, 7);
            window.move(theirs);
            told = QMargins(2, 12, 2, 2);
            QMoveEvent again(theirs, theirs);
            QApplication::sendEvent(&window, &again);
            QCOMPARE(window.pos(), theirs);
        }
    }
};

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
