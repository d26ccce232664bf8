#include "PlainBox.h"

#include <QPushButton>

namespace plainbox {

namespace {

void fill(QMessageBox& box, const QString& text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const uint which = uint(buttons) & mask;
        if (!which)
            continue;
        QPushButton* button = box.addButton(QMessageBox::StandardButton(which));
        if (box.defaultButton())
            continue;
        if (defaultButton == QMessageBox::NoButton ? box.buttonRole(button) == QMessageBox::AcceptRole
                                                   : which == uint(defaultButton))
            box.setDefaultButton(button);
    }
}

} // namespace

QMessageBox::StandardButton exec(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parent);
    fill(box, text, buttons, defaultButton);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return answerOf(&box);
}

QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    auto* box = new QMessageBox(icon, title, QString(), QMessageBox::NoButton, parent);
    fill(*box, text, buttons, defaultButton);
    return box;
}

QMessageBox::StandardButton answerOf(const QMessageBox* box)
{
    return box->standardButton(box->clickedButton());
}

} // namespace plainbox
