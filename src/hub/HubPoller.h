// A hub poll every 30 s through a generic JSON client of its own, with the
// hub token of the last start.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QJsonDocument;
class QTimer;
class StatsUploader;

class HubPoller : public QObject {
    Q_OBJECT

public:
    // Ignored for an empty token. Otherwise the token is kept for the next
    // polls; an idle poller polls at once and starts its timer.
    void start(const QString& token);
    virtual void poll() = 0;

protected:
    HubPoller(const QString& baseUrl, QObject* parent);

    // One GET of `path` with the stored token; `handler` runs only while the
    // poller still exists.
    void getJson(const QString& path, std::function<void(bool ok, int status, const QJsonDocument& document)> handler);

    StatsUploader* uploader;
    QTimer* timer;
    QString token;
};
