// The client download's work on the volumes on disk: running the extractor
// and feeding it the volumes in order, reading a volume back for its MD5 when
// the volumes are checked again, and the end of an install on disk. It lives
// on a thread of its own, so the feed keeps pace with the extractor and the
// disk rather than with the dialog's event loop, and gigabytes of reading or
// deleting never hold that loop up.
// The dialog decides everything; this only reports, each report naming the
// run it belongs to so that the dialog can drop those of a run it let go.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QFile;
class QProcess;
class QTimer;

class ClientFeedWorker : public QObject {
    Q_OBJECT

public:
    struct Volume {
        QString path; // the complete volume's file
        qint64 size = 0; // its size in the manifest
    };

    explicit ClientFeedWorker(QObject* parent = nullptr);
    ~ClientFeedWorker() override;

    // Everything below runs on the worker's thread (the dialog invokes it there).

    // Starts the extractor, below normal priority, with merged output, and
    // feeds it the volumes from the first; a volume that is not complete
    // (missing, or not of its size) is asked for and waited for. The input is
    // closed after the last volume. Replaces a run that has ended.
    void startRun(int run, const QString& program, const QStringList& arguments, const QList<Volume>& volumes);
    // Kills the run's extractor; its end is reported as any other.
    void killRun();
    // Lets the run go without a further report: the extractor is killed and
    // waited for up to 2000 ms.
    void endRun();
    // Whether the file has `size` bytes whose MD5 is `md5` (any letter
    // case), read in 4 MiB pieces; reported with `ticket`. Stops early,
    // reporting false, once `stop` is set.
    void verifyVolume(int ticket, const QString& path, qint64 size, const QString& md5,
        const std::shared_ptr<std::atomic_bool>& stop);
    // Writes the marker file with the two bytes "ok", deletes the download
    // folder with everything in it, and stores `wowPath` as the game
    // client's path, in that order.
    void finishInstall(const QString& markerPath, const QString& folder, const QString& wowPath);

signals:
    void runStarted(int run);
    // Volume `index` is to be fed but is not complete on disk.
    void volumeMissing(int run, int index);
    // The extractor took more of the stream; at most every 200 ms.
    void fed(int run);
    void volumeFed(int run, int index);
    void readFailed(int run);
    void output(int run, const QByteArray& text);
    void runError(int run, int error);
    void runFinished(int run, int exitCode, bool crashed);
    void volumeVerified(int ticket, bool ok);
    void installFinished();

private:
    void pumpFeed();
    void closeFeedFile();

    int m_run = 0;
    QProcess* m_process = nullptr;
    QList<Volume> m_volumes;
    int m_feedIndex = 0;
    QFile* m_feedFile = nullptr;
    QTimer* m_waitTimer;
    QElapsedTimer m_sinceReport;
};
