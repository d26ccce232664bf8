// The process-wide synchroniser of the game client's managed files: the run
// (FileSync.cpp) and the download and replacement of one file
// (FileSyncDownload.cpp).
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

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

    // What a redirect of a transfer may do. The file key goes to the file
    // server alone, so a hop to another host never inherits it.
    enum class RedirectDecision { Follow, ReissueWithoutKey, Refuse };

    static FileSync* instance();

    // Starts one run and returns at once; ignored while a run is active.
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
    // Lower-case hex MD5 of the file, or empty when it cannot be opened.
    static QString fileMd5(const QString& path);
    static QString versionCachePath();
    // The file server's address of a managed file, each path segment
    // percent-encoded so "#", "?" or "%" in a name stay part of the path.
    static QUrl fileServerUrlFor(const QString& path);
    static RedirectDecision judgeRedirect(const QUrl& from, const QUrl& to, bool carriesKey);

private:
    explicit FileSync(QObject* parent = nullptr);

    void onGameFolder(const QString& folder, quint32 generation);
    void fetchManifest();
    void sendManifestRequest(const QUrl& url, bool withKey);
    void onManifestFinished(QNetworkReply* reply);
    void manifestUnusable();
    void checkVersionCache();
    void nextFile();
    void verifyLocalMd5(const ManagedFile& entry, const QString& localPath);
    void onLocalMd5(const ManagedFile& entry, bool equal, quint32 generation);
    void fileFailed(const QString& reason);
    void finishRun();

    // FileSyncDownload.cpp
    void startDownload(const ManagedFile& entry);
    void beginChannel();
    void sendTransfer(const QUrl& url, bool withKey);
    void onDownloadData();
    void onDownloadFinished();
    void onStall();
    void onDeadline();
    void onReplaceOutcome(
        const ManagedFile& entry, const QString& reason, bool mismatch, bool replaced, quint32 generation);
    QString targetPath(const ManagedFile& entry) const;
    // Hooks a transfer's redirects to judgeRedirect; a hop that must lose the
    // key is remembered in *reissue and the reply aborted, so the caller
    // sends it again by hand.
    void guardRedirects(QNetworkReply* reply, bool carriesKey, QUrl* reissue, bool* refused);

    QNetworkAccessManager* m_network;
    QTimer* m_stallTimer;
    QTimer* m_deadlineTimer;
    QElapsedTimer m_runClock;
    qint64 m_budgetMs = 300000;
    bool m_budgetHit = false;
    QList<ManagedFile> m_files;
    ManagedFile m_current;
    QString m_gameFolder;
    QString m_partPath;
    QFile m_partFile;
    QNetworkReply* m_reply = nullptr;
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
    // A redirect of the transfer in flight that has to be sent again without
    // the key, or was refused outright.
    QUrl m_reissueUrl;
    bool m_redirectRefused = false;
    bool m_faultWritten = false;
};
