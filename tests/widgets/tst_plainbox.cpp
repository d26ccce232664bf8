// The plain message box against QMessageBox's own static: the same buttons,
// default and answer, with the text never read as markup.
#include "support/LauncherLook.h"
#include "widgets/PlainBox.h"

#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

struct Seen {
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
};

// Notes the next box and presses `press` on it.
void pressOnNextBox(QObject* context, QMessageBox::StandardButton press, Seen* seen)
{
    testui::onNextModal(context, [press, seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            seen->buttons << box->standardButton(b);
        std::sort(seen->buttons.begin(), seen->buttons.end());
        seen->defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        seen->format = box->textFormat();
        seen->text = box->text();
        box->button(press)->click();
    });
}

} // namespace

class TestPlainBox : public QObject {
    Q_OBJECT

private slots:
    void sameButtonsAsTheStatic_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("press");
        QTest::newRow("yes/no, none named")
            << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::NoButton) << int(QMessageBox::No);
        QTest::newRow("yes/no, no named")
            << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << int(QMessageBox::Yes);
        QTest::newRow("ok") << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << int(QMessageBox::Ok);
    }

    void sameButtonsAsTheStatic()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, press);
        const auto asked = QMessageBox::StandardButtons(buttons);
        const auto named = QMessageBox::StandardButton(defaultButton);
        const auto pressed = QMessageBox::StandardButton(press);
        const QString text = u"送给<b>x</b><img src=\"x.png\"> %1"_s;

        Seen statics;
        pressOnNextBox(this, pressed, &statics);
        const auto staticAnswer = QMessageBox::question(nullptr, u"题"_s, text, asked, named);
        Seen plain;
        pressOnNextBox(this, pressed, &plain);
        const auto plainAnswer = plainbox::exec(nullptr, QMessageBox::Question, u"题"_s, text, asked, named);

        QCOMPARE(plain.buttons, statics.buttons);
        QCOMPARE(plain.defaultButton, statics.defaultButton);
        QCOMPARE(plainAnswer, staticAnswer);
        QCOMPARE(plainAnswer, pressed);
        QCOMPARE(plain.text, text);
        QCOMPARE(plain.format, Qt::PlainText);
    }
};

QTEST_MAIN(TestPlainBox)
#include "tst_plainbox.moc"
