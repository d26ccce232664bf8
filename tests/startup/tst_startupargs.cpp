#include "app/Startup.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SecfgOutcome)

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

    void secfgReply_data()
    {
        const QByteArray data = "KSSC-new-file-content";
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        const auto body = [&](bool success, const QString& version, const QByteArray& payload) {
            return QJsonDocument(QJsonObject { { u"success"_s, success }, { u"version"_s, version },
                                     { u"data"_s, QString::fromLatin1(payload.toBase64()) } })
                .toJson();
        };
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<SecfgOutcome>("outcome");
        QTest::addColumn<QByteArray>("fileAfter");

        const QByteArray old = "old-file";
        QTest::newRow("written") << true << 200 << body(true, sha, data) << old << SecfgOutcome::Written << data;
        QTest::newRow("upper-case version")
            << true << 200 << body(true, sha.toUpper(), data) << old << SecfgOutcome::Written << data;
        QTest::newRow("no file yet") << true << 200 << body(true, sha, data) << QByteArray() << SecfgOutcome::Written
                                     << data;
        QTest::newRow("already current") << true << 200 << body(true, sha, data) << data << SecfgOutcome::AlreadyCurrent
                                         << data;
        QTest::newRow("digest mismatch") << true << 200 << body(true, QString(64, u'0'), data) << old
                                         << SecfgOutcome::DigestMismatch << old;
        QTest::newRow("no success") << true << 200 << body(false, sha, data) << old << SecfgOutcome::Ignored << old;
        QTest::newRow("status 500") << true << 500 << body(true, sha, data) << old << SecfgOutcome::Ignored << old;
        QTest::newRow("no answer") << false << 0 << QByteArray() << old << SecfgOutcome::Ignored << old;
        QTest::newRow("not json") << true << 200 << QByteArray("<html>") << old << SecfgOutcome::Ignored << old;
        QTest::newRow("empty data") << true << 200 << body(true, sha, QByteArray()) << old << SecfgOutcome::Ignored
                                    << old;
    }

    void secfgReply()
    {
        QFETCH(bool, ok);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, fileAfter);
        testenv::TempFolder dir;
        const QString target = dir.file(u"kestal.secfg"_s);
        if (!existing.isEmpty())
            QVERIFY(dir.write(u"kestal.secfg"_s, existing));
        if (QTest::currentDataTag() == QByteArray("digest mismatch"))
            QTest::ignoreMessage(QtWarningMsg, "secfg update: version/data sha mismatch, skip");
        QTEST(applySecfgReply(ok, status, body, target), "outcome");
        QFile file(target);
        if (existing.isEmpty() && fileAfter == existing) {
            QVERIFY(!file.exists());
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), fileAfter);
        }
    }

    void secfgWriteFailureKeepsOldFile()
    {
        testenv::TempFolder dir;
        const QByteArray data = "new";
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        const QByteArray body = QJsonDocument(QJsonObject { { u"success"_s, true }, { u"version"_s, sha },
                                                  { u"data"_s, QString::fromLatin1(data.toBase64()) } })
                                    .toJson();
        // The target's folder does not exist, so the temporary file cannot be made.
        const QString target = dir.file(u"missing/kestal.secfg"_s);
        QCOMPARE(applySecfgReply(true, 200, body, target), SecfgOutcome::WriteFailed);
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestStartupArgs)
#include "tst_startupargs.moc"
