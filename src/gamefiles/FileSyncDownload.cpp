// One managed file: transfer into ".part" (CDN first, then the file server),
// then the check and the replacement on the worker thread.
#include "base/StartHold.h"
#include "gamefiles/Download.h"
#include "gamefiles/FaultPoint.h"
#include "gamefiles/FileSync.h"
#include "gamefiles/FileSyncWork.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStallMs = 5000;
constexpr int kServerIdleMs = 1800000;
constexpr int kDeadlineMs = 1800000;
const QString kEmptyMd5 = u"d41d8cd98f00b204e9800998ecf8427e"_s;

} // namespace

QString FileSync::targetPath(const ManagedFile& entry) const
{
    return m_gameFolder + u'/' + entry.path;
}

// The plan has already made the target's folder and removed an old ".part".
void FileSync::startDownload(const ManagedFile& entry)
{
    if (m_progress)
        m_progress(u"正在更新游戏文件 (%1/%2): %3"_s.arg(m_index + 1).arg(m_files.size()).arg(entry.path));
    m_partPath = targetPath(entry) + u".part"_s;
    m_current = entry;
    m_useCdn = !entry.url.isEmpty();
    beginChannel();
}

void FileSync::beginChannel()
{
    if (stopForClose()) {
        // What the first channel left is no use to the next run.
        const QString partPath = m_partPath;
        QMetaObject::invokeMethod(
            m_worker, [partPath] { QFile::remove(partPath); }, Qt::QueuedConnection);
        return;
    }
    if (StartHold::defer(this, [this, generation = m_generation] {
            if (generation == m_generation)
                beginChannel();
        }))
        return;
    const QUrl url = m_useCdn ? QUrl(m_current.url) : fileServerUrlFor(m_current.path);
    qDebug() << "[FileSync] 下载(" << (m_useCdn ? "CDN" : "文件服兜底") << "):" << m_current.path << "<-"
             << url.toString();
    Download::Request request;
    request.url = url;
    request.withFileKey = !m_useCdn;
    // A server that streams past the listed size is never right, and left
    // alone it fills the disk.
    request.maxBytes = m_current.size > 0 ? m_current.size : -1;
    // On the CDN the idle limit is the stall cut that hands over to the file
    // server quickly.
    request.idleTimeoutMs = m_useCdn ? kStallMs : kServerIdleMs;
    request.overallTimeoutMs = kDeadlineMs;
    m_download = new Download(m_network, this);
    connect(m_download, &Download::finished, this, &FileSync::onDownloadFinished);
    if (FaultPoint::isSet("part-write")) {
        // Dies once the first bytes are on the disk, with the download under way.
        connect(m_download, &Download::received, this, [this] {
            for (int i = 0; i < 200 && QFileInfo(m_partPath).size() == 0; ++i)
                QThread::msleep(5);
            FaultPoint::reached("part-write");
        });
    }
    m_download->startToFile(request, m_partPath);
}

void FileSync::onDownloadFinished()
{
    Download* download = m_download;
    m_download = nullptr;
    download->deleteLater();

    switch (download->failure()) {
    case Download::Failure::FileNotOpened:
        qWarning() << "[FileSync] .part 创建失败:" << m_partPath;
        failWithoutPart(u"临时文件创建失败"_s);
        return;
    case Download::Failure::IdleTimeout:
        if (m_useCdn)
            qWarning() << "[FileSync] CDN 5s 无进度, abort 回退文件服:" << m_current.path;
        break;
    case Download::Failure::OverallTimeout:
        qWarning() << "[FileSync] 单文件 30min 总闸到点, abort:" << m_current.path;
        break;
    case Download::Failure::TooLarge:
        qWarning() << "[FileSync] 下载超出清单大小, abort:" << m_current.path << m_current.size;
        break;
    case Download::Failure::RedirectRefused:
    case Download::Failure::TooManyRedirects:
        qWarning() << "[FileSync] 重定向被拒绝:" << download->refusedRedirect().host() << "hops"
                   << download->redirects();
        break;
    default:
        break;
    }

    const int status = download->httpStatus();
    // An empty body is the whole file when the manifest lists an empty file.
    const bool emptyFileWanted = m_current.size == 0 && (m_current.md5.isEmpty() || m_current.md5 == kEmptyMd5);
    const bool ok = download->succeeded() && status == 200 && (download->bytesWritten() > 0 || emptyFileWanted);
    if (!ok) {
        qWarning() << "[FileSync] 下载失败(" << (m_useCdn ? "CDN" : "文件服") << "):" << m_current.path << "err"
                   << download->networkError() << "http" << status;
        if (m_useCdn) {
            m_useCdn = false;
            beginChannel();
        } else {
            failWithoutPart(u"双通道均失败"_s);
        }
        return;
    }

    const ManagedFile entry = m_current;
    const QString partPath = m_partPath;
    const QString target = targetPath(entry);
    const QString folder = m_gameFolder;
    onWorker(
        [entry, partPath, target, folder] { return FileSyncWork::checkAndReplace(entry, partPath, target, folder); },
        [this, entry](
            const FileSyncWork::Outcome& out) { onReplaceOutcome(entry, out.reason, out.mismatch, out.replaced); });
}

// The file is opened before the request goes out, so a refused redirect or
// an error answer leaves an empty ".part", and a cut transfer a partial one;
// neither is ever used again (the next attempt starts from nothing), and
// the player's game folder is no place to keep them. The download has
// closed the file by the time it ends.
void FileSync::failWithoutPart(const QString& reason)
{
    const QString partPath = m_partPath;
    onWorker(
        [partPath] {
            QFile::remove(partPath);
            return true;
        },
        [this, reason](bool) { fileFailed(reason); });
}

void FileSync::onReplaceOutcome(const ManagedFile& entry, const QString& reason, bool mismatch, bool replaced)
{
    if (mismatch) {
        if (m_useCdn) {
            qWarning() << "[FileSync] CDN 内容 MD5 不符, 回退文件服:" << entry.path;
            m_useCdn = false;
            beginChannel();
        } else {
            qWarning() << "[FileSync] MD5 校验不符:" << entry.path;
            fileFailed(u"MD5 校验不符"_s);
        }
        return;
    }
    if (!reason.isEmpty()) {
        qWarning() << "[FileSync]" << reason << ":" << entry.path;
        fileFailed(reason);
        return;
    }
    if (replaced) {
        qDebug() << "[FileSync] 已更新:" << entry.path;
        m_updated = true;
        if (entry.path.endsWith(u".mpq"_s, Qt::CaseInsensitive))
            m_mpqChanged = true;
        ++m_index;
        nextFile();
        return;
    }
    qWarning() << "[FileSync] 替换失败(占用/只读, 重试x5后放弃):" << entry.path;
    fileFailed(u"替换失败"_s);
}
