#include "PlainBox.h"

#include <QPushButton>

namespace plainbox {

QMessageBox::StandardButton exec(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parent);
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
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace plainbox
