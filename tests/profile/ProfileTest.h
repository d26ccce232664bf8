// What the profile and ranking page tests share: waiting for one hub answer
// and reading a page's labels and list by the object names the style sheet
// knows them by.
#pragma once

#include "hub/HubWorld.h"

#include <QLabel>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QWidget>

inline QString labelText(QWidget* page, const QString& objectName)
{
    auto* label = page->findChild<QLabel*>(objectName);
    return label ? label->text() : QStringLiteral("<no label>");
}

inline QStringList listTexts(QWidget* page)
{
    QStringList out;
    if (auto* list = page->findChild<QListWidget*>(QStringLiteral("bagList"))) {
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
    }
    return out;
}

// Waits until the hub has logged `count` requests for `path`.
inline bool waitRequests(HubWorld& hub, const QString& path, int count)
{
    return QTest::qWaitFor([&] { return hub.requests(path).size() >= count; }, kHubWaitMs);
}
