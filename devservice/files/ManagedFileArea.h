#pragma once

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
// A "tamper" knob with "mode": "redirect" answers 302 to its "location".
class ManagedFileArea : public FileServerArea {
    Q_OBJECT
public:
    explicit ManagedFileArea(ServiceCore& core, QObject* parent = nullptr);

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    // A whole answer, or the part a Range header asks for.
    static HttpResponse rangeResponse(const HttpRequest& request, const QByteArray& content);
    // Shared by the file server and the CDN: a redirect on a tamper knob.
    static bool redirectOnKnob(HttpResponse& response, const Knob& knob);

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
};
