// The voice-process engine of the facade: starting and supervising qzvvoice,
// its command lines, its event lines, crash restarts and the end.
#include "GmeClient.h"

#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "platform/KillOnClose.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStartWaitMs = 1500;
constexpr int kExitWaitMs = 1500;
constexpr qsizetype kOutputCap = 1048576;
constexpr qint64 kCrashWindowMs = 30000;
constexpr char kExitLine[] = R"({"cmd":"exit"})";

QByteArray speakerLine(bool on)
{
    return on ? R"({"cmd":"speaker","on":true})" : R"({"cmd":"speaker","on":false})";
}

} // namespace

QString GmeClient::voiceProgramPath() const
{
    // The voice process carries the launcher's own program suffix (".exe"
    // where the launcher has one).
    const QString suffix = QFileInfo(QCoreApplication::applicationFilePath()).suffix();
    return AppConfig::appDir() + u"/qzvvoice"_s + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

qint64 GmeClient::childProcessId() const
{
    return child && child->state() != QProcess::NotRunning ? child->processId() : 0;
}

QByteArray GmeClient::enterLine() const
{
    return json::compact(QJsonObject { { u"cmd"_s, u"enter"_s }, { u"room"_s, lkRoom }, { u"token"_s, lkToken } });
}

bool GmeClient::lkEnsureChild()
{
    if (child) {
        if (child->state() == QProcess::Running)
            return true;
        child->deleteLater();
        child = nullptr;
    }
    const QString program = voiceProgramPath();
    if (!QFileInfo::exists(program))
        return false;

    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setWorkingDirectory(AppConfig::appDir());
    // Standard error carries nothing of the protocol; it goes where the
    // launcher's own goes, so it can never fill a pipe nobody reads.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Ends with the launcher even when the launcher cannot say so: the end of
    // its input reaches only a voice process that still reads it. The facade
    // lives on the GUI thread, which lasts as long as the launcher.
    kestal::platform::endWithLauncher(*process);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { onChildOutput(process); });
    connect(process, &QProcess::started, this, [this, process] { onChildStarted(process); });
    connect(process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) { onChildError(process, int(error)); });
    connect(process, &QProcess::finished, this,
        [this, process](int code, QProcess::ExitStatus status) { onChildFinished(process, code, int(status)); });
    child = process;
    ignoreExits = false;
    stdoutBuffer.clear();
    // What the last process knew of its microphone is not this one's.
    micUnavailable.clear();
    lkMicError.clear();
    process->start(QIODevice::ReadWrite);
    process->waitForStarted(kStartWaitMs);
    return true;
}

void GmeClient::onChildStarted(QProcess* process)
{
    if (process != child)
        return;
    qInfo().noquote() << "[voice] qzvvoice started pid=" << process->processId();
    if (!pendingLine.isEmpty()) {
        const QByteArray line = pendingLine;
        pendingLine.clear();
        lkSend(line);
    }
}

void GmeClient::onChildError(QProcess* process, int error)
{
    if (process != child || error != QProcess::FailedToStart)
        return;
    if (destroying || !entering || !lkActive)
        return;
    qWarning().noquote() << "[voice] qzvvoice FailedToStart";
    ignoreExits = true;
    entering = false;
    lkActive = false;
    emit joinResult(false, u"语音组件启动失败(可能被安全软件拦截)"_s);
}

void GmeClient::onChildOutput(QProcess* process)
{
    if (process != child) {
        process->readAllStandardOutput();
        return;
    }
    stdoutBuffer += process->readAllStandardOutput();
    if (stdoutBuffer.size() > kOutputCap)
        stdoutBuffer.clear();
    for (qsizetype end = stdoutBuffer.indexOf('\n'); end >= 0; end = stdoutBuffer.indexOf('\n')) {
        const QByteArray line = stdoutBuffer.left(end).trimmed();
        stdoutBuffer.remove(0, end + 1);
        if (!line.isEmpty())
            lkHandleLine(line);
    }
}

void GmeClient::lkSend(const QByteArray& line)
{
    if (child && child->state() == QProcess::Running)
        child->write(line + '\n');
}

void GmeClient::startJoinGuard(bool reenter)
{
    const qint32 generation = joinGen;
    QTimer::singleShot(joinTimeoutMs(), this, [this, generation, reenter] {
        if (!entering || !lkActive || joinGen != generation)
            return;
        if (reenter) {
            qWarning().noquote() << "[voice] reenter timeout room=" << lkRoom;
            pendingLine.clear();
            inRoom = false;
        } else {
            qWarning().noquote() << "[voice] enter timeout room=" << lkRoom;
            lkSend(kExitLine);
            pendingLine.clear();
            exitPending = false;
        }
        lkActive = false;
        entering = false;
        emit joinResult(false, u"连接语音服务器超时"_s);
    });
}

void GmeClient::lkEnter(const QString& roomId, const QByteArray& ticket)
{
    if (inRoom || entering) {
        emit joinResult(false, u"正在连接语音，稍候"_s);
        return;
    }
    entering = true;
    lkActive = true;
    ignoreExits = false;
    pendingLine.clear();
    ++joinGen;
    qInfo().noquote() << "[voice] enter eng=lk room=" << roomId << "jwt_bytes=" << ticket.size();
    if (!lkEnsureChild()) {
        entering = false;
        lkActive = false;
        emit joinResult(false, u"语音引擎组件缺失或被拦截"_s);
        return;
    }
    if (!entering)
        return;
    exitPending = false;
    lkRoom = roomId;
    lkToken = QString::fromLatin1(ticket);
    lkMeLevel = 0;
    lkPeerLevels.clear();
    const QByteArray line = enterLine();
    if (child && child->state() == QProcess::Running)
        lkSend(line);
    else
        pendingLine = line;
    startJoinGuard(false);
}

void GmeClient::lkExitQuiet()
{
    if (child) {
        if (child->state() == QProcess::Running)
            lkSend(kExitLine);
        else if (child->state() == QProcess::Starting)
            pendingLine = kExitLine;
    }
    lkMeLevel = 0;
    inRoom = false;
    entering = false;
    micWanted = false;
    micForbidden = false;
    lkPeerLevels.clear();
    lkRoom.clear();
    lkToken.clear();
    lkMicError.clear();
    lkActive = false;
}

void GmeClient::lkHandleLine(const QByteArray& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || doc.object().isEmpty())
        return;
    const QJsonObject o = doc.object();
    const QString ev = o.value(u"ev"_s).toString();

    if (ev == u"join_result"_s) {
        if (!entering || !lkActive)
            return;
        const bool ok = o.value(u"ok"_s).toBool(false);
        const QString desc = o.value(u"desc"_s).toString();
        entering = false;
        inRoom = ok;
        qInfo().noquote() << "[voice] enter" << (ok ? "ok" : "fail") << desc;
        if (ok) {
            micForbidden = false;
            setSpeaker(speakerOn);
            if (micWanted)
                lkSend(R"({"cmd":"mic","on":true})");
            if (exitPending) {
                exitPending = false;
                lkExitQuiet();
            }
            emit joinResult(true, QString());
        } else {
            lkActive = false;
            emit joinResult(false, desc);
        }
    } else if (ev == u"levels"_s) {
        lkMeLevel = o.value(u"me"_s).toInt(0);
        lkPeerLevels.clear();
        const QJsonObject peers = o.value(u"peers"_s).toObject();
        for (auto it = peers.begin(); it != peers.end(); ++it)
            lkPeerLevels.insert(it.key(), it.value().toInt(0));
    } else if (ev == u"mic_result"_s) {
        if (!lkActive)
            return;
        micForbidden = false;
        const QString error = std::exchange(lkMicError, QString());
        if (o.value(u"ok"_s).toBool(false)) {
            micFailure.clear();
            return;
        }
        // Without a way to record, the process only says it has no device;
        // what it said at its start tells why.
        const QString reason
            = error == u"no mic device"_s && !micUnavailable.isEmpty() ? micUnavailable : micReason(error);
        // The process keeps the wish it could not fulfil and would act on it
        // at a reconnect, behind a button that reads off: it is withdrawn.
        if (micWanted) {
            micWanted = false;
            lkSend(R"({"cmd":"mic","on":false})");
        }
        failMic(reason);
    } else if (ev == u"peer_mic"_s) {
        QStringList users;
        for (const QJsonValue& v : o.value(u"users"_s).toArray()) {
            if (v.isString() && !v.toString().isEmpty())
                users << v.toString();
        }
        if (!users.isEmpty())
            lkSynthPeerMic(o.value(u"on"_s).toBool(false), users);
    } else if (ev == u"forbid_changed"_s) {
        if (!lkActive)
            return;
        const bool on = o.value(u"on"_s).toBool(false);
        qInfo().noquote() << "[voice] forbid_changed on=" << (on ? "true" : "false");
        micForbidden = on;
        if (on)
            micWanted = false;
        emit forbidChanged(openId, on, QString());
    } else if (ev == u"reconnecting"_s) {
        qWarning().noquote() << "[voice] reconnecting room=" << lkRoom;
        emit lkReconnecting();
    } else if (ev == u"reconnected"_s) {
        qInfo().noquote() << "[voice] reconnected room=" << lkRoom;
        emit lkReconnected();
        micForbidden = false;
        if (micWanted)
            lkSend(R"({"cmd":"mic","on":true})");
        lkSend(speakerLine(speakerOn));
    } else if (ev == u"exit"_s) {
        const bool wasInRoom = inRoom;
        lkActive = false;
        inRoom = false;
        entering = false;
        micForbidden = false;
        lkMeLevel = 0;
        lkPeerLevels.clear();
        qWarning().noquote() << "[voice] exit(disconnected) room=" << lkRoom;
        if (wasInRoom)
            emit joinResult(false, u"语音连接已断开"_s);
    } else if (ev == u"log"_s) {
        const QString message = o.value(u"msg"_s).toString();
        qWarning().noquote() << "[voice][child]" << message;
        static const QString micFailed = u"mic publish failed: "_s;
        static const QString noAudio = u"platform_audio unavailable: "_s;
        if (message.startsWith(micFailed))
            lkMicError = message.mid(micFailed.size());
        else if (message.startsWith(noAudio))
            micUnavailable = micReason(message.mid(noAudio.size()));
    }
}

void GmeClient::lkSynthPeerMic(bool on, const QStringList& users)
{
    const QString text = QString::fromUtf8(json::compact(
        QJsonObject { { u"event_id"_s, on ? 5 : 6 }, { u"user_list"_s, QJsonArray::fromStringList(users) } }));
    emit event(4, text);
    if (on)
        emit event(8, text);
}

void GmeClient::onChildFinished(QProcess* process, int exitCode, int exitStatus)
{
    if (process != child)
        return;
    const bool crashed = exitStatus == QProcess::CrashExit;
    qWarning().noquote() << "[voice] qzvvoice finished code=" << QString::number(uint(exitCode), 16)
                         << "crash=" << (crashed ? "true" : "false");
    if (destroying || ignoreExits)
        return;
    if (!crashed || !lkActive)
        return;
    if (!inRoom && !entering)
        return;

    const qint64 now = Clock::nowMSecs();
    const qint64 secondNewest = crashStamps[1];
    crashStamps = { crashStamps[1], crashStamps[2], now };
    if (secondNewest != 0 && now - secondNewest < kCrashWindowMs) {
        inRoom = false;
        entering = false;
        lkActive = false;
        lkMeLevel = 0;
        lkPeerLevels.clear();
        qWarning().noquote() << "[voice] qzvvoice crash-loop, give up";
        emit joinResult(false, u"语音引擎反复崩溃，请重启软件"_s);
        return;
    }

    qWarning().noquote() << "[voice] qzvvoice crashed, restarting+re-entering" << lkRoom;
    child->deleteLater();
    child = nullptr;
    ignoreExits = true;
    if (!lkRoom.isEmpty() && !lkToken.isEmpty() && lkEnsureChild()) {
        ++joinGen;
        ignoreExits = false;
        entering = true;
        // A new process that is not running yet gets the line as soon as it
        // starts, instead of losing the room to the 15 s guard.
        const QByteArray line = enterLine();
        if (child && child->state() == QProcess::Running)
            lkSend(line);
        else
            pendingLine = line;
        startJoinGuard(true);
        return;
    }
    inRoom = false;
    entering = false;
    lkActive = false;
}

void GmeClient::shutdownEngines()
{
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
    if (!child)
        return;
    destroying = true;
    if (lkActive)
        lkExitQuiet();
    else
        lkSend(kExitLine);
    child->closeWriteChannel();
    if (!child->waitForFinished(kExitWaitMs)) {
        child->kill();
        child->waitForFinished(kExitWaitMs);
    }
    delete child;
    child = nullptr;
    pendingLine.clear();
    destroying = false;
}
