#include "gamefiles/AddonSwap.h"

#include "base/QtBytes.h"
#include "gamefiles/FaultPoint.h"
#include "platform/FileCommit.h"
#include "platform/FileLinks.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

const QString kStagePrefix = u"stage-"_s;
// The folder inside the target that holds what one swap moved aside. The
// game looks for an add-on's table of contents under the folder's own name,
// so it never loads anything from there.
const QString kAsidePrefix = u".kestal-old-"_s;
// A lock file gets its holder's process id the moment it is made; one still
// empty after a minute was left by a power cut between the two and names no
// holder. QLockFile never takes such a lock for stale.
constexpr qint64 kEmptyLockAgeMs = 60000;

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
    const QJsonObject o { { u"kind"_s, QString::fromLatin1(kindName(j.kind)) }, { u"target"_s, j.target },
        { u"old"_s, QJsonArray::fromStringList(j.oldNames) }, { u"new"_s, QJsonArray::fromStringList(j.newNames) },
        { u"record"_s, record }, { u"committed"_s, j.committed } };
    // Whole or not at all: a journal cut short could undo the wrong names.
    QSaveFile file(journalPathOf(stage));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return file.commit();
}

QStringList namesOf(const QJsonValue& value, bool* valid)
{
    QStringList names;
    for (const QJsonValue& v : value.toArray()) {
        const QString name = v.toString();
        if (!singleName(name))
            *valid = false;
        names << name;
    }
    return names;
}

bool readJournal(const QString& path, Journal* j)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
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
    for (const QJsonValue& v : record.value(u"dirs"_s).toArray())
        j->record.dirs << v.toString();
    j->record.target = record.value(u"target"_s).toString();
    j->committed = o.value(u"committed"_s).toBool();
    return valid && (j->kind == AddonSwap::Kind::Clear || !j->record.id.isEmpty());
}

// The record as the swap leaves it. False when it could not be saved, or
// not read (an empty list written over it would lose every other record).
bool applyRecord(const QString& gameDir, const Journal& j)
{
    const QString path = AddonSwap::registryPath(gameDir);
    if (QFileInfo::exists(path) && !QFile(path).open(QIODevice::ReadOnly))
        return false;
    QList<AddonInstalled> records = AddonSwap::readRegistry(gameDir);
    switch (j.kind) {
    case AddonSwap::Kind::Install: {
        bool found = false;
        for (AddonInstalled& r : records) {
            if (r.id == j.record.id) {
                r.version = j.record.version;
                r.dirs = j.record.dirs;
                r.target = j.record.target;
                found = true;
            }
        }
        if (!found)
            records.append(j.record);
        break;
    }
    case AddonSwap::Kind::Uninstall:
        records.removeIf([&](const AddonInstalled& r) { return r.id == j.record.id; });
        break;
    case AddonSwap::Kind::Clear:
        // Add-ons under a special folder stay on disk, so their records stay too.
        records.removeIf(
            [](const AddonInstalled& r) { return r.target.isEmpty() || r.target == AddonSwap::defaultTarget(); });
        if (records.isEmpty())
            return QFile::remove(path) || !present(path);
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

// Moves each old name still in the target aside, then each new name still
// in the staging folder into the target; stops at the first rename that
// fails. A name that is also new and already moved in is the new one.
bool moveForward(const QString& target, const QString& stage, const QString& aside, const Journal& j)
{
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
        if (!present(stage + u'/' + name))
            continue;
        if (!moveName(stage + u'/' + name, target + u'/' + name))
            return false;
        FaultPoint::reached("addon-placed", ++placed);
    }
    return true;
}

// Moves every new name that reached the target back into the staging
// folder, then every old name back from aside. True when all are back.
bool moveBack(const QString& target, const QString& stage, const QString& aside, const Journal& j)
{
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
        if (!present(aside + u'/' + name))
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

// Finishes the swap whose journal lies beside `stage` when all its new names
// are in place, else undoes it. True once nothing of it is left to do.
bool settleJournal(const QString& gameDir, const QString& stage)
{
    Journal j;
    if (!readJournal(journalPathOf(stage), &j)) {
        qWarning().noquote() << "[Addon] an unreadable swap journal is dropped:" << journalPathOf(stage);
        return true;
    }
    const QString target = gameDir + u'/' + j.target;
    const QString aside = asideOf(target, stage);
    if (j.committed || allPlaced(target, stage, j)) {
        qInfo().noquote() << "[Addon] finishing an interrupted swap of" << j.record.id << "in" << target;
        if (!moveForward(target, stage, aside, j) || !applyRecord(gameDir, j))
            return false;
    } else {
        qInfo().noquote() << "[Addon] undoing an interrupted swap of" << j.record.id << "in" << target;
        if (!moveBack(target, stage, aside, j))
            return false;
    }
    return deleteAside(aside);
}

void removeUnheldIn(const QString& dir, const QString& pattern, const QString& gameDir)
{
    QSet<QString> keys;
    const QDir folder(dir);
    for (const QFileInfo& entry : folder.entryInfoList({ pattern, pattern + u".lock"_s, pattern + u".swap"_s },
             QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        QString name = entry.fileName();
        if (entry.isFile() && (name.endsWith(u".lock"_s) || name.endsWith(u".swap"_s)))
            name.chop(5);
        keys.insert(folder.filePath(name));
    }
    for (const QString& path : std::as_const(keys)) {
        const QString lockPath = AddonSwap::lockPathOf(path);
        const QFileInfo lockInfo(lockPath);
        if (lockInfo.isFile() && lockInfo.size() == 0
            && qAbs(lockInfo.lastModified().msecsTo(QDateTime::currentDateTime())) > kEmptyLockAgeMs) {
            qInfo().noquote() << "[Addon] a lock without a holder is left from a power cut:" << lockPath;
            QFile::remove(lockPath);
        }
        QLockFile lock(lockPath);
        // A live install may take minutes; only a dead holder makes its
        // lock stale, never its age.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const bool journal = QFileInfo::exists(journalPathOf(path));
        // Left as it is when it cannot be settled now (a file held open):
        // the next start tries again.
        if (journal && (gameDir.isEmpty() || !settleJournal(gameDir, path)))
            continue;
        if (!AddonSwap::removeTree(path))
            qWarning().noquote() << "[Addon] could not remove what a killed install left:" << path;
        if (journal)
            QFile::remove(journalPathOf(path));
    }
}

void settleLocked(const QString& gameDir)
{
    if (!gameDir.isEmpty())
        removeUnheldIn(gameDir + u"/KestalAddons"_s, kStagePrefix + u'*', gameDir);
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
        records.append(r);
    }
    return records;
}

bool AddonSwap::writeRegistry(const QString& gameDir, const QList<AddonInstalled>& records)
{
    QDir().mkpath(gameDir + u"/KestalAddons"_s);
    // Saved whole and swapped in, so a crash never leaves a cut-off registry.
    QSaveFile file(registryPath(gameDir));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (const AddonInstalled& r : records) {
        QString line = r.id + u'|' + r.version + u'|' + r.dirs.join(u';');
        if (!r.target.isEmpty())
            line += u'|' + r.target;
        file.write((line + u'\n').toUtf8());
    }
    return file.commit();
}

QString AddonSwap::makeStage(const QString& gameDir, std::unique_ptr<QLockFile>* lock)
{
    const QString base = gameDir + u"/KestalAddons"_s;
    QDir().mkpath(base);
    static const QString letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString path = base + u'/' + kStagePrefix;
        for (int i = 0; i < 6; ++i)
            path += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
        auto held = std::make_unique<QLockFile>(AddonSwap::lockPathOf(path));
        if (!held->tryLock(0))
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

void AddonSwap::run(const Plan& plan, const QString& givenStage, std::shared_ptr<QLockFile> stageLock,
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
        std::unique_ptr<QLockFile> made;
        stage = makeStage(plan.gameDir, &made);
        if (stage.isEmpty()) {
            finish(Outcome::NotMoved, false);
            return;
        }
        stageLock = std::move(made);
    }
    if (plan.kind == Kind::Install && !onlyPlainEntries(stage)) {
        finish(Outcome::Unsafe, true);
        return;
    }
    const QString target = plan.gameDir + u'/' + plan.target;
    Journal j;
    j.kind = plan.kind;
    j.target = plan.target;
    j.record = plan.record;
    if (plan.kind == Kind::Install)
        j.newNames = entriesOf(stage);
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
    for (const QString& name : std::as_const(j.newNames)) {
        if (plan.kind == Kind::Install && !j.record.dirs.contains(name))
            j.record.dirs << name;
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
    if (!moveForward(target, stage, aside, j)) {
        // Undone at once; what cannot be put back now (a file held open) the
        // journal keeps for the next start.
        if (moveBack(target, stage, aside, j) && deleteAside(aside)) {
            AddonSwap::removeTree(stage);
            QFile::remove(journalPathOf(stage));
        }
        finish(Outcome::NotMoved, false);
        return;
    }
    const bool recorded = applyRecord(plan.gameDir, j);
    FaultPoint::reached("addon-recorded");
    if (recorded) {
        j.committed = true;
        writeJournal(stage, j);
    } else {
        qWarning().noquote() << "[Addon] the install record could not be saved:" << registryPath(plan.gameDir);
    }
    // An unrecorded swap keeps its journal, so that the next start records
    // it; so does one whose old folders are not all gone.
    const bool asideGone = deleteAside(aside);
    AddonSwap::removeTree(stage);
    if (recorded && asideGone)
        QFile::remove(journalPathOf(stage));
    finish(recorded ? Outcome::Done : Outcome::NotRecorded, false);
}

QString AddonSwap::lockPathOf(const QString& path)
{
    return path + u".lock"_s;
}
