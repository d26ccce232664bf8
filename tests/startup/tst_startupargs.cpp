#include "app/AppIcon.h"
#include "app/Startup.h"
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QImageReader>
#include <QResource>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

class TestStartupArgs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }

    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shot");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("room");
        QTest::addColumn<bool>("automation");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("dialogTest");
        QTest::addColumn<int>("seconds");

        QTest::newRow("nothing") << QStringList {} << "" << -1 << false << false << "" << false << 60;
        QTest::newRow("shot") << QStringList { "--shot", "a.png" } << "a.png" << -1 << false << false << "" << false
                              << 60;
        QTest::newRow("shot last is ignored")
            << QStringList { "--shot" } << "" << -1 << false << false << "" << false << 60;
        QTest::newRow("room alone selects 2")
            << QStringList { "--room" } << "" << 2 << true << false << "" << false << 60;
        QTest::newRow("room with tab 0") << QStringList { "--room", "--tab", "0" } << "" << 0 << true << false << ""
                                         << false << 60;
        QTest::newRow("tab before room") << QStringList { "--tab", "4", "--room" } << "" << 4 << true << false << ""
                                         << false << 60;
        QTest::newRow("tab not a number")
            << QStringList { "--tab", "x" } << "" << 0 << false << false << "" << false << 60;
        QTest::newRow("tab 9") << QStringList { "--tab", "9" } << "" << 9 << false << false << "" << false << 60;
        QTest::newRow("later wins") << QStringList { "--shot", "a.png", "--shot", "b.png" } << "b.png" << -1 << false
                                    << false << "" << false << 60;
        QTest::newRow("automation") << QStringList { "--kestal-auto" } << "" << -1 << false << true << "" << false
                                    << 60;
        QTest::newRow("case matters") << QStringList { "--KESTAL-AUTO", "--Shot", "x" } << "" << -1 << false << false
                                      << "" << false << 60;
        QTest::newRow("addontest") << QStringList { "--addontest", "a.zip", "D:/g" } << "" << -1 << false << false
                                   << "a.zip" << false << 60;
        QTest::newRow("addontest last ends the pass")
            << QStringList { "--kestal-auto", "--addontest" } << "" << -1 << false << true << "" << false << 60;
        QTest::newRow("dlgtest alone") << QStringList { "--dlgtest" } << "" << -1 << false << false << "" << true << 60;
        QTest::newRow("dlgtest 5") << QStringList { "--dlgtest", "5" } << "" << -1 << false << false << "" << true << 5;
        QTest::newRow("dlgtest negative")
            << QStringList { "--dlgtest", "-5" } << "" << -1 << false << false << "" << true << 60;
        QTest::newRow("dlgtest digit then junk")
            << QStringList { "--dlgtest", "5s" } << "" << -1 << false << false << "" << true << 0;
        QTest::newRow("addontest and dlgtest") << QStringList { "--addontest", "a.zip", "--dlgtest", "3" } << "" << -1
                                               << false << false << "a.zip" << true << 3;
        QTest::newRow("addontest then shot") << QStringList { "--addontest", "a.zip", "--shot", "s.png" } << "s.png"
                                             << -1 << false << false << "a.zip" << false << 60;
    }

    void parse()
    {
        QFETCH(QStringList, args);
        args.prepend(u"Kestal"_s);
        const StartupOptions o = parseStartupArguments(args);
        QTEST(o.shotPath, "shot");
        QTEST(o.tab, "tab");
        QTEST(o.room, "room");
        QTEST(o.automation, "automation");
        QTEST(o.addonArchive, "archive");
        QTEST(o.dialogTest, "dialogTest");
        QTEST(o.dialogTestSeconds, "seconds");
    }

    void addonGameDir_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("given") << QStringList { "K", "--addontest", "a.zip", "/games/wow" } << "/games/wow";
        QTest::newRow("absent") << QStringList { "K", "--addontest", "a.zip" } << "/app/_addontest_gamedir";
        QTest::newRow("an option follows")
            << QStringList { "K", "--addontest", "a.zip", "--shot", "s.png" } << "/app/_addontest_gamedir";
    }

    void addonGameDir()
    {
        QFETCH(QStringList, args);
        QTEST(addonTestGameDir(args, u"/app"_s), "expected");
    }

    // The window icon offers every size of its file and draws each from the
    // nearest image, like a plain icon over the same file.
    void windowIconSizes()
    {
        const QString path = u":/assets/app.ico"_s;
        const QIcon icon = AppIcon::fromFile(path);
        QImageReader reader(path);
        QCOMPARE(icon.availableSizes().size(), reader.imageCount());
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
        for (const int side : { 16, 20, 32, 48, 256 }) {
            const QImage drawn = icon.pixmap(QSize(side, side)).toImage();
            QCOMPARE(drawn.size(), QSize(side, side));
            const QImage plain = QIcon(path).pixmap(QSize(side, side)).toImage().convertToFormat(drawn.format());
            int differ = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QColor a = drawn.pixelColor(x, y), b = plain.pixelColor(x, y);
                    differ += qAbs(a.alpha() - b.alpha()) > 40 || qAbs(a.red() - b.red()) > 40 ? 1 : 0;
                }
            }
            QVERIFY2(differ * 20 < side * side, qPrintable(u"%1 px: %2 pixels differ"_s.arg(side).arg(differ)));
        }
    }

    // Every built-in file, the pictures and the translation as much as the
    // fonts, lies inside the runs whose pages start-up drops; each series of
    // files rcc wrote is one run, not a run per file.
    void resourceRunsHoldEveryFile()
    {
        const QList<QByteArrayView>& runs = builtInResourceRuns();
        QVERIFY(!runs.isEmpty());
        for (qsizetype i = 1; i < runs.size(); ++i)
            QVERIFY(runs.at(i - 1).end() < runs.at(i).data());
        int files = 0;
        for (const QString& path : { u":/assets/fonts/VantorWenKai-Regular.ttf"_s, u":/assets/bg_gate.jpg"_s,
                 u":/assets/bg.jpg"_s, u":/assets/i18n/qtbase_zh_CN.qm"_s, u":/assets/tex/frame_default.png"_s }) {
            const QResource resource(path);
            QVERIFY2(resource.isValid(), qPrintable(path));
            const QByteArrayView bytes(resource.data(), qsizetype(resource.size()));
            const bool inside = std::any_of(runs.begin(), runs.end(),
                [&bytes](QByteArrayView run) { return run.data() <= bytes.data() && bytes.end() <= run.end(); });
            QVERIFY2(inside, qPrintable(path));
            ++files;
        }
        QDirIterator it(u":/assets"_s, QDir::Files, QDirIterator::Subdirectories);
        int all = 0;
        for (; it.hasNext(); it.next())
            ++all;
        QVERIFY(all > files);
        QVERIFY2(runs.size() * 4 <= all, qPrintable(u"%1 runs for %2 files"_s.arg(runs.size()).arg(all)));
    }
};

QTEST_MAIN(TestStartupArgs)
#include "tst_startupargs.moc"
