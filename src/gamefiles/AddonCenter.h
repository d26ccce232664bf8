// The add-on manager of the game client: the add-on manifest, one archive
// install at a time (download, SHA-256, listing, extraction into a staging
// folder, moving into place, recording), uninstall and clear-all. What they
// do in the game folder runs on a worker thread through AddonSwap, which
// keeps each add-on whole across a kill.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Download;
namespace kestal::platform {
class FileLock;
}
class QNetworkAccessManager;
class QProcess;
class QJsonObject;
class QUrl;

struct AddonEntry {
    QString id;
    QString name;
    QString summary;
    QString sha256;
    QString path;
    QString url;
    QString version;
    QString category;
    qint64 size = 0;
    bool pending = false;
    bool allinone = false;
    QString specialDir;
};

struct AddonInstalled {
    QString id;
    QString version;
    QStringList dirs;
    // The extraction target below the game folder ("Interface/AddOns" or a
    // special folder) as recorded in the optional fourth field; empty for
    // records that do not carry it.
    QString target;
    // The swap that wrote the record, in the optional fifth field: a journal
    // of an earlier swap that the next start finds never writes over it.
    QString swap;
    // Its folders may be of two versions, or some are missing (a swap the
    // next start could not tell old from new): the add-on has to be
    // installed again. An optional sixth field, "repair"; the version is
    // then empty, which an older launcher too takes for one below the list's.
    bool repair = false;
};

class AddonCenter : public QObject {
    Q_OBJECT

public:
    explicit AddonCenter(QObject* parent = nullptr);
    ~AddonCenter() override;

    // The game client folder (the one holding Wow.exe); the owner sets it.
    QString gameDir;
    QList<AddonEntry> entries;

    // None of these starts once the launcher is closing (AppClosing). An
    // install under way then ends before its next step (download, listing,
    // extraction or placing), leaving the add-on as it was, with
    // installFinished(id, false) and an empty message. While a close or a
    // sign-out is asked (StartHold), an install's next step waits for the
    // answer.
    void refreshManifest();
    void install(const AddonEntry& entry);
    void installLocalFile(const QString& path, const QString& tag);
    void uninstall(const QString& id);
    void clearAll();
    QList<AddonInstalled> installedList() const;
    AddonInstalled findInstalled(const QString& id) const;
    static int verCmp(const QString& a, const QString& b);
    static bool wowRunning();

    // An install runs, or an uninstall or clear-all is still at work in the
    // game folder.
    bool isBusy() const { return busy; }

    // The entry of one manifest object; false when it is skipped.
    static bool parseEntry(const QJsonObject& object, bool allinone, AddonEntry* entry);

    // How long the steps of the center may take, in milliseconds.
    struct TimeLimits {
        // The list and an archive: without a byte. Neither has a limit in
        // all; their sizes bound a server that trickles bytes.
        int downloadIdleMs = 30000;
        int listingMs = 60000;
    };
    // Test seam: shorter limits; a default-made value gives the standard ones back.
    static void setTimeLimitsForTest(const TimeLimits& limits);

signals:
    void manifestReady();
    // `lasting`: the list came, or was sent on, in a way the next ask
    // repeats (past its size cap, to a place refused): only the server's
    // operator mends it.
    void manifestFailed(const QString& error, bool lasting);
    void progressText(const QString& text);
    void progressBytes(qint64 received, qint64 total);
    // Once nothing of the install is left at work: its staging folder and
    // archive are gone, and so is the start's settling of the game folder.
    void installFinished(const QString& id, bool ok, const QString& message);
    void uninstalled(const QString& id, const QString& message);
    void cleared();
    // Once a start has finished or undone what killed installs left in the
    // game folder: the record may have changed.
    void leftoversSettled();

private:
    QString targetOf(const AddonEntry& entry) const;
    QString extractorPath() const;
    bool fallbackTo7za();
    void beginDownload(const QUrl& url, bool withKey);
    void onDownloadFinished();
    // Runs the extractor in use over the archive; a tar that cannot start
    // or ends with a failing code hands over to the shipped 7za by running
    // `step` again. `exitFailure` ends the install for a failing code with no
    // fallback left; `succeeded` gets the tool's output and whether 7za ran.
    void runTool(const QStringList& tarArguments, const QStringList& sevenArguments, int limitMs,
        void (AddonCenter::*step)(), const QString& exitFailure,
        const std::function<void(const QString& output, bool seven)>& succeeded);
    void startListZip();
    void takeListing(const QString& output, bool seven);
    void startExtract();
    void dropStage();
    void settleLeftovers();
    void placeExtracted();
    void endInstall(const std::function<void()>& report);
    void finishCurrent(bool ok, const QString& message);
    void failCurrent(const QString& message);
    bool stopForClose();
    void takeLocalCopy(const QString& local, bool copied);
    void discardArchiveFile();
    void dropArchive();
    QUrl fileServerUrl(const QString& path) const;
    // Work of this center still at it off this thread in the game or the
    // temporary folder: the start's settling, removing what installs left.
    void inBackground(std::function<void()> work);
    void backgroundDone();
    // Runs `next` once none is left.
    void whenQuiet(std::function<void()> next);

    AddonEntry current;
    QString zipPath;
    QStringList listedDirs;
    bool busy = false;
    bool fromCdn = false;
    bool useSevenZip = false;
    // The running install's archive was larger than the list says, at the
    // entry's own address or the file server.
    bool sizeMismatch = false;
    QNetworkAccessManager* networkManager = nullptr;
    Download* downloadReply = nullptr;
    QProcess* toolProcess = nullptr;
    // The running install's staging folder and the lock that marks it live.
    QString stagePath;
    std::shared_ptr<kestal::platform::FileLock> stageLock;
    // The lock that marks the temporary archive in use.
    std::shared_ptr<kestal::platform::FileLock> archiveLock;
    int backgroundWork = 0;
    std::vector<std::function<void()>> waitingForQuiet;
};
