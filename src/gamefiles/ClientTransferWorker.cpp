#include "gamefiles/ClientTransferWorker.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <functional>

namespace {

// Hands every slice of a volume's body to the worker, which appends it to the
// partial file and its running MD5 from the same bytes.
class VolumeSink : public QIODevice {
public:
    explicit VolumeSink(std::function<qint64(const char*, qint64)> write, QObject* parent)
        : QIODevice(parent)
        , m_write(std::move(write))
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override { return m_write(data, size); }

private:
    std::function<qint64(const char*, qint64)> m_write;
};

} // namespace

ClientTransferWorker::Answer ClientTransferWorker::judge(
    int status, qint64 offset, qint64 volumeSize, const QByteArray& contentRange, const QByteArray& contentLength)
{
    if (status != 200 && status != 206)
        return Answer::ServerError;
    const qint64 length = contentLength.trimmed().toLongLong();
    if (status == 206 && offset > 0) {
        const QByteArray range = QString::fromLatin1(contentRange).toLatin1();
        qint64 start = -1;
        if (range.startsWith("bytes ")) {
            const QByteArray rest = range.mid(6);
            bool ok = false;
            start = rest.left(rest.indexOf('-')).toLongLong(&ok);
            if (!ok)
                start = 0;
            if (start == offset)
                return Answer::Accepted;
            if (start >= 0)
                return Answer::Misplaced;
        }
        if (length != volumeSize - offset)
            return Answer::Incomplete;
        return Answer::Accepted;
    }
    if (status == 200 && offset > 0) {
        // The server ignored the Range: the body would start the volume over.
        return length != volumeSize ? Answer::Unexpected : Answer::StartOver;
    }
    return Answer::Accepted;
}

ClientTransferWorker::ClientTransferWorker(QObject* parent)
    : QObject(parent)
{
}

ClientTransferWorker::~ClientTransferWorker()
{
    abort();
}

void ClientTransferWorker::start(int ticket, const Download::Request& request, qint64 volumeSize, QFile* file,
    const std::shared_ptr<QCryptographicHash>& md5, const std::shared_ptr<Shared>& shared)
{
    abort();
    // No transfer timeout on the manager: the request's idle timeout is that
    // limit, and Qt re-arms its own timer through a queued call for every
    // piece of the body, which cost about a CPU-second per gigabyte.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    m_ticket = ticket;
    m_answer = Answer::Accepted;
    m_file.reset(file);
    m_md5 = md5;
    m_shared = shared;
    m_written = 0;
    auto* download = new Download(m_network, this);
    m_download = download;
    auto* sink = new VolumeSink([this](const char* data, qint64 size) { return append(data, size); }, download);
    const qint64 offset = request.resumeFrom;
    connect(download, &Download::responded, this, [this, download, offset, volumeSize] {
        if (download != m_download)
            return;
        m_answer = judge(download->httpStatus(), offset, volumeSize, download->responseHeader("Content-Range"),
            download->responseHeader("Content-Length"));
        // Nothing of a refused answer reaches the file: its end comes at once.
        if (m_answer != Answer::Accepted)
            download->abort();
    });
    connect(download, &Download::finished, this, [this, download] { end(download); });
    download->start(request, sink);
}

qint64 ClientTransferWorker::append(const char* data, qint64 size)
{
    if (!m_file || !m_file->isOpen())
        return -1;
    // Let go by the dialog: what is still on its way is not wanted.
    if (m_shared->cancelled)
        return size;
    const qint64 written = m_file->write(data, size);
    if (written != size)
        return written < 0 ? 0 : written;
    m_md5->addData(QByteArrayView(data, size));
    m_written += size;
    m_shared->unreported += size;
    if (!m_shared->reportQueued.exchange(true))
        emit received(m_ticket);
    return size;
}

void ClientTransferWorker::end(Download* download)
{
    if (download != m_download)
        return;
    m_download = nullptr;
    download->deleteLater();
    m_file.reset();
    Outcome outcome;
    outcome.answer = m_answer;
    outcome.status = download->httpStatus();
    outcome.failure = download->failure();
    outcome.written = m_written;
    outcome.md5 = std::move(m_md5);
    m_shared.reset();
    emit ended(m_ticket, outcome);
}

void ClientTransferWorker::abort()
{
    // Its end is reported from inside abort().
    if (m_download)
        m_download->abort();
}
