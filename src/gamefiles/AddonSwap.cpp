#include "gamefiles/AddonSwap.h"

#include "base/QtBytes.h"
#include "gamefiles/FaultPoint.h"
#include "platform/FileCommit.h"
#include "platform/FileLinks.h"
#include "platform/FileLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kStagePrefix = u"stage-"_s;
// The folder inside the target that holds what one swap moved aside. The
// game looks for an add-on's table of contents under the folder's own name,
// so it never loads anything from there.
const QString kAsidePrefix = u".kestal-old-"_s;
// The sixth field of a record whose add-on has to be installed again.
const QString kRepair = u"repair"_s;
// How long a save of the record waits for another launcher's save of it.
constexpr int kRegistryWaitMs = 2000;

// One swap at a time in this process, and never one over a journal left
// unsettled: settling and swapping look at the same folders.
QMutex& diskMutex()
{
    static QMutex mutex;
    return mutex;
}

bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink() || kestal::platform::isLinkOrReparsePoint(nativePath(path));
}

// A rename that never copies: a folder either moves whole or stays.
bool moveName(const QString& from, const QString& to)
{
    if (kestal::platform::renameWithoutCopy(nativePath(from), nativePath(to)))
        return true;
    qWarning().noquote() << "[Addon] could not move" << from << "to" << to;
    return false;
}

QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString journalPathOf(const QString& stage)
{
    return stage + u".swap"_s;
}

QString asideOf(const QString& target, const QString& stage)
{
    return target + u'/' + kAsidePrefix + QFileInfo(stage).fileName().mid(kStagePrefix.size());
}

// One entry's name, as a journal may hold it.
bool singleName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(u'\\');
}

// Text a record line can hold as one field: no field separator and no line
// break or other control character.
bool recordable(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'|' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// A folder name a record can hold: one field of the ";"-joined list.
bool recordableName(const QString& name)
{
    return singleName(name) && !name.contains(u':') && !name.contains(u';') && recordable(name);
}

// The note a lock file gets: who holds it, for people reading it.
std::string lockNote()
{
    const QString program = QCoreApplication::instance()
        ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
        : u"Kestal"_s;
    return kestal::platform::lockNote(program.toStdString(), QSysInfo::machineHostName().toStdString());
}

QString newSwapId()
{
    QString id;
    static const QString letters = u"abcdefghijklmnopqrstuvwxyz0123456789"_s;
    for (int i = 0; i < 12; ++i)
        id += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
    return id;
}

bool removeFile(const QString& path)
{
    if (QFile::remove(path))
        return true;
    // A read-only file (Windows will not delete one) is made writable first.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner | QFile::WriteUser);
    return QFile::remove(path) || !present(path);
}

// Links and junctions are removed as links wherever they are: a folder the
// player linked into an add-on must not lose the files it leads to.
bool removeTreeCounting(const QString& path, const std::function<void()>& afterFile)
{
    if (isLink(path))
        return QFile::remove(path) || QDir().rmdir(path) || !present(path);
    const QFileInfo info(path);
    if (!info.isDir()) {
        if (!info.exists())
            return true;
        const bool removed = removeFile(path);
        if (removed && afterFile)
            afterFile();
        return removed;
    }
    bool all = true;
    for (const QString& name : entriesOf(path))
        all = removeTreeCounting(path + u'/' + name, afterFile) && all;
    return (QDir().rmdir(path) || !present(path)) && all;
}

struct Journal {
    AddonSwap::Kind kind = AddonSwap::Kind::Install;
    QString target;
    QStringList oldNames;
    QStringList newNames;
    AddonInstalled record;
    // Everything in place and recorded: from here on only forward, whatever
    // the player does to the folders meanwhile.
    bool committed = false;
    // This swap, as the record it writes names it; empty in a journal of an
    // older launcher.
    QString swap;
    // The record of the add-on as the swap found it (install, uninstall):
    // whether there was one, and the swap that wrote it.
    bool hadRecord = false;
    QString before;
    // A clear: the records of the add-on folder it found, id to swap.
    QMap<QString, QString> cleared;
};

const char* kindName(AddonSwap::Kind kind)
{
    switch (kind) {
    case AddonSwap::Kind::Install:
        return "install";
    case AddonSwap::Kind::Uninstall:
        return "uninstall";
    case AddonSwap::Kind::Clear:
        break;
    }
    return "clear";
}

bool writeJournal(const QString& stage, const Journal& j)
{
    const QJsonObject record { { u"id"_s, j.record.id }, { u"version"_s, j.record.version },
        { u"dirs"_s, QJsonArray::fromStringList(j.record.dirs) }, { u"target"_s, j.record.target } };
    QJsonObject o { { u"kind"_s, QString::fromLatin1(kindName(j.kind)) }, { u"target"_s, j.target },
        { u"old"_s, QJsonArray::fromStringList(j.oldNames) }, { u"new"_s, QJsonArray::fromStringList(j.newNames) },
        { u"record"_s, record }, { u"committed"_s, j.committed }, { u"swap"_s, j.swap } };
    if (j.kind == AddonSwap::Kind::Clear) {
        QJsonObject cleared;
        for (auto it = j.cleared.begin(); it != j.cleared.end(); ++it)
            cleared.insert(it.key(), it.value());
        o.insert(u"cleared"_s, cleared);
    } else {
        o.insert(u"before"_s, j.hadRecord ? QJsonValue(j.before) : QJsonValue(QJsonValue::Null));
    }
    // Whole or not at all: a journal cut short could undo the wrong names.
    QSaveFile file(journalPathOf(stage));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return file.commit();
}

QStringList namesOf(const QJsonValue& value, bool* valid)
{
    if (!value.isArray())
        *valid = false;
    QStringList names;
    for (const QJsonValue& v : value.toArray()) {
        const QString name = v.toString();
        if (!recordableName(name))
            *valid = false;
        names << name;
    }
    return names;
}

// False for a journal that cannot be read, or that holds anything no swap
// writes: a name that is not one plain entry, a field a record line cannot
// hold.
bool readJournal(const QString& path, Journal* j)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject o = document.object();
    const QString kind = o.value(u"kind"_s).toString();
    if (kind == u"install"_s)
        j->kind = AddonSwap::Kind::Install;
    else if (kind == u"uninstall"_s)
        j->kind = AddonSwap::Kind::Uninstall;
    else if (kind == u"clear"_s)
        j->kind = AddonSwap::Kind::Clear;
    else
        return false;
    j->target = o.value(u"target"_s).toString();
    bool valid = j->target == AddonSwap::defaultTarget() || AddonSwap::isSpecialDir(j->target);
    j->oldNames = namesOf(o.value(u"old"_s), &valid);
    j->newNames = namesOf(o.value(u"new"_s), &valid);
    const QJsonObject record = o.value(u"record"_s).toObject();
    j->record.id = record.value(u"id"_s).toString();
    j->record.version = record.value(u"version"_s).toString();
    j->record.dirs = namesOf(record.value(u"dirs"_s).isUndefined() ? QJsonArray() : record.value(u"dirs"_s), &valid);
    j->record.target = record.value(u"target"_s).toString();
    j->committed = o.value(u"committed"_s).toBool();
    j->swap = o.value(u"swap"_s).toString();
    const QJsonValue before = o.value(u"before"_s);
    j->hadRecord = before.isString();
    j->before = before.toString();
    const QJsonObject cleared = o.value(u"cleared"_s).toObject();
    for (auto it = cleared.begin(); it != cleared.end(); ++it) {
        j->cleared.insert(it.key(), it.value().toString());
        valid = valid && recordable(it.key()) && recordable(it.value().toString());
    }
    valid = valid && recordable(j->record.id) && recordable(j->record.version) && recordable(j->swap)
        && recordable(j->before);
    if (j->kind == AddonSwap::Kind::Install)
        valid = valid && j->record.target == j->target;
    return valid && (j->kind == AddonSwap::Kind::Clear || !j->record.id.isEmpty());
}

bool inDefaultTarget(const AddonInstalled& r)
{
    return r.target.isEmpty() || r.target == AddonSwap::defaultTarget();
}

const AddonInstalled* recordOf(const QList<AddonInstalled>& records, const QString& id)
{
    for (const AddonInstalled& r : records) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

// The folders a journal may be settled in: the add-on folder, and the
// special folders that installed records name.
QStringList trustedTargets(const QList<AddonInstalled>& records)
{
    QStringList targets { AddonSwap::defaultTarget() };
    for (const AddonInstalled& r : records) {
        if (AddonSwap::isSpecialDir(r.target) && !targets.contains(r.target))
            targets << r.target;
    }
    return targets;
}

// Whether the record was written by a later swap than the journal's: then
// nothing of the journal's swap may touch the add-on any more.
bool superseded(const Journal& j, const QList<AddonInstalled>& records)
{
    if (j.kind == AddonSwap::Kind::Clear) {
        for (const AddonInstalled& r : records) {
            if (!inDefaultTarget(r))
                continue;
            // A journal of an older launcher: only a record of a newer one,
            // which carries its swap, is known to be later.
            if (j.swap.isEmpty() ? !r.swap.isEmpty()
                                 : j.committed || !j.cleared.contains(r.id) || j.cleared.value(r.id) != r.swap)
                return true;
        }
        return false;
    }
    const AddonInstalled* now = recordOf(records, j.record.id);
    if (j.swap.isEmpty())
        return now && !now->swap.isEmpty();
    const bool own = j.kind == AddonSwap::Kind::Install ? now && now->swap == j.swap : !now;
    if (own)
        return false;
    if (j.committed)
        return true;
    const bool asFound = j.hadRecord ? now && now->swap == j.before : !now;
    return !asFound;
}

// The registry lock: held by every save of the record, so that a start
// removing what a killed save left never takes a live save's file.
std::unique_ptr<AddonSwap::Lock> takeRegistryLock(const QString& gameDir, int waitMs)
{
    return AddonSwap::takeLockOf(AddonSwap::registryPath(gameDir), waitMs);
}

bool registryUnreadable(const QString& gameDir)
{
    const QString path = AddonSwap::registryPath(gameDir);
    return QFileInfo::exists(path) && !QFile(path).open(QIODevice::ReadOnly);
}

// The record as the swap leaves it. False when it could not be saved, or
// not read (an empty list written over it would lose every other record).
bool applyRecord(const QString& gameDir, const Journal& j)
{
    if (registryUnreadable(gameDir))
        return false;
    const QString path = AddonSwap::registryPath(gameDir);
    QList<AddonInstalled> records = AddonSwap::readRegistry(gameDir);
    switch (j.kind) {
    case AddonSwap::Kind::Install: {
        // What the swap put in place, and nothing else: names an older
        // version had are gone from the disk.
        AddonInstalled placed = j.record;
        placed.dirs = j.newNames;
        placed.swap = j.swap;
        bool found = false;
        for (AddonInstalled& r : records) {
            if (r.id == j.record.id) {
                r = placed;
                found = true;
            }
        }
        if (!found)
            records.append(placed);
        break;
    }
    case AddonSwap::Kind::Uninstall:
        records.removeIf([&](const AddonInstalled& r) { return r.id == j.record.id; });
        break;
    case AddonSwap::Kind::Clear:
        // Add-ons under a special folder stay on disk, so their records stay too.
        records.removeIf(inDefaultTarget);
        if (records.isEmpty()) {
            const auto lock = takeRegistryLock(gameDir, kRegistryWaitMs);
            return lock && (QFile::remove(path) || !present(path));
        }
        break;
    }
    return AddonSwap::writeRegistry(gameDir, records);
}

// Whether every new name has left the staging folder for the target: from
// then on the swap is finished, never undone.
bool allPlaced(const QString& target, const QString& stage, const Journal& j)
{
    for (const QString& name : j.newNames) {
        if (present(stage + u'/' + name) || !present(target + u'/' + name))
            return false;
    }
    return true;
}

// A link in place of the staging or the aside folder would take the renames
// out of the game folder, or bring a foreign folder in.
bool linkedAway(const QString& folder)
{
    if (!isLink(folder))
        return false;
    qWarning().noquote() << "[Addon] refusing to move names through a link:" << folder;
    return true;
}

// Whether an entry of the staging or the aside folder must stay where it is
// rather than go into the target: a link. An extraction never leaves one in
// the staging folder, so one there was put in by someone else, and none is
// brought back from aside either. It goes as the link it is with its folder;
// what it leads to is never touched. Its name is added to `refused`.
bool refusedLink(const QString& path, QStringList* refused)
{
    if (!isLink(path))
        return false;
    qWarning().noquote() << "[Addon] a link is never moved into the add-on folder:" << path;
    refused->append(QFileInfo(path).fileName());
    return true;
}

// Moves each old name still in the target aside, then each new name still
// in the staging folder into the target; stops at the first rename that
// fails. A name that is also new and already moved in is the new one. A new
// name that is a link stays in the staging folder.
bool moveForward(
    const QString& target, const QString& stage, const QString& aside, const Journal& j, QStringList* refused)
{
    if (linkedAway(stage) || linkedAway(aside))
        return false;
    int moved = 0;
    for (const QString& name : j.oldNames) {
        if (j.newNames.contains(name) && !present(stage + u'/' + name))
            continue;
        if (!present(target + u'/' + name) || present(aside + u'/' + name))
            continue;
        if (!QDir().mkpath(aside) || !moveName(target + u'/' + name, aside + u'/' + name))
            return false;
        FaultPoint::reached("addon-aside", ++moved);
    }
    int placed = 0;
    for (const QString& name : j.newNames) {
        if (!present(stage + u'/' + name) || refusedLink(stage + u'/' + name, refused))
            continue;
        if (!moveName(stage + u'/' + name, target + u'/' + name))
            return false;
        FaultPoint::reached("addon-placed", ++placed);
    }
    return true;
}

// Moves every new name that reached the target back into the staging
// folder, then every old name back from aside, but for links. True when all
// others are back.
bool moveBack(const QString& target, const QString& stage, const QString& aside, const Journal& j, QStringList* refused)
{
    if (linkedAway(stage) || linkedAway(aside))
        return false;
    bool all = true;
    int restored = 0;
    for (const QString& name : j.newNames) {
        if (present(stage + u'/' + name) || !present(target + u'/' + name))
            continue;
        if (!QDir().mkpath(stage) || !moveName(target + u'/' + name, stage + u'/' + name)) {
            all = false;
            continue;
        }
        FaultPoint::reached("addon-restored", ++restored);
    }
    for (const QString& name : j.oldNames) {
        if (!present(aside + u'/' + name) || refusedLink(aside + u'/' + name, refused))
            continue;
        if (!moveName(aside + u'/' + name, target + u'/' + name)) {
            all = false;
            continue;
        }
        FaultPoint::reached("addon-restored", ++restored);
    }
    return all;
}

// Deletes what the swap moved aside once the new names are in place and
// recorded. A kill midway leaves a part of the aside folder, which holds
// nothing the game loads, for the next start to delete.
bool deleteAside(const QString& aside)
{
    int removed = 0;
    return removeTreeCounting(aside, [&removed] { FaultPoint::reached("addon-deleting", ++removed); });
}

// Makes the records of the add-ons in `targets` name only what is on disk.
// One that lost a folder, or one of whose names `keptAside` lists (two of
// that name, and which is in place cannot be told), is marked for repair;
// one with none of its folders left goes. False when the record could not
// be read or saved.
bool recordWhatIsOnDisk(
    const QString& gameDir, const QStringList& targets, const QMap<QString, QStringList>& keptAside = {})
{
    if (registryUnreadable(gameDir))
        return false;
    QList<AddonInstalled> fixed;
    bool changed = false;
    for (AddonInstalled r : AddonSwap::readRegistry(gameDir)) {
        const QString relative = inDefaultTarget(r) ? AddonSwap::defaultTarget() : r.target;
        if (r.dirs.isEmpty() || !targets.contains(relative)) {
            fixed << r;
            continue;
        }
        const qsizetype had = r.dirs.size();
        r.dirs.removeIf([&](const QString& name) {
            return !AddonSwap::isPlainName(gameDir + u'/' + relative, name)
                || !present(gameDir + u'/' + relative + u'/' + name);
        });
        const QStringList kept = keptAside.value(relative);
        const bool torn = r.dirs.size() != had
            || std::any_of(r.dirs.begin(), r.dirs.end(), [&](const QString& name) { return kept.contains(name); });
        if (r.dirs.isEmpty()) {
            qWarning().noquote() << "[Addon] none of the folders of" << r.id << "is on disk: its record goes";
            changed = true;
            continue;
        }
        const bool marked = torn && !r.repair;
        if (marked) {
            qWarning().noquote() << "[Addon] the folders of" << r.id
                                 << "are incomplete or of two versions: it is recorded as needing repair";
            r.repair = true;
            r.version.clear();
        }
        changed = changed || r.dirs.size() != had || marked;
        fixed << r;
    }
    return !changed || AddonSwap::writeRegistry(gameDir, fixed);
}

// A journal that cannot be trusted leaves no trace of which names are old
// and which new, nor always where they are: nothing that may be the only
// copy of an add-on goes. What its swap moved aside in a folder that may be
// settled in is put back wherever the name is free; where the name is taken,
// both stay, the one aside in the aside folder, which the game never loads
// from. Then the records name only what is on disk, and an add-on that may
// now be of two versions is recorded as needing repair. True once nothing of
// it is left to do.
bool settleUntrusted(const QString& gameDir, const QString& stage, const QList<AddonInstalled>& records)
{
    bool all = true;
    const QStringList targets = trustedTargets(records);
    QMap<QString, QStringList> keptAside;
    for (const QString& relative : targets) {
        const QString target = gameDir + u'/' + relative;
        const QString aside = asideOf(target, stage);
        if (!present(aside))
            continue;
        if (isLink(aside)) {
            // Never a folder of ours: gone as the link it is.
            all = AddonSwap::removeTree(aside) && all;
            continue;
        }
        QStringList links;
        for (const QString& name : entriesOf(aside)) {
            const QString from = aside + u'/' + name;
            const QString kept = target + u'/' + name;
            if (refusedLink(from, &links)) {
                all = AddonSwap::removeTree(from) && all;
            } else if (!present(kept)) {
                qInfo().noquote() << "[Addon] putting back what an unreadable swap moved aside:" << kept;
                all = moveName(from, kept) && all;
            } else {
                qWarning().noquote() << "[Addon] kept where an unreadable swap moved it, its name being taken:" << from;
                keptAside[relative] << name;
            }
        }
        if (!keptAside.contains(relative))
            all = all && (QDir().rmdir(aside) || !present(aside));
    }
    return recordWhatIsOnDisk(gameDir, targets, keptAside) && all;
}

// What the settling of an untrusted journal kept aside of an add-on marked
// for repair, once an update has put that add-on back whole: every name it
// holds is in place anew, so the old copy has served its turn. An aside
// folder whose own swap is still live or unsettled (its stage, lock or
// journal still there) is not this one's to judge, and a name the repair
// did not bring back stays.
void dropKeptAside(const QString& gameDir, const QString& target, const QStringList& repaired)
{
    const QStringList asides = QDir(target).entryList(
        { kAsidePrefix + u'*' }, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : asides) {
        const QString aside = target + u'/' + name;
        const QString stage = gameDir + u"/KestalAddons/"_s + kStagePrefix + name.mid(kAsidePrefix.size());
        if (isLink(aside) || present(stage) || present(journalPathOf(stage)) || present(AddonSwap::lockPathOf(stage)))
            continue;
        bool emptied = true;
        for (const QString& entry : entriesOf(aside)) {
            if (repaired.contains(entry) && present(target + u'/' + entry))
                emptied = AddonSwap::removeTree(aside + u'/' + entry) && emptied;
            else
                emptied = false;
        }
        if (emptied && QDir().rmdir(aside))
            qInfo().noquote() << "[Addon] the repair is whole: removed the old copy kept aside in" << aside;
    }
}

// Finishes the swap whose journal lies beside `stage` when all its new names
// are in place, else undoes it; one that a later swap of the same add-on
// has overtaken only leaves what it moved aside to be deleted. True once
// nothing of it is left to do.
bool settleJournal(const QString& gameDir, const QString& stage)
{
    if (registryUnreadable(gameDir))
        return false;
    const QList<AddonInstalled> records = AddonSwap::readRegistry(gameDir);
    Journal j;
    const bool readable = readJournal(journalPathOf(stage), &j);
    const QString target = gameDir + u'/' + j.target;
    const QString aside = asideOf(target, stage);
    if (!readable || !trustedTargets(records).contains(j.target) || isLink(stage) || isLink(aside)) {
        qWarning().noquote() << "[Addon] a swap journal that cannot be trusted:" << journalPathOf(stage);
        return settleUntrusted(gameDir, stage, records);
    }
    if (superseded(j, records)) {
        qInfo().noquote() << "[Addon] a later swap of" << j.record.id
                          << "has been recorded since an interrupted one: only what that one left goes";
        return deleteAside(aside);
    }
    // A link left where it was: the records then name only what is on disk.
    QStringList refused;
    if (j.committed || allPlaced(target, stage, j)) {
        qInfo().noquote() << "[Addon] finishing an interrupted swap of" << j.record.id << "in" << target;
        if (!moveForward(target, stage, aside, j, &refused) || !applyRecord(gameDir, j))
            return false;
    } else {
        qInfo().noquote() << "[Addon] undoing an interrupted swap of" << j.record.id << "in" << target;
        if (!moveBack(target, stage, aside, j, &refused))
            return false;
    }
    if (!refused.isEmpty() && !recordWhatIsOnDisk(gameDir, { j.target }))
        return false;
    return deleteAside(aside);
}

// The name an entry of a swap or an install goes by: a staging folder or a
// temporary archive, whose lock, journal and the journal's temporary file
// (a save killed before its rename) lie beside it.
QString keyOf(const QString& name)
{
    static const QRegularExpression suffix(u"^(.*?)(\\.lock|\\.swap|\\.swap\\.[A-Za-z0-9]{6})?$"_s);
    return suffix.match(name).captured(1);
}

void removeUnheldIn(const QString& dir, const QString& pattern, const QString& gameDir)
{
    QSet<QString> keys;
    const QDir folder(dir);
    const QStringList patterns { pattern, pattern + u".lock"_s, pattern + u".swap"_s, pattern + u".swap.*"_s };
    for (const QString& name :
        folder.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        keys.insert(folder.filePath(keyOf(name)));
    for (const QString& path : std::as_const(keys)) {
        // Only a live holder keeps its lock, whatever process id the lock
        // file names and however old it is.
        const std::unique_ptr<AddonSwap::Lock> lock = AddonSwap::takeLockOf(path, 0);
        if (!lock)
            continue;
        const bool journal = present(journalPathOf(path));
        // Left as it is when it cannot be settled now (a file held open):
        // the next start tries again.
        if (journal && (gameDir.isEmpty() || !settleJournal(gameDir, path)))
            continue;
        if (!AddonSwap::removeTree(path))
            qWarning().noquote() << "[Addon] could not remove what a killed install left:" << path;
        if (journal)
            QFile::remove(journalPathOf(path));
        const QString journalName = QFileInfo(journalPathOf(path)).fileName();
        for (const QString& left : folder.entryList({ journalName + u".*"_s }, QDir::Files | QDir::Hidden)) {
            if (keyOf(left) == QFileInfo(path).fileName())
                QFile::remove(folder.filePath(left));
        }
    }
}

// A save of the record killed between writing and renaming leaves its
// temporary file beside the record.
void removeKilledSaves(const QString& gameDir)
{
    const auto lock = takeRegistryLock(gameDir, 0);
    if (!lock)
        return;
    static const QRegularExpression temporary(u"^installed\\.txt\\.[A-Za-z0-9]{6}$"_s);
    const QDir folder(gameDir + u"/KestalAddons"_s);
    for (const QString& name : folder.entryList({ u"installed.txt.*"_s }, QDir::Files | QDir::Hidden)) {
        if (temporary.match(name).hasMatch()) {
            qInfo().noquote() << "[Addon] removing what a killed save of the record left:" << name;
            QFile::remove(folder.filePath(name));
        }
    }
}

void settleLocked(const QString& gameDir)
{
    if (gameDir.isEmpty())
        return;
    removeUnheldIn(gameDir + u"/KestalAddons"_s, kStagePrefix + u'*', gameDir);
    removeKilledSaves(gameDir);
}

// Whether the extracted tree holds nothing but plain files and folders that
// stay inside it: a link a listing showed as a plain name is refused here.
bool onlyPlainEntries(const QString& stage)
{
    const QString root = QDir::cleanPath(stage);
    QDirIterator walk(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        if (isLink(path) || !QDir::cleanPath(info.absoluteFilePath()).startsWith(root + u'/'))
            return false;
    }
    return true;
}

} // namespace

QString AddonSwap::defaultTarget()
{
    return u"Interface/AddOns"_s;
}

bool AddonSwap::isSpecialDir(const QString& dir)
{
    if (dir.isEmpty() || dir == u"."_s)
        return false;
    for (const QChar c : dir) {
        const bool ascii = c.unicode() < 128;
        if (ascii && !(c.isLetterOrNumber() || c == u'_' || c == u'-'))
            return false;
        if (!ascii && !c.isLetterOrNumber())
            return false;
    }
    return true;
}

bool AddonSwap::isPlainName(const QString& target, const QString& name)
{
    if (!singleName(name) || name.contains(u':'))
        return false;
    const QString resolved = QDir::cleanPath(target + u'/' + name);
    return QFileInfo(resolved).absolutePath() == QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

QString AddonSwap::registryPath(const QString& gameDir)
{
    return gameDir + u"/KestalAddons/installed.txt"_s;
}

QList<AddonInstalled> AddonSwap::readRegistry(const QString& gameDir)
{
    QList<AddonInstalled> records;
    QFile file(registryPath(gameDir));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return records;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'|');
        AddonInstalled r;
        r.id = fields.value(0);
        if (r.id.isEmpty())
            continue;
        r.version = fields.value(1);
        r.dirs = fields.value(2).split(u';', Qt::SkipEmptyParts);
        r.target = fields.value(3);
        r.swap = fields.value(4);
        r.repair = fields.value(5) == kRepair;
        records.append(r);
    }
    return records;
}

bool AddonSwap::writeRegistry(const QString& gameDir, const QList<AddonInstalled>& records)
{
    QByteArray text;
    for (const AddonInstalled& r : records) {
        bool clean = !r.id.isEmpty() && recordable(r.id) && recordable(r.version) && recordable(r.target)
            && recordable(r.swap);
        for (const QString& name : r.dirs)
            clean = clean && recordable(name) && !name.contains(u';') && !name.isEmpty();
        if (!clean) {
            qWarning().noquote() << "[Addon] a record field holds a separator or a line break; nothing saved";
            return false;
        }
        // The fourth, fifth and sixth fields only when there are: a launcher
        // of an older version reads the first three, four or five.
        QString line = r.id + u'|' + r.version + u'|' + r.dirs.join(u';');
        if (!r.target.isEmpty() || !r.swap.isEmpty() || r.repair)
            line += u'|' + r.target;
        if (!r.swap.isEmpty() || r.repair)
            line += u'|' + r.swap;
        if (r.repair)
            line += u'|' + kRepair;
        text += (line + u'\n').toUtf8();
    }
    QDir().mkpath(gameDir + u"/KestalAddons"_s);
    const auto lock = takeRegistryLock(gameDir, kRegistryWaitMs);
    if (!lock)
        return false;
    // Saved whole and swapped in, so a crash never leaves a cut-off registry.
    QSaveFile file(registryPath(gameDir));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(text);
    return file.commit();
}

std::unique_ptr<AddonSwap::Lock> AddonSwap::takeLockOf(const QString& path, int waitMs)
{
    auto lock = std::make_unique<Lock>(nativePath(lockPathOf(path)));
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        switch (lock->tryTake(lockNote())) {
        case Lock::Result::Taken:
            return lock;
        case Lock::Result::Failed:
            return nullptr;
        case Lock::Result::Held:
            break;
        }
        if (deadline.hasExpired())
            return nullptr;
        QThread::msleep(10);
    }
}

QString AddonSwap::makeStage(const QString& gameDir, std::unique_ptr<Lock>* lock)
{
    const QString base = gameDir + u"/KestalAddons"_s;
    QDir().mkpath(base);
    static const QString letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString path = base + u'/' + kStagePrefix;
        for (int i = 0; i < 6; ++i)
            path += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
        std::unique_ptr<Lock> held = takeLockOf(path, 0);
        if (!held)
            continue;
        if (QDir().mkdir(path)) {
            *lock = std::move(held);
            return path;
        }
    }
    return QString();
}

bool AddonSwap::removeTree(const QString& path)
{
    return removeTreeCounting(path, {});
}

void AddonSwap::removeUnheld(const QString& dir, const QString& pattern)
{
    removeUnheldIn(dir, pattern, QString());
}

void AddonSwap::settle(const QString& gameDir)
{
    const QMutexLocker guard(&diskMutex());
    settleLocked(gameDir);
}

void AddonSwap::run(const Plan& plan, const QString& givenStage, std::shared_ptr<Lock> stageLock,
    const std::function<void(Outcome)>& report)
{
    const QMutexLocker guard(&diskMutex());
    settleLocked(plan.gameDir);
    QString stage = givenStage;
    // Ends the swap: the staging folder goes before its lock, and the report
    // comes when nothing of the swap is left running.
    const auto finish = [&](Outcome outcome, bool dropStage) {
        if (dropStage && !stage.isEmpty())
            AddonSwap::removeTree(stage);
        stageLock.reset();
        report(outcome);
    };
    if (plan.gameDir.isEmpty()) {
        // Never a target below the root of the disk.
        finish(Outcome::NotMoved, true);
        return;
    }
    if (stage.isEmpty()) {
        std::unique_ptr<Lock> made;
        stage = makeStage(plan.gameDir, &made);
        if (stage.isEmpty()) {
            finish(Outcome::NotMoved, false);
            return;
        }
        stageLock = std::move(made);
    }
    const QString target = plan.gameDir + u'/' + plan.target;
    Journal j;
    j.kind = plan.kind;
    j.target = plan.target;
    j.record = plan.record;
    j.swap = newSwapId();
    if (plan.kind == Kind::Install) {
        j.newNames = entriesOf(stage);
        // Every name it puts in place is one its record can hold.
        const bool recordableNames = std::all_of(j.newNames.begin(), j.newNames.end(),
            [&](const QString& name) { return recordableName(name) && isPlainName(target, name); });
        if (!recordableNames || !onlyPlainEntries(stage)) {
            finish(Outcome::Unsafe, true);
            return;
        }
        j.record.dirs = j.newNames;
        j.record.swap = j.swap;
    }
    const QList<AddonInstalled> records = readRegistry(plan.gameDir);
    bool repairing = false;
    if (plan.kind == Kind::Clear) {
        for (const AddonInstalled& r : records) {
            if (inDefaultTarget(r))
                j.cleared.insert(r.id, r.swap);
        }
    } else if (const AddonInstalled* found = recordOf(records, plan.record.id)) {
        j.hadRecord = true;
        j.before = found->swap;
        repairing = found->repair;
    }
    QStringList candidates = plan.oldNames + j.newNames;
    if (plan.kind == Kind::Clear) {
        // Another launcher's swap in progress keeps what it moved aside.
        candidates = entriesOf(target);
        candidates.removeIf([](const QString& name) { return name.startsWith(kAsidePrefix); });
    }
    for (const QString& name : std::as_const(candidates)) {
        if (!isPlainName(target, name))
            qWarning().noquote() << "[Addon] skipped a name that is not one entry of the target:" << name;
        else if (!j.oldNames.contains(name))
            j.oldNames << name;
    }
    QDir().mkpath(target);
    if (!writeJournal(stage, j)) {
        qWarning().noquote() << "[Addon] could not write the swap journal:" << journalPathOf(stage);
        QFile::remove(journalPathOf(stage));
        finish(Outcome::NotMoved, true);
        return;
    }
    FaultPoint::reached("addon-journal");
    const QString aside = asideOf(target, stage);
    QStringList linked;
    if (!moveForward(target, stage, aside, j, &linked) || !linked.isEmpty()) {
        // Undone at once; what cannot be put back now (a file held open) the
        // journal keeps for the next start.
        QStringList notBack;
        if (moveBack(target, stage, aside, j, &notBack) && deleteAside(aside)) {
            AddonSwap::removeTree(stage);
            QFile::remove(journalPathOf(stage));
        }
        if (!notBack.isEmpty())
            recordWhatIsOnDisk(plan.gameDir, { plan.target });
        finish(linked.isEmpty() ? Outcome::NotMoved : Outcome::Unsafe, false);
        return;
    }
    const bool recorded = applyRecord(plan.gameDir, j);
    FaultPoint::reached("addon-recorded");
    if (recorded) {
        j.committed = true;
        writeJournal(stage, j);
        FaultPoint::reached("addon-committed");
    } else {
        qWarning().noquote() << "[Addon] the install record could not be saved:" << registryPath(plan.gameDir);
    }
    // An unrecorded swap keeps its journal, so that the next start records
    // it; so does one whose old folders are not all gone.
    const bool asideGone = deleteAside(aside);
    AddonSwap::removeTree(stage);
    if (recorded && asideGone)
        QFile::remove(journalPathOf(stage));
    if (recorded && asideGone && repairing && plan.kind == Kind::Install)
        dropKeptAside(plan.gameDir, target, j.record.dirs);
    finish(recorded ? Outcome::Done : Outcome::NotRecorded, false);
}

QString AddonSwap::lockPathOf(const QString& path)
{
    return path + u".lock"_s;
}
