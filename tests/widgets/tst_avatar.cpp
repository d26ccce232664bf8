// Avatar widgets, checked on their pixels: colours, the tier ring, round
// clipping, the frame and the race portraits.
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/AvatarFrame.h"
#include "widgets/AvatarLabel.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The label as it paints itself, on a transparent background.
QImage paintedLabel(AvatarLabel& label)
{
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

bool isGoldish(QColor c)
{
    return c.alpha() > 200 && c.red() > 150 && c.red() > c.blue() + 60 && c.green() > c.blue() + 20;
}

QPixmap solid(QColor colour, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace

class TestAvatar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void builtInColourAndRoundShape_data();
    void builtInColourAndRoundShape();
    void tierRing();
    void renderPixmapIsTransparentAtItsPixelRatio();
    void customPictureIsRoundWithoutTierRing();
    void framedPictureHasTheFrameRing();
    void framedBuiltInShrinksWithoutFrame();
    void racePortraits();
    void frameSizeAndCache();
    void clickedOnlyForLeftReleaseInside();

private:
    QString m_shotDir;
};

void TestAvatar::initTestCase()
{
    testenv::isolateUserFolders();
    // The built-in avatars draw an icon-font glyph; without the font a
    // fallback face would draw a box of its own size.
    QVERIFY(testui::useLauncherFonts());
    m_shotDir = qEnvironmentVariable("KESTAL_WIDGET_SHOTS");
}

void TestAvatar::builtInColourAndRoundShape_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("0") << 0 << QColor(0xd9a94a);
    QTest::newRow("16 wraps to 0") << 16 << QColor(0xd9a94a);
    QTest::newRow("5") << 5 << QColor(0x5ec26a);
    QTest::newRow("6") << 6 << QColor(0x43a9f2);
    QTest::newRow("15") << 15 << QColor(0x454c63);
    QTest::newRow("-1 takes index 3") << -1 << QColor(0x454c63);
}

void TestAvatar::builtInColourAndRoundShape()
{
    QFETCH(int, id);
    QFETCH(QColor, fill);
    AvatarLabel label(40);
    label.setAvatar(id);
    const QImage image = paintedLabel(label);
    QCOMPARE(image.size(), QSize(40, 40));
    QCOMPARE(image.pixelColor(4, 20), fill); // inside the circle, clear of the glyph
    QCOMPARE(image.pixelColor(20, 3), fill);
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0); // round: the corners stay empty
    QCOMPARE(image.pixelColor(38, 38).alpha(), 0);
}

void TestAvatar::tierRing()
{
    auto withTier = [](int tier) {
        AvatarLabel label(40);
        label.setAvatar(5);
        label.setTier(tier);
        return paintedLabel(label);
    };
    const QImage none = withTier(0);
    const QImage one = withTier(1);
    // The ring runs 1 px inside the edge, 2 px wide.
    QCOMPARE(none.pixelColor(1, 20), QColor(0x5ec26a));
    QVERIFY2(near(one.pixelColor(1, 20), QColor(0xf4cf7a), 40), qPrintable(one.pixelColor(1, 20).name()));
    QCOMPARE(one.pixelColor(6, 20), QColor(0x5ec26a)); // the fill inside the ring is untouched
    QCOMPARE(withTier(9), one);
}

void TestAvatar::renderPixmapIsTransparentAtItsPixelRatio()
{
    const QPixmap pixmap = AvatarLabel::renderPixmap(5, 32, 2.0);
    QCOMPARE(pixmap.size(), QSize(64, 64));
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(32, 32));
    const QImage image = pixmap.toImage();
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(image.pixelColor(6, 32), QColor(0x5ec26a));
}

void TestAvatar::customPictureIsRoundWithoutTierRing()
{
    AvatarLabel label(40);
    label.setTier(5);
    label.setCustomPixmap(solid(Qt::red, 17)); // stretched to the circle
    const QImage image = paintedLabel(label);
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::red));
    QCOMPARE(image.pixelColor(1, 20), QColor(Qt::red)); // where the tier ring would be
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(image.pixelColor(38, 1).alpha(), 0);

    // A null picture brings the built-in avatar back, ring and all.
    label.setAvatar(5);
    label.setCustomPixmap(QPixmap());
    QVERIFY(near(paintedLabel(label).pixelColor(1, 20), QColor(0xf4cf7a), 40));
}

void TestAvatar::framedPictureHasTheFrameRing()
{
    AvatarLabel label(40);
    label.setCustomPixmap(solid(Qt::red, 64));
    label.setFramed(true);
    const QImage image = paintedLabel(label);
    if (!m_shotDir.isEmpty())
        image.scaled(160, 160).save(m_shotDir + u"/avatar-framed.png"_s);

    // The picture is a 32 px circle at the centre...
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::red));
    QCOMPARE(image.pixelColor(20, 6), QColor(Qt::red));
    // ...and the frame's 42 px ring covers its edge on every side.
    for (const QPoint p : { QPoint(38, 20), QPoint(1, 20), QPoint(7, 7), QPoint(20, 38) })
        QVERIFY2(isGoldish(image.pixelColor(p)), qPrintable(image.pixelColor(p).name(QColor::HexArgb)));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // still round outside
}

void TestAvatar::framedBuiltInShrinksWithoutFrame()
{
    AvatarLabel label(40);
    label.setAvatar(1);
    label.setFramed(true);
    const QImage image = paintedLabel(label);
    QCOMPARE(image.pixelColor(2, 20).alpha(), 0); // 8 px smaller, no frame around it
    QCOMPARE(image.pixelColor(38, 20).alpha(), 0);
    QCOMPARE(image.pixelColor(7, 20), QColor(0x5ec26a));
}

void TestAvatar::racePortraits()
{
    for (int race : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22 }) {
        for (int gender : { 0, 1 }) {
            const QImage portrait(u":/assets/race/%1_%2.png"_s.arg(race).arg(gender));
            QVERIFY2(portrait.size() == QSize(64, 64), qPrintable(u"%1_%2"_s.arg(race).arg(gender)));
            QVERIFY(portrait.hasAlphaChannel());
        }
    }
    const QImage frame(u":/assets/tex/frame_default.png"_s);
    QCOMPARE(frame.size(), QSize(1024, 982));
    QCOMPARE(frame.pixelColor(512, 491).alpha(), 0); // its centre is open

    AvatarLabel label(40);
    label.setRaceGender(4, 1);
    QVERIFY(label.isFramed());
    const qint64 portraitKey = label.customPixmap().cacheKey();
    QCOMPARE(label.customPixmap().size(), QSize(64, 64));
    QVERIFY(isGoldish(paintedLabel(label).pixelColor(38, 20)));

    // No portrait for race 12: picture and framing stay as they were.
    label.setRaceGender(12, 0);
    QCOMPARE(label.customPixmap().cacheKey(), portraitKey);
    QVERIFY(label.isFramed());
    AvatarLabel plain(40);
    plain.setRaceGender(12, 0);
    QVERIFY(plain.customPixmap().isNull());
    QVERIFY(!plain.isFramed());
}

void TestAvatar::frameSizeAndCache()
{
    QCOMPARE(AvatarFrame::diameterFor(16, 4), 42);
    QCOMPARE(AvatarFrame::diameterFor(20, 4), 50);

    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AvatarFrame::paint(painter, QPoint(40, 40), 0, 4); // too small: nothing
    const int before = AvatarFrame::cachedDiameterCount();
    AvatarFrame::paint(painter, QPoint(40, 40), 20, 4);
    AvatarFrame::paint(painter, QPoint(40, 40), 20, 4);
    QCOMPARE(AvatarFrame::cachedDiameterCount(), before + 1);
    AvatarFrame::paint(painter, QPoint(40, 40), 23, 6);
    QCOMPARE(AvatarFrame::cachedDiameterCount(), before + 2);
    painter.end();
    // A 50 px frame centred at 40: its ring shows near the edge, not beyond it.
    QVERIFY(isGoldish(image.pixelColor(40 + 22, 40)));
    QCOMPARE(image.pixelColor(40, 40).alpha(), 0);
}

void TestAvatar::clickedOnlyForLeftReleaseInside()
{
    QWidget window;
    auto* label = new AvatarLabel(40, &window);
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(label, &AvatarLabel::clicked);

    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(clicked.size(), 1);
    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(20, 20));
    QCOMPARE(clicked.size(), 1);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(60, 20)); // released outside
    QCOMPARE(clicked.size(), 1);
}

QTEST_MAIN(TestAvatar)
#include "tst_avatar.moc"
