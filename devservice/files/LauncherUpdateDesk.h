#pragma once

#include "HttpResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct HttpRequest;

// The launcher's update on the file server: GET "/api/update/launcher-setup.json"
// (file key required) signs {version, url, md5} with the dev manifest key
// (RSA-2048, PKCS#1 v1.5, SHA-256 over "version\nurl\nmd5", by the openssl
// command, not the launcher's code); GET "/api/update/KestalSetup.exe" serves
// the setup program (no key needed: the launcher's restore never sends it).
//
// State keys (GET/POST /state/files):
//   "update_version"    the version offered (default: the running launcher's,
//                       so no other test meets a prompt)
//   "update_changelog"  the change notes
//   "update_setup"      Base64 of the setup program served
//   "update_url"        the setup's address in the manifest (default: this
//                       server's own, without a port when it is 443)
//   "update_fault"      "" | "signature" (a signature over other text) |
//                       "md5" (the manifest names another digest)
// A cut transfer is the generic "drop" knob on the setup's path.
class LauncherUpdateDesk {
public:
    explicit LauncherUpdateDesk(QString keyDir);

    HttpResponse manifest(const QString& ownOrigin) const;
    HttpResponse setup(const HttpRequest& request) const;

    QJsonObject state() const;
    QString setState(const QJsonObject& patch);
    void reset();

private:
    QByteArray sign(const QByteArray& message) const;

    QString m_keyDir;
    QString m_version;
    QString m_changelog;
    QByteArray m_setup;
    QString m_url;
    QString m_fault;
};
