// The file work of a FileSync run, done on its one worker thread with copies
// only, so the GUI thread never waits on the disk: finding the game folder,
// reading the manifest and the version cache, cleaning up after a crash, the
// plan's scan with its local MD5 checks, the check and replacement of a
// download, and the end of the run.
#pragma once

#include "gamefiles/FileSync.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

class FileSyncWork {
public:
    using ManagedFile = FileSync::ManagedFile;

    struct Manifest {
        QList<ManagedFile> files;
        int version = 0;
    };

    struct Prepared {
        Manifest manifest;
        bool cacheHit = false;
    };

    struct PlanStep {
        enum Action {
            Finish, // every entry from the index on is current
            BudgetUsedUp, // the run's time is up before the entry at the index
            Fetch, // the entry at the index must be downloaded; its folder exists
            NotAFile, // the entry's target is a folder or some other non-file
        };
        Action action = Finish;
        int index = 0;
    };

    struct Outcome {
        QString reason;
        bool mismatch = false;
        bool replaced = false;
    };

    // The folder of the game executable: the client that `wowPath` (the
    // stored choice) names, the game link's default search without a choice;
    // empty when the chosen client has gone or nothing is found.
    static QString findGameFolder(const QString& wowPath);
    static Manifest parseManifest(const QByteArray& body);
    // Parses the body and, when it lists files, reads the version cache and
    // puts right what a killed run left: a target moved aside and not
    // brought back, or an old copy beside a current target.
    static Prepared prepare(const QByteArray& body, const QString& gameFolder);
    // Settles entries from `index` on until one needs a download, the budget
    // is used up, or none is left. The budget is tested before the first
    // entry and after each one a local MD5 check settled.
    static PlanStep plan(const QList<ManagedFile>& files, int index, const QString& gameFolder, bool cacheHit,
        const QElapsedTimer& runClock, qint64 budgetMs);
    // Checks the finished ".part" against the entry and puts it in place of
    // `target` by way of ".old", retrying while the target is held.
    static Outcome checkAndReplace(
        const ManagedFile& entry, const QString& partPath, const QString& target, const QString& gameFolder);
    // The version cache and the purge of the game's cached data at the end
    // of a run.
    static void finish(
        bool listedFiles, bool failedOrBudget, bool cacheHit, int version, const QString& gameFolder, bool mpqChanged);

    static QString purgeMarkPath();
};
