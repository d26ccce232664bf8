// The add-on center's work on the game folder, done on a worker thread:
// putting an add-on's folders in place, taking them out, clearing the add-on
// folder, and the install record. A swap moves the names it replaces into one
// folder aside inside the target (a rename, never a copy), moves the new ones
// in from the staging folder, records the result and only then deletes what
// it moved aside. A journal written before the first rename lets the next
// start finish a swap that a kill interrupted, or undo it, so that every
// add-on folder is its old or its new version, whole, and the record names
// what is on disk. Where a journal cannot be read, nothing that may be the
// only copy of a folder goes, and an add-on left of two versions is recorded
// as needing repair.
#pragma once

#include "gamefiles/AddonCenter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kestal::platform {
class FileLock;
}

class AddonSwap {
public:
    using Lock = kestal::platform::FileLock;

    enum class Kind { Install, Uninstall, Clear };

    struct Plan {
        Kind kind = Kind::Install;
        QString gameDir;
        // The folder below the game folder that holds the add-ons.
        QString target;
        // Names in the target the swap takes out: an install's listed and
        // recorded names (its staged names are added), an uninstall's
        // recorded ones. A clear takes every entry.
        QStringList oldNames;
        // Install: the record to keep, whose folders are the staged names
        // it puts in place; Uninstall: the id whose records go.
        AddonInstalled record;
    };

    enum class Outcome {
        Done,
        Unsafe, // the staging folder holds a link, something that resolves outside it, or a name no record can hold
        NotMoved, // a rename failed: every add-on and the record are as they were
        NotRecorded, // in place, but the record could not be saved (the next start tries again)
    };

    // Runs the plan. An install's staging folder, with the archive extracted
    // into it, comes locked from the caller; the other kinds make their own,
    // which names the journal. `stage` and its lock are given up: they are
    // gone when `report` is called, once everything is done.
    static void run(const Plan& plan, const QString& stage, std::shared_ptr<Lock> stageLock,
        const std::function<void(Outcome)>& report);

    // Finishes or undoes the swaps that dead processes left in the game
    // folder, and removes the staging folders that no live install holds
    // and what a killed save of the record left.
    static void settle(const QString& gameDir);
    // Removes what killed installs left in `dir`: the entries matching
    // `pattern` whose lock no live process holds.
    static void removeUnheld(const QString& dir, const QString& pattern);
    // Removes a file, a link (never what it leads to) or a folder with all
    // it holds.
    static bool removeTree(const QString& path);

    // A new staging folder in the game folder, locked before it exists, so
    // that no other center, here or in another launcher, takes it for stale.
    // Empty when none could be made.
    static QString makeStage(const QString& gameDir, std::unique_ptr<Lock>* lock);
    // The lock beside a temporary archive or a staging folder, taken within
    // `waitMs` (while another holder has it): held for as long as an install
    // uses what it names, gone or left by a dead process otherwise. Null when
    // not taken.
    static std::unique_ptr<Lock> takeLockOf(const QString& path, int waitMs);
    static QString lockPathOf(const QString& path);

    static QString registryPath(const QString& gameDir);
    // A missing or unreadable record is an empty list.
    static QList<AddonInstalled> readRegistry(const QString& gameDir);
    // False, writing nothing, when a field would hold a separator or a line
    // break, so that no line can ever read back as other records.
    static bool writeRegistry(const QString& gameDir, const QList<AddonInstalled>& records);

    static QString defaultTarget();
    // A special folder of the manifest: one name directly below the game folder.
    static bool isSpecialDir(const QString& dir);
    // A name from the registry or a listing may only ever name one entry
    // directly inside the target.
    static bool isPlainName(const QString& target, const QString& name);
};
