#include "SyncWorld.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamefiles/FileSync.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace syncworld {

namespace {

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << message;
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

} // namespace

QByteArray md5Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QStringList filesEnding(const QString& root, const QString& suffix)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            out << QDir(root).relativeFilePath(path);
    }
    return out;
}

void installLogCapture()
{
    g_previous = qInstallMessageHandler(capture);
}

QStringList logLines()
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}

void clearLog()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

World::World()
{
    m_manifest.insert(u"version"_s, 7);
    m_manifest.insert(u"managed_files"_s, QJsonArray());
    writeFile(local(u"Wow.exe"_s), "fake client");
    m_ready = m_game.isValid() && fileServer.listen(QHostAddress(u"127.0.0.2"_s))
        && cdn.listen(QHostAddress(u"127.0.0.1"_s)) && other.listen(QHostAddress(u"127.0.0.3"_s));
    fileServer.setHandler([this](const MiniHttpServer::Request& r) { return serveFileServer(r); });
}

void World::serve(const QString& path, const QByteArray& content, bool listed, const QString& cdnUrl)
{
    m_content[path] = content;
    if (!listed)
        return;
    QJsonArray files = m_manifest.value(u"managed_files"_s).toArray();
    QJsonObject entry { { u"path"_s, path }, { u"size"_s, content.size() },
        { u"md5"_s, QString::fromLatin1(md5Hex(content)) } };
    if (!cdnUrl.isEmpty())
        entry.insert(u"url"_s, cdnUrl);
    files.append(entry);
    m_manifest.insert(u"managed_files"_s, files);
}

QStringList World::fileServerPaths() const
{
    QStringList out;
    const auto requests = fileServer.requests();
    for (const auto& r : requests) {
        const QString path = QUrl::fromPercentEncoding(r.target);
        if (path.startsWith(u"/api/files/"_s) && path != u"/api/files/manifest.json"_s)
            out << path.mid(11);
    }
    return out;
}

MiniHttpServer::Reply World::serveFileServer(const MiniHttpServer::Request& request)
{
    MiniHttpServer::Reply reply;
    if (request.headers.value("x-wow-key") != vtq::sec::fileKey().toUtf8()) {
        reply.status = 403;
        return reply;
    }
    const QString path = QUrl::fromPercentEncoding(request.target);
    const QString relative = path.mid(11);
    if (m_fsOverride.contains(relative))
        return m_fsOverride.value(relative);
    if (path == u"/api/files/manifest.json"_s) {
        reply.body = m_useRaw ? m_rawManifest : QJsonDocument(m_manifest).toJson(QJsonDocument::Compact);
        return reply;
    }
    if (!path.startsWith(u"/api/files/"_s) || !m_content.contains(relative)) {
        reply.status = 404;
        return reply;
    }
    reply.body = m_content.value(relative);
    return reply;
}

Outcome runSync(World& world, int timeoutMs)
{
    Deployment d = Deployment::builtIn();
    d.fileServerUrl = world.fileServer.origin();
    Deployment::overrideForTest(d);
    QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, world.local(u"Wow.exe"_s));

    auto outcome = std::make_shared<Outcome>();
    FileSync::instance()->startAsync([outcome](const QString& text) { outcome->texts << text; },
        [outcome](bool updated, bool failed, bool mpq, bool budget) {
            outcome->done = true;
            outcome->updated = updated;
            outcome->failed = failed;
            outcome->mpqChanged = mpq;
            outcome->budgetHit = budget;
        });
    QElapsedTimer clock;
    clock.start();
    while (!outcome->done && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return *outcome;
}

Fetched fetch(const Download::Request& request, Into into, int timeoutMs)
{
    QNetworkAccessManager network;
    Download download(&network);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"fetched.part"_s);
    Fetched r;
    QObject::connect(&download, &Download::received, [&](qint64 written) {
        r.lastReceived = written;
        r.lengthOnReceived = download.responseHeader("Content-Length");
    });
    QSignalSpy finished(&download, &Download::finished);
    if (into == Into::File)
        download.startToFile(request, path);
    else
        download.start(request, &sink);
    if (finished.isEmpty())
        finished.wait(timeoutMs);
    QTest::qWait(50); // a second finished() would show here
    r.failure = download.failure();
    r.status = download.httpStatus();
    r.redirects = download.redirects();
    r.succeeded = download.succeeded();
    r.body = into == Into::File ? readFile(path) : sink.data();
    r.finishedSignals = int(finished.size());
    r.bytesWritten = download.bytesWritten();
    r.digest = download.digest();
    return r;
}

} // namespace syncworld
