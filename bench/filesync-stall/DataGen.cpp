#include "DataGen.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace stallbench {

namespace {

struct Item {
    QString path;
    qint64 size = 0;
    enum State { Current, Missing, StaleSameSize, StaleOtherSize } state = Current;
};

// Random bytes, so neither the network nor the file system can compress them
// and every MD5 differs; the generator is seeded per file, so a run is
// reproducible.
bool writeRandom(const QString& path, qint64 size, quint32 seed, QByteArray* md5Hex)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator rng(seed);
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (out.write(block.constData(), n) != n)
            return false;
        hash.addData(QByteArrayView(block.constData(), n));
        done += n;
    }
    if (md5Hex)
        *md5Hex = hash.result().toHex();
    return true;
}

QList<Item> planItems(const DataPlan& plan)
{
    QRandomGenerator rng(plan.seed);
    QList<Item> items;
    qint64 bigTotal = 0;
    for (int i = 0; i < plan.bigFiles; ++i) {
        Item item;
        item.path = QStringLiteral("Data/zhCN/patch-zhCN-%1.MPQ").arg(i + 1);
        item.size = (20 + qint64(rng.bounded(31))) * 1024 * 1024 + rng.bounded(4096);
        bigTotal += item.size;
        items << item;
    }
    const int small = plan.files - plan.bigFiles;
    // Log-uniform small sizes (1 KiB to 2 MiB), then scaled so the whole set
    // reaches the planned total.
    QList<double> raw;
    double rawSum = 0;
    for (int i = 0; i < small; ++i) {
        const double v = std::exp(std::log(1024.0) + rng.generateDouble() * (std::log(2097152.0) - std::log(1024.0)));
        raw << v;
        rawSum += v;
    }
    const double wanted = std::max<double>(double(plan.totalBytes - bigTotal), small * 1024.0);
    static const char* const kinds[] = { "lua", "xml", "blp", "toc", "m2", "wav", "ttf", "txt" };
    for (int i = 0; i < small; ++i) {
        Item item;
        item.path = QStringLiteral("Interface/AddOns/Pack%1/Module%2/file_%3.%4")
                        .arg(i % 40, 2, 10, QLatin1Char('0'))
                        .arg((i / 40) % 8)
                        .arg(i, 4, 10, QLatin1Char('0'))
                        .arg(QLatin1String(kinds[i % 8]));
        item.size = std::max<qint64>(1, qint64(raw[i] * wanted / rawSum));
        items << item;
    }
    // States spread over big and small alike: every fifth-ish big file is
    // missing, the next one stale, so large transfers happen in both ways.
    for (int i = 0; i < items.size(); ++i) {
        const double r = QRandomGenerator(plan.seed ^ quint32(i * 2654435761u)).generateDouble();
        Item& item = items[i];
        if (r < plan.missingShare)
            item.state = Item::Missing;
        else if (r < plan.missingShare + plan.staleShare / 2)
            item.state = Item::StaleSameSize;
        else if (r < plan.missingShare + plan.staleShare)
            item.state = Item::StaleOtherSize;
    }
    for (int i = 0; i < plan.bigFiles && i < items.size(); ++i) {
        items[i].state = i % 5 == 0 ? Item::Missing : i % 5 == 1 ? Item::StaleSameSize : Item::Current;
    }
    // Manifest order mixed, as a real one is sorted by path rather than size.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    return items;
}

} // namespace

QString DataSet::summary() const
{
    return QStringLiteral("files=%1 total_MB=%2 missing=%3 stale_same_size=%4 stale_other_size=%5 current=%6 "
                          "to_fetch_MB=%7 largest_MB=%8")
        .arg(files)
        .arg(totalBytes / 1048576.0, 0, 'f', 1)
        .arg(missing)
        .arg(staleSameSize)
        .arg(staleOtherSize)
        .arg(current)
        .arg(bytesToFetch / 1048576.0, 0, 'f', 1)
        .arg(largestFile / 1048576.0, 0, 'f', 1);
}

DataSet generate(const QString& root, const DataPlan& plan)
{
    DataSet set;
    QDir(root).removeRecursively();
    const QString store = root + QStringLiteral("/store");
    const QString game = root + QStringLiteral("/game");
    if (!QDir().mkpath(store) || !QDir().mkpath(game))
        return set;
    QFile exe(game + QStringLiteral("/Wow.exe"));
    if (!exe.open(QIODevice::WriteOnly) || exe.write("stand-in client") < 0)
        return set;
    exe.close();

    const QList<Item> items = planItems(plan);
    QJsonArray entries;
    for (int i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const quint32 seed = plan.seed + quint32(i) * 7919u;
        QByteArray md5;
        if (!writeRandom(store + u'/' + item.path, item.size, seed, &md5))
            return set;
        const QString local = game + u'/' + item.path;
        switch (item.state) {
        case Item::Current:
            QDir().mkpath(QFileInfo(local).absolutePath());
            if (!QFile::copy(store + u'/' + item.path, local))
                return set;
            ++set.current;
            break;
        case Item::Missing:
            ++set.missing;
            set.bytesToFetch += item.size;
            break;
        case Item::StaleSameSize:
            if (!writeRandom(local, item.size, seed ^ 0x5a5a5a5au, nullptr))
                return set;
            ++set.staleSameSize;
            set.bytesToFetch += item.size;
            break;
        case Item::StaleOtherSize:
            if (!writeRandom(local, std::max<qint64>(1, item.size / 2), seed ^ 0xa5a5a5a5u, nullptr))
                return set;
            ++set.staleOtherSize;
            set.bytesToFetch += item.size;
            break;
        }
        if (item.state != Item::Current)
            set.fetchPaths << item.path;
        entries.append(QJsonObject { { QStringLiteral("path"), item.path }, { QStringLiteral("size"), item.size },
            { QStringLiteral("md5"), QString::fromLatin1(md5) } });
        set.totalBytes += item.size;
        set.largestFile = std::max(set.largestFile, item.size);
    }
    set.files = int(items.size());
    set.manifest
        = QJsonDocument(QJsonObject { { QStringLiteral("version"), 42 }, { QStringLiteral("managed_files"), entries } })
              .toJson(QJsonDocument::Compact);
    set.storeDir = store;
    set.gameDir = game;
    return set;
}

} // namespace stallbench
