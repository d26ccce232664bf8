#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct Knob;

// The client package on the file server: the signed volume manifest at
// "/api/files/client/pkg/manifest.json" (no file key) and the volumes at
// "/api/files/client/pkg/<name>", read from a folder on disk and answered
// whole or, for "Range: bytes=a-", with 206 and "Content-Range".
//
// The manifest is signed here, with the dev manifest key ("manifest.key" in
// the key folder) through OpenSSL: RSA PKCS#1 v1.5 over SHA-256 of the
// version, then per volume a line feed, the name, ":" and the md5.
//
// State (GET/POST /state/files, key "client_pkg"):
//   "dir"      folder holding the volume files
//   "version"  the manifest's version (default "dev-1")
//   "base"     address the volume urls start with (default: the file server's
//              "/api/files/client/pkg")
//   "vols"     the manifest's volume list as given (signed as it stands);
//              without it, every file of "dir" in name order with its size
//              and md5
// "tamper" knobs: on the manifest, mode "signature" flips a signature byte;
// on a volume, mode "ignore_range" answers 200 with the whole volume, any
// other mode flips a byte in the middle of the body.
class ClientPackage {
public:
    explicit ClientPackage(QString keyDir, QString fileServerUrl);

    static bool isPackagePath(const QByteArray& path);
    HttpResponse serve(const HttpRequest& request) const;
    // True when the knob was one of the package's.
    bool tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob) const;

    QJsonObject state() const;
    QString setState(const QJsonObject& patch);
    void reset();

    // The manifest body, signed.
    QByteArray manifest() const;

private:
    QJsonArray volumes() const;

    QString m_keyDir;
    QString m_fileServerUrl;
    QJsonObject m_state;
};
