// Finds the voice page's widgets the way a user sees them (by pane, object
// name and text), and answers modal dialogs and popup menus it opens.
#pragma once

#include "voice/SeatCell.h"
#include "voice/VoiceRoomPage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace voicetest {

struct PageProbe {
    explicit PageProbe(VoiceRoomPage& page)
        : page(page)
    {
        stack = page.findChild<QStackedWidget*>();
        list = stack->widget(0);
    }

    VoiceRoomPage& page;
    QStackedWidget* stack = nullptr;
    QWidget* list = nullptr;
    // The room pane exists from the first room shown on.
    QWidget* roomPane() const { return stack->widget(1); }

    template <typename T> T* in(QWidget* pane, const QString& objectName) const
    {
        return pane->findChild<T*>(objectName);
    }
    QLabel* notice() const { return in<QLabel>(list, QStringLiteral("giftHint")); }
    QLabel* title() const { return in<QLabel>(roomPane(), QStringLiteral("sectionTitle")); }
    QLabel* subtitle() const { return in<QLabel>(roomPane(), QStringLiteral("logoSub")); }
    QLabel* status() const { return in<QLabel>(roomPane(), QStringLiteral("giftHint")); }
    QPushButton* mic() const { return in<QPushButton>(roomPane(), QStringLiteral("micBtn")); }
    QListWidget* chat() const { return roomPane()->findChild<QListWidget*>(); }
    QLineEdit* chatInput() const { return roomPane()->findChild<QLineEdit*>(); }
    QPushButton* button(QWidget* pane, const QString& textStart) const
    {
        const auto buttons = pane->findChildren<QPushButton*>();
        for (QPushButton* b : buttons) {
            if (b->text().startsWith(textStart))
                return b;
        }
        return nullptr;
    }
    QPushButton* listenerBar() const { return button(roomPane(), QStringLiteral("旁听")); }
    QLabel* banner() const
    {
        const auto labels = roomPane()->findChildren<QLabel*>();
        for (QLabel* l : labels) {
            if (l->styleSheet().contains(QStringLiteral("border-radius:13px")))
                return l;
        }
        return nullptr;
    }
    QList<SeatCell*> seats() const
    {
        QList<SeatCell*> out;
        const auto widgets = roomPane()->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            if (auto* cell = dynamic_cast<SeatCell*>(w))
                out << cell;
        }
        std::sort(out.begin(), out.end(), [](SeatCell* a, SeatCell* b) { return a->index < b->index; });
        return out;
    }
};

// Runs fn on the next modal dialog (polled, so it also finds dialogs opened
// inside nested event loops); the poll dies with `context`.
inline void onNextModal(QObject* context, std::function<void(QWidget*)> fn)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        fn(modal);
    });
    timer->start();
}

// Fills the two fields of the page's dialog and accepts it (or rejects it
// when `accept` is false).
inline void answerDialog(
    QObject* context, const QString& first, const QString& second, bool accept = true, QString* prefilled = nullptr)
{
    onNextModal(context, [=](QWidget* modal) {
        const auto edits = modal->findChildren<QLineEdit*>();
        if (prefilled)
            *prefilled = edits.value(0) ? edits[0]->text() : QString();
        if (edits.size() == 2) {
            edits[0]->setText(first);
            edits[1]->setText(second);
        }
        if (accept) {
            if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btnPrimary")))
                ok->click();
        } else {
            modal->close();
        }
    });
}

// Runs fn on the next popup menu, then closes every popup still open.
inline void onNextPopup(QObject* context, std::function<void(QMenu*)> fn)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        fn(menu);
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    timer->start();
}

// The texts of a menu's entries, submenus marked with a trailing " ▸".
inline QStringList entries(QMenu* menu)
{
    QStringList out;
    const auto actions = menu->actions();
    for (QAction* a : actions) {
        if (a->isSeparator())
            out << QStringLiteral("---");
        else
            out << a->text() + (a->menu() ? QStringLiteral(" ▸") : QString());
    }
    return out;
}

} // namespace voicetest
