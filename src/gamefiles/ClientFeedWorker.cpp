#include "gamefiles/ClientFeedWorker.h"

#include "base/ClientPath.h"
#include "platform/Extractor.h"
#include "platform/FileLinks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

// At most this much of the stream waits in the extractor's input.
constexpr qint64 kBackPressure = 4194304;
// One read of a volume while feeding it, and while checking it.
constexpr qint64 kChunk = 1048576;
constexpr qint64 kVerifyChunk = 4194304;
// The pause before looking again for a volume that is not complete yet.
constexpr int kWaitMs = 15;
constexpr int kReportEveryMs = 200;

} // namespace

ClientFeedWorker::ClientFeedWorker(QObject* parent)
    : QObject(parent)
    , m_waitTimer(new QTimer(this))
{
    m_waitTimer->setSingleShot(true);
    m_waitTimer->setInterval(kWaitMs);
    connect(m_waitTimer, &QTimer::timeout, this, &ClientFeedWorker::pumpFeed);
}

ClientFeedWorker::~ClientFeedWorker()
{
    endRun();
}

void ClientFeedWorker::startRun(
    int run, const QString& program, const QStringList& arguments, const QList<Volume>& volumes)
{
    endRun();
    m_run = run;
    m_volumes = volumes;
    m_feedIndex = 0;
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    kestal::platform::prepareExtractorProcess(*process);
    connect(process, &QProcess::started, this, [this, run] {
        emit runStarted(run);
        pumpFeed();
    });
    connect(process, &QProcess::bytesWritten, this, [this, run] {
        if (m_sinceReport.elapsed() >= kReportEveryMs) {
            m_sinceReport.restart();
            emit fed(run);
        }
        pumpFeed();
    });
    connect(process, &QProcess::readyRead, this, [this, run, process] { emit output(run, process->readAll()); });
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_waitTimer->stop();
            closeFeedFile();
        }
        emit runError(run, int(error));
    });
    connect(process, &QProcess::finished, this, [this, run](int exitCode, QProcess::ExitStatus status) {
        m_waitTimer->stop();
        closeFeedFile();
        emit runFinished(run, exitCode, status != QProcess::NormalExit);
    });
    m_sinceReport.start();
    process->start(QIODevice::ReadWrite);
}

void ClientFeedWorker::killRun()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void ClientFeedWorker::endRun()
{
    m_waitTimer->stop();
    closeFeedFile();
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(2000);
    }
    process->deleteLater();
}

void ClientFeedWorker::closeFeedFile()
{
    delete m_feedFile;
    m_feedFile = nullptr;
}

void ClientFeedWorker::pumpFeed()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    // The process object keeps what the pipe has not taken yet; it is topped
    // up as the extractor reads, so the stream moves at the extractor's pace.
    while (m_process->bytesToWrite() <= kBackPressure) {
        if (!m_feedFile) {
            if (m_feedIndex >= m_volumes.size())
                return;
            const Volume& volume = m_volumes.at(m_feedIndex);
            const QFileInfo info(volume.path);
            if (!info.isFile() || info.size() != volume.size) {
                emit volumeMissing(m_run, m_feedIndex);
                m_waitTimer->start();
                return;
            }
            m_feedFile = new QFile(volume.path);
            if (!m_feedFile->open(QIODevice::ReadOnly)) {
                closeFeedFile();
                m_waitTimer->start();
                return;
            }
        }
        // A new array for every read: the process object keeps the array
        // itself until the pipe has taken it, where it would copy the bytes
        // of a buffer used again.
        QByteArray chunk(kChunk, Qt::Uninitialized);
        const qint64 n = m_feedFile->read(chunk.data(), kChunk);
        if (n > 0) {
            chunk.truncate(n);
            const qint64 accepted = qMax<qint64>(0, m_process->write(chunk));
            if (accepted < n) {
                m_feedFile->seek(m_feedFile->pos() - (n - accepted));
                m_waitTimer->start();
                return;
            }
            if (!m_feedFile->atEnd())
                continue;
        } else if (n < 0) {
            closeFeedFile();
            emit readFailed(m_run);
            return;
        }
        closeFeedFile();
        emit volumeFed(m_run, m_feedIndex);
        ++m_feedIndex;
        if (m_feedIndex >= m_volumes.size()) {
            m_process->closeWriteChannel();
            return;
        }
    }
}

void ClientFeedWorker::verifyVolume(
    int ticket, const QString& path, qint64 size, const QString& md5, const std::shared_ptr<std::atomic_bool>& stop)
{
    QFile file(path);
    bool ok = QFileInfo(path).isFile() && file.size() == size && file.open(QIODevice::ReadOnly);
    if (ok) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray buffer(kVerifyChunk, Qt::Uninitialized);
        for (;;) {
            if (*stop) {
                ok = false;
                break;
            }
            const qint64 n = file.read(buffer.data(), buffer.size());
            if (n <= 0)
                break;
            hash.addData(QByteArrayView(buffer.constData(), n));
        }
        // Letter case carries no meaning in a hex digest.
        ok = ok && QString::fromLatin1(hash.result().toHex()).compare(md5, Qt::CaseInsensitive) == 0;
    }
    emit volumeVerified(ticket, ok);
}

void ClientFeedWorker::finishInstall(const QString& markerPath, const QString& folder, const QString& wowPath)
{
    QFile marker(markerPath);
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write("ok");
    marker.close();
    // The staging folder lies in the folder the player chose and may be a
    // link to another disk: only the link goes, never what it leads to.
    kestal::platform::removeWithoutFollowing(folder.toUtf8().toStdString());
    // Settings objects of their own are safe on any thread; this one syncs
    // its file as it goes. The pages hear of the new path before the dialog
    // hears that the install is done.
    ClientPath::store(wowPath);
    emit installFinished();
}
