// The device identity and the emulator flags.
#include "gameaccess/Fingerprint.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QTest>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

class tst_Fingerprint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }
    void identityOf_data();
    void identityOf();
    void machineIdIsComputedOnceAcrossThreads();
    void emulatorFlags_data();
    void emulatorFlags();
};

void tst_Fingerprint::identityOf_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("installDate");
    QTest::addColumn<QString>("expected");

    // Expected digests from sha256sum over the joined text.
    const QString guid = u"6b7e1c0a-1111-4222-8333-944455556666"_s;
    QTest::newRow("all three") << guid << u"3735928559"_s << u"1700000000"_s
                               << u"fp-e150635840537a07d10b02bf710a4848"_s;
    QTest::newRow("no volume serial") << guid << QString() << u"1700000000"_s
                                      << u"fp-f9e73bc6743f449fdd11f76684125a37"_s;
    QTest::newRow("install date only") << QString() << QString() << u"1700000000"_s
                                       << u"fp-aa7efb5cd24e0686086607bb51120fd0"_s;
    QTest::newRow("guid case kept") << u"ABC"_s << u"1"_s << QString() << u"fp-53b33b69f1ad37ab8b7aeaaef5b29683"_s;
    QTest::newRow("nothing readable") << QString() << QString() << QString() << u"fp-unknown"_s;
}

void tst_Fingerprint::identityOf()
{
    QFETCH(QString, guid);
    QFETCH(QString, serial);
    QFETCH(QString, installDate);
    QFETCH(QString, expected);
    QCOMPARE(Fingerprint::identityOf(guid, serial, installDate), expected);
}

void tst_Fingerprint::machineIdIsComputedOnceAcrossThreads()
{
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Fingerprint::machineId(); });
    for (auto& t : threads)
        t.join();
    const QString id = Fingerprint::machineId();
    QVERIFY2(QRegularExpression(u"^fp-([0-9a-f]{32}|unknown)$"_s).match(id).hasMatch(), qPrintable(id));
    for (const QString& s : seen)
        QCOMPARE(s, id);
}

void tst_Fingerprint::emulatorFlags_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<quint64>("expected");
    QTest::addColumn<QStringList>("notAsked");

    QTest::newRow("none") << QStringList {} << quint64(0) << QStringList {};
    QTest::newRow("VMware and VirtualBox")
        << QStringList { u"SOFTWARE\\VMware, Inc.\\VMware Tools"_s, u"SOFTWARE\\Oracle\\VirtualBox Guest Additions"_s }
        << quint64(0x108) << QStringList {};
    QTest::newRow("Hyper-V guest") << QStringList { u"SOFTWARE\\Microsoft\\Virtual Machine\\Guest\\Parameters"_s }
                                   << quint64(0x2000) << QStringList {};
    QTest::newRow("first emulator ends the search") << QStringList { u"SOFTWARE\\LDPlayer"_s, u"SOFTWARE\\Nox"_s }
                                                    << quint64(0x10000) << QStringList { u"SOFTWARE\\Nox"_s };
    QTest::newRow("a similar key is not one")
        << QStringList { u"SOFTWARE\\VMware, Inc."_s } << quint64(0) << QStringList {};
}

void tst_Fingerprint::emulatorFlags()
{
    QFETCH(QStringList, present);
    QFETCH(quint64, expected);
    QFETCH(QStringList, notAsked);
    QStringList asked;
    const quint64 flags = Fingerprint::emulatorFlagsFrom([&](const char* subkey) {
        asked << QString::fromLatin1(subkey);
        return present.contains(QString::fromLatin1(subkey));
    });
    QCOMPARE(flags, expected);
    for (const QString& key : notAsked)
        QVERIFY2(!asked.contains(key), qPrintable(key));
}

QTEST_GUILESS_MAIN(tst_Fingerprint)
#include "tst_Fingerprint.moc"
