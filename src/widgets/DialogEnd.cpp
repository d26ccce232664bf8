#include "DialogEnd.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace dialogs {

void end(QWidget* window)
{
    if (!window)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        if (dialog->isVisible())
            dialog->reject();
        return;
    }
    window->close();
}

void endUnder(QWidget* root)
{
    if (!root)
        return;
    // Ending one may delete others (a dialog that closes with its own);
    // the list is held weakly.
    QList<QPointer<QDialog>> shown;
    for (QDialog* dialog : root->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            shown.append(dialog);
    }
    // The innermost first: a question over a dialog ends before the dialog.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it)
        end(*it);
}

void showModal(QDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

} // namespace dialogs
