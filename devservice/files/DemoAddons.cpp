#include "DemoAddons.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <zlib.h>

namespace DemoAddons {

namespace {

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// 2026-01-01 00:00 in DOS form: every build serves the same bytes.
constexpr quint16 kDosTime = 0;
constexpr quint16 kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr quint16 kUtf8Names = 0x0800;

QJsonObject entry(const QString& id, const QString& name, const QString& summary, const QString& version,
    const QString& category, const QByteArray& zip)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("summary"), summary },
        { QStringLiteral("version"), version }, { QStringLiteral("category"), category },
        { QStringLiteral("path"), QString(id + QStringLiteral(".zip")) },
        { QStringLiteral("size"), double(zip.size()) },
        { QStringLiteral("sha256"),
            QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex()) } };
}

QByteArray toc(const char* title, const char* notes)
{
    return QByteArray("## Interface: 30300\n## Title: ") + title + "\n## Notes: " + notes + "\n## Version: 1.0\n";
}

} // namespace

QByteArray storedZip(const QList<std::pair<QString, QByteArray>>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const auto& [name, data] : entries) {
        const QByteArray utf8 = name.toUtf8();
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, kUtf8Names);
        put16(out, 0); // stored
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(utf8.size()));
        put16(out, 0);
        out += utf8;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, kUtf8Names);
        put16(central, 0);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, quint32(data.size()));
        put32(central, quint32(data.size()));
        put16(central, quint16(utf8.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central += utf8;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

QList<Published> files()
{
    const QByteArray meter = storedZip({
        { QStringLiteral("KestalMeter/KestalMeter.toc"), toc("KestalMeter", "Damage and healing meter") },
        { QStringLiteral("KestalMeter/KestalMeter.lua"), "KestalMeter = KestalMeter or {}\n" },
    });
    const QByteArray bags = storedZip({
        { QStringLiteral("KestalBags/KestalBags.toc"), toc("KestalBags", "One bag for all bags") },
        { QStringLiteral("KestalBags/KestalBags.lua"), "KestalBags = KestalBags or {}\n" },
    });
    const QByteArray pack = storedZip({
        { QStringLiteral("KestalUI/KestalUI.toc"), toc("KestalUI", "Unit frames and action bars") },
        { QStringLiteral("KestalUI/KestalUI.lua"), "KestalUI = KestalUI or {}\n" },
        { QStringLiteral("KestalUI_Config/KestalUI_Config.toc"), toc("KestalUI_Config", "KestalUI options") },
    });
    const QJsonObject catalogue {
        { QStringLiteral("single"),
            QJsonArray {
                entry(QStringLiteral("kestalmeter"), QStringLiteral("伤害统计"),
                    QStringLiteral("团队伤害与治疗统计，支持分段查看"), QStringLiteral("1.2.0"), QStringLiteral("战斗"),
                    meter),
                entry(QStringLiteral("kestalbags"), QStringLiteral("背包整合"),
                    QStringLiteral("把所有背包合成一个，自动分类整理"), QStringLiteral("2.0.1"), QStringLiteral("界面"),
                    bags),
            } },
        { QStringLiteral("allinone"),
            QJsonArray { entry(QStringLiteral("kestalui"), QStringLiteral("整合界面包"),
                QStringLiteral("头像、动作条与设置一次装好"), QStringLiteral("3.0"), QStringLiteral("整合"), pack) } },
    };
    return {
        { QStringLiteral("addons/manifest.json"), QJsonDocument(catalogue).toJson(QJsonDocument::Compact) },
        { QStringLiteral("addons/kestalmeter.zip"), meter },
        { QStringLiteral("addons/kestalbags.zip"), bags },
        { QStringLiteral("addons/kestalui.zip"), pack },
    };
}

} // namespace DemoAddons
