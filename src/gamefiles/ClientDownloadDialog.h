// The modal dialog that downloads the whole game client as signed volumes,
// streams them into an extractor while later volumes still download, checks
// the result and remembers it. The dialog lives for one exec(); everything a
// later run needs stays on disk in the download folder.
#pragma once

#include "gamefiles/ClientManifest.h"
#include "gamefiles/ClientTransferWorker.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDialog>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class ClientFeedWorker;
class Download;
class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

class ClientDownloadDialog : public QDialog {
    Q_OBJECT

public:
    using Vol = ClientVolume;

    enum State { Idle = 0, Running = 1, Paused = 2, Done = 3, Failed = 4 };

    // The dialog's waits. Tests shorten them; the program keeps these.
    struct Timing {
        int transferTimeoutMs = 30000;
        int manifestTimeoutMs = 15000;
        int watchdogMs = 30000;
        qint64 stallMs = 120000;
        int autoResumeMs = 60000;
        int retryDelayMs[4] = { 1000, 2000, 4000, 20000 }; // the 1st, 2nd, 3rd, and every later retry
        int startRetryMs = 1500;
        int restartMs = 2000;
    };
    static void setTimingForTest(const Timing& timing);
    // The size "Data/common.MPQ" must pass for the client to count as
    // installed. Tests lower it to install a package made as the real one is,
    // every file stored whole, without a 3 GiB file; the program keeps it.
    static void setInstalledMpqMinForTest(qint64 bytes);
    // The free space kept beside the download: asked about at the start, and
    // kept while installing by deleting each volume once it is unpacked.
    // Tests set them, so that how full the machine's disk is does not decide
    // what they see; the program keeps its gigabytes.
    static void setDiskReservesForTest(qint64 atStart, qint64 whileInstalling);

    explicit ClientDownloadDialog(QWidget* parent = nullptr);
    ~ClientDownloadDialog() override;

    // Test mode: closing never asks, and the download starts on the next turn.
    void beginOrResumeForTest();

    // For tests: what the dialog shows and holds.
    int currentState() const { return state; }
    QString currentStatus() const { return statusText; }
    QString destinationDir() const { return destDir; }
    const QList<Vol>& volumes() const { return vols; }
    // The wait before the next attempt of a failed transfer, in ms; -1 when
    // none is pending. A test ends it at once instead of waiting it out.
    int retryWaitMs() const;
    void endRetryWaitForTest();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void beginOrResume();
    void fetchManifest();
    bool parseManifest(const QByteArray& body);
    void scanResumeState();
    void setControls();
    void setStatus(const QString& text);
    void updateBar();
    void setAwake(bool on);
    void dlLog(const QString& message);
    void cleanupActive();
    QString volPath(int i) const;
    QString sevenZipPath() const;
    void stopForClose();
    void closeSequence();
    void chooseDir();
    void failWith(const QString& text);

    // The transfer of the volumes.
    void downloadNext();
    bool hashPartGap(const QString& path, qint64 from, qint64 to);
    void scheduleRetry(const QString& reason);
    void onRetryDue();
    // The transfer runs on the transfer worker's thread; its reports name it,
    // and those of a transfer let go are dropped.
    void onTransferReceived(int ticket);
    void countReceived(qint64 size);
    void onTransferEnded(int ticket, const ClientTransferWorker::Outcome& outcome);
    void onAnswerRefused(int i, const ClientTransferWorker::Outcome& outcome);
    void onTransferFinished(int i, const ClientTransferWorker::Outcome& outcome);
    void onWatchdog();
    void discardPart(const QString& path);
    bool pumpHashEvents();

    // The extraction. The feed and the reading of volumes run on the worker's
    // thread; its reports name the run, and those of a run let go are dropped.
    void startExtract();
    void onVolumeMissing(int run, int i);
    void onVolumeFed(int run, int i);
    void volConsumed(int i);
    void finishExtract();
    void verifyStep();
    void onVolumeVerified(int ticket, bool ok);
    void finishAll();
    // The client stands complete in the folder and its path is the game
    // path: the user is told with the given texts.
    void becomeReady(const QString& status, const QString& title, const QString& text);
    // With the client complete in the folder and nothing of a download
    // waiting: the staging folder goes and the dialog shows it ready, or
    // offers it when the game path names another client. False otherwise,
    // and while running.
    bool settleIfInstalled();
    void removeStaging();
    void onExtractorError(int error);
    void giveUpExtract();

    bool installed() const;
    bool hasLeftovers() const;
    bool completeOnDisk(int i) const;
    QString systemTar() const;
    qint64 freeBytes() const;
    bool alive() const;

    QList<Vol> vols;
    qint64 totalBytes = 0;
    QString destDir;
    int state = Idle;
    int downloadIndex = 0;
    int feedIndex = 0;
    qint64 doneBytes = 0;
    qint64 tickBytes = 0;
    qint64 tickStartMs = 0;
    qint64 hashedBytes = 0;
    int retryCount = 0;
    int extractFailures = 0;
    int extractExitCode = 0;
    bool extractCrashed = false;
    qint64 lastProgressMs = 0;
    int sevenZipSelected = 0;
    int startFailures = 0;
    bool extractorRunning = false;
    bool closing = false;
    // The verdict on the manifest parsed last.
    ClientManifest::Verdict manifestVerdict = ClientManifest::Verdict::NoVolume;
    // The manifest came and was refused for what it holds: asking again
    // brings the same, so nothing offers it.
    bool manifestRefused = false;
    bool testMode = false;
    bool keepAwake = false;
    int verifyIndex = 0;
    bool reverifying = false;
    // The client in the folder stands ready but is not the game path: the
    // start button offers it.
    bool offerInstalled = false;
    int autoResumeRounds = 0;
    QByteArray ioBuffer;
    QString extractorOutput;
    QNetworkAccessManager* network = nullptr;
    // The volume transfer in progress (its ticket; 0: none), which holds
    // the partial file open for appending until its end is reported.
    int activeReply = 0;
    int transferTickets = 0;
    int transferIndex = 0;
    // hashedBytes when the transfer started.
    qint64 transferBase = 0;
    std::shared_ptr<ClientTransferWorker::Shared> transferShared;
    // The running MD5; none while a transfer holds it.
    std::shared_ptr<QCryptographicHash> runningMd5;
    QThread* transferThread = nullptr;
    ClientTransferWorker* transfer = nullptr;
    QThread* workerThread = nullptr;
    ClientFeedWorker* worker = nullptr;
    // The extractor run the dialog listens to (0: none), and how far it is.
    enum class ExtractorPhase { None, Starting, Running, Ended };
    int extractorRun = 0;
    int extractorRuns = 0;
    ExtractorPhase extractorPhase = ExtractorPhase::None;
    // The check of one volume in a re-verification pass: its ticket, and the
    // flag that stops it when the dialog stops running.
    int verifyTicket = 0;
    std::shared_ptr<std::atomic_bool> verifyStop;
    QTimer* speedTimer = nullptr;
    QTimer* watchdogTimer = nullptr;
    QTimer* autoResumeTimer = nullptr;
    // The back-off of a failed transfer. While it runs nothing else may
    // start the next attempt, or the back-off would never wait.
    QTimer* retryTimer = nullptr;
    QLabel* summaryLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* chooseDirButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* closeButton = nullptr;
    QString statusText;
    // Whether the extractor currently running is 7za (its exit code 1 is a warning).
    bool runUsesSevenZip = false;
};
