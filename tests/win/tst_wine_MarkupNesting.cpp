// Announcements nested past what Qt's rich-text engine can take, shown by
// the launcher's announcement viewer under Wine, on the main thread's own
// stack (Windows gives it far less than Linux does). The bound itself, on a
// thread of 1 MiB, is tests/base/tst_MarkupBound.cpp, built for Windows too.
#include "../base/HostileMarkup.h"
#include "community/NetImgTextBrowser.h"

#include <QTest>
#include <QTextDocument>

using namespace Qt::StringLiterals;

class TestWineMarkupNesting : public QObject {
    Q_OBJECT

private slots:
    void viewerOnTheMainThread_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("word");
        for (const hostile::Markup& m : hostile::cases())
            QTest::newRow(m.name) << m.html << m.rich << m.word;
    }

    void viewerOnTheMainThread()
    {
        QFETCH(QString, html);
        QFETCH(bool, rich);
        QFETCH(QString, word);
        NetImgTextBrowser view;
        view.resize(900, 700);
        view.show();
        view.setCurrentHtml(html);
        QTRY_VERIFY_WITH_TIMEOUT(view.isComplete(), 60000);
        (void)view.document()->size(); // laid out whole
        QCOMPARE(view.showsMarkup(), rich);
        QVERIFY(view.toPlainText().contains(word));
    }
};

QTEST_MAIN(TestWineMarkupNesting)
#include "tst_wine_MarkupNesting.moc"
