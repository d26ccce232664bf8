// Outside markup shown within budgets: Qt reads only markup written from a
// bounded model of it, whatever came (nesting, spans, cells, entities, style
// rules), every document laid out on a 1 MiB stack (the main thread's on
// Windows); what real announcements use still shows formatted; a read off
// the caller's thread stops once nobody wants it.
#include "../support/ThreadCpu.h"
#include "HostileMarkup.h"
#include "WholeRead.h"
#include "base/MarkupBound.h"
#include "base/OffThread.h"

#include <QAbstractTextDocumentLayout>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <QTimer>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Reads outside markup into `document` as a viewer does: markup written
// from its model. Whether it is shown formatted (always).
bool read(QTextDocument& document, const QString& html)
{
    document.setHtml(markup::rewrite(html).html);
    return true;
}

// Tables one inside another in a document. Pictures are frames too, of no
// length, and nest nothing.
int nestedTables(const QTextDocument& document)
{
    int deepest = 0;
    std::vector<std::pair<const QTextFrame*, int>> todo { { document.rootFrame(), 0 } };
    while (!todo.empty()) {
        const auto [frame, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        const QList<QTextFrame*> children = frame->childFrames();
        for (const QTextFrame* child : children) {
            if (child->firstPosition() <= child->lastPosition())
                todo.push_back({ child, depth + 1 });
        }
    }
    return deepest;
}

// Reads and lays out `html` as a viewer would, on a thread with `stack`
// bytes of stack; whether it came back (a stack overflow ends the program).
bool laidOutOnStack(const QString& html, uint stack, bool* rich, QString* text)
{
    QThread* thread = QThread::create([&] {
        QTextDocument document;
        *rich = read(document, html);
        document.setTextWidth(600);
        (void)document.documentLayout()->documentSize();
        *text = document.toPlainText();
    });
    thread->setStackSize(stack);
    thread->start();
    const bool ended = thread->wait(QDeadlineTimer(120000));
    delete thread;
    return ended;
}

// The first budget the model's counts break, or nothing.
QString pastModelBudget(const markup::Counts& c)
{
    const struct {
        const char* name;
        int value;
        int most;
    } checks[] = { { "characters", c.characters, markup::kMaxChars }, { "elements", c.elements, markup::kMaxElements },
        { "depth", c.depth, markup::kMaxDepth }, { "indents", c.indents, markup::kMaxIndents },
        { "pictures", c.pictures, markup::kMaxPictures }, { "tables", c.tables, markup::kMaxTables },
        { "nested tables", c.nestedTables, markup::kMaxNestedTables }, { "cells", c.cells, markup::kMaxCells },
        { "largest table", c.largestTable, markup::kMaxCellsPerTable } };
    for (const auto& check : checks) {
        if (check.value > check.most)
            return u"model: %1 %2 > %3"_s.arg(QLatin1StringView(check.name)).arg(check.value).arg(check.most);
    }
    return {};
}

// The first budget the document Qt made breaks, or nothing: its tables,
// their grids (a cell for every row and column, spans or not), how deep
// they nest, its lists' indents, its pictures and its characters (each
// element adds at most a few of Qt's own).
QString pastDocumentBudget(const QTextDocument& document, const markup::Counts& counts)
{
    const QList<QTextTable*> tables = document.findChildren<QTextTable*>();
    if (tables.size() > markup::kMaxTables)
        return u"document: %1 tables"_s.arg(tables.size());
    int cells = 0;
    QHash<const QTextFrame*, int> withInner;
    for (const QTextTable* table : tables) {
        const int grid = table->rows() * table->columns();
        if (table->rows() > markup::kMaxRows || table->columns() > markup::kMaxColumns)
            return u"document: a table of %1 by %2"_s.arg(table->rows()).arg(table->columns());
        cells += grid;
        for (const QTextFrame* frame = table; frame; frame = frame->parentFrame())
            withInner[frame] += grid;
    }
    for (auto it = withInner.cbegin(); it != withInner.cend(); ++it) {
        if (it.key() != document.rootFrame() && *it > markup::kMaxCellsPerTable)
            return u"document: %1 cells in a table"_s.arg(*it);
    }
    if (cells > markup::kMaxCells)
        return u"document: %1 cells"_s.arg(cells);
    if (nestedTables(document) > markup::kMaxNestedTables)
        return u"document: tables %1 deep"_s.arg(nestedTables(document));
    int pictures = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const QTextList* list = block.textList(); list && list->format().indent() > markup::kMaxIndents + 1)
            return u"document: a list indented %1"_s.arg(list->format().indent());
        if (const QTextList* list = block.textList(); list && list->count() > markup::kMaxListItems)
            return u"document: a list of %1 items"_s.arg(list->count());
        if (block.blockFormat().leftMargin() > 40 * (markup::kMaxIndents + 1))
            return u"document: a margin of %1"_s.arg(block.blockFormat().leftMargin());
        if (block.length() > markup::kMaxParagraphChars + 64)
            return u"document: a paragraph of %1"_s.arg(block.length());
        int fragments = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            pictures += it.fragment().charFormat().isImageFormat() ? 1 : 0;
            ++fragments;
        }
        if (fragments > 2 * markup::kMaxParagraphPieces + 2)
            return u"document: a paragraph of %1 fragments"_s.arg(fragments);
    }
    if (pictures > markup::kMaxPictures)
        return u"document: %1 pictures"_s.arg(pictures);
    const int most = counts.characters + 4 * counts.elements + cells + 2;
    if (document.characterCount() > most)
        return u"document: %1 characters > %2"_s.arg(document.characterCount()).arg(most);
    return {};
}

// Tags and attributes the writer may write: anything else in its markup
// came from outside.
QString foreignMarkup(const QString& html)
{
    static const QSet<QString> tags { u"html"_s, u"body"_s, u"p"_s, u"div"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s,
        u"h5"_s, u"h6"_s, u"pre"_s, u"blockquote"_s, u"ul"_s, u"ol"_s, u"li"_s, u"br"_s, u"hr"_s, u"img"_s, u"a"_s,
        u"b"_s, u"i"_s, u"u"_s, u"s"_s, u"sub"_s, u"sup"_s, u"font"_s, u"span"_s, u"table"_s, u"tr"_s, u"td"_s,
        u"th"_s };
    static const QSet<QString> attributes { u"align"_s, u"valign"_s, u"href"_s, u"src"_s, u"width"_s, u"height"_s,
        u"rowspan"_s, u"colspan"_s, u"border"_s, u"cellspacing"_s, u"cellpadding"_s, u"background"_s, u"bgcolor"_s,
        u"color"_s, u"size"_s, u"style"_s };
    static const QRegularExpression tag(u"<(/?)([^ >]*)([^>]*)>"_s);
    static const QRegularExpression attribute(u" ([a-z]+)=\"([^\"]*)\""_s);
    static const QRegularExpression style(u"^((color|background-color|font-size|font-weight|font-style|"
                                          "text-decoration|white-space):[#a-z0-9-]+;)+$"_s);
    auto tags_ = tag.globalMatch(html);
    while (tags_.hasNext()) {
        const QRegularExpressionMatch m = tags_.next();
        if (!tags.contains(m.captured(2)))
            return m.captured(0);
        auto attrs = attribute.globalMatch(m.captured(3));
        qsizetype covered = 0;
        while (attrs.hasNext()) {
            const QRegularExpressionMatch a = attrs.next();
            covered += a.capturedLength(0);
            if (!attributes.contains(a.captured(1))
                || (a.captured(1) == u"style"_s && !style.match(a.captured(2)).hasMatch()))
                return m.captured(0);
        }
        if (covered != m.capturedLength(3))
            return m.captured(0);
    }
    if (html.count(u'<') != html.count(u'>'))
        return u"a stray angle bracket"_s;
    return {};
}

} // namespace

class TestMarkupBound : public QObject {
    Q_OBJECT

private slots:
    // Each shape of deep nesting is shown as formatted text within the
    // budgets, its words there, and lays out on a thread with the stack of
    // Windows' main thread.
    void boundedOnTheWindowsStack_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("word");
        for (const hostile::Markup& m : hostile::cases())
            QTest::newRow(m.name) << m.html << m.rich << m.word;
    }

    void boundedOnTheWindowsStack()
    {
        QFETCH(QString, html);
        QFETCH(bool, rich);
        QFETCH(QString, word);
        bool wasRich = !rich;
        QString text;
        QVERIFY(laidOutOnStack(html, 1024 * 1024, &wasRich, &text));
        QCOMPARE(wasRich, rich);
        QVERIFY2(text.contains(word), qPrintable(text.left(200)));
        const markup::Written written = markup::rewrite(html);
        QVERIFY2(pastModelBudget(written.counts).isEmpty(), qPrintable(pastModelBudget(written.counts)));
    }

    // What made Qt's engine take seconds to minutes and gigabytes costs the
    // budgets and no more: the model and the document Qt reads from it stay
    // within them, the words are there, and reading the markup into the
    // model takes moments. (The figures printed are this machine's.)
    void costlyShapesWithinBudgets_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("word");
        for (const hostile::Markup& m : hostile::costly())
            QTest::newRow(m.name) << m.html << m.word;
    }

    void costlyShapesWithinBudgets()
    {
        QFETCH(QString, html);
        QFETCH(QString, word);
        // CPU time of this thread: a loaded machine's waits for a core are
        // not the model's.
        double at = threadcpu::ms();
        const auto lap = [&at] {
            const double before = std::exchange(at, threadcpu::ms());
            return qint64(at - before);
        };
        const markup::Written written = markup::rewrite(html);
        const qint64 model = lap();
        QVERIFY2(pastModelBudget(written.counts).isEmpty(), qPrintable(pastModelBudget(written.counts)));
        QTextDocument document;
        document.setHtml(written.html);
        const qint64 read = lap();
        document.setTextWidth(600);
        (void)document.documentLayout()->documentSize();
        const qint64 layout = lap();
        const QString past = pastDocumentBudget(document, written.counts);
        QVERIFY2(past.isEmpty(), qPrintable(past));
        QVERIFY(document.toPlainText().contains(word));
        qInfo("%lld KiB: model %lld ms, Qt's read %lld ms, layout %lld ms of CPU; %d elements, %d tables, %d cells",
            qint64(html.size() * 2 / 1024), model, read, layout, written.counts.elements, written.counts.tables,
            written.counts.cells);
        // Linear in what came, with room for sanitizers.
        QVERIFY2(model < 2000 + html.size() / 1000, qPrintable(QString::number(model)));
    }

    // Random markup of the families that cost Qt something (spans, cells,
    // entities, styles, nesting, backgrounds, pictures), some of it repeated
    // past the budgets: the written markup holds only the writer's own tags,
    // and the model and Qt's document stay within the budgets.
    void randomMarkupWithinBudgets()
    {
        const QStringList spans { u"0"_s, u"1"_s, u"2"_s, u"7"_s, u"8"_s, u"9"_s, u"100"_s, u"65535"_s, u"-3"_s, u"x"_s,
            u"99999999999"_s, u"&#56;"_s };
        const QStringList sizes { u"0"_s, u"1"_s, u"64"_s, u"640"_s, u"5000"_s, u"100%"_s, u"999999"_s, u"-1"_s };
        const QStringList colours { u"red"_s, u"#fff"_s, u"#00ff0080"_s, u"ff8800"_s, u"rgb(1,2,3)"_s, u"transparent"_s,
            u"javascript:x"_s, u"&#35;123456"_s };
        const QStringList urls { u"https://127.0.0.1:9/a.png"_s, u"http://127.0.0.2:9/b c.jpg"_s,
            u"file:///etc/passwd"_s, u"javascript:alert(1)"_s, u"//127.0.0.1/x.png"_s, u"data:image/png;base64,AAAA"_s,
            u"\\\\server\\share\\x.png"_s, u"https://127.0.0.1:9/?q=\"<b>"_s };
        const QStringList families { u"spans"_s, u"cells"_s, u"entities"_s, u"styles"_s, u"nesting"_s, u"backgrounds"_s,
            u"pictures"_s };
        QRandomGenerator random(20261217);
        const auto pick = [&random](const QStringList& from) { return from[random.bounded(int(from.size()))]; };
        const auto word = [&](const QString& family) -> QString {
            switch (families.indexOf(family)) {
            case 0:
                return pick({ u"<table>"_s, u"<tr>"_s, u"</tr>"_s, u"</table>"_s, u"x"_s,
                    u"<td rowspan=%1 colspan=%2>"_s.arg(pick(spans), pick(spans)),
                    u"<th colspan=\"%1\">"_s.arg(pick(spans)), u"</td>"_s });
            case 1:
                return pick({ u"<table>"_s, u"<tr>"_s, u"<td>"_s, u"<th>"_s, u"</td>"_s, u"</tr>"_s, u"</table>"_s,
                    u"<tbody>"_s, u"<caption>"_s, u"格"_s, u" "_s, u"<td/>"_s, u"<table/>"_s, u"<p>"_s, u"<b>"_s });
            case 2:
                return pick({ u"&"_s, u"&amp;"_s, u"&lt;"_s, u"&#"_s, u"&#x"_s, u"&#12345"_s, u"&#x1F600;"_s, u"&#0;"_s,
                    u"&#xD800;"_s, u"&#150;"_s, u"&nbsp"_s, u"&bogusbogusbogus;"_s, u";"_s, u"<"_s, u"<p>"_s, u"中"_s,
                    u"&#99999999999999;"_s });
            case 3:
                return pick({ u"<style>.c{color:red} p{font-size:99px}</style>"_s, u"<p class=c>"_s,
                    u"<span style=\"color:%1;font-size:%2;background:url(x)\">"_s.arg(pick(colours), pick(sizes)),
                    u"<div style='text-align:center;font-weight:900;position:fixed'>"_s,
                    u"<font size=%1 color=%2>"_s.arg(pick(sizes), pick(colours)), u"字"_s, u"</span>"_s,
                    u"<script>x</script>"_s, u"<iframe src=x></iframe>"_s });
            case 4:
                return pick({ u"<div>"_s, u"<ul>"_s, u"<ol>"_s, u"<li>"_s, u"<blockquote>"_s, u"<table><tr><td>"_s,
                    u"<font>"_s, u"<span>"_s, u"<b>"_s, u"<p>"_s, u"</div>"_s, u"</li>"_s, u"</ul>"_s,
                    u"</blockquote>"_s, u"<br>"_s, u"</br>"_s, u"深"_s, u"<h1>"_s, u"<pre>"_s });
            case 5:
                return pick({ u"<table background=\"%1\" bgcolor=%2>"_s.arg(pick(urls), pick(colours)),
                    u"<td background='%1'>"_s.arg(pick(urls)), u"<tr bgcolor=%1>"_s.arg(pick(colours)),
                    u"<body background=%1 bgcolor=%2>"_s.arg(pick(urls), pick(colours)), u"背"_s });
            default:
                return pick({ u"<img src=\"%1\" width=%2 height=%3>"_s.arg(pick(urls), pick(sizes), pick(sizes)),
                    u"<a href=\"%1\">"_s.arg(pick(urls)), u"</a>"_s, u"<img src=%1>"_s.arg(pick(urls)), u"图"_s });
            }
        };
        int checked = 0;
        for (int i = 0; i < 2000; ++i) {
            QString html;
            const int length = 5 + int(random.bounded(80));
            for (int w = 0; w < length; ++w) {
                const QString family = random.bounded(4) == 0 ? pick(families) : families[i % families.size()];
                html += word(family);
            }
            // Now and then the whole again, many times: past the budgets.
            if (i % 25 == 0)
                html = hostile::repeated(html, 50 + int(random.bounded(400)));
            const markup::Written written = markup::rewrite(html);
            QVERIFY2(pastModelBudget(written.counts).isEmpty(),
                qPrintable(pastModelBudget(written.counts) + u": "_s + html.left(300)));
            const QString foreign = foreignMarkup(written.html);
            QVERIFY2(foreign.isEmpty(), qPrintable(foreign + u" in "_s + html.left(300)));
            QTextDocument document;
            document.setHtml(written.html);
            const QString past = pastDocumentBudget(document, written.counts);
            QVERIFY2(past.isEmpty(), qPrintable(past + u": "_s + html.left(300)));
            ++checked;
        }
        QCOMPARE(checked, 2000);
    }

    // What real announcements use shows formatted, as they meant it.
    void realAnnouncementsFormatted()
    {
        const QString html
            = u"<UL><li>第一条</li><li>第二条</ul>\n"
              u"<p><strong>粗体</strong>与<em>斜体</em></p><blockquote>引用的话</blockquote>\n"
              u"<table bgcolor=\"#336699\" border=\"1\" width=\"100%\"><tr><td bgcolor=red "
              u"colspan=2>表格</td></tr></table>\n"
              u"<p><a href=\"https://127.0.0.1:9/news\">官网</a> <a href=\"javascript:alert(1)\">脚本</a></p>\n"
              u"<p><img src=\"https://127.0.0.1:9/banner.png\" width=\"120\" height=\"60\" class=\"x\"></p>\n"
              u"<p>中文 %1 a < b &lt;c&gt; 5 &amp; 6</p>"_s;
        QTextDocument document;
        QVERIFY(read(document, html));
        const QString text = document.toPlainText();
        QVERIFY2(text.contains(u"中文 %1 a < b <c> 5 & 6"_s), qPrintable(text));
        const auto formatAt = [&](const QString& word) {
            const int at = int(text.indexOf(word));
            QTextCursor cursor(&document);
            cursor.setPosition(at + 1);
            return cursor.charFormat();
        };
        QVERIFY(formatAt(u"粗体"_s).fontWeight() >= QFont::Bold);
        QVERIFY(formatAt(u"斜体"_s).fontItalic());
        QVERIFY(formatAt(u"官网"_s).isAnchor());
        QCOMPARE(formatAt(u"官网"_s).anchorHref(), u"https://127.0.0.1:9/news"_s);
        QVERIFY(!formatAt(u"脚本"_s).isAnchor());
        QVERIFY(document.findBlock(int(text.indexOf(u"引用"_s))).blockFormat().leftMargin() > 0);
        const QTextList* list = document.findBlock(int(text.indexOf(u"第二条"_s))).textList();
        QVERIFY(list);
        QCOMPARE(list->count(), 2);
        const QList<QTextTable*> tables = document.findChildren<QTextTable*>();
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables[0]->format().background().color(), QColor(0x33, 0x66, 0x99));
        QCOMPARE(tables[0]->columns(), 2);
        QCOMPARE(tables[0]->cellAt(0, 0).format().background().color(), QColor(Qt::red));
        bool picture = false;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat())
                    continue;
                QCOMPARE(format.toImageFormat().name(), u"https://127.0.0.1:9/banner.png"_s);
                QCOMPARE(format.toImageFormat().width(), 120.0);
                QCOMPARE(format.toImageFormat().height(), 60.0);
                picture = true;
            }
        }
        QVERIFY(picture);
    }

    // The markup written for Qt: the outside's words escaped, its numbers
    // clamped, only web addresses kept, and none of its tags passed on as
    // they came.
    void written_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("written");
        QTest::newRow("entities read, text escaped") << u"a&lt;b&gt;&amp;&quot;&#20013;&#x6587;&#150;&bogus;&nbsp;&"_s
                                                     << u"a&lt;b&gt;&amp;&quot;中文–&amp;bogus;\u00a0&amp;"_s;
        QTest::newRow("tags in quotes, comments and CDATA")
            << u"<p title=\"<table>\">x</p><!-- <table> --><![CDATA[<table>]]>y"_s << u"<p>x</p>y"_s;
        QTest::newRow("capitals") << u"<TABLE><TR><TD>x</TD></TR></TABLE>"_s << u"<table><tr><td>x</td></tr></table>"_s;
        QTest::newRow("scripts, styles, frames and classes")
            << u"<style>p{}</style><script>document.write('<b>')</script><iframe src=x>f</iframe><p class=c id=i>x</p>"_s
            << u"<p>x</p>"_s;
        QTest::newRow("spans clamped") << u"<table><tr><td rowspan=65535 colspan=20480>x</td></tr></table>"_s
                                       << u"<table><tr><td rowspan=\"8\" colspan=\"8\">x</td></tr></table>"_s;
        QTest::newRow("only web links") << u"<a href=\"javascript:x()\">j</a><a href='https://127.0.0.1/a b'>w</a>"_s
                                        << u"j<a href=\"https://127.0.0.1/a%20b\">w</a>"_s;
        QTest::newRow("only web pictures, sizes clamped")
            << u"<img src=file:///etc/x.png><img src=\"https://127.0.0.1/p.png\" width=99999 height=-5>"_s
            << u"<img src=\"https://127.0.0.1/p.png\" width=\"2048\">"_s;
        QTest::newRow("style properties kept")
            << u"<span style=\"color:red;font-size:200px;position:fixed;background:url(x)\">x</span>"_s
            << u"<span style=\"color:#ff0000;font-size:72px;\">x</span>"_s;
        QTest::newRow("a cell outside a table is its words") << u"a<td>b<tr>c"_s << u"a b<br>c"_s;
        QTest::newRow("text beside cells goes before the table")
            << u"<table>x<tr>y<td>z</td></tr></table>"_s << u"xy<table><tr><td>z</td></tr></table>"_s;
        QTest::newRow("a tag cut off by the end") << u"x<b title=\"y"_s << u"x"_s;
        QTest::newRow("combining marks cut to a few")
            << u"a%1b&#x301;%2"_s.arg(QString(20, QChar(0x301)), QString(3, QChar(0x301)))
            << u"a%1b%2"_s.arg(QString(markup::kMaxClusterMarks, QChar(0x301)), QString(4, QChar(0x301)));
    }

    void written()
    {
        QFETCH(QString, html);
        QFETCH(QString, written);
        QString out = markup::rewrite(html).html;
        QVERIFY(out.startsWith(u"<html><body>"_s) && out.endsWith(u"</body></html>"_s));
        out = out.mid(12, out.size() - 12 - 14);
        QCOMPARE(out, written);
    }

    // Long markup is written in parts of bounded size wherever its text
    // lies, each a document that opens again what stands around the cut: a
    // quote, a table and its row and cell (a long cell going on in rows of
    // its own), a list going on as another, a list item.
    void writtenInParts_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("each");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("opened");
        const QString p = u"<p>维护公告的一段话，<b>加粗</b>。</p>\n"_s;
        QTest::newRow("paragraphs") << QString() << p << QString() << true << u"<html><body><p>"_s;
        QTest::newRow("paragraphs after tables")
            << QString() << p.repeated(40) + u"<table><tr><td>格</td></tr></table>"_s << QString() << true
            << u"<html><body><p>"_s;
        QTest::newRow("in a centred coloured block")
            << u"<body bgcolor=#fff0f0><center><font color=red>"_s << p << u"</font></center>"_s << true
            << u"<html><body bgcolor=\"#fff0f0\"><div align=\"center\"><font color=\"#ff0000\"><p>"_s;
        QTest::newRow("lines of divs") << QString() << u"<div>一行字</div>"_s << QString() << true
                                       << u"<html><body><div>"_s;
        QTest::newRow("a list") << u"<ul>"_s << u"<li>一项</li>"_s << u"</ul>"_s << true << u"<html><body><ul>"_s;
        QTest::newRow("lists in a list") << u"<ul>"_s
                                         << u"<li>项<ol>"_s + u"<li>子项</li>"_s.repeated(100) + u"</ol></li>"_s
                                         << u"</ul>"_s << true << u"<html><body><ul>"_s;
        QTest::newRow("one list item") << u"<ul><li>"_s << p << u"</li></ul>"_s << true << u"<html><body><ul><li><p>"_s;
        QTest::newRow("a quote") << u"<blockquote>"_s << p << u"</blockquote>"_s << true
                                 << u"<html><body><blockquote><p>"_s;
        QTest::newRow("text in a quote") << u"<blockquote>"_s << u"一句话。"_s << u"</blockquote>"_s << true
                                         << u"<html><body><blockquote><div>"_s;
        QTest::newRow("a table") << u"<table border=1>"_s << u"<tr><td>一行里的格子，写得长一些。</td></tr>"_s
                                 << u"</table>"_s << true << u"<html><body><table border=\"1\"><tr>"_s;
        QTest::newRow("paragraphs in a cell")
            << u"<table><tr><td>左</td><td bgcolor=red rowspan=2>"_s << p << u"</td></tr></table>"_s << true
            << u"<html><body><table><tr><td bgcolor=\"#ff0000\"><p>"_s;
        QTest::newRow("text in a cell") << u"<table><tr><td width=300>"_s << u"一句话。"_s << u"</td></tr></table>"_s
                                        << true << u"<html><body><table><tr><td width=\"300\">"_s;
    }

    void writtenInParts()
    {
        QFETCH(QString, before);
        QFETCH(QString, each);
        QFETCH(QString, after);
        QFETCH(bool, cut);
        QFETCH(QString, opened);
        QString html = before;
        while (html.size() < 2 * markup::kReadPartChars + markup::kReadPartChars / 2)
            html += each;
        html += after;
        const markup::Written parts = markup::rewrite(html, nullptr, markup::kReadPartChars);
        QVERIFY(parts.html.isEmpty());
        QCOMPARE(parts.parts.size() > 1, cut);
        for (qsizetype i = 0; i < parts.parts.size(); ++i) {
            const QString& part = parts.parts[i];
            if (cut)
                QVERIFY2(part.size() < markup::kReadPartChars * 3 / 2, qPrintable(QString::number(part.size())));
            if (i == 0)
                continue;
            QVERIFY2(part.startsWith(opened), qPrintable(part.left(200)));
            // Not cut early: a part of tiny elements ends at its count of
            // them, before its characters.
            QVERIFY(parts.parts[i - 1].size() >= markup::kReadPartChars / 4);
        }
        QVERIFY(parts.parts.last().endsWith(u"</body></html>"_s));
        // What the parts hold, read one by one, is the whole text.
        QString words;
        for (const QString& part : parts.parts) {
            QTextDocument read;
            read.setHtml(part);
            words += read.toPlainText() + u'\n';
        }
        QTextDocument whole;
        whole.setHtml(markup::rewrite(html).html);
        QCOMPARE(words.chopped(1).remove(u'\n'), whole.toPlainText().remove(u'\n'));
    }

    // A paragraph stays within its budget wherever Qt ends it: text after
    // a block that is not empty goes on in that block's last paragraph.
    void paragraphsWithinTheirBudget_data()
    {
        QTest::addColumn<QString>("html");
        const QString run(8000, u'x');
        QTest::newRow("runs between stray end tags") << hostile::repeated(run + u"</b>"_s, 4);
        QTest::newRow("runs between bold words") << hostile::repeated(run + u"<b>y</b>"_s, 4);
        QTest::newRow("runs after blocks") << hostile::repeated(u"<div>"_s + run + u"</div>"_s + run, 3);
        QTest::newRow("in a paragraph") << u"<p>"_s + hostile::repeated(run + u"</i>"_s, 4);
    }

    void paragraphsWithinTheirBudget()
    {
        QFETCH(QString, html);
        const markup::Written written = markup::rewrite(html);
        QTextDocument document;
        document.setHtml(written.html);
        const QString past = pastDocumentBudget(document, written.counts);
        QVERIFY2(past.isEmpty(), qPrintable(past));
        QCOMPARE(document.toPlainText().count(u'x'), html.count(u'x'));
    }

    // Text that stands together in one place (a cell, a row, a quote, a
    // paragraph of lines, a list, tiny paragraphs, marks) is read a part at
    // a time, each part within its size and read in moments, and the parts
    // hold the whole text. (The figures printed are this machine's.)
    void heavyShapesReadInParts_data()
    {
        QTest::addColumn<QString>("html");
        for (const hostile::Markup& m : hostile::heavyInOnePlace(1024 * 1024))
            QTest::newRow(m.name) << m.html;
    }

    void heavyShapesReadInParts()
    {
        QFETCH(QString, html);
        const markup::Written written = markup::rewrite(html, nullptr, markup::kReadPartChars);
        double longest = 0;
        QString words;
        for (const QString& part : written.parts) {
            QVERIFY2(part.size() < markup::kReadPartChars * 3 / 2, qPrintable(QString::number(part.size())));
            const double from = threadcpu::ms();
            QTextDocument read;
            read.setHtml(part);
            longest = std::max(longest, threadcpu::ms() - from);
            words += read.toPlainText();
        }
        qInfo("%lld parts, the longest read %.1f ms of CPU", qint64(written.parts.size()), longest);
        // Well within what the application's end waits for a read.
        QVERIFY2(threadcpu::within(longest, 100), qPrintable(QString::number(longest)));
        QTextDocument whole;
        whole.setHtml(markup::rewrite(html).html);
        QCOMPARE(words.removeIf([](QChar c) { return c.isSpace(); }),
            whole.toPlainText().removeIf([](QChar c) { return c.isSpace(); }));
    }

    // Past a budget, the rest is shown as words, not dropped: the rows of
    // a long table go on in another table like it, and past the tables'
    // budget as lines.
    void pastTheBudgetsAsWords()
    {
        QString html = u"<table bgcolor=blue>"_s;
        for (int r = 0; r < 100000; ++r)
            html += u"<tr><td>行%1</td><td>格</td></tr>"_s.arg(r);
        html += u"</table>"_s;
        QTextDocument document;
        QVERIFY(read(document, html));
        const QList<QTextTable*> tables = document.findChildren<QTextTable*>();
        QVERIFY(tables.size() > 1);
        for (const QTextTable* table : tables)
            QCOMPARE(table->format().background().color(), QColor(Qt::blue));
        const QString text = document.toPlainText();
        QVERIFY(text.contains(u"行0\n"_s) && text.contains(u"行99999 格"_s));
    }

    // Text in cells past their budget is shown after the table, and a
    // table after that as its words: every word is there.
    void cellsHoldTheirBudget()
    {
        const QString line = u"格子里的一行字。"_s;
        const int lines = markup::kMaxTableChars / int(line.size()) + 1000;
        const QString html = u"<table><tr><td>"_s + hostile::repeated(line, lines)
            + u"</td><td>右</td></tr><tr><td>下</td></tr></table><table><tr><td>后</td></tr></table>"_s;
        const markup::Written written = markup::rewrite(html);
        QTextDocument document;
        document.setHtml(written.html);
        qsizetype inCells = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            inCells += QTextCursor(block).currentTable() ? block.length() : 0;
        QVERIFY2(inCells <= markup::kMaxTableChars + 1024, qPrintable(QString::number(inCells)));
        const QString text = document.toPlainText();
        QCOMPARE(text.count(line), lines);
        QVERIFY(text.contains(u"右"_s) && text.contains(u"下"_s) && text.contains(u"后"_s));
    }

    // A row holds its budget with the tables inside its cells: Qt lays out
    // the row with them, so a cell whose inner tables hold more goes on in a
    // row below, the inner table going on as another like it.
    void nestedRowsHoldTheirBudget_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("words");
        const QString word = u"嵌套表格里的字。"_s;
        const QString part = hostile::repeated(word, 125); // 1,000 characters
        const auto inner
            = [](const QString& cells) -> QString { return u"<table><tr>"_s + cells + u"</tr></table>"_s; };
        const QString small = inner(u"<td>"_s + part + u"</td>"_s);
        QTest::newRow("many small tables in one cell")
            << u"<table><tr><td>"_s + hostile::repeated(small, 40) + u"</td><td>右</td></tr></table>"_s << 40 * 125;
        QString rows;
        for (int i = 0; i < 40; ++i)
            rows += u"<tr><td>"_s + part + u"</td><td>"_s + part + u"</td></tr>"_s;
        QTest::newRow("one inner table of many rows")
            << u"<table><tr><td>左</td><td><table>"_s + rows + u"</table></td></tr></table>"_s << 80 * 125;
        QTest::newRow("one long inner cell") << u"<table><tr><td><table><tr><td>"_s + hostile::repeated(part, 40)
                + u"</td></tr></table></td></tr></table>"_s
                                             << 40 * 125;
        QTest::newRow("three deep") << u"<table><tr><td><table><tr><td>"_s + hostile::repeated(small, 40)
                + u"</td></tr></table></td></tr></table>"_s
                                    << 40 * 125;
    }

    void nestedRowsHoldTheirBudget()
    {
        QFETCH(QString, html);
        QFETCH(int, words);
        QTextDocument document;
        document.setHtml(markup::rewrite(html).html);
        // Every row of every table, with what its cells hold inside them.
        int largest = 0;
        const QList<QTextTable*> tables = document.findChildren<QTextTable*>();
        for (const QTextTable* table : tables) {
            for (int row = 0; row < table->rows(); ++row) {
                int held = 0;
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    if (cell.row() == row && cell.column() == column)
                        held += cell.lastPosition() - cell.firstPosition();
                }
                largest = std::max(largest, held);
            }
        }
        QVERIFY2(largest <= markup::kMaxRowCost + 512, qPrintable(QString::number(largest)));
        // A cut may fall inside a word: its halves stand in two cells.
        QString text = document.toPlainText();
        text.removeIf([](QChar c) { return c.isSpace(); });
        QCOMPARE(text.count(u"嵌套表格里的字。"_s), words);
    }

    // Content is markup where it holds a tag of an element shown: lists and
    // strong/em/blockquote as much as paragraphs; a comparison, a web
    // address in angle brackets or an unknown tag is plain text.
    void isMarkup_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("markup");
        QTest::newRow("a list") << u"<ul>\n<li>第一条</li></ul>"_s << true;
        QTest::newRow("strong, em, blockquote") << u"<blockquote><strong>粗</strong><em>斜</em></blockquote>"_s << true;
        QTest::newRow("capitals") << u"维护<BR>结束"_s << true;
        QTest::newRow("an end tag alone") << u"维护</p>"_s << true;
        QTest::newRow("a comparison") << u"等级 < 60 且 >= 10 时"_s << false;
        QTest::newRow("a web address in brackets") << u"详见 <https://127.0.0.1/news>"_s << false;
        QTest::newRow("an unknown tag and a comment") << u"<3 <foo>x</foo> <!-- <p> -->"_s << false;
        QTest::newRow("plain text with a link") << u"官网 https://127.0.0.1/a?b=1&c=2"_s << false;
    }

    void isMarkup()
    {
        QFETCH(QString, content);
        QFETCH(bool, markup);
        QCOMPARE(markup::isMarkup(content), markup);
    }

    // A table's or a cell's background is asked for once, by its address,
    // so that the viewer can draw it where it stands once it arrives: the
    // cells a table's own background covers are its cells.
    void backgroundsAskedFor()
    {
        const QString table = u"https://127.0.0.1:9/table.png"_s;
        const QString cell = u"https://127.0.0.1:9/cell.png"_s;
        const markup::Read read
            = wholeread::read(u"<table background=\"%1\"><tr><td>甲</td><td background=\"%2\">乙</td>"
                              "<td rowspan=2>丙</td></tr><tr><td colspan=2>丁</td></tr></table>"_s.arg(table, cell));
        QCOMPARE(read.pictures, (QStringList { table, cell }));
        const QTextTable* drawn = read.document->findChildren<QTextTable*>().constFirst();
        const auto asks = [drawn](int row, int column) {
            return drawn->cellAt(row, column).format().property(QTextFormat::BackgroundImageUrl).toString();
        };
        QCOMPARE(asks(0, 0), table);
        QCOMPARE(asks(0, 1), cell);
        QCOMPARE(asks(0, 2), table);
        QCOMPARE(asks(1, 0), table);
    }

    // A cancelled read stops within its first steps.
    void cancelledReadStops()
    {
        const offthread::Cancel cancel;
        cancel.request();
        const markup::Written written = markup::rewrite(hostile::repeated(u"<p>段落</p>"_s, 100000), &cancel);
        QVERIFY(written.cancelled);
        QVERIFY(written.html.isEmpty());
    }

    // A newer read for the same viewer replaces the older, whose answer
    // never comes; nor does one for a viewer that is gone.
    // A long text comes in parts, in order, each read only once the one
    // before asked for it (none read ahead of what the caller took in);
    // together they hold every paragraph.
    void readLaterInParts()
    {
        QObject viewer;
        QString html;
        for (int i = 0; html.size() < 3 * markup::kReadPartChars; ++i)
            html += u"<p>第%1段</p>\n"_s.arg(i);
        QList<bool> more;
        QString words;
        int asked = 0;
        markup::readLater(&viewer, html, {}, [&](markup::Read read) {
            QCOMPARE(asked, more.size());
            more << read.more;
            words += read.document->toPlainText() + u'\n';
            QCOMPARE(bool(read.next), read.more);
            if (read.next)
                QTimer::singleShot(0, &viewer, [&asked, next = read.next] {
                    ++asked;
                    next();
                    next(); // once is enough
                });
        });
        QTRY_VERIFY_WITH_TIMEOUT(!more.isEmpty() && !more.last(), 30000);
        QVERIFY2(more.size() > 2, qPrintable(QString::number(more.size())));
        QVERIFY(!more.mid(0, more.size() - 1).contains(false));
        QCOMPARE(asked, more.size() - 1);
        const QString whole = wholeread::read(html).document->toPlainText();
        QCOMPARE(words.split(u'\n', Qt::SkipEmptyParts), whole.split(u'\n', Qt::SkipEmptyParts));
    }

    // A read stopped (its content closed) hands nothing more over, even
    // when its next part is asked for.
    void stoppedReadHandsNothingOver()
    {
        QObject viewer;
        const QString html = hostile::repeated(u"<p>一段公告</p>"_s, 3 * markup::kReadPartChars / 10);
        int parts = 0;
        std::function<void()> next;
        markup::readLater(&viewer, html, {}, [&](markup::Read read) {
            ++parts;
            next = read.next;
        });
        QTRY_COMPARE_WITH_TIMEOUT(parts, 1, 30000);
        QVERIFY(next);
        markup::stopReading(&viewer);
        next();
        // One reader thread: once this is answered, every read before it
        // has ended.
        QObject last;
        bool answered = false;
        markup::readLater(&last, u"<p>最后</p>"_s, {}, [&](markup::Read) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(parts, 1);
    }

    void readLaterAnswersOnlyTheLatest()
    {
        QObject viewer;
        QStringList answered;
        const QString large = hostile::repeated(u"<p>旧的公告</p>"_s, 20000);
        markup::readLater(&viewer, large, {}, [&](markup::Read) { answered << u"older"_s; });
        markup::readLater(&viewer, u"<p>新的公告</p>"_s, {}, [&](markup::Read read) {
            QVERIFY(read.rich);
            QVERIFY(read.document->toPlainText().contains(u"新的公告"_s));
            QCOMPARE(read.document->thread(), QThread::currentThread());
            answered << u"newer"_s;
        });
        auto gone = std::make_unique<QObject>();
        markup::readLater(gone.get(), large, {}, [&](markup::Read) { answered << u"gone"_s; });
        gone.reset();
        // One reader thread: once this is answered, every read before it
        // has ended.
        QObject last;
        markup::readLater(&last, u"<p>最后</p>"_s, {}, [&](markup::Read) { answered << u"last"_s; });
        QTRY_VERIFY_WITH_TIMEOUT(answered.contains(u"last"_s), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(answered, (QStringList { u"newer"_s, u"last"_s }));
    }

    // What the markup says reaches the document as its words: blocks and
    // breaks end lines, white space is one space, entities are decoded,
    // and scripts, styles and comments never show.
    void wordsAsMeant_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("blocks break lines") << u"<p>一</p><p>二<br>三</p><div>四</div>"_s << u"一\n二\n三\n四"_s;
        QTest::newRow("white space read as one") << u"<p>  a \n\t b  </p>"_s << u"a b"_s;
        QTest::newRow("entities") << u"&lt;b&gt; &amp; &quot;q&quot; &#20013;&#x6587; &nbsp;x &bogus;"_s
                                  << u"<b> & \"q\" 中文 x &bogus;"_s;
        QTest::newRow("scripts, styles and comments left out")
            << u"<style>p{}</style><script>document.write('<b>x</b>')</script><!-- <p>c</p> -->正文"_s << u"正文"_s;
        QTest::newRow("quoted attributes") << u"<a title=\"a>b\" href='x'>链接</a>"_s << u"链接"_s;
        QTest::newRow("deep tables") << hostile::repeated(u"<table><tr><td>"_s, 3000) + u"x"_s << u"x"_s;
    }

    void wordsAsMeant()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        const QString plain = wholeread::read(html).document->toPlainText().replace(QChar::LineSeparator, u'\n');
        QStringList lines;
        for (const QString& line : plain.split(u'\n')) {
            if (!line.simplified().isEmpty())
                lines << line.simplified();
        }
        QCOMPARE(lines.join(u'\n'), text);
    }
};

QTEST_MAIN(TestMarkupBound)
#include "tst_MarkupBound.moc"
