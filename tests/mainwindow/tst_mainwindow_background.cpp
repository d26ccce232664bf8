// The main window's background after a resize: made away from the window and
// shown when ready, the last picture kept meanwhile, the newest size winning,
// nothing made for a window already gone, the picture file read once for a
// storm of sizes, and what making it freed given back once it is shown.
#include "base/AppConfig.h"
#include "mainwindow/MainWindow.h"
#include "support/TestEnv.h"
#include "widgets/Theme.h"

#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

QSize deviceSize(const QWidget& window)
{
    const qreal ratio = window.devicePixelRatioF();
    return QSize(qRound(window.width() * ratio), qRound(window.height() * ratio));
}

QSize shownSize(const MainWindow& window)
{
    return window.scaledBackgroundForTest().size();
}

// Shown, with its first picture made smoothly.
void settle(MainWindow& window)
{
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window.backgroundSmoothForTest(), 30000);
}

// Keeps the background's thread busy from its making until release() or its
// end, so that the sizes asked for meanwhile wait for it.
class ThreadHold {
public:
    explicit ThreadHold(QThreadPool& thread)
    {
        auto holding = std::make_shared<QSemaphore>();
        thread.start([hold = m_hold, holding] {
            holding->release();
            hold->acquire();
        });
        holding->acquire();
    }
    ~ThreadHold() { release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;
    void release()
    {
        if (m_hold)
            std::exchange(m_hold, nullptr)->release();
    }

private:
    std::shared_ptr<QSemaphore> m_hold = std::make_shared<QSemaphore>();
};

} // namespace

class tst_MainWindowBackground : public QObject {
    Q_OBJECT

private:
    testenv::TempFolder* app = nullptr;

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        qunsetenv("VANTOR_GRAIN");
        app = new testenv::TempFolder;
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
    }

    void cleanupTestCase()
    {
        AppConfig::setAppDirForTest(QString());
        delete app;
    }

    void resizeShowsThePictureWhenMade()
    {
        MainWindow window(AppConfig::load());
        settle(window);
        const QSize before = shownSize(window);
        window.setFixedSize(window.size() + QSize(120, 80));
        QVERIFY(deviceSize(window) != before);
        // The paint asks for the new picture and shows the last one.
        window.repaint();
        QCOMPARE(shownSize(window), before);
        QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundSmoothForTest(), 30000);
        QCOMPARE(shownSize(window), deviceSize(window));
        QCOMPARE(window.scaledBackgroundForTest().devicePixelRatio(), window.devicePixelRatioF());
    }

    // The window draws every pixel itself, Qt filling nothing first: while
    // it grows and the last, smaller picture stands in, the edges round it
    // are the flat background, not Qt's fill nor what the buffer held.
    void aGrownWindowDrawsTheFlatRoundTheLastPicture()
    {
        MainWindow window(AppConfig::load());
        settle(window);
        ThreadHold hold(MainWindow::backgroundThreadForTest());
        const QSize before = shownSize(window);
        window.setFixedSize(window.size() + QSize(120, 80));
        QImage drawn(window.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::magenta);
        window.render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        QCOMPARE(shownSize(window), before);

        QImage flat(window.size(), QImage::Format_ARGB32_Premultiplied);
        flat.fill(QColor(0x18, 0x1b, 0x24));
        {
            QPainter painter(&flat);
            painter.drawTiledPixmap(flat.rect(), QPixmap::fromImage(window.grainForTest()), QPoint(0, 0));
        }
        const QRect edges[] = { QRect(0, 0, 60, window.height()), QRect(0, 0, window.width(), 40),
            QRect(window.width() - 60, 0, 60, window.height()), QRect(0, window.height() - 40, window.width(), 40) };
        for (const QRect& edge : edges) {
            for (const QPoint at : { edge.topLeft(), edge.center(), edge.bottomRight() })
                QCOMPARE(drawn.pixel(at), flat.pixel(at));
        }
        // Inside them, the last picture.
        const QPoint middle = window.rect().center();
        QVERIFY(drawn.pixel(middle) != QColor(Qt::magenta).rgba());
    }

    // The window shows the middle of the picture, scaled to cover it
    // whichever way the window is longer.
    void showsTheMiddleOfThePicture_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("wider than the picture") << QSize(1200, 560);
        QTest::newRow("taller than the picture") << QSize(700, 900);
    }

    void showsTheMiddleOfThePicture()
    {
        QFETCH(QSize, windowSize);
        qputenv("VANTOR_GRAIN", "off");
        MainWindow window(AppConfig::load());
        window.setFixedSize(windowSize);
        settle(window);
        qunsetenv("VANTOR_GRAIN");
        const QImage shown = window.scaledBackgroundForTest().toImage().convertToFormat(QImage::Format_RGB32);
        const QSize size = deviceSize(window);
        QCOMPARE(shown.size(), size);

        const QImage whole = QImage(Theme::kBackgroundPath).convertToFormat(QImage::Format_RGB32);
        const QImage covering = whole.scaled(
            whole.size().scaled(size, Qt::KeepAspectRatioByExpanding), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage expected = covering.copy(
            QRect(QPoint((covering.width() - size.width()) / 2, (covering.height() - size.height()) / 2), size));
        qint64 difference = 0;
        int samples = 0;
        for (int y = 0; y < size.height(); y += 7) {
            for (int x = 0; x < size.width(); x += 7, ++samples) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                difference
                    += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        }
        // Rounding where the part is cut moves it by a pixel at most (under
        // one level per channel on average); a part cut a few pixels off, in
        // this soft picture, differs by two levels and more.
        const double perChannel = double(difference) / samples / 3;
        QVERIFY2(perChannel < 1.5, qPrintable(QString::number(perChannel)));
    }

    // What making the picture freed goes back once, when the smooth picture
    // is on screen, not before and not again at a later size.
    void givesBackOnceTheSmoothPictureIsShown()
    {
        MainWindow window(AppConfig::load());
        int calls = 0;
        bool shownSmooth = false;
        window.whenBackgroundShown([&] {
            ++calls;
            shownSmooth = window.backgroundSmoothForTest() && shownSize(window) == deviceSize(window);
        });
        settle(window);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QVERIFY(shownSmooth);
        window.setFixedSize(window.size() + QSize(60, 40));
        window.repaint();
        QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundSmoothForTest(), 30000);
        window.repaint();
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    void quickResizesEndWithTheLast()
    {
        MainWindow window(AppConfig::load());
        settle(window);
        const int madeBefore = MainWindow::backgroundsMadeForTest();
        const QSize start = window.size();
        for (int i = 1; i <= 6; ++i) {
            window.setFixedSize(start + QSize(30 * i, 20 * i));
            window.repaint();
        }
        QCOMPARE(window.size(), start + QSize(180, 120));
        QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundSmoothForTest(), 30000);
        QCOMPARE(shownSize(window), deviceSize(window));
        // The one begun at the first size, and the last size's.
        QVERIFY2(MainWindow::backgroundsMadeForTest() - madeBefore <= 3,
            qPrintable(QString::number(MainWindow::backgroundsMadeForTest() - madeBefore)));
    }

    // A storm of sizes while the thread is busy reads the picture file once
    // and makes pictures for the first and the last size alone, the smooth
    // one of the last size after them; the next storm reads it again.
    void aStormDecodesThePictureOnce()
    {
        MainWindow window(AppConfig::load());
        settle(window);
        QThreadPool& thread = MainWindow::backgroundThreadForTest();
        for (int storm = 0; storm < 2; ++storm) {
            ThreadHold hold(thread);
            const int decodedBefore = MainWindow::backgroundDecodesForTest();
            const int madeBefore = MainWindow::backgroundsMadeForTest();
            const QSize start = window.size();
            for (int i = 1; i <= 40; ++i) {
                window.setFixedSize(start + QSize(4 * i, 3 * i));
                window.repaint();
            }
            hold.release();
            QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(window.backgroundSmoothForTest(), 30000);
            thread.waitForDone();
            QCOMPARE(MainWindow::backgroundDecodesForTest() - decodedBefore, 1);
            const int made = MainWindow::backgroundsMadeForTest() - madeBefore;
            QVERIFY2(made >= 2 && made <= 3, qPrintable(QString::number(made)));
        }
    }

    void nothingMadeForAWindowGone()
    {
        QThreadPool& thread = MainWindow::backgroundThreadForTest();
        ThreadHold hold(thread);
        const int madeBefore = MainWindow::backgroundsMadeForTest();
        {
            MainWindow window(AppConfig::load());
            window.show();
            window.repaint();
        }
        hold.release();
        thread.waitForDone();
        QCOMPARE(MainWindow::backgroundsMadeForTest(), madeBefore);

        // The same with the window still there makes its picture.
        MainWindow window(AppConfig::load());
        window.show();
        window.repaint();
        QTRY_COMPARE_WITH_TIMEOUT(shownSize(window), deviceSize(window), 30000);
        QVERIFY(MainWindow::backgroundsMadeForTest() > madeBefore);
    }
};

QTEST_MAIN(tst_MainWindowBackground)
#include "tst_mainwindow_background.moc"
