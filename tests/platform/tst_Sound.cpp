// The Linux sound backend loads its player, and with it Qt Multimedia and
// the audio stack, only when the first sound is played.
#include "platform/Sound.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(tst_Sound)
#include "tst_Sound.moc"
