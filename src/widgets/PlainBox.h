// Message boxes whose text is shown as written. Their texts carry names,
// server replies or folders, which QMessageBox's own statics would read as
// markup once they hold a tag.
#pragma once

#include <QMessageBox>

namespace plainbox {

// Runs a box as QMessageBox's static of the same icon does, with the same
// buttons, the same default (the first accepting button when none is named)
// and the same answer; only the text format differs.
QMessageBox::StandardButton exec(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

} // namespace plainbox
