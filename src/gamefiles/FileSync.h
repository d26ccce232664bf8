// The process-wide synchroniser of the game client's managed files: the run
// (FileSync.cpp), the download of one file (FileSyncDownload.cpp) and the
// file work its worker thread does (FileSyncWork.cpp).
#pragma once

#include <QBuffer>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class Download;
class QNetworkAccessManager;
class QThread;

class FileSync : public QObject {
    Q_OBJECT

public:
    struct ManagedFile {
        QString path;
        QString md5;
        qint64 size = 0;
        QString url;
    };

    using ProgressFn = std::function<void(const QString&)>;
    using DoneFn = std::function<void(bool updated, bool failed, bool mpqChanged, bool budgetHit)>;

    static FileSync* instance();

    // Starts one run and returns at once; ignored while a run is active and
    // once the launcher is closing (AppClosing). A run under way when the
    // launcher starts closing ends before its next step (the file in hand
    // is still checked and put in place) and reports nothing. While a close
    // or a sign-out is asked (StartHold), the manifest and each file's
    // transfer wait for the answer before they go out.
    void startAsync(ProgressFn progress, DoneFn done);

    // True from an accepted start until its run has ended. Read by the game
    // link, without a lock, to hold entering back.
    std::atomic_bool running { false };

    // The last run checked nothing (no game folder, or no usable manifest);
    // its done flags are all false and say nothing about the files.
    bool lastRunSkipped() const { return m_skipped; }
    // The text that says why the last run was skipped; empty when it was not.
    QString lastSkipMessage() const { return m_skipMessage; }

    // Fills the managed files and the manifest version; true when at least
    // one entry was kept.
    bool parseManifest(const QByteArray& body);
    const QList<ManagedFile>& managedFiles() const { return m_files; }
    int manifestVersion() const { return m_manifestVersion; }

    static QString defaultManifestUrl();
    // Whether the address names this machine (127.0.0.1, ::1 or localhost):
    // such a manifest or file address is taken beside the allowed hosts.
    static bool isLoopbackHost(const QUrl& url);
    // Lower-case hex MD5 of the file, or empty when it cannot be read.
    static QString fileMd5(const QString& path);
    static QString versionCachePath();
    // The file server's address of a managed file, each path segment
    // percent-encoded so "#", "?" or "%" in a name stay part of the path.
    static QUrl fileServerUrlFor(const QString& path);
    // A manifest path made relative with "/" between its parts, or empty when
    // the entry must be dropped. `windowsNames` also refuses what Windows
    // would read as another file: device names, streams, trailing dots.
    static QString normalisedPath(const QString& path, bool windowsNames);

    // A manifest larger than this is not one: its check is skipped.
    static constexpr qint64 kMaxManifestBytes = qint64(32) << 20;

    // How long the manifest may take as a whole, however it trickles in;
    // tests shorten it.
    void setManifestDeadlineMs(int ms) { m_manifestDeadlineMs = ms; }

private:
    explicit FileSync(QObject* parent = nullptr);

    // Runs `work` on the worker thread and hands its result to `apply` back
    // on this thread, unless the run has moved on meanwhile.
    template <typename Work, typename Apply> void onWorker(Work work, Apply apply)
    {
        const quint32 generation = m_generation;
        QMetaObject::invokeMethod(
            m_worker,
            [this, generation, work, apply] {
                auto result = work();
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, result, apply] {
                        if (generation == m_generation && running.load())
                            apply(result);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void onGameFolder(const QString& folder);
    void fetchManifest();
    void onManifestFinished();
    void manifestUnusable();
    void nextFile();
    void fileFailed(const QString& reason);
    void failWithoutPart(const QString& reason);
    void finishRun();
    bool stopForClose();

    // FileSyncDownload.cpp
    void startDownload(const ManagedFile& entry);
    void beginChannel();
    void onDownloadFinished();
    void onReplaceOutcome(const ManagedFile& entry, const QString& reason, bool mismatch, bool replaced);
    QString targetPath(const ManagedFile& entry) const;

    QNetworkAccessManager* m_network;
    QThread* m_workerThread;
    QObject* m_worker;
    Download* m_download = nullptr;
    QBuffer m_manifestBody;
    int m_manifestDeadlineMs = 30000;
    QElapsedTimer m_runClock;
    qint64 m_budgetMs = 300000;
    bool m_budgetHit = false;
    QList<ManagedFile> m_files;
    ManagedFile m_current;
    QString m_gameFolder;
    QString m_partPath;
    int m_index = 0;
    int m_manifestVersion = 0;
    bool m_versionCacheHit = false;
    bool m_useCdn = false;
    bool m_updated = false;
    bool m_failed = false;
    bool m_mpqChanged = false;
    quint32 m_generation = 0;
    ProgressFn m_progress;
    DoneFn m_done;

    bool m_skipped = false;
    QString m_skipMessage;
};
