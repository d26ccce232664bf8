// The launcher's one voice-engine facade. Two engines sit behind it: the
// voice SDK loaded at run time (gmesdk) and the voice process qzvvoice. One
// flag, lkActive, says which engine owns the current room; both share the
// in-room and joining flags and the join generation, so only one join or room
// exists at a time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class QProcess;
class QTimerEvent;

namespace gme {
class ITMGContext;
} // namespace gme

class GmeClient : public QObject {
    Q_OBJECT

public:
    class Delegate;

    static GmeClient* instance();

    // The GME engine (and the voice-process engine through the same calls).
    bool setup(const QString& openid);
    bool enterRoom(const QString& roomId);
    bool enterRoomWithAuth(const QString& roomId, const QByteArray& ticket);
    bool doEnterRoom(const QString& roomId, const QByteArray& authBuffer);
    void exitRoom();
    void setMic(bool on);
    void setSpeaker(bool on);
    int micLevel() const;
    int peerLevel(const QString& openid) const;
    bool forbidMember(const QString& openid, bool on);
    bool load();

    // The voice-process engine.
    bool lkEnsureChild();
    void lkSend(const QByteArray& line);
    void lkEnter(const QString& roomId, const QByteArray& ticket);
    void lkExitQuiet();
    void lkHandleLine(const QByteArray& line);
    void lkSynthPeerMic(bool on, const QStringList& users);

    // Ends the voice process (exit line, closed input, 1500 ms, kill) and stops
    // the SDK poll. Runs when the application is about to quit, while Qt is
    // still whole; the facade itself only goes at program exit.
    void shutdownEngines();

    // Whether the voice-process engine owns the current room or join.
    bool processEngineActive() const { return lkActive; }
    // The process id of the running voice process, 0 when there is none.
    qint64 childProcessId() const;

    // What the player is told when a microphone could not be opened, from
    // the engine's error text: none found, not allowed, or another failure.
    static QString micReason(const QString& error);

    // Dev builds only (no-op returning false elsewhere): the 15 s join guards
    // wait this long instead; 0 restores 15 s.
    static bool setJoinTimeoutForTest(int ms);

    // Read by the voice pages.
    gme::ITMGContext* ctx = nullptr;
    QString openId;
    bool inRoom = false;
    bool entering = false;
    bool micWanted = false;
    bool micForbidden = false;
    bool processOnly = false;
    // Why the last switch-on of the microphone failed (micFailed told it);
    // empty once a switch-on is asked again or succeeds.
    QString micFailure;
    // The running voice process said at its start that it has no way to
    // record (no device, or none it may use): why, else empty.
    QString micUnavailable;

signals:
    // A signal, not an event handler: QObject::event(QEvent*) stays as it is,
    // reached through QObject, and the pages connect to this name.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    void event(int type, const QString& json);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    void joinResult(bool ok, const QString& desc);
    void forbidChanged(const QString& openId, bool on, const QString& senderId);
    // The microphone asked on did not open: it is off again (micWanted is
    // clear), for the reason given. The SDK says so within setMic, the voice
    // process when it answers.
    void micFailed(const QString& reason);
    void lkReconnecting();
    void lkReconnected();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    GmeClient();
    ~GmeClient() override;

    friend class Delegate;
    void onSdkEvent(int type, const QString& json);
    void failMic(const QString& reason);
    static int joinTimeoutMs();
    void startJoinGuard(bool reenter);
    QByteArray enterLine() const;
    QString voiceProgramPath() const;
    void onChildStarted(QProcess* process);
    void onChildError(QProcess* process, int error);
    void onChildOutput(QProcess* process);
    void onChildFinished(QProcess* process, int exitCode, int exitStatus);

    using GenAuthBufferFn = int (*)(unsigned int, const char*, const char*, const char*, unsigned char*, unsigned int);
    GenAuthBufferFn genAuthBuffer = nullptr;
    bool exitPending = false;
    qint32 joinGen = 0;
    int pollTimerId = 0;

    bool lkActive = false;
    bool speakerOn = true;
    bool destroying = false;
    bool ignoreExits = false;
    QProcess* child = nullptr;
    QString lkRoom;
    QString lkToken;
    // The voice process's error text for the microphone, logged just before
    // it answers that the microphone did not open.
    QString lkMicError;
    QByteArray pendingLine;
    int lkMeLevel = 0;
    QHash<QString, int> lkPeerLevels;
    QByteArray stdoutBuffer;
    std::array<qint64, 3> crashStamps { 0, 0, 0 };
};
