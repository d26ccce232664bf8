// Shared pieces of the voice tests: an application folder holding the voice
// programs and library the facade looks for, and waits on its signals.
#pragma once

#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QString>
#include <QVariant>

#include <memory>

namespace voicetest {

// A fresh folder made the launcher's application folder for the facade.
// `voiceProgram` is copied in as "qzvvoice" (empty: none); `gmeLibrary` is
// linked in under the SDK library's file name, or `gmeLibraryBytes` written
// there instead (both empty: none).
class AppFolder {
public:
    explicit AppFolder(const QString& voiceProgram, const QString& gmeLibrary = {},
        const QByteArray& gmeLibraryBytes = {}, bool voiceProgramExecutable = true);
    ~AppFolder();
    QString path() const { return m_folder.path(); }

private:
    testenv::TempFolder m_folder;
};

// Waits for the next joinResult and returns (ok, desc); ok false and desc
// "(none)" when none came in time. Every join has an outcome by its 15 s
// guard, counted from when the facade (re)starts it; the wait goes well past
// that, so only a join left without one fails, not a slow one.
struct JoinOutcome {
    bool ok = false;
    QString desc = QStringLiteral("(none)");
};
JoinOutcome nextJoinResult(QSignalSpy& spy, int timeoutMs = 30000);

// The launcher-side voice openid, computed here from the Overview's rule.
QString openIdOf(const QString& account);

// Puts the facade back to rest: leaves voice, ends the voice process, lets
// its exit be handled, and restores the 15 s guards and the clock.
void resetFacade();

} // namespace voicetest
