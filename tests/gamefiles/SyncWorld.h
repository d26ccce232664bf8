// A test world for FileSync: a game folder, a file server on 127.0.0.2 that
// wants the file key, a CDN on 127.0.0.1 and a third host on 127.0.0.3, all
// in-process, plus a capture of the synchroniser's log lines.
#pragma once

#include "MiniHttpServer.h"

#include "gamefiles/Download.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

namespace syncworld {

QByteArray md5Hex(const QByteArray& data);
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& content);
// Every file under `root` whose name ends in `suffix`, relative paths.
QStringList filesEnding(const QString& root, const QString& suffix);

// Log lines of the process since the last clear.
void installLogCapture();
QStringList logLines();
void clearLog();

struct Outcome {
    bool done = false;
    bool updated = false;
    bool failed = false;
    bool mpqChanged = false;
    bool budgetHit = false;
    QStringList texts;
};

class World {
public:
    World();

    bool ready() const { return m_ready; }
    QString gameFolder() const { return m_game.path(); }
    QString local(const QString& relative) const { return m_game.filePath(relative); }

    // A file the server knows; `listed` adds it to managed_files.
    void serve(const QString& path, const QByteArray& content, bool listed = true, const QString& cdnUrl = {});
    void setVersion(int version) { m_manifest.insert(QStringLiteral("version"), version); }
    void setManifestBody(const QByteArray& raw)
    {
        m_rawManifest = raw;
        m_useRaw = true;
    }
    QJsonObject& manifest() { return m_manifest; }

    // Returns the file server's answer for a path ("manifest.json" too)
    // instead of the file.
    void overrideFileServer(const QString& path, const MiniHttpServer::Reply& reply) { m_fsOverride[path] = reply; }

    MiniHttpServer fileServer;
    MiniHttpServer cdn;
    MiniHttpServer other;

    // Paths (decoded, after "/api/files/") that the file server was asked for.
    QStringList fileServerPaths() const;

private:
    MiniHttpServer::Reply serveFileServer(const MiniHttpServer::Request& request);

    QTemporaryDir m_game;
    QJsonObject m_manifest;
    QMap<QString, QByteArray> m_content;
    QMap<QString, MiniHttpServer::Reply> m_fsOverride;
    QByteArray m_rawManifest;
    bool m_useRaw = false;
    bool m_ready = false;
};

// Points the deployment at the world, sets wow_path to its game folder and
// runs one sync to its end (or the timeout).
Outcome runSync(World& world, int timeoutMs = 30000);

// One download into memory, or into a file (read back whole), run to its end.
struct Fetched {
    Download::Failure failure = Download::Failure::None;
    int status = 0;
    int redirects = 0;
    bool succeeded = false;
    QByteArray body;
    int finishedSignals = 0; // counted a little after the first
    qint64 bytesWritten = 0;
    qint64 lastReceived = 0; // the total the last received() carried
    // Content-Length as responseHeader() gave it inside received()
    QByteArray lengthOnReceived;
    QByteArray digest;
};
enum class Into { Sink, File };
Fetched fetch(const Download::Request& request, Into into = Into::Sink, int timeoutMs = 20000);

} // namespace syncworld
