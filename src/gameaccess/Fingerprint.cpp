#include "gameaccess/Fingerprint.h"

#include "platform/MachineIdentity.h"

#include <QCryptographicHash>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace {

QMutex g_mutex;
QString g_cached;

} // namespace

QString Fingerprint::machineId()
{
    QMutexLocker lock(&g_mutex);
    if (g_cached.isEmpty())
        g_cached = computeMachineId();
    return g_cached;
}

quint64 Fingerprint::emulatorFlags()
{
    return emulatorFlagsFrom([](const char* subkey) { return kestal::platform::machineRegistryKeyExists(subkey); });
}

quint64 Fingerprint::emulatorFlagsFrom(const std::function<bool(const char*)>& keyExists)
{
    quint64 flags = 0;
    if (keyExists("SOFTWARE\\VMware, Inc.\\VMware Tools"))
        flags |= 0x8;
    if (keyExists("SOFTWARE\\Oracle\\VirtualBox Guest Additions"))
        flags |= 0x100;
    if (keyExists("SOFTWARE\\Microsoft\\Virtual Machine\\Guest\\Parameters"))
        flags |= 0x2000;
    for (const char* emulator : { "SOFTWARE\\BlueStacks", "SOFTWARE\\LDPlayer", "SOFTWARE\\Nox" }) {
        if (keyExists(emulator)) {
            flags |= 0x10000;
            break;
        }
    }
    return flags;
}

QString Fingerprint::identityOf(const QString& machineGuid, const QString& volumeSerial, const QString& installDate)
{
    if (machineGuid.isEmpty() && volumeSerial.isEmpty() && installDate.isEmpty())
        return u"fp-unknown"_s;
    const QByteArray joined = u"%1|%2|%3"_s.arg(machineGuid, volumeSerial, installDate).toUtf8();
    const QByteArray hex = QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex();
    return u"fp-"_s + QString::fromLatin1(hex.left(32));
}

QString Fingerprint::computeMachineId()
{
    const QString guid = regString("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
    const auto serial = kestal::platform::systemVolumeSerial();
    const QString serialText = serial ? QString::number(*serial) : QString();
    const QString installDate = regString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "InstallDate");
    return identityOf(guid, serialText, installDate);
}

QString Fingerprint::regString(const char* subkey, const char* valueName)
{
    return QString::fromStdString(kestal::platform::machineRegistryString(subkey, valueName));
}
