// An announcement costs the GUI thread bounded turns wherever its text lies:
// in one cell, a quote, a run of lines, rows, lists, thousands of tiny
// paragraphs or letters carrying thousands of marks, in markup and as plain
// text. Each comes into the viewer whole, no event taking more than a share
// of a frame's CPU, and the document stays within what the text holds.
#include "../base/HostileMarkup.h"
#include "../base/WholeRead.h"
#include "support/TurnMeter.h"

#include "base/MarkupBound.h"
#include "community/AnnouncePage.h"
#include "community/NetImgTextBrowser.h"
#include "gameaccess/TlsConfig.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The most CPU one event on the GUI thread may take in the product. A turn of
// the viewer costs a few milliseconds there; this leaves room for a slow
// machine, and the test allows what its own build adds.
constexpr double kTurnMs = 50;

threadcpu::TurnMeter& meter()
{
    return *static_cast<threadcpu::TurnMeter*>(QCoreApplication::instance());
}

// Plain text, lines of words, each with an address where asked.
QString plainLines(int chars, bool addresses)
{
    QString out;
    for (int i = 0; out.size() < chars; ++i) {
        out += u"第%1行：服务器将于本周四维护，期间无法登录。"_s.arg(i);
        if (addresses)
            out += u" https://127.0.0.1:9/news/%1"_s.arg(i);
        out += i % 7 == 6 ? u"\n\n"_s : u"\n"_s;
    }
    return out + u"深处"_s;
}

} // namespace

class TestAnnounceTurns : public QObject {
    Q_OBJECT

private:
    // Shows the content (markup, or plain text made into markup as the
    // announcement page does) and waits until it is whole; the longest
    // event it took on the GUI thread.
    static double shownWhole(NetImgTextBrowser& view, const QString& content, bool plain)
    {
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        meter().reset();
        if (plain)
            view.setCurrentContent(content, &AnnouncePage::announcementHtml);
        else
            view.setCurrentHtml(content);
        if (!complete.wait(120000))
            return -1;
        return meter().longestTurn();
    }

    // Its words, white space left out.
    static QString wordsOf(QString text)
    {
        text.removeIf([](QChar c) { return c.isSpace(); });
        return text;
    }

    static void checkShown(const NetImgTextBrowser& view, int chars, double turn)
    {
        const QString text = view.toPlainText().trimmed();
        QVERIFY2(text.contains(u"深处"_s), qPrintable(text.right(80)));
        // Qt adds a character or a few for each block and cell.
        QVERIFY2(view.document()->characterCount() < chars + chars / 2 + 4096,
            qPrintable(QString::number(view.document()->characterCount())));
        QVERIFY2(turn >= 0, "never whole");
        QVERIFY2(threadcpu::within(turn, kTurnMs), qPrintable(u"%1 ms"_s.arg(turn)));
    }

private slots:
    // The launcher builds its TLS trust list on a thread of its own once its
    // window is up: the viewer's first picture must not pay for it here.
    void initTestCase()
    {
        TlsConfig::prepare();
        bool ready = false;
        TlsConfig::whenReady(this, [&ready] { ready = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ready, 60000);
    }

    // Each shape, at about half a megabyte, comes whole in turns within the
    // bound. (The figure printed is this machine's.)
    void everyShapeInBoundedTurns_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("plain");
        constexpr int kChars = 512 * 1024;
        for (const hostile::Markup& m : hostile::heavyInOnePlace(kChars))
            QTest::newRow(m.name) << m.html << false;
        // Qt lays out a row with the tables in its cells.
        const QString inner = u"<table border=1><tr><td>"_s
            + QString(u"The server restarts at six for maintenance. "_s).repeated(40) + u"</td></tr></table>"_s;
        QTest::newRow("tables inside one cell") << u"<table><tr><td>"_s + inner.repeated(kChars / int(inner.size()) + 1)
                + u"</td></tr></table>深处"_s << false;
        QTest::newRow("plain text") << plainLines(kChars, false) << true;
        QTest::newRow("plain text, an address on each line") << plainLines(kChars, true) << true;
    }

    void everyShapeInBoundedTurns()
    {
        QFETCH(QString, content);
        QFETCH(bool, plain);
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        const double turn = shownWhole(view, content, plain);
        qInfo("%lld KiB: longest event %.1f ms of CPU, %d blocks", qint64(content.size()) * 2 / 1024, turn,
            view.document()->blockCount());
        checkShown(view, int(content.size()), turn);
        QVERIFY(view.toPlainText().trimmed().endsWith(u"深处"_s));
    }

    // Pictures are a cost of their own, however few characters they take:
    // distinct ones in one paragraph, a cell or a list come in turns within
    // the bound too, each asked for once.
    void manyPicturesInBoundedTurns_data()
    {
        QTest::addColumn<QString>("content");
        QString pictures;
        for (int i = 0; i < 256; ++i)
            pictures += u"<img src=\"https://127.0.0.1:9/p/%1.png\">"_s.arg(i);
        QTest::newRow("distinct pictures in one paragraph") << u"<p>"_s + pictures + u"</p>深处"_s;
        QTest::newRow("distinct pictures in one cell") << u"<table><tr><td>"_s + pictures + u"</td></tr></table>深处"_s;
        QTest::newRow("one picture 256 times")
            << u"<p>"_s + QString(pictures).replace(QRegularExpression(u"/p/\\d+"_s), u"/p/0"_s) + u"</p>深处"_s;
        QTest::newRow("distinct pictures among words")
            << u"<p>"_s + pictures.replace(u"<img"_s, u"图 <img"_s) + u"</p>深处"_s;
    }

    void manyPicturesInBoundedTurns()
    {
        QFETCH(QString, content);
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        const double turn = shownWhole(view, content, false);
        qInfo("longest event %.1f ms of CPU", turn);
        checkShown(view, int(content.size()), turn);
    }

    // Random pieces of the shapes, each at a random size, one after another
    // into one viewer: every one whole, no event past the bound.
    void randomShapesInBoundedTurns()
    {
        QRandomGenerator random(20261218);
        NetImgTextBrowser view;
        view.resize(640, 480);
        view.show();
        for (int round = 0; round < 12; ++round) {
            const int chars = 16 * 1024 + int(random.bounded(256 * 1024));
            const QList<hostile::Markup> shapes = hostile::heavyInOnePlace(chars);
            QString content;
            for (int piece = 0; piece < 3; ++piece) {
                // Cut before a tag: the word at the end stays a word.
                const QString html = shapes[random.bounded(int(shapes.size()))].html;
                content += html.left(html.lastIndexOf(u'<', html.size() / (piece + 1) - 2));
            }
            content += u"深处"_s;
            const double turn = shownWhole(view, content, false);
            QVERIFY2(turn >= 0, qPrintable(u"round %1 never whole"_s.arg(round)));
            checkShown(view, int(content.size()), turn);
            if (QTest::currentTestFailed())
                return;
            // Every word came, in order, as a read of the whole has them.
            QCOMPARE(wordsOf(view.toPlainText()), wordsOf(wholeread::read(content).document->toPlainText()));
        }
    }

    // What a plain text of many short lines holds while it is shown: its
    // lines share blocks (each block costs its layout and its place in the
    // document however short), and the markup made of it is let go once it
    // is read, not kept beside the document.
    void plainTextHoldsFewBlocks_data()
    {
        QTest::addColumn<bool>("addresses");
        QTest::newRow("lines") << false;
        QTest::newRow("an address on each line") << true;
    }

    void plainTextHoldsFewBlocks()
    {
        QFETCH(bool, addresses);
        const QString content = plainLines(256 * 1024, addresses);
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        auto made = std::make_shared<QString>();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentContent(content, [made](const QString& source) {
            *made = AnnouncePage::announcementHtml(source);
            return *made;
        });
        QVERIFY(complete.wait(120000));
        QVERIFY(view.toPlainText().trimmed().endsWith(u"深处"_s));
        const int lines = int(content.count(u'\n'));
        const int blocks = view.document()->blockCount();
        QVERIFY2(blocks < content.size() / (AnnouncePage::kLineBlockChars / 2) + 64,
            qPrintable(u"%1 blocks for %2 lines"_s.arg(blocks).arg(lines)));
        QVERIFY2(made->isDetached(), "the markup made is still held");
    }
};

int main(int argc, char** argv)
{
    threadcpu::TurnMeter app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestAnnounceTurns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_announceturns.moc"
