// What the economy pages' tests share: the dev hub, signing seeded accounts
// in, waiting for a page to settle, and screenshots.
#pragma once

#include "hub/HubWorld.h"
#include "support/LauncherLook.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace economytest {

// The rows of a list as text.
inline QStringList rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Presses `button` on the next message box; its text goes to `text`, its
// text format to `format`.
inline void answerBox(
    QObject* context, QMessageBox::StandardButton button, QString* text = nullptr, Qt::TextFormat* format = nullptr)
{
    testui::onNextModal(context, [button, text, format](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        if (text)
            *text = box->text();
        if (format)
            *format = box->textFormat();
        box->button(button)->click();
    });
}

// Names as a hub may send them: placeholders that a chained arg() would
// fill with the numbers after them, and markup that would fetch a picture.
inline void addOutsideNames()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("placeholder %1") << QStringLiteral("阿%1丽");
    QTest::newRow("placeholders %2 %3") << QStringLiteral("%2和%3");
    QTest::newRow("markup") << QStringLiteral("<b>x</b><img src=\"\\\\host\\share\\x\">");
}

// The body of the hub's newest request to `path`, parsed.
inline QJsonObject lastBody(HubWorld& hub, const QString& path)
{
    return QJsonDocument::fromJson(hub.last(path).value(QStringLiteral("body")).toString().toUtf8()).object();
}

// Saves a screenshot of `widget` into KESTAL_SHOT_DIR (or the temp folder).
inline bool shoot(QWidget* widget, const QString& name)
{
    const QDir dir(qEnvironmentVariable("KESTAL_SHOT_DIR", QDir::tempPath()));
    return widget->grab().save(dir.filePath(name));
}

} // namespace economytest
