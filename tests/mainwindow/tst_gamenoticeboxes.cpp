// The game link's notices reach the player as non-modal boxes, once per
// notice, whoever emits them.
#include "gamelink/CheatScanner.h"
#include "gamelink/GameReporter.h"
#include "gamelink/PluginMonitor.h"
#include "mainwindow/GameNoticeBoxes.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

void closeAll()
{
    for (QMessageBox* box : openBoxes())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestGameNoticeBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testenv::isolateUserFolders(); }
    void cleanup() { closeAll(); }

    void reporterNotices()
    {
        GameReporter* reporter = GameReporter::instance();
        GameNoticeBoxes::attach(reporter);
        GameNoticeBoxes::attach(reporter); // a second attach adds no second box

        emit reporter->forceUpdate(QStringLiteral("请更新到 0.1.60"));
        QCOMPARE(openBoxes().size(), 1);
        QMessageBox* box = openBoxes().constFirst();
        QCOMPARE(box->windowTitle(), GameReporter::forceUpdateTitle());
        QCOMPARE(box->text(), GameReporter::forceUpdateText(QStringLiteral("请更新到 0.1.60")));
        QVERIFY(!box->isModal());
        QCOMPARE(box->icon(), QMessageBox::Warning);
        closeAll();

        emit reporter->banned(QString());
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().constFirst()->windowTitle(), GameReporter::bannedTitle());
        QCOMPARE(openBoxes().constFirst()->icon(), QMessageBox::Critical);
    }

    void scannerNotice()
    {
        CheatScanner* scanner = CheatScanner::instance();
        GameNoticeBoxes::attach(scanner);
        const QString path = QStringLiteral("/games/wow/Interface/AddOns/x/cheat.dll");
        emit scanner->cheatUndeletable(path);
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().constFirst()->text(), CheatScanner::undeletableText(path));
        QVERIFY(openBoxes().constFirst()->text().contains(path));
    }

    // A gateway's 426/403 answer is unauthenticated plain HTTP: its "message"
    // must show as written, never as a link that opens outside the launcher.
    void serverAndPlayerTextsArePlain_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("forced update") << u"forceUpdate"_s;
        QTest::newRow("ban") << u"banned"_s;
        QTest::newRow("undeletable file") << u"cheat"_s;
        QTest::newRow("add-on violation") << u"addon"_s;
    }

    void serverAndPlayerTextsArePlain()
    {
        QFETCH(QString, source);
        const QString hostile = u"<a href=\"https://example.invalid/x\">点此更新</a><img src=\"x\">"_s;
        GameNoticeBoxes::attach(GameReporter::instance());
        GameNoticeBoxes::attach(CheatScanner::instance());
        GameNoticeBoxes::attach(PluginMonitor::instance());
        if (source == u"forceUpdate"_s)
            emit GameReporter::instance()->forceUpdate(hostile);
        else if (source == u"banned"_s)
            emit GameReporter::instance()->banned(hostile);
        else if (source == u"cheat"_s)
            emit CheatScanner::instance()->cheatUndeletable(u"/games/wow/"_s + hostile);
        else
            emit PluginMonitor::instance()->violation(hostile);

        QCOMPARE(openBoxes().size(), 1);
        QMessageBox* box = openBoxes().constFirst();
        QCOMPARE(box->textFormat(), Qt::PlainText);
        auto* label = box->findChild<QLabel*>(u"qt_msgbox_label"_s);
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY2(label->text().contains(hostile), qPrintable(label->text()));
    }
};

QTEST_MAIN(TestGameNoticeBoxes)
#include "tst_gamenoticeboxes.moc"
