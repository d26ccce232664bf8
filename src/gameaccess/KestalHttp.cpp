#include "gameaccess/KestalHttp.h"

#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/QtBytes.h"
#include "gameaccess/Fingerprint.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "platform/Crypto.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSiteTransferTimeoutMs = 10000;
std::atomic<int> g_transferTimeoutForTestMs { 0 };

int transferTimeoutMs()
{
    const int forTest = g_transferTimeoutForTestMs.load();
    return forTest > 0 ? forTest : kSiteTransferTimeoutMs;
}

QMutex g_nonceMutex;
QString g_fixedNonce;

QNetworkAccessManager* g_nam = nullptr;

void destroyNam()
{
    delete g_nam;
    g_nam = nullptr;
}

QString freshNonce()
{
    {
        QMutexLocker lock(&g_nonceMutex);
        if (!g_fixedNonce.isEmpty())
            return g_fixedNonce;
    }
    return QUuid::createUuid().toString(QUuid::Id128).left(16);
}

QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(TlsConfig::forClients());
    return request;
}

} // namespace

QByteArray KestalHttp::authHeader(const QString& method, const QString& path, const QByteArray& body, bool* ok)
{
    const QString ts = QString::number(Clock::nowSecs());
    const QString nonce = freshNonce();
    const QByteArray digest = body.isEmpty() ? QByteArray(kEmptyBodySha256)
                                             : QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const QByteArray toSign
        = u"%1\n%2\n%3\n%4\n%5"_s.arg(method, path, ts, nonce, QString::fromLatin1(digest)).toUtf8();
    const QByteArray key = vtq::sec::hmacKey().toUtf8();
    const kestal::platform::Bytes mac = kestal::platform::hmacSha256(byteViewOf(key), byteViewOf(toSign));
    const QByteArray signature = QByteArray(reinterpret_cast<const char*>(mac.data()), qsizetype(mac.size())).toHex();
    if (ok)
        *ok = !signature.isEmpty();
    return u"HMAC %1.%2.%3"_s.arg(ts, nonce, QString::fromLatin1(signature)).toUtf8();
}

QByteArray KestalHttp::presenceBody(const QString& gameIp, const QString& token)
{
    QJsonObject o {
        { u"fingerprintId"_s, Fingerprint::machineId() },
        { u"gatewayId"_s, u"zj"_s },
        { u"ts"_s, Clock::nowSecs() },
        { u"client_version"_s, u"0.1.54"_s },
        { u"launcher_id"_s, u"qt"_s },
        { u"game_ip"_s, gameIp },
    };
    if (!token.isEmpty())
        o.insert(u"token"_s, token);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void KestalHttp::applySignedHeaders(QNetworkRequest& request, const QByteArray& value)
{
    request.setRawHeader("Authorization", value);
    request.setRawHeader("X-Sig-Ver", "2");
}

bool KestalHttp::setTransferTimeoutForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_transferTimeoutForTestMs = ms > 0 ? ms : 0;
    return true;
}

bool KestalHttp::setFixedNonceForTest(const QString& nonce)
{
    if (!Deployment::isDevBuild())
        return false;
    QMutexLocker lock(&g_nonceMutex);
    g_fixedNonce = nonce;
    return true;
}

QNetworkAccessManager* KestalHttp::nam()
{
    if (!g_nam) {
        g_nam = new QNetworkAccessManager;
        // Gone before the application object, whose thread data it needs.
        qAddPostRoutine(destroyNam);
    }
    return g_nam;
}

QNetworkReply* KestalHttp::bounded(QNetworkReply* reply)
{
    return boundedreply::watch(reply, { u"[site]"_s, kMaxReplyBytes, kReplyDeadlineMs });
}

KestalHttp::Failure KestalHttp::failureOf(QNetworkReply* reply)
{
    switch (boundedreply::cutOf(reply)) {
    case boundedreply::Cut::Size:
        return Failure::TooLarge;
    case boundedreply::Cut::Time:
        return Failure::TimedOut;
    case boundedreply::Cut::None:
        break;
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    // Qt's transfer timeout aborts the reply.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Failure::TimedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return Failure::Unreachable;
    default:
        // An HTTP error status is an answer; what else the network layer
        // reports (TLS refused, a bad address) comes again the next time.
        if (reply->error() < QNetworkReply::ProxyConnectionRefusedError)
            return Failure::Refused;
        break;
    }
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ? Failure::None : Failure::Refused;
}

void KestalHttp::deliver(QNetworkReply* reply, const Callback& callback)
{
    // Taken first: what is left in the reply may still pass the cap.
    const QByteArray body = boundedreply::bodyOf(reply);
    // A reply cut off for its size or its time, or whose connection broke
    // after the status line, is no answer: its body is not whole.
    if (failureOf(reply) == Failure::None)
        callback(true, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), body);
    else
        callback(false, 0, {});
}

void KestalHttp::finish(QNetworkReply* reply, QObject* context, Callback callback)
{
    Q_ASSERT(context);
    bounded(reply);
    QObject::connect(reply, &QNetworkReply::finished, context ? context : reply,
        [reply, callback = std::move(callback)] { deliver(reply, callback); });
    // Apart from the callback, so a reply whose context died is freed too.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void KestalHttp::send(
    const QString& method, const QString& path, const QByteArray& body, QObject* context, Callback callback)
{
    bool signedOk = false;
    const QByteArray auth = authHeader(method, path, body, &signedOk);
    if (!signedOk) {
        callback(false, 0, {});
        return;
    }
    const QUrl url(Deployment::current().gameSiteBaseUrl() + path, QUrl::TolerantMode);
    TlsConfig::whenReady(context, [=, callback = std::move(callback)]() mutable {
        QNetworkRequest request = requestFor(url);
        applySignedHeaders(request, auth);
        QNetworkAccessManager* manager = nam();
        manager->setTransferTimeout(transferTimeoutMs());
        QNetworkReply* reply = nullptr;
        if (method == u"POST"_s) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
            reply = manager->post(request, body);
        } else {
            reply = manager->get(request);
        }
        finish(reply, context, std::move(callback));
    });
}

void KestalHttp::signedGet(const QString& path, QObject* context, Callback callback)
{
    send(u"GET"_s, path, {}, context, std::move(callback));
}

void KestalHttp::signedPost(const QString& path, const QByteArray& body, QObject* context, Callback callback)
{
    send(u"POST"_s, path, body, context, std::move(callback));
}

void KestalHttp::voiceGet(const QString& path, QObject* context, Callback callback)
{
    signedGet(path, context, std::move(callback));
}

void KestalHttp::voicePost(const QString& path, const QByteArray& body, QObject* context, Callback callback)
{
    signedPost(path, body, context, std::move(callback));
}

void KestalHttp::plainGet(const QUrl& url, QObject* context, Callback callback)
{
    TlsConfig::whenReady(context, [url, context, callback = std::move(callback)]() mutable {
        QNetworkAccessManager* manager = nam();
        manager->setTransferTimeout(transferTimeoutMs());
        finish(manager->get(requestFor(url)), context, std::move(callback));
    });
}

void KestalHttp::plainGetTelling(const QUrl& url, QObject* context, FailureCallback callback)
{
    TlsConfig::whenReady(context, [url, context, callback = std::move(callback)]() mutable {
        QNetworkAccessManager* manager = nam();
        manager->setTransferTimeout(transferTimeoutMs());
        QNetworkReply* reply = bounded(manager->get(requestFor(url)));
        QObject::connect(reply, &QNetworkReply::finished, context, [reply, callback = std::move(callback)] {
            const QByteArray body = boundedreply::bodyOf(reply);
            const Failure failure = failureOf(reply);
            if (failure == Failure::None)
                callback(true, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), body, failure);
            else
                callback(false, 0, {}, failure);
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
}

void KestalHttp::signedPostTo(const QUrl& url, const QString& signedPath, const QByteArray& body, int timeoutMs,
    bool* ok, int* status, QByteArray* out)
{
    bool signedOk = false;
    const QByteArray auth = authHeader(u"POST"_s, signedPath, body, &signedOk);
    if (!signedOk) {
        if (ok)
            *ok = false;
        if (status)
            *status = 0;
        return;
    }
    QNetworkRequest request = requestFor(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    applySignedHeaders(request, auth);

    QNetworkAccessManager manager;
    manager.setTransferTimeout(timeoutMs);
    // The wait below is the deadline; the cap still holds.
    QNetworkReply* reply = boundedreply::watch(manager.post(request, body), { u"[site]"_s, kMaxReplyBytes, 0 });

    bool done = false;
    bool success = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        if (done)
            return;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray answer = boundedreply::bodyOf(reply);
        if (code.isValid() && !boundedreply::wasCut(reply)) {
            const int value = code.toInt();
            if (status)
                *status = value;
            if (out)
                *out = answer;
            success = value >= 200 && value <= 299;
        } else {
            if (status)
                *status = 0;
            if (out)
                out->clear();
            success = false;
        }
        done = true;
        loop.quit();
    });
    // Ends with this call: a single-shot timer still pending would outlive a
    // worker thread started outside Qt, and Qt for Windows deletes what such
    // a thread leaves from another thread once it has ended.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    if (!done)
        loop.exec();

    // The handler captures locals of this call: it must never run after it.
    done = true;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();
    if (ok)
        *ok = success;
}
