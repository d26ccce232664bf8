// The login dialog's background is the middle of the launcher's picture with
// the grain over it, whether it comes from the whole picture or from the cuts
// made ahead for its window.
#include "gameaccess/GateDialog.h"
#include "support/TestEnv.h"
#include "widgets/HiddenWindowBuffers.h"
#include "widgets/ScaledPicture.h"

#include <QBackingStore>
#include <QImageReader>
#include <QPainter>
#include <QTest>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

const QString kWhole = u":/assets/bg.jpg"_s;
// Mean difference per channel of the same picture through different decodes
// and scalings (about 1 level); the grain tiled from the wrong corner doubles it.
constexpr double kSameMean = 1.6;

struct Difference {
    double mean = 0;
    double largeShare = 0; // pixels with a channel off by more than 12 levels
};

Difference compare(const QImage& a, const QImage& b, const QRect& area)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    qint64 large = 0;
    qint64 pixels = 0;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        for (int col = area.left(); col <= area.right(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int d[3]
                = { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) };
            sum += d[0] + d[1] + d[2];
            if (std::max({ d[0], d[1], d[2] }) > 12)
                ++large;
            ++pixels;
        }
    }
    return { double(sum) / (3.0 * double(pixels)), double(large) / double(pixels) };
}

} // namespace

class TestGateBackground : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        // As the launcher's start-up installs it.
        qApp->installEventFilter(new HiddenWindowBuffers(qApp));
    }

    // Each cut is what the whole picture shows, centred, at its size.
    void cutsAreTheMiddleOfTheWholePicture_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("ratio 1") << u":/assets/bg_gate.jpg"_s;
        QTest::newRow("ratio 2") << u":/assets/bg_gate@2x.jpg"_s;
    }
    void cutsAreTheMiddleOfTheWholePicture()
    {
        QFETCH(QString, cut);
        const QImage made = QImageReader(cut).read();
        QVERIFY(!made.isNull());
        QCOMPARE(made.width() * 700, made.height() * 460);
        const QImage whole = ScaledPicture::decodeCentred(kWhole, made.size());
        QCOMPARE(whole.size(), made.size());
        const Difference d = compare(made, whole, made.rect());
        QVERIFY2(d.mean < kSameMean && d.largeShare < 0.01,
            qPrintable(u"mean %1, large %2"_s.arg(d.mean).arg(d.largeShare)));
        // The same measure tells a part beside the middle apart.
        QImage beside = ScaledPicture::decodeCovering(kWhole, made.size()).copy(QRect(QPoint(0, 0), made.size()));
        QVERIFY(compare(made, beside, made.rect()).mean > 2 * d.mean + 1);
    }

    // On screen: the dialog's free margins show the whole picture's middle
    // with the grain tiled from that picture's corner; again once shown after
    // being hidden, which let the picture and the window's buffer go.
    void loginDialogShowsTheMiddleWithItsGrain()
    {
        GateDialog dialog(nullptr, GateDialog::AutoLogin::Never);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.devicePixelRatioF(), 1.0);
        QVERIFY(showsTheMiddleWithItsGrain(dialog.grab().toImage()));

        dialog.hide();
        QVERIFY(dialog.backingStore());
        QVERIFY(dialog.backingStore()->size().width() * dialog.backingStore()->size().height() <= 1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(showsTheMiddleWithItsGrain(dialog.grab().toImage()));
        QTRY_COMPARE(dialog.backingStore()->size(), dialog.size());
    }

private:
    static bool showsTheMiddleWithItsGrain(const QImage& shown)
    {
        QPoint origin;
        QImage expected = ScaledPicture::decodeCentred(kWhole, GateDialog::kSize, true, &origin);
        const QPixmap grain(FramelessDialog::grainPath());
        if (expected.isNull() || grain.isNull())
            return false;
        {
            QPainter p(&expected);
            p.drawTiledPixmap(expected.rect(), grain, QPoint(origin.x() % grain.width(), origin.y() % grain.height()));
        }
        // Beside the centred 380 px panel, below the title row, above the
        // rounded corners.
        for (const QRect& margin : { QRect(6, 60, 28, 580), QRect(426, 60, 28, 580) }) {
            const Difference d = compare(shown, expected, margin);
            if (d.mean >= kSameMean || d.largeShare >= 0.01) {
                qWarning("%d,%d: mean %f, large %f", margin.x(), margin.y(), d.mean, d.largeShare);
                return false;
            }
        }
        return true;
    }
};

QTEST_MAIN(TestGateBackground)
#include "tst_GateBackground.moc"
