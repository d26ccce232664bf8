// Test fixture around kestal-devservice: starts it, waits for its ready
// line, and talks to its control channel.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

class DevService {
public:
    // Starts the service at once with these arguments (for example
    // {"--areas", "gamesite", "--addr", "gamesite=127.0.0.1:0"}). Check
    // isReady() or use QVERIFY2(svc.isReady(), qPrintable(svc.error())).
    // The wait ends with the ready line; its limit leaves room for a loaded
    // two-core machine running sanitizer builds, where a start can take
    // tens of seconds.
    explicit DevService(const QStringList& args = {}, int readyTimeoutMs = 60000);
    ~DevService();

    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }
    // The ready line as printed.
    QJsonObject readyLine() const { return m_readyLine; }

    // "IP:PORT" of an area, empty when it is not served.
    QString address(const QString& area) const;
    // "https://IP:PORT" (or "http://" for plain areas when asked).
    QUrl baseUrl(const QString& area, const QString& scheme = QStringLiteral("https")) const;
    QString controlUrl() const;

    // Control channel; each call waits (with its own event loop) at most 5 s.
    // knob() returns the service's answer ({"ok":true,"id":n} or {"ok":false,"error":...}).
    QJsonObject knob(const QJsonObject& definition);
    QJsonArray received(const QString& area = {});
    QJsonObject setState(const QString& area, const QJsonObject& patch);
    QJsonObject state(const QString& area);
    bool reset();

    // Trusts the dev certificate authority (ca.pem in $KESTAL_DEV_KEY_DIR)
    // beside the system's roots.
    static QSslConfiguration sslConfiguration();
    static QString binaryPath();

    void stop();

private:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    Reply call(const QByteArray& method, const QString& path, const QByteArray& body = {});

    QProcess m_process;
    bool m_ready = false;
    QString m_error;
    QJsonObject m_readyLine;
    QString m_control;
    QHash<QString, QString> m_areas;
};
