// The game link's notices reach the player as non-modal boxes, once per
// notice, whoever emits them.
#include "gamelink/CheatScanner.h"
#include "gamelink/GameReporter.h"
#include "mainwindow/GameNoticeBoxes.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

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
};

QTEST_MAIN(TestGameNoticeBoxes)
#include "tst_gamenoticeboxes.moc"
