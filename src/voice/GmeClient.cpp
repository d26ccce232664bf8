// The facade and its GME engine: loading the SDK, joins with an auth buffer,
// the 15 s guard, microphone and speaker, levels, and the SDK's events, which
// may come from any thread and are handled on the GUI thread only.
#include "GmeClient.h"

#include "GmeSdk.h"
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "platform/RuntimeLibrary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

constexpr int kJoinTimeoutMs = 15000;
constexpr int kPollIntervalMs = 100;
constexpr int kAuthBufferSize = 1024;
constexpr int kEnterResultDescChars = 120;

std::atomic<int> g_joinTimeoutMs { kJoinTimeoutMs };

// The SDK's thread only ever reaches the facade through this, so an event
// that arrives while the program ends finds nothing instead of a dead object.
QMutex g_targetMutex;
GmeClient* g_target = nullptr;

// A leading decimal integer the way C's conversion reads one: optional
// blanks and sign, then digits; 0 when there are none. Wraps into 32 bits.
quint32 leadingUInt32(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    quint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + quint64(text[i] - '0');
    return quint32(negative ? (0 - value) : value);
}

} // namespace

class GmeClient::Delegate final : public gme::ITMGDelegate {
public:
    void OnEvent(gme::ITMG_MAIN_EVENT_TYPE type, const char* data) override
    {
        // Only copies and posts: the facade's state is never touched here.
        const QString text = data ? QString::fromUtf8(data) : QString();
        const QMutexLocker lock(&g_targetMutex);
        if (!g_target)
            return;
        QMetaObject::invokeMethod(
            g_target, [type, text] { GmeClient::instance()->onSdkEvent(type, text); }, Qt::QueuedConnection);
    }

    static Delegate& shared()
    {
        static Delegate delegate;
        return delegate;
    }
};

GmeClient* GmeClient::instance()
{
    static GmeClient client;
    return &client;
}

GmeClient::GmeClient()
{
    {
        const QMutexLocker lock(&g_targetMutex);
        g_target = this;
    }
    // The voice process is ended while Qt still runs: at aboutToQuit, or, for
    // programs that never enter the event loop's exit, when the application
    // object goes.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &GmeClient::shutdownEngines);
    qAddPostRoutine([] { GmeClient::instance()->shutdownEngines(); });
}

GmeClient::~GmeClient()
{
    const QMutexLocker lock(&g_targetMutex);
    g_target = nullptr;
}

bool GmeClient::setJoinTimeoutForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_joinTimeoutMs = ms > 0 ? ms : kJoinTimeoutMs;
    return true;
}

int GmeClient::joinTimeoutMs()
{
    return g_joinTimeoutMs.load();
}

bool GmeClient::load()
{
    if (ctx)
        return true;
    const QString path
        = AppConfig::appDir() + u'/' + QString::fromStdString(kestal::platform::runtimeLibraryFileName("gmesdk"));
    std::string error;
    const auto library = kestal::platform::RuntimeLibrary::open(path.toStdString(), &error);
    if (!library) {
        qDebug().noquote() << "[voice] gmesdk not loaded:" << QString::fromStdString(error);
        return false;
    }
    const auto getter = reinterpret_cast<gme::ContextGetter>(library->symbol(gme::kContextGetterName));
    genAuthBuffer = reinterpret_cast<GenAuthBufferFn>(library->symbol(gme::kAuthBufferName));
    if (!getter || !genAuthBuffer) {
        qDebug().noquote() << "[voice] gmesdk lacks its entry points";
        return false;
    }
    ctx = getter(gme::TMG_SDK_VERSION);
    return ctx != nullptr;
}

bool GmeClient::setup(const QString& openid)
{
    if (!ctx && !load()) {
        if (QFileInfo::exists(voiceProgramPath())) {
            processOnly = true;
            openId = openid;
            return true;
        }
        return false;
    }
    processOnly = false;
    if (openid == openId && pollTimerId != 0)
        return true;
    ctx->SetTMGDelegate(&Delegate::shared());
    const int result = ctx->Init(vtq::sec::gmeAppId().toUtf8().constData(), openid.toUtf8().constData());
    if (result != 0)
        return false;
    openId = openid;
    if (pollTimerId == 0)
        pollTimerId = startTimer(kPollIntervalMs);
    return true;
}

void GmeClient::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == pollTimerId && ctx)
        ctx->Poll();
    QObject::timerEvent(e);
}

bool GmeClient::enterRoom(const QString& roomId)
{
    if (!ctx || inRoom || entering)
        return false;
    exitPending = false;
    QByteArray buffer(kAuthBufferSize, '\0');
    const int length = genAuthBuffer(leadingUInt32(vtq::sec::gmeAppId().toUtf8()), roomId.toUtf8().constData(),
        openId.toUtf8().constData(), vtq::sec::gmeAuthKey().toUtf8().constData(),
        reinterpret_cast<unsigned char*>(buffer.data()), kAuthBufferSize);
    if (length < 1)
        return false;
    buffer.truncate(qMin(length, kAuthBufferSize));
    return doEnterRoom(roomId, buffer);
}

bool GmeClient::enterRoomWithAuth(const QString& roomId, const QByteArray& ticket)
{
    if (ticket.isEmpty())
        return false;
    if (ticket.startsWith("eyJ") && ticket.count('.') == 2 && !ticket.contains('\0')) {
        lkEnter(roomId, ticket);
        return true;
    }
    return doEnterRoom(roomId, ticket);
}

bool GmeClient::doEnterRoom(const QString& roomId, const QByteArray& authBuffer)
{
    if (!ctx || inRoom || entering)
        return false;
    exitPending = false;
    if (ctx->EnterRoom(roomId.toUtf8().constData(), gme::kRoomType, authBuffer.constData(), int(authBuffer.size()))
        != 0)
        return false;
    entering = true;
    ++joinGen;
    const qint32 generation = joinGen;
    QTimer::singleShot(joinTimeoutMs(), this, [this, generation] {
        if (!entering || joinGen != generation)
            return;
        if (ctx)
            ctx->ExitRoom();
        entering = false;
        exitPending = false;
        emit joinResult(false, u"连接语音服务器超时"_s);
    });
    return true;
}

void GmeClient::exitRoom()
{
    if (lkActive) {
        lkExitQuiet();
        return;
    }
    micForbidden = false;
    if (entering) {
        exitPending = true;
        return;
    }
    if (ctx && inRoom) {
        ctx->ExitRoom();
        inRoom = false;
    }
}

void GmeClient::setMic(bool on)
{
    micWanted = on;
    if (on)
        micFailure.clear();
    if (lkActive) {
        lkSend(on ? R"({"cmd":"mic","on":true})" : R"({"cmd":"mic","on":false})");
        return;
    }
    if (!ctx)
        return;
    gme::ITMGAudioCtrl* audio = ctx->GetAudioCtrl();
    if (!audio)
        return;
    const int result = audio->EnableMic(on);
    if (!on || result == 0)
        return;
    if (result == gme::kMicForbiddenByHost) {
        micWanted = false;
        micForbidden = true;
        return;
    }
    // Before the room is joined the SDK refuses what needs a room; the join's
    // owner asks again once it is in.
    if (!inRoom)
        return;
    qWarning().noquote() << "[voice] enable mic failed, code" << result;
    micWanted = false;
    failMic(u"麦克风没能打开（错误码 %1），请检查麦克风后再试"_s.arg(result));
}

void GmeClient::failMic(const QString& reason)
{
    micFailure = reason;
    emit micFailed(reason);
}

QString GmeClient::micReason(const QString& error)
{
    const QString e = error.toLower();
    for (const char* word : { "denied", "permission", "not allowed", "unauthorized", "forbidden" }) {
        if (e.contains(QLatin1String(word)))
            return u"麦克风未获授权，请在系统设置中允许本软件使用麦克风"_s;
    }
    for (const char* word : { "no mic device", "no recording device", "unknown recording device", "no audio device" }) {
        if (e.contains(QLatin1String(word)))
            return u"未检测到麦克风"_s;
    }
    return u"麦克风没能打开，请检查麦克风后再试"_s;
}

void GmeClient::setSpeaker(bool on)
{
    if (lkActive) {
        speakerOn = on;
        lkSend(on ? R"({"cmd":"speaker","on":true})" : R"({"cmd":"speaker","on":false})");
        return;
    }
    if (ctx) {
        if (gme::ITMGAudioCtrl* audio = ctx->GetAudioCtrl())
            audio->EnableSpeaker(on);
    }
}

int GmeClient::micLevel() const
{
    if (!inRoom && !entering)
        return 0;
    if (lkActive)
        return lkMeLevel;
    gme::ITMGAudioCtrl* audio = ctx ? ctx->GetAudioCtrl() : nullptr;
    return audio ? audio->GetMicLevel() : 0;
}

int GmeClient::peerLevel(const QString& openid) const
{
    if ((!inRoom && !entering) || openid.isEmpty())
        return 0;
    if (lkActive)
        return lkPeerLevels.value(openid, 0);
    gme::ITMGAudioCtrl* audio = ctx ? ctx->GetAudioCtrl() : nullptr;
    return audio ? audio->GetRecvStreamLevel(openid.toUtf8().constData()) : 0;
}

bool GmeClient::forbidMember(const QString& openid, bool on)
{
    if (lkActive) {
        qWarning().noquote() << "[voice] forbidMember on livekit engine: pending hub voice-mute wiring";
        return false;
    }
    if (!ctx || !inRoom)
        return false;
    gme::ITMGRoomManager* room = ctx->GetRoom();
    return room && room->ForbidMemberAudio(on, openid.toUtf8().constData()) == 0;
}

void GmeClient::onSdkEvent(int type, const QString& json)
{
    emit event(type, json);
    if (type == gme::kEventEnterRoom) {
        const int result = QJsonDocument::fromJson(json.toUtf8()).object().value(u"result"_s).toInt(-1);
        if (result == gme::kEnterResultPending || !entering)
            return;
        entering = false;
        inRoom = result == 0;
        QString desc;
        if (result != 0) {
            desc = json.left(kEnterResultDescChars);
        } else {
            micForbidden = false;
            setSpeaker(true);
            if (exitPending) {
                exitPending = false;
                if (lkActive) {
                    lkExitQuiet();
                } else {
                    micForbidden = false;
                    if (ctx && inRoom) {
                        ctx->ExitRoom();
                        inRoom = false;
                    }
                }
            }
        }
        emit joinResult(result == 0, desc);
    } else if (type == gme::kEventForbidMember) {
        const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
        if (o.value(u"isACK"_s).toBool(false))
            return;
        const QString receiver = o.value(u"ReceiverID"_s).toString();
        const bool operate = o.value(u"OperateValue"_s).toBool(false);
        const QString sender = o.value(u"SenderID"_s).toString();
        if (receiver == openId)
            micForbidden = operate;
        emit forbidChanged(receiver, operate, sender);
    }
}
