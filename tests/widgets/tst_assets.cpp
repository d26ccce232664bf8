// The compiled-in assets that start-up and the dialogs load by resource path.
#include "app/Startup.h"

#include <QtTest>

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QResource>
#include <QTranslator>

using namespace Qt::StringLiterals;

class TestAssets : public QObject {
    Q_OBJECT
private slots:
    void fontRegisters_data();
    void fontRegisters();
    void fontsRegisterFromTheirBytes_data();
    void fontsRegisterFromTheirBytes();
    void chineseRenders_data();
    void chineseRenders();
    void iconGlyphs();
    void interfaceTextHasItsGlyphs();
    void pictures_data();
    void pictures();
    void translation();
};

void TestAssets::fontRegisters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("family");
    QTest::newRow("ui") << u":/assets/fonts/VantorWenKai-Regular.ttf"_s << u"Vantor WenKai"_s;
    QTest::newRow("mono") << u":/assets/fonts/JetBrainsMono-Regular.ttf"_s << u"JetBrains Mono"_s;
    QTest::newRow("icons") << u":/assets/fonts/lucide.ttf"_s << u"lucide"_s;
    QTest::newRow("display") << u":/assets/fonts/PangMenZhengDaoBiaoTi.ttf"_s << u"PangMenZhengDaoBiaoTi"_s;
    QTest::newRow("list") << u":/assets/fonts/HarmonyOS_Sans_SC.ttf"_s << u"HarmonyOS Sans SC"_s;
}

void TestAssets::fontRegisters()
{
    QFETCH(QString, path);
    QFETCH(QString, family);
    const int id = QFontDatabase::addApplicationFont(path);
    QVERIFY2(id != -1, qPrintable(path));
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList { family });
}

void TestAssets::fontsRegisterFromTheirBytes_data()
{
    fontRegisters_data();
}

// Start-up registers the fonts from the bytes the program holds: stored
// uncompressed, nothing has to be unpacked into the heap, and Qt draws from
// those bytes.
void TestAssets::fontsRegisterFromTheirBytes()
{
    QFETCH(QString, path);
    QFETCH(QString, family);
    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    const std::optional<QStringList> families = registerFont(path);
    QVERIFY2(families.has_value(), qPrintable(path));
    QCOMPARE(*families, QStringList { family });

    QImage image(64, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString sample = family == u"lucide"_s ? QString(QChar(0xE0BA)) : u"K凯"_s;
    painter.drawText(image.rect(), Qt::AlignCenter, sample);
    painter.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    QVERIFY2(inked > 20, qPrintable(family));
    QVERIFY(!registerFont(u":/assets/fonts/none.ttf"_s).has_value());
}

void TestAssets::chineseRenders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("family");
    QTest::newRow("ui") << u":/assets/fonts/VantorWenKai-Regular.ttf"_s << u"Vantor WenKai"_s;
    QTest::newRow("display") << u":/assets/fonts/PangMenZhengDaoBiaoTi.ttf"_s << u"PangMenZhengDaoBiaoTi"_s;
    QTest::newRow("list") << u":/assets/fonts/HarmonyOS_Sans_SC.ttf"_s << u"HarmonyOS Sans SC"_s;
}

void TestAssets::chineseRenders()
{
    QFETCH(QString, path);
    QFETCH(QString, family);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QRawFont raw(file.readAll(), 16);
    QVERIFY(raw.isValid());
    QCOMPARE(raw.familyName(), family);

    // Texts the launcher shows, with their punctuation, digits and Latin.
    const QString texts = u"账号密码登录昵称要用2-16个字，不能带表情符号「注册」？！（开通中）·…—Kestal 0.1.54 ¥"_s;
    for (const QChar c : texts)
        QVERIFY2(raw.supportsCharacter(c), qPrintable(u"%1 lacks U+%2"_s.arg(family).arg(uint(c.unicode()), 4, 16, QLatin1Char('0'))));

    // The font database picks the registered face for the text, not a fallback.
    QVERIFY(QFontDatabase::addApplicationFont(path) != -1);
    QFont font(family);
    QCOMPARE(QFontInfo(font).family(), family);
    const QFontMetrics fm(font);
    for (const QChar c : u"账号密码登录"_s)
        QVERIFY(fm.inFont(c));
}

void TestAssets::iconGlyphs()
{
    QFile file(u":/assets/fonts/lucide.ttf"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QRawFont raw(file.readAll(), 16);
    QVERIFY(raw.isValid());
    // minus, square, x: the title bar's minimise, maximise and close glyphs.
    for (char32_t cp : { 0xe11c, 0xe167, 0xe1b2 })
        QVERIFY(raw.supportsCharacter(cp));
}

// Every character of the launcher's sources beyond ASCII (its Chinese texts
// and marks such as "✦" or "📎") is in the interface face, which every family
// list of the style sheets carries; lucide's private-use icons are in lucide.
// A system's fallback fonts differ (Wine and a trimmed Windows have none for
// many marks), so what the launcher shows must come from what it ships.
void TestAssets::interfaceTextHasItsGlyphs()
{
    auto rawFont = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QRawFont(file.readAll(), 16) : QRawFont();
    };
    const QRawFont ui = rawFont(u":/assets/fonts/VantorWenKai-Regular.ttf"_s);
    const QRawFont icons = rawFont(u":/assets/fonts/lucide.ttf"_s);
    QVERIFY(ui.isValid() && icons.isValid());

    const QString src = qEnvironmentVariable("KESTAL_SOURCE_DIR") + u"/src"_s;
    QDirIterator it(src, { u"*.cpp"_s, u"*.h"_s }, QDir::Files, QDirIterator::Subdirectories);
    QStringList missing;
    int files = 0;
    int checked = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++files;
        for (const char32_t c : QString::fromUtf8(file.readAll()).toUcs4()) {
            if (c < 0x80)
                continue;
            ++checked;
            const bool privateUse = c >= 0xE000 && c <= 0xF8FF;
            if (!(privateUse ? icons : ui).supportsCharacter(c)) {
                missing << u"U+%1 %2 (%3)"_s.arg(QString::number(uint(c), 16).toUpper(), QString::fromUcs4(&c, 1),
                    it.filePath().mid(src.size() + 1));
            }
        }
    }
    QVERIFY(files > 100 && checked > 1000);
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(),
        qPrintable(
            u"not in the bundled fonts (scripts/make-assets --only fonts adds them): "_s + missing.join(u", "_s)));
}

void TestAssets::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("minSize");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("background") << u":/assets/bg.jpg"_s << QSize(1376, 1188) << false;
    QTest::newRow("grain lo") << u":/assets/tex/grain_lo.png"_s << QSize(32, 32) << true;
    QTest::newRow("grain hi") << u":/assets/tex/grain_hi.png"_s << QSize(32, 32) << true;
    QTest::newRow("icon") << u":/assets/app.ico"_s << QSize(256, 256) << true;
}

void TestAssets::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, minSize);
    QFETCH(bool, alpha);
    const QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    QVERIFY(img.width() >= minSize.width() && img.height() >= minSize.height());
    QCOMPARE(img.hasAlphaChannel(), alpha);
    if (path.contains(u"grain"_s)) {
        // A grain is a faint veil: mostly transparent, never opaque.
        const QColor c = img.pixelColor(3, 3);
        QVERIFY(c.alpha() > 0 && c.alpha() < 64);
    }
    QVERIFY(!QIcon(path).isNull());
}

void TestAssets::translation()
{
    QTranslator qtZh;
    QVERIFY(qtZh.load(u":/assets/i18n/qtbase_zh_CN.qm"_s));
    QCOMPARE(qtZh.language(), u"zh_CN"_s);
    QVERIFY(!qtZh.translate("QPlatformTheme", "Cancel").isEmpty());
}

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
