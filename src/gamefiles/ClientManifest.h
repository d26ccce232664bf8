// The client package manifest: the signed list of the volumes that,
// concatenated in order, form the game client's tar stream.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct ClientVolume {
    QString name; // file name in the download folder
    QString md5; // as the manifest gives it
    QString url; // https address, passed by the download-URL policy
    qint64 size = 0; // > 0
};

struct ClientManifest {
    enum class Verdict { Accepted, BadSignature, BadVolume, NoVolume };

    Verdict verdict = Verdict::NoVolume;
    QList<ClientVolume> vols; // empty unless accepted
    qint64 totalBytes = 0;

    bool accepted() const { return verdict == Verdict::Accepted; }

    // The text the signature covers: "version", then per element of "vols"
    // (skipped ones too) a line feed, "name", ":" and "md5".
    static QByteArray signedText(const QByteArray& body);
    // Checks the signature against the RSA-2048 key with this modulus
    // (exponent 65537) and then the volumes.
    static ClientManifest parse(const QByteArray& body, const QByteArray& modulus);
};
