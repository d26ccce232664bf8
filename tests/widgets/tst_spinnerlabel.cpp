#include "widgets/SpinnerLabel.h"

#include <QtTest>

#include <QImage>
#include <QTimer>

class TestSpinnerLabel : public QObject {
    Q_OBJECT
private slots:
    void startsHidden();
    void stopAndStartResumesAngle();
    void doubleStartKeepsOneTimer();
    void arcFollowsAngle();

private:
    static void tick(SpinnerLabel& s, int n);
    static int goldPixelsIn(const QImage& img, const QRect& quadrant);
};

void TestSpinnerLabel::tick(SpinnerLabel& s, int n)
{
    auto* timer = s.findChild<QTimer*>();
    QVERIFY(timer);
    for (int i = 0; i < n; ++i)
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

int TestSpinnerLabel::goldPixelsIn(const QImage& img, const QRect& quadrant)
{
    int count = 0;
    for (int y = quadrant.top(); y <= quadrant.bottom(); ++y) {
        for (int x = quadrant.left(); x <= quadrant.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 100 && c.red() > 150 && c.blue() < 120)
                ++count;
        }
    }
    return count;
}

void TestSpinnerLabel::startsHidden()
{
    QWidget parent;
    SpinnerLabel s(&parent);
    parent.show();
    QVERIFY(!s.isVisible());
    QCOMPARE(s.size(), QSize(16, 16));
    QCOMPARE(s.minimumSize(), s.maximumSize());
    QVERIFY(s.testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(s.angle(), 0);
}

void TestSpinnerLabel::stopAndStartResumesAngle()
{
    QWidget parent;
    SpinnerLabel s(&parent);
    parent.show();

    s.start();
    QVERIFY(s.isVisible());
    QVERIFY(s.isSpinning());
    // A real 50 ms timer drives it.
    QTRY_VERIFY_WITH_TIMEOUT(s.angle() != 0, 2000);

    s.stop();
    QVERIFY(!s.isVisible());
    QVERIFY(!s.isSpinning());
    const int stoppedAt = s.angle();
    QCOMPARE(stoppedAt % 30, 0);
    QTest::qWait(120);
    QCOMPARE(s.angle(), stoppedAt);

    s.start();
    QVERIFY(s.isVisible());
    QCOMPARE(s.angle(), stoppedAt);

    // Wraps at 360.
    s.stop();
    tick(s, 12);
    QCOMPARE(s.angle(), stoppedAt);
}

void TestSpinnerLabel::doubleStartKeepsOneTimer()
{
    QWidget parent;
    SpinnerLabel s(&parent);
    parent.show();
    s.start();
    s.start();
    QCOMPARE(s.findChildren<QTimer*>().size(), 1);
    QVERIFY(s.isSpinning());
    s.stop();
    QVERIFY(!s.isSpinning());
}

void TestSpinnerLabel::arcFollowsAngle()
{
    QWidget parent;
    SpinnerLabel s(&parent);
    parent.show();
    s.start();
    s.stop();
    s.show(); // paint without the timer moving the arc

    const QRect topRight(9, 0, 7, 7), topLeft(0, 0, 7, 7), bottomLeft(0, 9, 7, 7), bottomRight(9, 9, 7, 7);

    // 0 degrees spanning 90 counter-clockwise: three o'clock up to twelve.
    QImage img = s.grab().toImage();
    QVERIFY(goldPixelsIn(img, topRight) > 3);
    QCOMPARE(goldPixelsIn(img, bottomLeft), 0);
    QCOMPARE(goldPixelsIn(img, bottomRight), 0);

    tick(s, 6);
    QCOMPARE(s.angle(), 180);
    img = s.grab().toImage();
    QVERIFY(goldPixelsIn(img, bottomLeft) > 3);
    QCOMPARE(goldPixelsIn(img, topRight), 0);
    QCOMPARE(goldPixelsIn(img, topLeft), 0);
}

QTEST_MAIN(TestSpinnerLabel)
#include "tst_spinnerlabel.moc"
