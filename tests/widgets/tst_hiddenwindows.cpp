// A window the program hides lets its buffer go and paints whole when shown
// again; a child hidden inside a shown window leaves the window's buffer be.
#include "widgets/HiddenWindowBuffers.h"

#include <QApplication>
#include <QBackingStore>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Counts its paints, so a show after a hide can be seen to paint again.
class Counted : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::darkCyan);
    }
};

qint64 area(const QBackingStore* store)
{
    return qint64(store->size().width()) * store->size().height();
}

} // namespace

class TestHiddenWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qApp->installEventFilter(new HiddenWindowBuffers(qApp)); }

    void windowsTheProgramHides_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::newRow("window") << false;
        QTest::newRow("dialog") << true;
    }
    void windowsTheProgramHides()
    {
        QFETCH(bool, dialog);
        std::unique_ptr<QWidget> window(dialog ? static_cast<QWidget*>(new QDialog) : new QWidget);
        auto* content = new Counted(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(content);
        window->resize(400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(content->paints > 0);
        QCOMPARE(window->backingStore()->size(), window->size());

        window->hide();
        QVERIFY(area(window->backingStore()) <= 1);

        const int paintsBefore = content->paints;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(content->paints > paintsBefore);
        QTRY_COMPARE(window->backingStore()->size(), window->size());
        // What the screen gets is the buffer itself, painted whole again.
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        QCOMPARE(shown.size(), window->size() * window->devicePixelRatio());
        for (const QPoint at : { QPoint(20, 20), shown.rect().center(), QPoint(shown.width() - 20, shown.height() - 20) })
            QCOMPARE(shown.pixelColor(at), QColor(Qt::darkCyan));
    }

    void childHiddenInAShownWindow()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* label = new QLabel(u"隐藏的标签"_s);
        layout->addWidget(label);
        layout->addWidget(new Counted);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        label->hide();
        QCOMPARE(window.backingStore()->size(), window.size());
    }
};

QTEST_MAIN(TestHiddenWindows)
#include "tst_hiddenwindows.moc"
