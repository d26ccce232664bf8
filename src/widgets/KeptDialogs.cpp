#include "KeptDialogs.h"

#include "DialogEnd.h"

#include <utility>

void KeptDialogs::keep(QWidget* dialog)
{
    m_kept.removeIf([](const QPointer<QWidget>& d) { return !d; });
    if (dialog && !m_kept.contains(dialog))
        m_kept.append(dialog);
}

void KeptDialogs::endAll()
{
    // Ending one may end or keep another (a question over a card): the list
    // is taken first, and what it holds is held weakly.
    const QList<QPointer<QWidget>> ending = std::exchange(m_kept, {});
    for (const QPointer<QWidget>& dialog : ending) {
        dialogs::endUnder(dialog);
        dialogs::end(dialog);
    }
}
