// The session dialogs: what confirm allows, what comes back, and the rows a
// launch description gives.
#include "mainwindow/SessionDialogs.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QList<QLineEdit*> edits(QWidget* dialog)
{
    return dialog->findChildren<QLineEdit*>(u"noteEdit"_s);
}

LaunchProfile profileWithSettings()
{
    LaunchProfile p;
    p.exeName = u"hl.exe"_s;
    p.maps = { { u"de_dust2"_s, u"沙漠2"_s }, { u"cs_office"_s, QString() } };
    LaunchSetting rounds { u"rounds"_s, u"回合"_s, { { 10, u"10"_s }, { 30, u"30"_s } }, 30 };
    LaunchSetting bots { u"bots"_s, u"机器人"_s, { { 0, u"无"_s }, { 4, u"4"_s } }, 7 };
    LaunchSetting roundsAgain { u"rounds"_s, u"回合（再）"_s, { { 5, u"5"_s }, { 15, u"15"_s } }, 15 };
    p.settings = { rounds, bots, roundsAgain };
    return p;
}

} // namespace

class TestSessionDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }

    void noteOfBlanksIsAnEmptyAnswer()
    {
        testui::onNextModal(this, [](QWidget* dialog) {
            QCOMPARE(edits(dialog).size(), 1);
            QLineEdit* edit = edits(dialog).first();
            QCOMPARE(edit->text(), u"旧备注"_s);
            QCOMPARE(edit->maxLength(), 20);
            edit->setText(u"   "_s);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QString out = u"untouched"_s;
        QVERIFY(SessionDialogs::askSessionNote(nullptr, u"改备注"_s, u"说明"_s, u"旧备注"_s, &out));
        QCOMPARE(out, QString());

        testui::onNextModal(this, [](QWidget* dialog) { buttonNamed(dialog, u"取消"_s)->click(); });
        QVERIFY(!SessionDialogs::askSessionNote(nullptr, u"改备注"_s, u"说明"_s, QString(), &out));
        QCOMPARE(out, QString());
    }

    // Confirm follows the trimmed name; Return walks the fields and confirms
    // only from the note with a name present.
    void customGameNeedsAName()
    {
        testui::onNextModal(this, [](QWidget* dialog) {
            const QList<QLineEdit*> fields = edits(dialog);
            QCOMPARE(fields.size(), 3);
            QPushButton* confirm = buttonNamed(dialog, u"确定"_s);
            QVERIFY(!confirm->isEnabled());
            fields[0]->setText(u"   "_s);
            QVERIFY(!confirm->isEnabled());
            QTest::keyClick(fields[2], Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            fields[0]->setText(u"  红警 "_s);
            QVERIFY(confirm->isEnabled());
            fields[1]->setText(u" 1.2 "_s);
            fields[2]->setText(u" 周末 "_s);
            QTest::keyClick(fields[2], Qt::Key_Return);
        });
        QString name;
        QString version;
        QString note;
        QVERIFY(SessionDialogs::askCustomGame(nullptr, &name, &version, &note));
        QCOMPARE(name, u"红警"_s);
        QCOMPARE(version, u"1.2"_s);
        QCOMPARE(note, u"周末"_s);

        testui::onNextModal(this, [](QWidget* dialog) {
            edits(dialog)[0]->setText(u"帝国"_s);
            buttonNamed(dialog, u"确定"_s)->click();
        });
        name.clear();
        QVERIFY(SessionDialogs::askCustomGame(nullptr, &name, nullptr, nullptr));
        QCOMPARE(name, u"帝国"_s);
    }

    void matchSetupReadsItsRows()
    {
        MatchSetupDialog dialog(u"开一局：反恐精英"_s, profileWithSettings());
        const QList<QComboBox*> combos = dialog.findChildren<QComboBox*>();
        QCOMPARE(combos.size(), 4);
        QCOMPARE(dialog.selectedMap(), u"de_dust2"_s);
        // Defaults: 30 found; 7 matches no option, so the first; 15 found.
        QCOMPARE(combos[1]->currentText(), u"30"_s);
        QCOMPARE(combos[2]->currentText(), u"无"_s);
        combos[0]->setCurrentIndex(1);
        QCOMPARE(dialog.selectedMap(), u"cs_office"_s);
        const QMap<QString, int> chosen = dialog.selectedSettings();
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.value(u"rounds"_s), 15);
        QCOMPARE(chosen.value(u"bots"_s), 0);
        QVERIFY(!dialog.isPrivate());
        QCOMPARE(dialog.password(), QString());
    }

    void matchSetupWithoutMaps()
    {
        LaunchProfile p;
        p.exeName = u"game.exe"_s;
        MatchSetupDialog dialog(u"开一局：某游戏"_s, p);
        QCOMPARE(dialog.findChildren<QComboBox*>().size(), 0);
        QCOMPARE(dialog.selectedMap(), QString());
        QVERIFY(dialog.selectedSettings().isEmpty());
        bool playRow = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            playRow = playRow || label->text() == u"玩法"_s;
        QVERIFY(playRow);
    }

    void roomFinderTakesDigitsOnly()
    {
        RoomFinderDialog empty({});
        QCOMPARE(empty.findChildren<QPushButton*>(u"homeTag"_s).size(), 0);

        RoomFinderDialog dialog({ u"1234"_s, u"99"_s });
        auto* edit = dialog.findChild<QLineEdit*>(u"authEdit"_s);
        QPushButton* join = buttonNamed(&dialog, u"加入"_s);
        QVERIFY(!join->isEnabled());
        QTest::keyClicks(edit, u"12ab345678901"_s);
        QCOMPARE(edit->text(), u"1234567890"_s);
        edit->clear();
        QVERIFY(!join->isEnabled());
        const QList<QPushButton*> tags = dialog.findChildren<QPushButton*>(u"homeTag"_s);
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.first()->text(), u"#1234"_s);
        tags.first()->click();
        QCOMPARE(edit->text(), u"1234"_s);
        QVERIFY(join->isEnabled());
        dialog.fillNumber(u" 42 "_s);
        QCOMPARE(dialog.roomNumber(), u"42"_s);
    }

    // In the launcher's look, as a player meets them: the finder's "加入" as
    // wide as it is meant to be however the style sheet sizes its buttons,
    // and the password's hint whole under its field, wrapped. Last, as the
    // look stays on the application.
    void drawnWhole()
    {
        QVERIFY(testui::applyLook());
        RoomFinderDialog finder({ u"1234"_s });
        finder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finder));
        QPushButton* join = buttonNamed(&finder, u"加入"_s);
        QVERIFY(join->width() >= 160);
        QTest::keyClicks(finder.findChild<QLineEdit*>(u"authEdit"_s), u"42"_s);
        QVERIFY(join->isEnabled());
        QTRY_VERIFY(join->width() >= 160);

        MatchSetupDialog setup(u"开一局：反恐精英"_s, profileWithSettings());
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        QLabel* hint = nullptr;
        for (QLabel* label : setup.findChildren<QLabel*>()) {
            if (label->text() == u"房间密码（不填=无需密码；设了密码不进大厅列表）"_s)
                hint = label;
        }
        QVERIFY(hint && hint->isVisible() && hint->wordWrap());
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        const QRect shown(hint->mapTo(&setup, QPoint(0, 0)), hint->size());
        QVERIFY(setup.rect().contains(shown));
        for (QLineEdit* edit : edits(&setup))
            QVERIFY(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) < edit->width() - 8);
    }
};

QTEST_MAIN(TestSessionDialogs)
#include "tst_sessiondialogs.moc"
