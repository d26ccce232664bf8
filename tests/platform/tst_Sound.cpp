// The Linux sound backend loads its player, and with it Qt Multimedia and
// the audio stack, only when the first sound is played.
#include "platform/Sound.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

bool mapped(const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

class tst_Sound : public QObject {
    Q_OBJECT

private slots:
    void playerLoadsWithTheFirstSound()
    {
        QVERIFY2(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/" KESTAL_SOUND_MODULE)),
            "the player module belongs beside the program");
        // Stopping before anything played loads nothing.
        kestal::platform::stopSound();
        QVERIFY(!mapped("libQt6Multimedia"));
        QVERIFY(!mapped(KESTAL_SOUND_MODULE));

        const QString click = testenv::sourceDir() + QStringLiteral("/src/assets/sounds/click.wav");
        QVERIFY(QFile::exists(click));
        kestal::platform::playSoundFile(click.toStdString());
        QVERIFY(mapped(KESTAL_SOUND_MODULE));
        QVERIFY(mapped("libQt6Multimedia"));
        QTest::qWait(50);
        kestal::platform::stopSound();
        kestal::platform::playSoundFile(std::string()); // nothing, and no crash
    }

    // A player who closes the launcher with the first click quits while
    // that click's sound still loads; the program must still end.
    void quittingWhileASoundLoadsEnds()
    {
        const QString click = testenv::sourceDir() + QStringLiteral("/src/assets/sounds/click.wav");
        // Each run loses the race only now and then: run enough of them, a
        // few at a time, that a hang cannot slip through unseen.
        constexpr int kRuns = 120;
        constexpr int kAtOnce = 8;
        int started = 0;
        int ended = 0;
        while (ended < kRuns) {
            std::vector<std::unique_ptr<QProcess>> batch;
            for (; started < kRuns && int(batch.size()) < kAtOnce; ++started) {
                auto p = std::make_unique<QProcess>();
                p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                p->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--play-and-quit"), click });
                batch.push_back(std::move(p));
            }
            for (const auto& p : batch) {
                QVERIFY(p->waitForStarted(10000));
                const bool done = p->waitForFinished(10000);
                if (!done)
                    p->kill();
                QVERIFY2(done, "the program did not end after quitting while a sound loaded");
                QCOMPARE(p->exitCode(), 0);
                ++ended;
            }
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--play-and-quit") == 0) {
        const std::string file = argv[2];
        QTimer::singleShot(0, &app, [file] {
            kestal::platform::playSoundFile(file);
            QCoreApplication::quit();
        });
        return app.exec();
    }
    tst_Sound test;
    const int failures = QTest::qExec(&test, argc, argv);
    // End as the launcher does, through the event loop's end, so a sound the
    // cases left loading settles before the program's exit.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return failures;
}
#include "tst_Sound.moc"
