#include "VoiceTestSupport.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "platform/RuntimeLibrary.h"
#include "voice/GmeClient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

namespace voicetest {

AppFolder::AppFolder(const QString& voiceProgram, const QString& gmeLibrary, const QByteArray& gmeLibraryBytes,
    bool voiceProgramExecutable)
{
    if (!voiceProgram.isEmpty()) {
        const QString target = m_folder.file(QStringLiteral("qzvvoice"));
        QFile::copy(voiceProgram, target);
        QFile::setPermissions(target,
            voiceProgramExecutable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString library = m_folder.file(QString::fromStdString(kestal::platform::runtimeLibraryFileName("gmesdk")));
    if (!gmeLibraryBytes.isEmpty())
        m_folder.write(QFileInfo(library).fileName(), gmeLibraryBytes);
    else if (!gmeLibrary.isEmpty())
        QFile::link(gmeLibrary, library); // one loaded instance, shared with the test's own handle
    AppConfig::setAppDirForTest(m_folder.path());
}

AppFolder::~AppFolder()
{
    AppConfig::setAppDirForTest(QString());
}

JoinOutcome nextJoinResult(QSignalSpy& spy, int timeoutMs)
{
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return {};
    const QList<QVariant> args = spy.takeFirst();
    return { args.at(0).toBool(), args.at(1).toString() };
}

QString openIdOf(const QString& account)
{
    const QByteArray d = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
    quint64 x = 0;
    for (int i = 0; i < 32; i += 8)
        x ^= qFromBigEndian<quint64>(d.constData() + i);
    return QString::number(x % 999999999999ULL + 10000ULL);
}

void resetFacade()
{
    GmeClient* g = GmeClient::instance();
    g->exitRoom();
    g->shutdownEngines();
    QTest::qWait(20);
    GmeClient::setJoinTimeoutForTest(0);
    Clock::resetForTest();
}

} // namespace voicetest
