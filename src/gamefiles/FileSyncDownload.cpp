// One managed file: transfer into ".part" (CDN first, then the file server),
// the check, and the replacement by way of ".old".
#include "gamefiles/FileSync.h"

#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kTransferReadBuffer = 1 << 20;

constexpr int kCdnTransferTimeoutMs = 15000;
constexpr int kServerTransferTimeoutMs = 1800000;
constexpr int kStallMs = 5000;
constexpr int kDeadlineMs = 1800000;
constexpr int kReplaceTries = 5;
const QString kEmptyMd5 = u"d41d8cd98f00b204e9800998ecf8427e"_s;

// Crash tests end the process at a named step of the replacement, chosen by
// "KESTAL_FAULT_POINT": "part-write" (mid ".part" write), "target-to-old"
// (after the target was moved aside), "part-to-target" (after the download
// took the target's name). Release builds have no such step.
#if KESTAL_FAULT_POINTS
void faultPoint(const char* name)
{
    static const QByteArray wanted = qgetenv("KESTAL_FAULT_POINT");
    if (wanted == name) {
        fprintf(stderr, "[FileSync] fault point %s\n", name);
        fflush(stderr);
        std::_Exit(86);
    }
}
#else
inline void faultPoint(const char*) { }
#endif

struct CheckOutcome {
    QString reason;
    bool mismatch = false;
    bool replaced = false;
};

// Runs on a worker thread with copies only. Renames never overwrite, which
// is what keeps the target either the old file, absent, or the checked one.
CheckOutcome checkAndReplace(const FileSync::ManagedFile& entry, const QString& partPath, const QString& target)
{
    CheckOutcome out;
    if (!entry.md5.isEmpty()) {
        const QString digest = FileSync::fileMd5(partPath);
        if (digest.isEmpty()) {
            out.reason = u"校验读取失败"_s;
            return out;
        }
        if (digest != entry.md5) {
            QFile::remove(partPath);
            out.mismatch = true;
            return out;
        }
    } else if (entry.size > 0 && QFileInfo(partPath).size() != entry.size) {
        QFile::remove(partPath);
        out.mismatch = true;
        return out;
    }

    const QString oldPath = target + u".old"_s;
    bool movedAside = false;
    for (int n = 0; n < kReplaceTries; ++n) {
        if (QFile::rename(partPath, target)) {
            faultPoint("part-to-target");
            // Also clears an ".old" that an interrupted earlier run left
            // beside a target that was then missing.
            QFile::remove(oldPath);
            out.replaced = true;
            return out;
        }
        if (!movedAside) {
            QFile::remove(oldPath);
            if (QFile::rename(target, oldPath)) {
                movedAside = true;
                faultPoint("target-to-old");
                if (QFile::rename(partPath, target)) {
                    faultPoint("part-to-target");
                    QFile::remove(oldPath);
                    out.replaced = true;
                    return out;
                }
                if (QFile::rename(oldPath, target))
                    movedAside = false;
                else
                    qWarning() << "[FileSync] .old 回滚失败, 好文件暂存于" << oldPath;
            }
        }
        QThread::msleep(200UL << n);
    }
    qWarning() << "[FileSync] 替换失败(占用/只读, 重试x5后放弃), .part 保留:" << partPath;
    return out;
}

} // namespace

QString FileSync::targetPath(const ManagedFile& entry) const
{
    return m_gameFolder + u'/' + entry.path;
}

void FileSync::startDownload(const ManagedFile& entry)
{
    if (m_progress)
        m_progress(u"正在更新游戏文件 (%1/%2): %3"_s.arg(m_index + 1).arg(m_files.size()).arg(entry.path));
    const QString target = targetPath(entry);
    QDir().mkpath(QFileInfo(target).absolutePath());
    m_partPath = target + u".part"_s;
    QFile::remove(m_partPath);
    m_current = entry;
    m_useCdn = !entry.url.isEmpty();
    beginChannel();
}

void FileSync::beginChannel()
{
    const QUrl url = m_useCdn ? QUrl(m_current.url) : fileServerUrlFor(m_current.path);
    qDebug() << "[FileSync] 下载(" << (m_useCdn ? "CDN" : "文件服兜底") << "):" << m_current.path << "<-"
             << url.toString();
    m_partFile.setFileName(m_partPath);
    if (!m_partFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "[FileSync] .part 创建失败:" << m_partPath;
        fileFailed(u"临时文件创建失败"_s);
        return;
    }
    m_faultWritten = false;
    sendTransfer(url, !m_useCdn);
    m_deadlineTimer->start(kDeadlineMs);
    if (m_useCdn)
        m_stallTimer->start(kStallMs);
}

void FileSync::sendTransfer(const QUrl& url, bool withKey)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_useCdn ? kCdnTransferTimeoutMs : kServerTransferTimeoutMs);
    request.setSslConfiguration(TlsConfig::forClients());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (withKey)
        request.setRawHeader("X-Wow-Key", vtq::sec::fileKey().toUtf8());
    m_reply = m_network->get(request);
    // Keep what the network thread buffers small, so each chunk written to the
    // part file on this thread is short: an unbounded buffer grows to tens of
    // megabytes and every write then stalls the window.
    m_reply->setReadBufferSize(kTransferReadBuffer);
    guardRedirects(m_reply, withKey, &m_reissueUrl, &m_redirectRefused);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::readyRead, this, &FileSync::onDownloadData);
    connect(reply, &QNetworkReply::downloadProgress, this, [this] {
        if (m_useCdn && m_reply)
            m_stallTimer->start(kStallMs);
    });
    connect(reply, &QNetworkReply::finished, this, &FileSync::onDownloadFinished);
}

void FileSync::onDownloadData()
{
    if (!m_reply)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_partFile.isOpen()) {
        m_partFile.write(data);
        if (!data.isEmpty() && !m_faultWritten) {
            m_faultWritten = true;
            m_partFile.flush();
            faultPoint("part-write");
        }
    }
    if (m_useCdn)
        m_stallTimer->start(kStallMs);
}

void FileSync::onStall()
{
    qWarning() << "[FileSync] CDN 5s 无进度, abort 回退文件服:" << m_current.path;
    if (m_reply)
        m_reply->abort();
}

void FileSync::onDeadline()
{
    qWarning() << "[FileSync] 单文件 30min 总闸到点, abort:" << m_current.path;
    if (m_reply)
        m_reply->abort();
}

void FileSync::onDownloadFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    m_stallTimer->stop();
    reply->deleteLater();

    if (!m_reissueUrl.isEmpty()) {
        // The file server sent us to an allowed host: same attempt, fresh
        // part file, no key.
        const QUrl next = m_reissueUrl;
        m_reissueUrl = QUrl();
        m_partFile.close();
        if (!m_partFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_deadlineTimer->stop();
            qWarning() << "[FileSync] .part 创建失败:" << m_partPath;
            fileFailed(u"临时文件创建失败"_s);
            return;
        }
        sendTransfer(next, false);
        return;
    }

    m_deadlineTimer->stop();
    // Whatever is still buffered belongs to the part file too.
    if (m_partFile.isOpen() && reply->isOpen())
        m_partFile.write(reply->readAll());
    m_partFile.close();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 size = QFileInfo(m_partPath).size();
    // An empty body is the whole file when the manifest lists an empty file.
    const bool emptyFileWanted = m_current.size == 0 && (m_current.md5.isEmpty() || m_current.md5 == kEmptyMd5);
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200 && (size > 0 || emptyFileWanted);
    if (!ok) {
        qWarning() << "[FileSync] 下载失败(" << (m_useCdn ? "CDN" : "文件服") << "):" << m_current.path << "err"
                   << reply->error() << "http" << status;
        if (m_useCdn) {
            m_useCdn = false;
            beginChannel();
        } else {
            fileFailed(u"双通道均失败"_s);
        }
        return;
    }

    const ManagedFile entry = m_current;
    const QString partPath = m_partPath;
    const QString target = targetPath(entry);
    const quint32 generation = m_generation;
    std::thread([this, entry, partPath, target, generation] {
        const CheckOutcome out = checkAndReplace(entry, partPath, target);
        QMetaObject::invokeMethod(
            this,
            [this, entry, out, generation] {
                onReplaceOutcome(entry, out.reason, out.mismatch, out.replaced, generation);
            },
            Qt::QueuedConnection);
    }).detach();
}

void FileSync::onReplaceOutcome(
    const ManagedFile& entry, const QString& reason, bool mismatch, bool replaced, quint32 generation)
{
    if (generation != m_generation || !running.load())
        return;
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
