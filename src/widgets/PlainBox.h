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

// The same box, made but not shown, for a caller that must not wait for the
// answer in an event loop of its own (dialogs::showModal). Its answer is
// answerOf() once it has finished.
QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The button the player chose; NoButton when the box was closed otherwise
// (ended with what it was asked for).
QMessageBox::StandardButton answerOf(const QMessageBox* box);

} // namespace plainbox
