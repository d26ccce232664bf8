// Runs one FileSync run over the game folder given as the only argument and
// prints its outcome as one JSON line. Crash tests start it with
// "KESTAL_FAULT_POINT" so it dies at a chosen step of a replacement.
#include "gamefiles/FileSync.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestal"));
    if (argc < 2)
        return 2;
    QSettings(QStringLiteral("Kestal"), QStringLiteral("Launcher"))
        .setValue(QStringLiteral("wow_path"), QString(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Wow.exe")));
    FileSync::instance()->startAsync([](const QString&) {},
        [](bool updated, bool failed, bool mpqChanged, bool budgetHit) {
            const QJsonObject o { { QStringLiteral("updated"), updated }, { QStringLiteral("failed"), failed },
                { QStringLiteral("mpqChanged"), mpqChanged }, { QStringLiteral("budgetHit"), budgetHit },
                { QStringLiteral("skipped"), FileSync::instance()->lastRunSkipped() } };
            std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            QCoreApplication::exit(failed || budgetHit || FileSync::instance()->lastRunSkipped() ? 1 : 0);
        });
    return app.exec();
}
