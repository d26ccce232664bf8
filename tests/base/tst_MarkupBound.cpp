// Outside markup bounded before Qt's rich-text engine lays it out: markup
// nested past what a real page does is shown as its words, and every
// document read lays out on a 1 MiB stack (the main thread's on Windows).
#include "HostileMarkup.h"
#include "base/MarkupBound.h"

#include <QAbstractTextDocumentLayout>
#include <QRandomGenerator>
#include <QTest>
#include <QTextDocument>
#include <QTextTable>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Reads and lays out `html` as a viewer would, on a thread with `stack`
// bytes of stack; whether it came back (a stack overflow ends the program).
bool laidOutOnStack(const QString& html, uint stack, bool* rich, QString* text)
{
    QThread* thread = QThread::create([&] {
        QTextDocument document;
        *rich = markup::read(document, html);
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

} // namespace

class TestMarkupBound : public QObject {
    Q_OBJECT

private slots:
    // Each shape of deep nesting is shown as its words; markup within the
    // bounds goes in as markup. Either way it lays out on a thread with the
    // stack of Windows' main thread.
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
        if (!rich)
            QVERIFY2(!text.contains(u'<'), qPrintable(text.left(200)));
    }

    // Markup within the bounds goes to Qt as it came: the document is the
    // one Qt reads from it.
    void markupWithinTheBoundsUntouched()
    {
        const QString html = hostile::cases().constFirst().html;
        QTextDocument bounded;
        QVERIFY(markup::read(bounded, html));
        QTextDocument plain;
        plain.setHtml(html);
        QCOMPARE(bounded.toHtml(), plain.toHtml());
    }

    // Counting follows Qt's reader: the elements it keeps open and the
    // tables it makes, however the markup spells them.
    void counts_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("openElements");
        QTest::addColumn<int>("tables");
        QTest::newRow("closed in order") << u"<div><p><b>x</b></p></div>"_s << 3 << 0;
        QTest::newRow("a paragraph ends the last") << u"<p>a<p>b<p>c"_s << 1 << 0;
        QTest::newRow("a paragraph ends inline ones in it") << u"<p><b><i>a<p>b"_s << 3 << 0;
        QTest::newRow("an item ends the last") << u"<ul><li>a<li>b<li>c</ul>"_s << 2 << 0;
        QTest::newRow("a cell ends the last") << u"<table><tr><td>a<td>b<tr><td>c</table>"_s << 3 << 1;
        QTest::newRow("a cell outside a row") << u"<td>a"_s << 3 << 1;
        QTest::newRow("a row outside a table") << u"<b><tr><td>a"_s << 4 << 1;
        QTest::newRow("a tag closed in itself") << u"<b/><b/><table/>x"_s << 0 << 1;
        QTest::newRow("empty elements") << u"<br><img src=a><hr><meta>x"_s << 0 << 0;
        QTest::newRow("a close of nothing") << u"</b></table>x"_s << 0 << 0;
        QTest::newRow("space before the name") << u"< b >< table>"_s << 2 << 1;
        QTest::newRow("a quoted name") << u"<\"table\"><'tr'>"_s << 2 << 1;
        QTest::newRow("capitals") << u"<TABLE><Tr><TD>x</td></TR></table>"_s << 3 << 1;
        // "< 2" opens an element; its tag ends at the next ">", and the "/"
        // of "</p>" before it closes the element in itself.
        QTest::newRow("a comparison in the text") << u"<p>1 < 2 and 3 <4</p>"_s << 1 << 0;
        QTest::newRow("quotes hold a >") << u"<b title=\"a>b<table>\">x"_s << 1 << 0;
        QTest::newRow("a bare < in a tag") << u"<b <table>x"_s << 1 << 0;
        QTest::newRow("an empty element closed again")
            << u"<b><br></b></br><b><br></b></br><b><br></b></br>"_s << 3 << 0;
        QTest::newRow("text after the empty element keeps it")
            << u"<b><br>t</b></br><b><br>t</b></br><b><br>t</b></br>"_s << 1 << 0;
    }

    void counts()
    {
        QFETCH(QString, html);
        QFETCH(int, openElements);
        QFETCH(int, tables);
        const markup::Nesting n = markup::nestingOf(html);
        QVERIFY(!n.unsure);
        QCOMPARE(n.openElements, openElements);
        QCOMPARE(n.tables, tables);
    }

    // For markup of every shape (a fixed table of random tag soups), Qt
    // never makes more tables than were counted.
    void qtMakesNoMoreTablesThanCounted()
    {
        const QStringList words { u"<table>"_s, u"</table>"_s, u"<tr>"_s, u"</tr>"_s, u"<td>"_s, u"</td>"_s, u"<th>"_s,
            u"<tbody>"_s, u"</tbody>"_s, u"<caption>"_s, u"<p>"_s, u"</p>"_s, u"<li>"_s, u"</li>"_s, u"<ul>"_s,
            u"<b>"_s, u"</b>"_s, u"<div>"_s, u"</div>"_s, u"<img>"_s, u"</img>"_s, u"<br>"_s, u"</br>"_s, u"<hr>"_s,
            u"</hr>"_s, u"<pre>"_s, u"</pre>"_s, u"<head>"_s, u"</head>"_s, u"<style>"_s, u"</style>"_s, u"<dl>"_s,
            u"<dd>"_s, u"<dt>"_s, u"<body>"_s, u"x"_s, u" "_s, u"&nbsp;"_s, u"\n"_s, u"<>"_s, u"</>"_s, u"< />"_s,
            u"<!-- c -->"_s, u"<b/>"_s, u"<td/>"_s, u"<tr/>"_s, u"<table/>"_s };
        QRandomGenerator random(20261217);
        int compared = 0;
        for (int i = 0; i < 3000; ++i) {
            QString html;
            const int length = 10 + int(random.bounded(60));
            for (int w = 0; w < length; ++w)
                html += words[random.bounded(int(words.size()))];
            const markup::Nesting n = markup::nestingOf(html);
            if (n.unsure)
                continue;
            QTextDocument document;
            document.setHtml(html);
            const int made = int(document.findChildren<QTextTable*>().size());
            QVERIFY2(made <= n.tables, qPrintable(u"%1 > %2: %3"_s.arg(made).arg(n.tables).arg(html)));
            ++compared;
        }
        QVERIFY(compared > 2900);
    }

    void plainText_data()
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

    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(markup::plainTextOf(html), text);
    }
};

QTEST_MAIN(TestMarkupBound)
#include "tst_MarkupBound.moc"
