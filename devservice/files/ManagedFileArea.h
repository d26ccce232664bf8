#pragma once

#include "ClientPackage.h"
#include "FileServerArea.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The file server with the managed files behind its manifest: GET
// "/api/files/<path>" (percent-decoded) with the file key, answered whole or,
// for a "Range: bytes=a-b" request, with 206 and "Content-Range".
//
// State (GET/POST /state/files), besides FileServerArea's keys:
//   "managed"  [{path, base64 | text, url?, listed? (default true),
//              size?, md5? ("" leaves it out)}]: replaces the files and
//              rebuilds the manifest's "managed_files" from them, in order
//              (size and md5 computed unless given)
// "tamper" knobs with a "mode" change how a file is delivered, here and on
// the CDN:
//   "redirect"  answer "status" (default 302) with Location "location"
//   "trickle"   send "bytes" (default 1) of the body every "ms" (default 1000)
//   "endless"   the body, then filler without end (no Content-Length)
//   "gzip"      gzip the body when the request accepts gzip, as web servers do
// Chains and loops of redirects are one knob per hop ("count" -1 for a loop).
// Seeded besides the manifest's file: the font library "fonts/fonts.json"
// ([{name, file}]) and its fonts, "fonts/<file>"; the add-on catalogue
// "addons/manifest.json" and its archives (DemoAddons).
// The client package (key "client_pkg") is ClientPackage's.
class ManagedFileArea : public FileServerArea {
    Q_OBJECT
public:
    explicit ManagedFileArea(ServiceCore& core, QObject* parent = nullptr);

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    // A whole answer, or the part a Range header asks for.
    static HttpResponse rangeResponse(const HttpRequest& request, const QByteArray& content);
    // The gzip form of a body, as a web server sends it.
    static QByteArray gzip(const QByteArray& data);
    // Shared by the file server and the CDN: the delivery modes of a tamper
    // knob; false for a mode it does not know.
    static bool deliverOnKnob(const HttpRequest& request, HttpResponse& response, const Knob& knob);

protected:
    void tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob) override;

private:
    struct File {
        QString path;
        QByteArray content;
        QString url;
        bool listed = true;
        QJsonValue size;
        QJsonValue md5;
    };

    HttpResponse serveFile(const HttpRequest& request);
    void seedFiles();
    QString applyManaged(const QJsonArray& list);

    QList<File> m_files;
    ClientPackage m_package;
};
