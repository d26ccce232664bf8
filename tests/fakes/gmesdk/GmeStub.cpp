// The stand-in voice SDK. It joins the dev service's voice rooms (JSON lines
// over TCP) with the auth buffer it is given, and delivers its events from a
// thread of its own, as the real SDK may. Levels come from the service's
// active speakers; a server mute of the own track is a forbidden microphone.
#include "GmeStubApi.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

using namespace gmestub;

namespace {

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Shared {
    std::mutex mutex;
    std::string openId;
    bool inited = false;
    enum class Phase { Idle, Entering, InRoom } phase = Phase::Idle;
    bool mic = false;
    bool speaker = true;
    bool forbidden = false;
    std::set<std::string> speakers;
    std::map<std::string, int> codes;
    bool offline = false;
    bool nullContext = false;
    int micOverride = -1;
    std::map<std::string, int> peerOverride;
    long long polls = 0, inits = 0, enters = 0, exits = 0, forbids = 0;

    // A forced result for `name`, if a test set one.
    bool forced(const char* name, int* code)
    {
        const auto it = codes.find(name);
        if (it == codes.end())
            return false;
        *code = it->second;
        return true;
    }
};

Shared& shared()
{
    static Shared* s = new Shared;
    return *s;
}

std::atomic<Delegate*> g_delegate { nullptr };

// Lives on the stand-in's thread: the connection to the voice service and
// every event the SDK delivers.
class Link : public QObject {
public:
    void fire(int type, const QByteArray& data)
    {
        if (Delegate* d = g_delegate.load())
            d->OnEvent(type, data.constData());
    }

    void enter(const QString& room, const QByteArray& buffer, const QString& openId)
    {
        dropSocket();
        m_openId = openId;
        m_room = room;
        QString address = qEnvironmentVariable("GMESTUB_VOICE_ADDR", QStringLiteral("127.0.0.14:7880"));
        const qsizetype colon = address.lastIndexOf(u':');
        m_socket = new QTcpSocket(this);
        QTcpSocket* socket = m_socket;
        connect(socket, &QTcpSocket::connected, this, [this, socket, buffer] {
            if (socket == m_socket)
                sendNow(QJsonObject {
                    { "op", "join_gme" }, { "buffer", QString::fromLatin1(buffer) }, { "openid", m_openId } });
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onGone(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { onGone(socket); });
        socket->connectToHost(address.left(colon), quint16(address.mid(colon + 1).toUInt()));
    }

    void exit()
    {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
            sendNow(QJsonObject { { "op", "leave" } });
            m_socket->flush();
        }
        dropSocket();
        fire(2, R"({"result":0,"error_info":""})");
    }

    void sendNow(const QJsonObject& message)
    {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->write(compact(message) + '\n');
    }

    QString ownTrack() const { return QStringLiteral("mic-") + m_openId; }

private:
    void dropSocket()
    {
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    void enterResult(int code, const QString& info)
    {
        fire(1, compact(QJsonObject { { "result", code }, { "error_info", info } }));
    }

    void onGone(QTcpSocket* socket)
    {
        if (socket != m_socket)
            return;
        Shared& s = shared();
        Shared::Phase was;
        {
            std::lock_guard lock(s.mutex);
            was = s.phase;
            s.phase = Shared::Phase::Idle;
            s.speakers.clear();
        }
        const QString why = socket->errorString();
        dropSocket();
        if (was == Shared::Phase::Entering)
            enterResult(kErrNetwork, why);
        else if (was == Shared::Phase::InRoom)
            fire(3, compact(QJsonObject { { "result", kErrNetwork }, { "error_info", why } }));
    }

    void onReadyRead(QTcpSocket* socket)
    {
        while (socket == m_socket && socket->canReadLine()) {
            const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine().trimmed());
            if (doc.isObject())
                handle(doc.object());
        }
    }

    void handle(const QJsonObject& m)
    {
        Shared& s = shared();
        const QString op = m.value("op").toString();
        const QString identity = m.value("identity").toString();
        if (op == "joined") {
            bool mic;
            {
                std::lock_guard lock(s.mutex);
                s.phase = Shared::Phase::InRoom;
                s.forbidden = false;
                mic = s.mic;
            }
            sendNow(QJsonObject { { "op", "publish" }, { "sid", ownTrack() }, { "kind", "audio" }, { "muted", !mic } });
            enterResult(kOk, QString());
            QJsonArray present;
            for (const QJsonValue& p : m.value("participants").toArray())
                present.append(p.toObject().value("identity"));
            if (!present.isEmpty())
                fire(4, compact(QJsonObject { { "event_id", 1 }, { "user_list", present } }));
        } else if (op == "refused" || op == "error") {
            {
                std::lock_guard lock(s.mutex);
                s.phase = Shared::Phase::Idle;
            }
            dropSocket();
            enterResult(op == "refused" ? kErrJoinRefused : kErrNetwork,
                m.value(op == "refused" ? "reason" : "message").toString());
        } else if (op == "disconnected") {
            {
                std::lock_guard lock(s.mutex);
                s.phase = Shared::Phase::Idle;
                s.speakers.clear();
            }
            dropSocket();
            fire(3, compact(QJsonObject { { "result", kErrNetwork }, { "error_info", "removed by the service" } }));
        } else if (op == "participant_joined" || op == "participant_left") {
            fire(4,
                compact(QJsonObject {
                    { "event_id", op == "participant_joined" ? 1 : 2 }, { "user_list", QJsonArray { identity } } }));
        } else if (op == "track_muted") {
            const bool muted = m.value("muted").toBool();
            if (identity == m_openId) {
                const QString by = m.value("by").toString();
                if (by == m_openId)
                    return;
                {
                    std::lock_guard lock(s.mutex);
                    s.forbidden = muted;
                    if (muted)
                        s.mic = false;
                }
                fire(6000,
                    compact(QJsonObject { { "isACK", false }, { "ReceiverID", m_openId }, { "OperateValue", muted },
                        { "SenderID", by } }));
            } else {
                const QByteArray users
                    = compact(QJsonObject { { "event_id", muted ? 6 : 5 }, { "user_list", QJsonArray { identity } } });
                fire(4, users);
                if (!muted)
                    fire(8, users);
            }
        } else if (op == "forbid_ack") {
            fire(6000,
                compact(QJsonObject { { "isACK", true }, { "ReceiverID", identity },
                    { "OperateValue", m.value("on").toBool() }, { "SenderID", m_openId } }));
        } else if (op == "active_speakers") {
            QJsonObject volumes;
            {
                std::lock_guard lock(s.mutex);
                s.speakers.clear();
                for (const QJsonValue& v : m.value("identities").toArray()) {
                    s.speakers.insert(v.toString().toStdString());
                    volumes.insert(v.toString(), QJsonObject { { "openid", v.toString() }, { "volume", 40 } });
                }
            }
            fire(1020, compact(QJsonObject { { "volumes", volumes } }));
        }
    }

    QTcpSocket* m_socket = nullptr;
    QString m_openId;
    QString m_room;
};

class StubContext final : public Context, public RoomManager, public AudioCtrl {
public:
    StubContext()
    {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("gmestub"));
        m_link = new Link;
        m_link->moveToThread(m_thread);
        QObject::connect(m_thread, &QThread::finished, m_link, &QObject::deleteLater);
        m_thread->start();
        // The thread ends with the application object, before Qt goes away.
        qAddPostRoutine([] { instance()->stopThread(); });
    }

    static StubContext* instance()
    {
        static StubContext* context = new StubContext;
        return context;
    }

    void stopThread()
    {
        if (!m_thread)
            return;
        m_thread->quit();
        m_thread->wait();
        // Nothing holds it once it has ended; kept, the leak check counts it.
        delete std::exchange(m_thread, nullptr);
    }

    // Work for the stand-in's thread goes through a lock of our own, which
    // the thread sanitizer sees; the queued call only wakes the thread and
    // carries nothing, since Qt's event queue lock is invisible to it.
    template <typename F> void onThread(F f)
    {
        if (!m_thread)
            return;
        {
            std::lock_guard lock(m_workMutex);
            m_work.emplace_back(std::move(f));
        }
        QMetaObject::invokeMethod(
            m_link, [] { instance()->runWork(); }, Qt::QueuedConnection);
    }

    void runWork()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(m_workMutex);
            work.swap(m_work);
        }
        for (const auto& item : work)
            item();
    }

    void fireLater(int type, const QByteArray& data)
    {
        onThread([link = m_link, type, data] { link->fire(type, data); });
    }

    // Context
    void SetTMGDelegate(Delegate* delegate) override { g_delegate = delegate; }

    int Init(const char* appId, const char* openId) override
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        ++s.inits;
        int code = 0;
        if (s.forced("init", &code))
            return code;
        if (!appId || !openId || !*openId)
            return kErrNetwork;
        s.openId = openId;
        s.inited = true;
        return kOk;
    }

    void Poll() override
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        ++s.polls;
    }

    int EnterRoom(const char* roomId, int roomType, const char* authBuffer, int length) override
    {
        Shared& s = shared();
        QString openId;
        {
            std::lock_guard lock(s.mutex);
            ++s.enters;
            int code = 0;
            if (s.forced("enter", &code))
                return code;
            if (!s.inited)
                return kErrNotInitialised;
            if (s.phase != Shared::Phase::Idle)
                return kErrBusy;
            if (!roomId || !authBuffer || length <= 0 || roomType != 1)
                return kErrNetwork;
            s.phase = Shared::Phase::Entering;
            if (s.offline)
                return kOk;
            openId = QString::fromStdString(s.openId);
        }
        const QString room = QString::fromUtf8(roomId);
        const QByteArray buffer(authBuffer, length);
        onThread([link = m_link, room, buffer, openId] { link->enter(room, buffer, openId); });
        return kOk;
    }

    int ExitRoom() override
    {
        Shared& s = shared();
        {
            std::lock_guard lock(s.mutex);
            ++s.exits;
            int code = 0;
            if (s.forced("exit", &code))
                return code;
            s.phase = Shared::Phase::Idle;
            s.speakers.clear();
            s.forbidden = false;
            if (s.offline)
                return kOk;
        }
        onThread([link = m_link] { link->exit(); });
        return kOk;
    }

    RoomManager* GetRoom() override { return this; }
    AudioCtrl* GetAudioCtrl() override { return this; }

    // RoomManager
    int ForbidMemberAudio(bool forbid, const char* openId) override
    {
        Shared& s = shared();
        {
            std::lock_guard lock(s.mutex);
            ++s.forbids;
            int code = 0;
            if (s.forced("forbid", &code))
                return code;
            if (s.phase != Shared::Phase::InRoom || !openId)
                return kErrNotInRoom;
        }
        const QString target = QString::fromUtf8(openId);
        onThread([link = m_link, target, forbid] {
            link->sendNow(QJsonObject { { "op", "forbid" }, { "identity", target }, { "on", forbid } });
        });
        return kOk;
    }

    // AudioCtrl
    int EnableMic(bool enable) override
    {
        Shared& s = shared();
        bool send = false;
        {
            std::lock_guard lock(s.mutex);
            int code = 0;
            if (s.forced("mic", &code))
                return code;
            if (enable && s.forbidden)
                return kErrMicForbidden;
            s.mic = enable;
            send = s.phase == Shared::Phase::InRoom;
        }
        if (send) {
            onThread([link = m_link, enable] {
                link->sendNow(QJsonObject { { "op", "mute" }, { "sid", link->ownTrack() }, { "muted", !enable } });
            });
        }
        return kOk;
    }

    int EnableSpeaker(bool enable) override
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        s.speaker = enable;
        return kOk;
    }

    int GetMicLevel() override
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        if (s.micOverride >= 0)
            return s.micOverride;
        const bool talking = s.phase == Shared::Phase::InRoom && s.mic && !s.forbidden && s.speakers.count(s.openId);
        return talking ? 40 : 0;
    }

    int GetRecvStreamLevel(const char* openId) override
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        const std::string id = openId ? openId : "";
        if (const auto it = s.peerOverride.find(id); it != s.peerOverride.end())
            return it->second;
        return s.phase == Shared::Phase::InRoom && id != s.openId && s.speakers.count(id) ? 40 : 0;
    }

private:
    QThread* m_thread = nullptr;
    Link* m_link = nullptr;
    std::mutex m_workMutex;
    std::deque<std::function<void()>> m_work;
};

QByteArray base64Url(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

extern "C" {

Context* ITMGContextGetInstanceInner(const char* version)
{
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        if (s.nullContext || !version || std::strcmp(version, "2_9_17_9e947c95") != 0)
            return nullptr;
    }
    return StubContext::instance();
}

int QAVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char* roomId, const char* openId, const char* authKey,
    unsigned char* buffer, unsigned int bufferSize)
{
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        int code = 0;
        if (s.forced("genauth", &code) && code < 1)
            return code;
    }
    if (!roomId || !openId || !authKey || !buffer)
        return -1;
    const QJsonObject payload { { "app", qint64(appId) }, { "room", QString::fromUtf8(roomId) },
        { "openid", QString::fromUtf8(openId) }, { "exp", QDateTime::currentSecsSinceEpoch() + 3600 } };
    const QByteArray signingInput = "gme1." + base64Url(compact(payload));
    const QByteArray mac = QMessageAuthenticationCode::hash(signingInput, authKey, QCryptographicHash::Sha256);
    const QByteArray out = signingInput + '.' + base64Url(mac);
    if (unsigned(out.size()) > bufferSize)
        return -1;
    std::memcpy(buffer, out.constData(), size_t(out.size()));
    return int(out.size());
}

int gmestub_control(const char* json)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray(json ? json : "")).object();
    const QString cmd = o.value("cmd").toString();
    Shared& s = shared();
    if (cmd == "fire") {
        const int type = o.value("type").toInt();
        const QByteArray data = o.value("data").toString().toUtf8();
        // A scripted enter outcome moves the SDK as a real one would.
        if (type == 1) {
            const int result = QJsonDocument::fromJson(data).object().value("result").toInt(-1);
            std::lock_guard lock(s.mutex);
            if (s.phase == Shared::Phase::Entering && result != 1001)
                s.phase = result == 0 ? Shared::Phase::InRoom : Shared::Phase::Idle;
        }
        StubContext::instance()->fireLater(type, data);
        return 0;
    }
    std::lock_guard lock(s.mutex);
    if (cmd == "codes") {
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() != "cmd")
                s.codes[it.key().toStdString()] = it.value().toInt();
        }
    } else if (cmd == "offline") {
        s.offline = o.value("on").toBool();
    } else if (cmd == "null_context") {
        s.nullContext = o.value("on").toBool();
    } else if (cmd == "levels") {
        s.micOverride = o.value("mic").toInt(-1);
        s.peerOverride.clear();
        const QJsonObject peers = o.value("peers").toObject();
        for (auto it = peers.begin(); it != peers.end(); ++it)
            s.peerOverride[it.key().toStdString()] = it.value().toInt();
    } else if (cmd == "reset") {
        s.codes.clear();
        s.offline = false;
        s.nullContext = false;
        s.micOverride = -1;
        s.peerOverride.clear();
    } else {
        return -1;
    }
    return 0;
}

long long gmestub_query(const char* name)
{
    const std::string n = name ? name : "";
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (n == "polls")
        return s.polls;
    if (n == "inits")
        return s.inits;
    if (n == "enters")
        return s.enters;
    if (n == "exits")
        return s.exits;
    if (n == "forbids")
        return s.forbids;
    if (n == "mic")
        return s.mic;
    if (n == "speaker")
        return s.speaker;
    if (n == "in_room")
        return s.phase == Shared::Phase::InRoom;
    return -1;
}

} // extern "C"
