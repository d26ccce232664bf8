// The generated world of the stall benchmark: the file server's store, the
// game folder with a mix of missing, stale and current managed files, and the
// manifest that lists them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace stallbench {

struct DataPlan {
    int files = 2000;
    qint64 totalBytes = qint64(1024) * 1024 * 1024;
    int bigFiles = 20; // 20 to 50 MB each; the rest are small
    double missingShare = 0.15;
    double staleShare = 0.10;
    quint32 seed = 20240601;
};

struct DataSet {
    QString storeDir; // what the file server sends, by manifest path
    QString gameDir; // holds Wow.exe and the local copies
    QByteArray manifest; // JSON body of /api/files/manifest.json
    QStringList fetchPaths; // missing or stale, in manifest order
    int files = 0;
    int missing = 0;
    int staleSameSize = 0;
    int staleOtherSize = 0;
    int current = 0;
    qint64 totalBytes = 0;
    qint64 bytesToFetch = 0; // missing plus stale
    qint64 largestFile = 0;
    QString summary() const;
};

// Writes the world under `root` (created, emptied first) and returns what it
// made; an empty storeDir on failure.
DataSet generate(const QString& root, const DataPlan& plan);

} // namespace stallbench
