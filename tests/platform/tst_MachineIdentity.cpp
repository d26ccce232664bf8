#include "platform/MachineIdentity.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace kestal::platform;

class TestMachineIdentity : public QObject {
    Q_OBJECT

private slots:
    void machineGuidIsTheMachineId()
    {
        QFile f(QStringLiteral("/etc/machine-id"));
        if (!f.open(QIODevice::ReadOnly))
            QSKIP("no /etc/machine-id on this system");
        const QByteArray expected = f.readAll().trimmed();
        QCOMPARE(QByteArray::fromStdString(machineRegistryString("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid")),
            expected);
        // Registry names ignore case.
        QCOMPARE(QByteArray::fromStdString(machineRegistryString("software\\microsoft\\cryptography", "machineguid")),
            expected);
    }

    void installDateIsDecimalSeconds()
    {
        const QString value = QString::fromStdString(
            machineRegistryString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "InstallDate"));
        if (value.isEmpty() && !QFile::exists(QStringLiteral("/etc/machine-id")))
            QSKIP("neither a birth time of / nor /etc/machine-id here");
        bool ok = false;
        const qulonglong seconds = value.toULongLong(&ok);
        QVERIFY2(ok, qPrintable(value));
        QCOMPARE(QString::number(seconds), value); // plain digits, no sign, no padding
        QVERIFY(seconds > 946684800ULL); // after 2000-01-01
        QVERIFY(seconds <= qulonglong(QDateTime::currentSecsSinceEpoch()));
        // Stable from call to call.
        QCOMPARE(QString::fromStdString(
                     machineRegistryString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "InstallDate")),
            value);
    }

    void everythingElseIsEmpty()
    {
        QCOMPARE(machineRegistryString("SOFTWARE\\Microsoft\\Cryptography", "Other"), std::string());
        QCOMPARE(
            machineRegistryString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName"), std::string());
        QCOMPARE(machineRegistryString("SOFTWARE\\Kestal", "MachineGuid"), std::string());
        QCOMPARE(machineRegistryString("", ""), std::string());
        QVERIFY(!machineRegistryKeyExists("SOFTWARE\\Microsoft\\Cryptography"));
        QVERIFY(!machineRegistryKeyExists("SOFTWARE"));
    }

    void volumeSerialIsTheRootFileSystemId()
    {
        const auto serial = systemVolumeSerial();
        QVERIFY(serial.has_value());
        QCOMPARE(systemVolumeSerial(), serial);
        // coreutils prints the 64-bit id as (f_fsid.val[0] << 32 | val[1]); the
        // low 32 bits of statvfs's f_fsid are val[0].
        QProcess p;
        p.start(QStringLiteral("stat"),
            { QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("%i"), QStringLiteral("/") });
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            QSKIP("no stat(1) to compare with");
        bool ok = false;
        const quint64 id = p.readAllStandardOutput().trimmed().toULongLong(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(*serial, std::uint32_t(id >> 32));
    }
};

QTEST_GUILESS_MAIN(TestMachineIdentity)
#include "tst_MachineIdentity.moc"
