// The folder players get (scripts/package-win), on a clean Wine prefix with
// nothing else on the programs' path: both programs start from it, the
// launcher's screenshot shows the same main window as the Linux build's, and
// a folder that lacks a library it loads fails to start (so the first check
// means something). The dev build reaches the dev service over HTTPS only
// once the dev authority is in the prefix's root store.
#include "WineSession.h"
#include "support/DevService.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Both screenshots after the same short settling time.
const QString kShotDelayMs = u"1000"_s;

// The Linux build's screenshot of the same face, from the host's dev tree.
QImage linuxShot(const QString& folder)
{
    const QString path = folder + u"/linux-shot.png"_s;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"VANTOR_SHOT_MS"_s, kShotDelayMs);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(qEnvironmentVariable("KESTAL_HOST_BUILD_DIR") + u"/src/Kestal"_s, { u"--shot"_s, path });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(path);
}

// Share of cells of a coarse grid whose average colours differ by more than
// `tolerance` in any channel. Glyph shapes and widths differ between the
// systems' font engines; a missing theme, page or panel does not hide in it.
double differingCells(const QImage& a, const QImage& b, int tolerance)
{
    const QSize grid(48, 30);
    const QImage sa
        = a.convertToFormat(QImage::Format_RGB32).scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage sb
        = b.convertToFormat(QImage::Format_RGB32).scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differ = 0;
    for (int y = 0; y < grid.height(); ++y) {
        for (int x = 0; x < grid.width(); ++x) {
            const QRgb p = sa.pixel(x, y);
            const QRgb q = sb.pixel(x, y);
            differ += qAbs(qRed(p) - qRed(q)) > tolerance || qAbs(qGreen(p) - qGreen(q)) > tolerance
                || qAbs(qBlue(p) - qBlue(q)) > tolerance;
        }
    }
    return double(differ) / (grid.width() * grid.height());
}

} // namespace

class TestWinePackage : public QObject {
    Q_OBJECT

    QString m_root;
    QString m_shots;
    WineSession m_wine;

    // A copy of the package below C:\ under `name`, without `drop`.
    QString installCopy(const QString& name, const QString& drop = {})
    {
        const QString folder = m_wine.driveC() + u'/' + name;
        if (!winetest::copyFolder(qEnvironmentVariable("KESTAL_WIN_PACKAGE"), folder))
            return {};
        if (!drop.isEmpty() && !QFile::remove(folder + u'/' + drop))
            return {};
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
        m_root = qEnvironmentVariable("KESTAL_TEST_ROOT");
        m_shots = winetest::outputFolder(u"package"_s);
        const QString error = m_wine.open(m_root + u"/prefix"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QFile::exists(qEnvironmentVariable("KESTAL_WIN_PACKAGE") + u"/Kestal.exe"_s));
    }

    void startsOnACleanPrefix()
    {
        const QString folder = installCopy(u"Kestal"_s);
        QVERIFY(!folder.isEmpty());
        QProcessEnvironment env = m_wine.environment();
        QVERIFY(!env.contains(u"WINEPATH"_s));
        env.insert(u"VANTOR_SHOT_MS"_s, kShotDelayMs);

        QByteArray out;
        QCOMPARE(m_wine.run(folder + u"/qzvvoice.exe"_s, { u"--version"_s }, env, 60000, &out), 0);
        QVERIFY2(out.startsWith("qzvvoice "), out.constData());

        const QString shot = folder + u"/shot.png"_s;
        const int code
            = m_wine.run(folder + u"/Kestal.exe"_s, { u"--shot"_s, m_wine.windowsPath(shot) }, env, 90000, &out);
        QVERIFY2(code == 0, out.constData());
        const QImage windows(shot);
        QVERIFY2(!windows.isNull(), out.constData());
        // Log lines reach a pipe as UTF-8, whatever the system's code page.
        QVERIFY2(out.contains(u"[FileSync] 调试/自证路径, 跳过启动"_s.toUtf8()), out.constData());
        QFile::copy(shot, m_shots + u"/windows-shot.png"_s);

        const QImage linux = linuxShot(m_root);
        QVERIFY(!linux.isNull());
        QFile::copy(m_root + u"/linux-shot.png"_s, m_shots + u"/linux-shot.png"_s);
        QCOMPARE(windows.size(), linux.size());
        const double differ = differingCells(windows, linux, 24);
        qInfo("cells that differ from the Linux screenshot: %.1f%%", differ * 100);
        QVERIFY2(differ < 0.05, qPrintable(u"%1% of the cells differ"_s.arg(differ * 100, 0, 'f', 1)));
    }

    // At 150 % (144 DPI) Wine's null display, 1024 x 768 with no taskbar, is
    // 683 x 512 to the launcher: shorter and narrower than the window's least
    // size, which at that scale would be 1152 x 1080 pixels. The window
    // takes the screen's height and width instead (a pixel over in width is
    // the scale's rounding of 683).
    void fitsTheScreenAt150Percent()
    {
        WineSession wine;
        const QString error = wine.open(m_root + u"/prefix-dpi"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QByteArray out;
        QVERIFY2(wine.run(u"reg"_s,
                     { u"add"_s, u"HKCU\\Control Panel\\Desktop"_s, u"/v"_s, u"LogPixels"_s, u"/t"_s, u"REG_DWORD"_s,
                         u"/d"_s, u"144"_s, u"/f"_s },
                     wine.environment(), 60000, &out)
                == 0,
            out.constData());
        const QString folder = wine.driveC() + u"/Kestal"_s;
        QVERIFY(winetest::copyFolder(qEnvironmentVariable("KESTAL_WIN_PACKAGE"), folder));
        QProcessEnvironment env = wine.environment();
        env.insert(u"VANTOR_SHOT_MS"_s, kShotDelayMs);
        const QString shot = folder + u"/shot.png"_s;
        const int code = wine.run(folder + u"/Kestal.exe"_s, { u"--shot"_s, wine.windowsPath(shot) }, env, 90000, &out);
        QVERIFY2(code == 0, out.constData());
        const QImage image(shot);
        QVERIFY2(!image.isNull(), out.constData());
        QFile::copy(shot, m_shots + u"/windows-shot-144dpi.png"_s);
        QCOMPARE(image.height(), 768);
        QVERIFY2(image.width() >= 1024 && image.width() <= 1025, qPrintable(QString::number(image.width())));
    }

    // Each program with one library of its list missing: nothing else on the
    // path stands in for it. A missing DLL ends the program at once; without
    // its platform plugin Qt says so and aborts, which on Windows leaves the
    // process waiting on the abort's message box.
    void missingLibraryFailsToStart_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("program");
        QTest::newRow("C++ runtime, voice process") << u"libstdc++-6.dll"_s << u"qzvvoice.exe"_s;
        QTest::newRow("Qt Widgets, launcher") << u"Qt6Widgets.dll"_s << u"Kestal.exe"_s;
        QTest::newRow("platform plugin, launcher") << u"platforms/qwindows.dll"_s << u"Kestal.exe"_s;
    }

    void missingLibraryFailsToStart()
    {
        QFETCH(QString, drop);
        QFETCH(QString, program);
        const QString folder = installCopy(u"broken-"_s + QString(drop).replace(u'/', u'-'), drop);
        QVERIFY(!folder.isEmpty());
        const QString shot = folder + u"/shot.png"_s;
        const QStringList args = program == u"Kestal.exe"_s ? QStringList { u"--shot"_s, m_wine.windowsPath(shot) }
                                                            : QStringList { u"--version"_s };
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        m_wine.start(p, folder + u'/' + program, args, m_wine.environment());
        QVERIFY(p.waitForStarted(10000));
        QByteArray out;
        const bool failed = QTest::qWaitFor(
            [&] {
                out += p.readAll();
                return (p.state() == QProcess::NotRunning && p.exitCode() != 0)
                    || out.contains("Could not find the Qt platform plugin");
            },
            90000);
        p.kill();
        p.waitForFinished(10000);
        QVERIFY2(failed, out.constData());
        QVERIFY(!out.startsWith("qzvvoice "));
        QVERIFY(!QFile::exists(shot));
    }

    // Nothing of the build carries the authority: without it in the root
    // store schannel refuses the dev service, with it the requests arrive.
    void devAuthorityComesFromTheRootStore()
    {
        const QString keys = qEnvironmentVariable("KESTAL_DEV_KEY_DIR");
        DevService service({ u"--keys"_s, keys, u"--areas"_s, u"gamesite"_s });
        QVERIFY2(service.isReady(), qPrintable(service.error()));
        WineSession wine;
        const QString error = wine.open(m_root + u"/prefix-tls"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString folder = wine.driveC() + u"/Kestal"_s;
        QVERIFY(winetest::copyFolder(qEnvironmentVariable("KESTAL_WIN_PACKAGE"), folder));
        const QByteArray der = QSslCertificate(winetest::readFile(keys + u"/ca.pem"_s)).toDer();
        QVERIFY(der.size() > 200);
        // One whole line of the PEM text (48 bytes from a multiple of 48).
        const QByteArray pemPiece = der.mid(96, 48).toBase64();
        for (const QString& f : QDir(folder).entryList(QDir::Files)) {
            const QByteArray bytes = winetest::readFile(folder + u'/' + f);
            QVERIFY2(!bytes.contains(der.mid(100, 64)) && !bytes.contains(pemPiece), qPrintable(f));
        }

        // Start-up asks the game site for the secure configuration at once.
        auto secfgRequests = [&] {
            int n = 0;
            for (const QJsonValue& r : service.received(u"gamesite"_s))
                n += r.toObject().value("path"_L1).toString() == "/api/secfg"_L1;
            return n;
        };
        QProcess untrusted;
        wine.start(untrusted, folder + u"/Kestal.exe"_s, { u"--kestal-auto"_s }, wine.environment());
        QVERIFY(untrusted.waitForStarted(10000));
        QTest::qWait(15000);
        QCOMPARE(service.received(u"gamesite"_s).size(), 0);
        untrusted.kill();
        untrusted.waitForFinished(10000);

        QByteArray out;
        QVERIFY2(wine.run(WineSession::helper(u"kestal-trust-ca.exe"_s), { wine.windowsPath(keys + u"/ca.pem"_s) },
                     wine.helperEnvironment(), 60000, &out)
                == 0,
            out.constData());
        QProcess trusted;
        wine.start(trusted, folder + u"/Kestal.exe"_s, { u"--kestal-auto"_s }, wine.environment());
        QVERIFY(trusted.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return secfgRequests() > 0; }, 60000));
        trusted.kill();
        trusted.waitForFinished(10000);
    }

    // The launcher reaches the hub through the kestal.json of the package:
    // signed in with the launcher's own hub client and configuration, from a
    // copy of the package, the dev hub gets the sign-in. Without the file the
    // address falls back to the game site's, where no hub answers.
    void reachesTheDevHub()
    {
        const QString keys = qEnvironmentVariable("KESTAL_DEV_KEY_DIR");
        DevService service({ u"--keys"_s, keys, u"--areas"_s, u"hub"_s });
        QVERIFY2(service.isReady(), qPrintable(service.error()));
        WineSession wine;
        const QString error = wine.open(m_root + u"/prefix-hub"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QByteArray out;
        QVERIFY2(wine.run(WineSession::helper(u"kestal-trust-ca.exe"_s), { wine.windowsPath(keys + u"/ca.pem"_s) },
                     wine.helperEnvironment(), 60000, &out)
                == 0,
            out.constData());
        const QString folder = wine.driveC() + u"/Kestal"_s;
        QVERIFY(winetest::copyFolder(qEnvironmentVariable("KESTAL_WIN_PACKAGE"), folder));
        QVERIFY(QFile::copy(WineSession::helper(u"kestal-hub-probe.exe"_s), folder + u"/kestal-hub-probe.exe"_s));
        auto signIns = [&] {
            int n = 0;
            for (const QJsonValue& r : service.received(u"hub"_s))
                n += r.toObject().value("path"_L1).toString() == "/api/auth/login"_L1;
            return n;
        };

        const QString probe = folder + u"/kestal-hub-probe.exe"_s;
        QCOMPARE(wine.run(probe, { u"demo"_s, u"demo123"_s }, wine.environment(), 90000, &out), 0);
        QVERIFY2(out.contains("hub https://127.0.0.15") && out.contains("login ok=1"), out.constData());
        QCOMPARE(signIns(), 1);

        QVERIFY(QFile::remove(folder + u"/kestal.json"_s));
        QVERIFY(wine.run(probe, { u"demo"_s, u"demo123"_s }, wine.environment(), 90000, &out) != 0);
        QVERIFY2(out.contains("hub https://127.0.0.10"), out.constData());
        QCOMPARE(signIns(), 1);
    }

    void cleanupTestCase() { m_wine.close(); }
};

QTEST_GUILESS_MAIN(TestWinePackage)
#include "tst_wine_package.moc"
