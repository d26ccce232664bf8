// Helpers shared by the community pages' tests: pointing the launcher at the
// dev service, answering modal boxes, and reading what the service received.
#pragma once

#include "base/Deployment.h"
#include "support/DevService.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace community {

// The game site (and, when given, the product site) of `svc` in force for
// the launcher's requests.
inline void pointAt(DevService& svc, const QString& productSite = {})
{
    Deployment d = Deployment::builtIn();
    d.serviceDomain = svc.address(QStringLiteral("gamesite"));
    if (!productSite.isEmpty())
        d.productSiteUrl = QStringLiteral("https://") + productSite;
    Deployment::overrideForTest(d);
}

// Runs `fn` on the next modal box that shows, polling from the event loop;
// the poll dies with `context`, so a box that never came cannot leak into
// the next case.
inline void onNextModal(QObject* context, std::function<void(QWidget*)> fn)
{
    auto* timer = new QTimer(context);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !modal->inherits("QMessageBox"))
            return;
        timer->stop();
        timer->deleteLater();
        fn(modal);
    });
    timer->start();
}

// Presses `button` on the next message box and records its title and text.
struct BoxAnswer {
    QString title;
    QString text;
    int seen = 0;
};
inline void answerNextBox(QObject* context, BoxAnswer* into, QMessageBox::StandardButton button = QMessageBox::Ok)
{
    onNextModal(context, [into, button](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        into->title = box->windowTitle();
        into->text = box->text();
        ++into->seen;
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

// Answers the next boxes in order, each with its button; the next poll is
// armed only once the previous box was answered, so a box that opens inside
// the previous one's answer is not missed.
inline void answerBoxes(QObject* context, QList<std::pair<QMessageBox::StandardButton, BoxAnswer*>> answers)
{
    if (answers.isEmpty())
        return;
    const QMessageBox::StandardButton button = answers.first().first;
    BoxAnswer* into = answers.takeFirst().second;
    QPointer<QObject> guard(context);
    onNextModal(context, [guard, answers, button, into](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        into->title = box->windowTitle();
        into->text = box->text();
        ++into->seen;
        if (guard)
            answerBoxes(guard, answers);
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

inline int requestsTo(DevService& svc, const QString& area, const QString& path)
{
    int n = 0;
    const QJsonArray received = svc.received(area);
    for (const QJsonValue& v : received)
        n += v.toObject().value(QStringLiteral("path")).toString() == path ? 1 : 0;
    return n;
}

inline QJsonObject lastRequestTo(DevService& svc, const QString& area, const QString& path)
{
    QJsonObject last;
    const QJsonArray received = svc.received(area);
    for (const QJsonValue& v : received) {
        if (v.toObject().value(QStringLiteral("path")).toString() == path)
            last = v.toObject();
    }
    return last;
}

} // namespace community
