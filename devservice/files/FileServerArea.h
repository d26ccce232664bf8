#pragma once

#include "HttpArea.h"

#include <QJsonObject>

#include <memory>
#include <optional>

class LauncherUpdateDesk;

// The file server (HTTPS): GET /api/files/manifest.json, only with the
// header X-Wow-Key equal to the deployment's file key (403 otherwise).
// The manifest is one JSON object: "version", "managed_files" ([{path,
// size, md5}]), "allowed_mpq" ([archive name]) and "cheat_files" ([{name,
// size, md5}]); tests replace or patch it.
//
// State (GET/POST /state/files):
//   "manifest"        the whole manifest object, replaced
//   "manifest_merge"  an object whose members replace the manifest's own
//   "manifest_raw"    bytes served instead of the manifest (even broken
//                     JSON); "" serves the manifest again
// and the launcher update's keys and routes (see LauncherUpdateDesk).
class FileServerArea : public HttpArea {
    Q_OBJECT
public:
    explicit FileServerArea(ServiceCore& core, QObject* parent = nullptr);
    ~FileServerArea() override;

    QString name() const override { return QStringLiteral("files"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

    QJsonObject manifest() const { return m_manifest; }
    static QJsonObject seedManifest();

protected:
    // The refusal for a request without the right file key; nothing when it has it.
    std::optional<HttpResponse> refuseWithoutKey(const HttpRequest& request) const;

private:
    HttpResponse manifestDocument(const HttpRequest& request);

    QJsonObject m_manifest;
    QByteArray m_manifestRaw;
    std::unique_ptr<LauncherUpdateDesk> m_update;
};
