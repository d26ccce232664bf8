// Generates three drive folders: C: and D: with 100 folders of 98 folders
// each (19 800 folders), E: with the game three levels down, so the scan
// lists every folder of C: and D: before it finds the game. Times the whole
// discovery (registry and Steam steps find nothing, the scan finds the game)
// against `find C D E -maxdepth 3 -type d` over the same folders, page cache
// warm, median of the rounds. Prints raw figures.
#include "lan/GameLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    QTemporaryDir dir;
    const QString root = dir.path();
    // The found path is saved: keep it out of the real user's settings.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + QStringLiteral("/config"));

    int folders = 0;
    for (const char* drive : { "C", "D" }) {
        for (int i = 0; i < 100; ++i) {
            const QString level1 = root + QStringLiteral("/%1/dir%2").arg(QLatin1String(drive)).arg(i);
            for (int j = 0; j < 98; ++j) {
                QDir().mkpath(level1 + QStringLiteral("/sub%1").arg(j));
                ++folders;
            }
            ++folders;
        }
    }
    const QString game = root + QStringLiteral("/E/x/y/Half-Life");
    QDir().mkpath(game + QStringLiteral("/cstrike"));
    folders += 4;
    QFile exe(game + QStringLiteral("/hl.exe"));
    exe.open(QIODevice::WriteOnly);
    exe.close();

    QJsonObject drives;
    for (const char* d : { "C", "D", "E" })
        drives.insert(QStringLiteral("%1:").arg(QLatin1String(d)), QString(root + u'/' + QLatin1String(d)));
    const QString registry = root + QStringLiteral("/registry.json");
    QFile reg(registry);
    reg.open(QIODevice::WriteOnly);
    reg.write(QJsonDocument(QJsonObject { { QStringLiteral("drives"), drives } }).toJson());
    reg.close();
    qputenv("KESTAL_TEST_REGISTRY", registry.toLocal8Bit());

    GameAdapter adapter;
    adapter.gameId = QStringLiteral("bench");
    adapter.title = QStringLiteral("bench");
    adapter.launch.modDir = QStringLiteral("cstrike");

    std::vector<double> ours, theirs;
    qint64 findLines = 0;
    for (int r = 0; r <= rounds; ++r) {
        QSettings(QStringLiteral("Kestal"), QStringLiteral("Launcher")).remove(QStringLiteral("gameExe"));
        QElapsedTimer t;
        t.start();
        const GameInstall found = GameLauncher::resolveInstall(adapter, nullptr);
        const double s = t.nsecsElapsed() / 1e9;
        if (found.exePath != game + QStringLiteral("/hl.exe")) {
            std::fprintf(stderr, "scan did not find the game: %s\n", qPrintable(found.exePath));
            return 1;
        }

        QProcess find;
        find.setWorkingDirectory(root);
        find.setStandardOutputFile(QProcess::nullDevice());
        t.restart();
        find.start(QStringLiteral("find"),
            { QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("-maxdepth"),
                QStringLiteral("3"), QStringLiteral("-type"), QStringLiteral("d") });
        find.waitForFinished(-1);
        const double f = t.nsecsElapsed() / 1e9;
        if (r == 0) { // warm-up round: fills the page cache for both
            QProcess count;
            count.setWorkingDirectory(root);
            count.start(QStringLiteral("sh"),
                { QStringLiteral("-c"), QStringLiteral("find C D E -maxdepth 3 -type d | wc -l") });
            count.waitForFinished(-1);
            findLines = count.readAllStandardOutput().trimmed().toLongLong();
            continue;
        }
        ours.push_back(s);
        theirs.push_back(f);
    }
    std::printf("folders=%d find_dirs=%lld rounds=%d (median, page cache warm)\n", folders, findLines, rounds);
    std::printf("resolveInstall (scan finds the game last): %.4f s\n", median(ours));
    std::printf("find -maxdepth 3 -type d:                  %.4f s (process start included)\n", median(theirs));
    std::printf("ratio: %.2f\n", median(ours) / median(theirs));
    return 0;
}
