#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The deployment values the service shares with the launcher: the six
// secure-configuration values, the table that scrambles kestal.secfg, and
// any further signing keys a test wants accepted. Starts from the build's
// dev values; the control channel may change them.
struct ServiceValues {
    QString netName;
    QString netSecret;
    QString hmacKey;
    QString fileKey;
    QString gmeAppId;
    QString gmeAuthKey;
    QByteArray secFileKey; // 32 bytes
    QStringList extraHmacKeys;

    static ServiceValues defaults();

    // Signing keys the game site accepts: hmacKey first, then the extras.
    QList<QByteArray> acceptedHmacKeys() const;
    // The six kestal.secfg entries (name, value) in the file's usual order.
    QList<QPair<QString, QString>> secfgEntries() const;

    QJsonObject toJson() const;
    // Applies the members present in `patch`; returns an error text, empty on success.
    QString apply(const QJsonObject& patch);
};
