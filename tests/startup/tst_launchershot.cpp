// The real launcher's screenshot, automation and test modes, each run as its
// own process from a private copy of the program.
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLauncherShot : public QObject {
    Q_OBJECT

private:
    QTemporaryDir appDir;
    QString launcher;

    QProcessEnvironment environment(const QString& shotMs = u"300"_s) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"VANTOR_SHOT_MS"_s, shotMs);
        env.remove(u"VANTOR_AUTOGAME"_s);
        return env;
    }

    // Runs the launcher to its end; returns its exit code, or -1 on a crash or time-out.
    int run(const QStringList& args, QByteArray* errOut, const QProcessEnvironment& env, int timeoutMs = 30000)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(appDir.path());
        p.start(launcher, args);
        if (!p.waitForStarted(5000))
            return -1;
        const bool finished = p.waitForFinished(timeoutMs);
        if (errOut)
            *errOut = p.readAllStandardError();
        if (!finished) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static int distinctColours(const QImage& image)
    {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        }
        return colours.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(appDir.isValid());
        launcher = testenv::installLauncher(appDir.path());
        QVERIFY(!launcher.isEmpty());
    }

    void shot_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("minMs");
        QTest::newRow("main window at once") << QStringList {} << 0;
        QTest::newRow("voice tab with the mock room") << QStringList { "--room" } << 2500;
        QTest::newRow("tab beyond the last still waits") << QStringList { "--tab", "9" } << 2500;
    }

    void shot()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, minMs);
        const QString out = appDir.filePath(u"shot_%1.png"_s.arg(QTest::currentDataTag()).replace(u' ', u'_'));
        QFile::remove(out);
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(QStringList { u"--shot"_s, out } + extra, &err, environment()), 0);
        QVERIFY2(clock.elapsed() >= minMs + 300, "the screenshot came before its delays ran out");
        QVERIFY2(err.contains("entered the main window as 'ui-shot'"), err.constData());
        QImage image(out);
        QVERIFY2(!image.isNull(), "no PNG was written");
        QVERIFY(image.width() >= 768 && image.height() >= 720);
        QVERIFY2(distinctColours(image) > 24, "the screenshot is blank or nearly one colour");
        if (qEnvironmentVariableIsSet("KESTAL_KEEP_SHOTS"))
            QFile::copy(out, QDir(qEnvironmentVariable("KESTAL_KEEP_SHOTS")).filePath(QFileInfo(out).fileName()));
    }

    void failedSaveIsLoggedAndStillExitsZero()
    {
        const QString out = appDir.filePath(u"no-such-folder/shot.png"_s);
        QByteArray err;
        QCOMPARE(run({ u"--shot"_s, out }, &err, environment()), 0);
        QVERIFY(!QFile::exists(out));
        QVERIFY2(err.contains(out.toLocal8Bit()), err.constData());
    }

    // A saved launcher font that is gone or does not load leaves the built-in
    // one, with a warning, and the launcher starts all the same.
    void savedLauncherFontFallsBack_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a font") << QByteArray("not a font");
    }

    void savedLauncherFontFallsBack()
    {
        QFETCH(QByteArray, content);
        const QString font = appDir.filePath(u"launcherfonts/saved.ttf"_s);
        QFile::remove(font);
        if (!content.isEmpty())
            QVERIFY(testenv::writeFile(font, content));
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_launcher"_s, u"saved.ttf"_s);
        QByteArray err;
        const int code = run({ u"--shot"_s, appDir.filePath(u"font_shot.png"_s) }, &err, environment());
        QSettings(u"Kestal"_s, u"Launcher"_s).remove(u"fonts_launcher"_s);
        QCOMPARE(code, 0);
        QVERIFY2(err.contains("launcher custom font 'saved.ttf' missing/failed, using default"), err.constData());
        QVERIFY2(!err.contains("launcher custom font active"), err.constData());
    }

    void dialogTestEndsWithZero()
    {
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run({ u"--dlgtest"_s, u"2"_s }, &err, environment()), 0);
        QVERIFY(clock.elapsed() >= 2000);
    }

    void addonTestWithMissingArchiveFails()
    {
        QByteArray err;
        QCOMPARE(run({ u"--addontest"_s, appDir.filePath(u"missing.zip"_s) }, &err, environment()), 3);
        QVERIFY2(err.contains("addon result: id=addontest ok=0 err=本地包复制失败，安装终止"), err.constData());
    }

    void shotAsLastArgumentStartsNormally()
    {
        // The option lacks its path, so the launcher waits at its login dialog.
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(appDir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(launcher, { u"--shot"_s });
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(!p.waitForFinished(4000));
        const QByteArray seen = p.readAll();
        QVERIFY2(!seen.contains("entered the main window"), seen.constData());
        p.kill();
        p.waitForFinished(5000);
    }

    void automationEntersAsAutoProbe()
    {
        QProcess p;
        QProcessEnvironment env = environment();
        env.remove(u"VANTOR_SHOT_MS"_s);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(appDir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(launcher, { u"--kestal-auto"_s });
        QVERIFY(p.waitForStarted(5000));
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += p.readAll()).contains("entered the main window as 'auto-probe'"), 20000);
        // The automation run skips the file sync, so nothing may start one.
        QVERIFY(!seen.contains("[FileSync] run skipped"));
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestLauncherShot)
#include "tst_launchershot.moc"
