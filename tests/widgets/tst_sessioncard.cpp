// The session card delegate painted into images: the rows it draws, the
// latency colours, the elision limits and the game tags.
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/SessionCardDelegate.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QColor kBackground(0x10, 0x12, 0x18);

struct Card {
    QString name = u"夜巡者的小队"_s;
    QString subtitle;
    QVariant pill;
    QVariant latency;
    bool highlight = false;
    QString gameId = u"cs16"_s;
};

QImage paintCard(const Card& card, int width = 320)
{
    QStandardItemModel model;
    auto* item = new QStandardItem;
    if (!card.name.isNull())
        item->setData(card.name, SessionCardDelegate::NameRole);
    item->setData(card.subtitle, SessionCardDelegate::SubtitleRole);
    if (card.pill.isValid())
        item->setData(card.pill, SessionCardDelegate::PillRole);
    if (card.latency.isValid())
        item->setData(card.latency, SessionCardDelegate::LatencyRole);
    item->setData(card.highlight, SessionCardDelegate::HighlightRole);
    item->setData(card.gameId, SessionCardDelegate::GameIdRole);
    model.appendRow(item);

    QImage image(width, 66, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 66);
    option.font = QApplication::font();
    option.state = QStyle::State_Enabled;
    SessionCardDelegate().paint(&painter, option, model.index(0, 0));
    return image;
}

// Columns of `band` (inclusive x range, y range) holding any pixel other than the background.
QList<int> inkColumns(const QImage& image, int x0, int x1, int y0, int y1)
{
    QList<int> columns;
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            if (image.pixelColor(x, y) != kBackground) {
                columns << x;
                break;
            }
        }
    }
    return columns;
}

// Text in `colour` somewhere in `area`, by blend over the card's background.
bool hasText(const QImage& image, const QRect& area, const QColor& colour)
{
    return testui::hasBlend(image, area, kBackground, colour);
}

// A shape's edge in about `colour` (the pill's border).
bool hasColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance
                && qAbs(c.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

QFont pixelFont(int px, int weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

class TestSessionCard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void gameTags_data();
    void gameTags();
    void sizeHintIsFixed();
    void emptyNamePaintsOnlyTheBackground();
    void paintsBadgeNameAndSecondLine();
    void latency_data();
    void latency();
    void nameStopsBeforeThePill_data();
    void nameStopsBeforeThePill();
    void highlightedNameIsGold();
    void narrowCardDropsTheSecondLine();
    void listScreenshot();
};

void TestSessionCard::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(testui::useLauncherFonts());
}

void TestSessionCard::gameTags_data()
{
    QTest::addColumn<QString>("gameId");
    QTest::addColumn<QString>("tag");
    QTest::newRow("cs16") << u"cs16"_s << u"CS"_s;
    QTest::newRow("minecraft") << u"minecraft"_s << u"MC"_s;
    QTest::newRow("starcraft") << u"starcraft"_s << u"SC"_s;
    QTest::newRow("custom") << u"custom"_s << u"自"_s;
    QTest::newRow("fallback") << u"valorant"_s << u"VA"_s;
    QTest::newRow("one letter") << u"x"_s << u"X"_s;
    QTest::newRow("case-sensitive table") << u"CS16"_s << u"CS"_s;
    QTest::newRow("Custom is not custom") << u"Custom"_s << u"CU"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestSessionCard::gameTags()
{
    QFETCH(QString, gameId);
    QFETCH(QString, tag);
    QCOMPARE(gameTagOf(gameId), tag);
}

void TestSessionCard::sizeHintIsFixed()
{
    QCOMPARE(SessionCardDelegate().sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(160, 66));
}

void TestSessionCard::emptyNamePaintsOnlyTheBackground()
{
    Card empty;
    empty.name = QString();
    empty.subtitle = u"不该出现"_s;
    empty.pill = u"满员"_s;
    empty.latency = 20;
    Card nothing;
    nothing.name = QString();
    nothing.gameId = QString();
    QCOMPARE(paintCard(empty), paintCard(nothing));
    QVERIFY(inkColumns(paintCard(empty), 0, 319, 0, 65).isEmpty());
}

void TestSessionCard::paintsBadgeNameAndSecondLine()
{
    Card card;
    card.subtitle = u"房主 阿尔萨斯 · 3/10 人"_s;
    const QImage image = paintCard(card);
    // Badge border (opaque) at its left edge, translucent gold inside.
    QVERIFY(inkColumns(image, 10, 13, 20, 46).isEmpty());
    QCOMPARE(inkColumns(image, 14, 15, 25, 35).size(), 2); // the 1 px border, antialiased over two columns
    QVERIFY(!inkColumns(image, 17, 43, 20, 46).isEmpty());
    // Name and second line both start at x + 53.
    const QList<int> name = inkColumns(image, 47, 319, 8, 31);
    QVERIFY(!name.isEmpty());
    // (Antialiasing may touch the column before the text rectangle.)
    QVERIFY2(name.first() >= 52 && name.first() < 58, qPrintable(QString::number(name.first())));
    QVERIFY(hasText(image, QRect(53, 8, 120, 24), QColor(0xe8e6e3)));
    const QList<int> second = inkColumns(image, 47, 319, 34, 56);
    QVERIFY(!second.isEmpty() && second.first() >= 52 && second.last() <= 320 - 81);
}

void TestSessionCard::latency_data()
{
    QTest::addColumn<QVariant>("latency");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("39 ms") << QVariant(39) << u"39 ms"_s << QColor(0x5ec26a);
    QTest::newRow("40 ms") << QVariant(40) << u"40 ms"_s << QColor(0xf0b429);
    QTest::newRow("79 ms") << QVariant(79) << u"79 ms"_s << QColor(0xf0b429);
    QTest::newRow("80 ms") << QVariant(80) << u"80 ms"_s << QColor(0xff6b6b);
    QTest::newRow("0 ms") << QVariant(0) << u"0 ms"_s << QColor(0x5ec26a);
    QTest::newRow("local") << QVariant(-2) << u"本地"_s << QColor(0x5ec26a);
    QTest::newRow("unknown") << QVariant(-3) << u"未知"_s << QColor(0x8a92a6);
    QTest::newRow("-1 nothing") << QVariant(-1) << QString() << QColor();
    QTest::newRow("-4 nothing") << QVariant(-4) << QString() << QColor();
    QTest::newRow("-5 nothing") << QVariant(-5) << QString() << QColor();
    QTest::newRow("no value") << QVariant() << QString() << QColor();
}

void TestSessionCard::latency()
{
    QFETCH(QVariant, latency);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    Card card;
    card.latency = latency;
    const QImage image = paintCard(card);
    const QRect corner(320 - 110, 34, 110, 24);
    if (text.isEmpty()) {
        QVERIFY(inkColumns(image, corner.left(), corner.right(), corner.top(), corner.bottom()).isEmpty());
        return;
    }
    // The dot's centre sits 8 px left of the text, whose right end is 24 px from the edge.
    const int tx = 319 - 24 - QFontMetrics(pixelFont(13, 400)).horizontalAdvance(text);
    QCOMPARE(image.pixelColor(tx - 8, 45), colour);
    QVERIFY(hasText(image, QRect(tx, 34, 319 - 23 - tx, 24), colour));
}

void TestSessionCard::nameStopsBeforeThePill_data()
{
    QTest::addColumn<QVariant>("pill");
    QTest::newRow("with pill") << QVariant(u"满员"_s);
    QTest::newRow("empty pill still drawn") << QVariant(QString());
    QTest::newRow("no pill") << QVariant();
}

void TestSessionCard::nameStopsBeforeThePill()
{
    QFETCH(QVariant, pill);
    Card card;
    card.name = u"一个非常非常长的房间名字，长到一行放不下，必须在右端省略"_s;
    card.pill = pill;
    const QImage image = paintCard(card);
    const int right = 319;
    int limit = right - 12;
    if (pill.isValid()) {
        const int pillLeft = right - 12 - (QFontMetrics(pixelFont(13, 400)).horizontalAdvance(pill.toString()) + 17);
        // The pill's gold border is there.
        QVERIFY(hasColour(image, QRect(pillLeft - 1, 12, 3, 14), QColor(0xd9a94a), 40));
        QVERIFY(!hasColour(image, QRect(pillLeft - 9, 12, 3, 14), QColor(0xd9a94a), 40));
        limit = pillLeft - 10;
    }
    // (The pill's antialiased border reaches one column left of its edge.)
    const QList<int> name = inkColumns(image, 53, limit + 7, 12, 27);
    QVERIFY(!name.isEmpty());
    QVERIFY2(name.last() < limit, qPrintable(u"name ends at %1, limit %2"_s.arg(name.last()).arg(limit)));
    QVERIFY2(name.last() > limit - 30, "a long name should run up to its limit, elided");
}

void TestSessionCard::highlightedNameIsGold()
{
    Card card;
    card.highlight = true;
    const QImage image = paintCard(card);
    QVERIFY(hasText(image, QRect(53, 8, 120, 24), QColor(0xf4cf7a)));
    QVERIFY(!testui::hasBlend(image, QRect(53, 8, 120, 24), kBackground, QColor(0xe8e6e3), 0.3));
}

void TestSessionCard::narrowCardDropsTheSecondLine()
{
    Card card;
    card.subtitle = u"第二行"_s;
    QVERIFY(inkColumns(paintCard(card, 134), 53, 133, 34, 56).isEmpty());
    QVERIFY(!inkColumns(paintCard(card, 170), 53, 169, 34, 56).isEmpty());
}

void TestSessionCard::listScreenshot()
{
    const QString shotDir = qEnvironmentVariable("KESTAL_WIDGET_SHOTS");
    if (shotDir.isEmpty())
        QSKIP("set KESTAL_WIDGET_SHOTS to a folder to get the screenshot");
    QStandardItemModel model;
    struct Row {
        QString name, sub, game;
        QVariant pill, latency;
        bool highlight;
    };
    const QList<Row> rows {
        { u"夜巡者的小队"_s, u"房主 阿尔萨斯 · 3/10 人"_s, u"cs16"_s, u"进行中"_s, 23, true },
        { u"周末建筑工地"_s, u"生存模式 · 6/20 人"_s, u"minecraft"_s, QVariant(), 57, false },
        { u"虫族快攻练习"_s, u"1v1 · 等待对手"_s, u"starcraft"_s, u"满员"_s, 126, false },
        { u"自定义地图测试房"_s, u"局域网"_s, u"custom"_s, QVariant(), -2, false },
        { u"A very long session name that will not fit into the card at all"_s, u"延迟未知"_s, u"valorant"_s, u"新"_s,
            -3, false },
    };
    for (const Row& r : rows) {
        auto* item = new QStandardItem;
        item->setData(r.name, SessionCardDelegate::NameRole);
        item->setData(r.sub, SessionCardDelegate::SubtitleRole);
        if (r.pill.isValid())
            item->setData(r.pill, SessionCardDelegate::PillRole);
        item->setData(r.latency, SessionCardDelegate::LatencyRole);
        item->setData(r.highlight, SessionCardDelegate::HighlightRole);
        item->setData(r.game, SessionCardDelegate::GameIdRole);
        model.appendRow(item);
    }
    QListView view;
    view.setStyleSheet(u"QListView{background:#161923;border:1px solid #2c3040;outline:none;}"
                       "QListView::item{border-bottom:1px solid #12141c;}"
                       "QListView::item:selected{background:rgba(217,169,74,0.10);}"
                       "QListView::item:hover{background:rgba(255,255,255,0.05);}"_s);
    view.setModel(&model);
    SessionCardDelegate delegate;
    view.setItemDelegate(&delegate);
    view.resize(380, 5 * 66 + 2);
    view.setCurrentIndex(model.index(1, 0));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.grab().save(shotDir + u"/session-cards.png"_s));
}

QTEST_MAIN(TestSessionCard)
#include "tst_sessioncard.moc"
