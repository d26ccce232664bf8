#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The add-on catalogue a fresh dev service publishes, so the add-on page of
// the demo and of the screenshot mode has something to list and install:
// "addons/manifest.json" and the archives it names.
namespace DemoAddons {

struct Published {
    QString path; // below "/api/files/"
    QByteArray content;
};

QList<Published> files();

// A zip archive with its entries stored uncompressed, as a packer's
// "store" mode writes it; names are UTF-8.
QByteArray storedZip(const QList<std::pair<QString, QByteArray>>& entries);

} // namespace DemoAddons
