// The add-on manager of the game client.
#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

class AddonCenter : public QObject {
    Q_OBJECT

public:
    explicit AddonCenter(QObject* parent = nullptr);

    // The game client folder (the one holding Wow.exe); the owner sets it.
    QString gameDir;

    // Installs an add-on archive from the local disk under the given id.
    void installLocalFile(const QString& path, const QString& id);

    bool isBusy() const { return busy; }

signals:
    void progressText(const QString& text);
    void installFinished(const QString& id, bool ok, const QString& message);

private:
    void failCurrent(const QString& id, const QString& message);

    bool busy = false;
    bool useSevenZip = false;
    QNetworkAccessManager* networkManager = nullptr;
};
