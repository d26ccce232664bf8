// Client folder preparation before a launch: realm lists and the managed lines
// of WTF/Config.wtf point at the local relay, cached realm files go, and
// archives the server does not allow are removed from Data.
#include "GameLink.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "gamefiles/Download.h"
#include "gamefiles/FileSync.h"
#include "gamelink/ClientFileWriter.h"
#include "gamelink/GateDirect.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRealmlistText = QByteArrayLiteral("set realmlist 127.0.0.1\r\n");

const QByteArray kZhCnBlock = QByteArrayLiteral("SET locale \"zhCN\"\r\n"
                                                "SET textLocale \"zhCN\"\r\n"
                                                "SET audioLocale \"zhCN\"\r\n");
const QByteArray kEnUsBlock = QByteArrayLiteral("SET locale \"enUS\"\r\n"
                                                "SET textLocale \"enUS\"\r\n"
                                                "SET audioLocale \"enUS\"\r\n");
const QByteArray kConnectionBlock = QByteArrayLiteral("SET portal \"127.0.0.1\"\r\n"
                                                      "SET realmlist \"127.0.0.1\"\r\n"
                                                      "SET ntf_hb \"0_0_0\"\r\n"
                                                      "SET rawMouseEnable \"1\"\r\n"
                                                      "SET rawMouseAccelerationEnable \"0\"\r\n");
const QByteArray kCameraBlock = QByteArrayLiteral("SET cameraSmoothStyle \"0\"\r\n"
                                                  "SET cameraSmoothTimeTrack \"0\"\r\n"
                                                  "SET cameraSmoothFollow \"0\"\r\n"
                                                  "SET cameraSmoothPitch \"0\"\r\n");

constexpr int kLocaleKeys = 3;
constexpr int kManifestLimitMs = 4000;
constexpr int kQuitCheckMs = 100;

const QList<QByteArray>& cfgKeys()
{
    static const QList<QByteArray> keys { "locale", "textlocale", "audiolocale", "portal", "realmlist", "ntf_hb",
        "rawmouseenable", "rawmouseaccelerationenable", "camerasmoothstyle", "camerasmoothtimetrack",
        "camerasmoothfollow", "camerasmoothpitch" };
    return keys;
}

// Lines end in CR LF, LF or a lone CR (as old editors write them); each line
// keeps its own end. Split at LF alone, a CR-only file would be one line, and
// its first managed key would take the whole file with it.
QList<QByteArray> splitLines(const QByteArray& content)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 < content.size() && content.at(i + 1) == '\n')
            ++i;
        lines.append(content.mid(start, i + 1 - start));
        start = i + 1;
    }
    if (start < content.size())
        lines.append(content.mid(start));
    return lines;
}

// The manifest's sizes are JSON numbers: one beyond what a 64-bit count
// holds (1e300) has no defined conversion, so it is clamped first.
qint64 sizeFromJson(double size)
{
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (std::isnan(size))
        return 0;
    if (size >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (size <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(size);
}

bool isManagedLine(const QByteArray& line, bool withLocale)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith("SET "))
        return false;
    const QByteArray rest = trimmed.mid(4);
    const QList<QByteArray>& keys = cfgKeys();
    for (qsizetype i = withLocale ? 0 : kLocaleKeys; i < keys.size(); ++i) {
        const QByteArray& key = keys.at(i);
        if (key.size() > rest.size())
            continue;
        if (rest.left(key.size()).toLower() != key)
            continue;
        if (rest.size() == key.size() || rest.at(key.size()) == ' ')
            return true;
    }
    return false;
}

} // namespace

bool GameLink::writeRealmlist(const QString& exePath)
{
    const QString dir = QFileInfo(exePath).absolutePath();
    QDir(dir).mkpath(u"WTF"_s);
    QStringList failed;

    const bool zhCN = QFileInfo(dir + u"/Data/zhCN"_s).isDir();
    const bool enUS = QFileInfo(dir + u"/Data/enUS"_s).isDir();
    QStringList realmlists;
    if (zhCN)
        realmlists << dir + u"/Data/zhCN/realmlist.wtf"_s;
    if (enUS)
        realmlists << dir + u"/Data/enUS/realmlist.wtf"_s;
    realmlists << dir + u"/realmlist.wtf"_s;
    for (const QString& file : std::as_const(realmlists)) {
        if (!ClientFileWriter::writeWhole(file, kRealmlistText))
            failed << file;
    }

    const QByteArray* localeBlock = zhCN ? &kZhCnBlock : (enUS ? &kEnUsBlock : nullptr);
    const QString configPath = dir + u"/WTF/Config.wtf"_s;
    QByteArray old;
    // A file that is there but cannot be read holds the player's settings:
    // replacing it with the managed lines alone would lose them.
    if (ClientFileWriter::readIfPresent(configPath, &old)) {
        QByteArray content;
        for (const QByteArray& line : splitLines(old)) {
            if (!isManagedLine(line, localeBlock != nullptr))
                content += line;
        }
        // A kept last line without a line end would swallow the first managed one.
        if (!content.isEmpty() && !content.endsWith('\n') && !content.endsWith('\r'))
            content += "\r\n";
        if (localeBlock)
            content += *localeBlock;
        content += kConnectionBlock;
        content += kCameraBlock;
        if (!ClientFileWriter::writeWhole(configPath, content))
            failed << configPath;
    } else {
        failed << configPath;
    }

    for (const QString& cache : { u"Cache/WDB/zhCN"_s, u"Cache/WDB/enUS"_s, u"WDB/zhCN"_s, u"WDB/enUS"_s }) {
        QDir folder(dir + u'/' + cache);
        if (!folder.exists())
            continue;
        const QStringList files = folder.entryList({ u"*realm*"_s }, QDir::Files | QDir::Hidden);
        for (const QString& name : files)
            folder.remove(name);
    }

    writeError = failed.join(u"; "_s);
    return failed.isEmpty();
}

bool GameLink::fetchManifestMpq(QStringList& allowed, QHash<QString, qint64>& managedSizes)
{
    if (quitting.load() || GateDirect::waitsAborted())
        return false;
    // Through the launcher's one download step, as every fetch from the file
    // server: redirects judged hop by hop with the key kept to the file
    // server, the bytes as stored, and a size cap on top of the time limit.
    QNetworkAccessManager manager;
    QBuffer received;
    received.open(QIODevice::WriteOnly);
    Download download(&manager);
    Download::Request request;
    request.url = QUrl(Deployment::current().fileServerUrl + u"/api/files/manifest.json"_s);
    request.withFileKey = true;
    request.idleTimeoutMs = kManifestLimitMs;
    request.overallTimeoutMs = kManifestLimitMs;
    request.maxBytes = FileSync::kMaxManifestBytes;
    request.headers = { { "Cache-Control", "no-cache" } };

    QEventLoop loop;
    QObject::connect(&download, &Download::finished, &loop, &QEventLoop::quit);
    // A quitting application cuts the wait short, as it does every other.
    QTimer quitCheck;
    quitCheck.setInterval(kQuitCheckMs);
    QObject::connect(&quitCheck, &QTimer::timeout, &download, [this, &download] {
        if (quitting.load() || GateDirect::waitsAborted())
            download.abort();
    });
    quitCheck.start();
    download.start(request, &received);
    if (download.isRunning())
        loop.exec();
    quitCheck.stop();
    if (download.isRunning())
        download.abort();

    const QByteArray body = received.data();
    if (!download.succeeded() || download.httpStatus() != 200 || body.isEmpty())
        return false;

    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QJsonArray names = o.value(u"allowed_mpq"_s).toArray();
    for (const QJsonValue& v : names)
        allowed << v.toString().trimmed().toLower();
    const QJsonArray files = o.value(u"managed_files"_s).toArray();
    for (const QJsonValue& v : files) {
        const QJsonObject f = v.toObject();
        const QString path = f.value(u"path"_s).toString().toLower();
        if (path.isEmpty())
            continue;
        managedSizes.insert(path, sizeFromJson(f.value(u"size"_s).toDouble()));
    }
    return true;
}

void GameLink::quickMpqCheck(const QString& exePath)
{
    QStringList allowed;
    QHash<QString, qint64> sizes;
    if (!fetchManifestMpq(allowed, sizes) || allowed.isEmpty()) {
        qDebug() << "[GameLink] manifest未就绪, 跳过MPQ白名单检查(不删除任何文件)";
        return;
    }
    QDir data(QFileInfo(exePath).absolutePath() + u"/Data"_s);
    const QFileInfoList archives = data.entryInfoList({ u"*.MPQ"_s }, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& archive : archives) {
        const QString name = archive.fileName().toLower();
        if (!allowed.contains(name)) {
            if (QFile::remove(archive.absoluteFilePath()))
                qDebug() << "[GameLink] 已删除非白名单MPQ:" << name;
            continue;
        }
        const auto expected = sizes.constFind(u"data/"_s + name);
        if (expected != sizes.constEnd() && *expected != archive.size())
            qDebug() << "[GameLink] [WARN] MPQ大小不符:" << name << "实际" << archive.size() << "期望" << *expected;
    }
}
