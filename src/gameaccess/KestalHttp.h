// Client of the game site's HTTP API (everything but the game accounts):
// requests signed with signature version 2, a blocking signed post for worker
// threads, an unsigned GET and the presence body posted to gateways.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;
class QUrl;

class KestalHttp {
public:
    // ok: an HTTP status arrived (any value); otherwise status 0, body empty.
    using Callback = std::function<void(bool ok, int status, const QByteArray& body)>;

    // Why a request brought no answer: what a page can tell the player, and
    // whether asking again may help.
    enum class Failure {
        None, // an answer came
        TimedOut, // silence past the transfer timeout, or past the deadline
        Unreachable, // no connection, or it broke before the answer was whole
        TooLarge, // the body passed the cap: asking again brings the same
        Refused, // anything else (TLS, a bad address): asking again does not help
    };
    using FailureCallback = std::function<void(bool ok, int status, const QByteArray& body, Failure failure)>;
    // The status a reply cut for its size is handed on with where a page
    // reads statuses only: no text made of it may offer a retry.
    static constexpr int kTooLargeStatus = -413;

    // The largest reply of the game site or the product site that is read.
    // Their longest answers (the announcements with their content, the voice
    // rooms) are far below it; a body past it would only stall the window
    // while it is parsed and keep the memory it took.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
    // The longest such a request may take from sending to its last byte. The
    // transfer timeout only fires on silence, so a site that trickles a byte
    // now and then would otherwise hold a page forever.
    static constexpr int kReplyDeadlineMs = 30000;

    // Watches a reply of the game site or the product site with the bounds
    // above; its body is then read with boundedreply::bodyOf. Every reader of
    // these sites' replies goes through here. Returns `reply`.
    static QNetworkReply* bounded(QNetworkReply* reply);
    // Calls back with a finished reply so watched: (true, status, body) when a
    // status line came and the reply was not cut off; otherwise (false, 0,
    // empty), as when no answer arrived.
    static void deliver(QNetworkReply* reply, const Callback& callback);
    // Why a finished reply so watched brought no answer; None when it did.
    static Failure failureOf(QNetworkReply* reply);

    // SHA-256 of empty input, the body digest of requests without a body.
    static constexpr char kEmptyBodySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    // Asynchronous, on the GUI thread. The callback runs on `context`'s thread
    // and not at all once `context` is gone. A signing failure calls back with
    // (false, 0, {}) before the function returns and sends nothing.
    static void signedGet(const QString& path, QObject* context, Callback callback);
    static void signedPost(const QString& path, const QByteArray& body, QObject* context, Callback callback);
    static void voiceGet(const QString& path, QObject* context, Callback callback);
    static void voicePost(const QString& path, const QByteArray& body, QObject* context, Callback callback);
    static void plainGet(const QUrl& url, QObject* context, Callback callback);
    // The same, telling why no answer came.
    static void plainGetTelling(const QUrl& url, QObject* context, FailureCallback callback);

    // Blocking signed POST for worker threads without an event loop. `ok` is
    // true only for a 2xx answer; status and out receive any answer; when the
    // wait times out, ok is false and status and out keep what they held.
    static void signedPostTo(const QUrl& url, const QString& signedPath, const QByteArray& body, int timeoutMs,
        bool* ok, int* status, QByteArray* out);

    // Compact JSON of this device's presence; "token" only when not empty.
    static QByteArray presenceBody(const QString& gameIp, const QString& token);

    // Value of the Authorization header for (method, path, body): "HMAC
    // <ts>.<nonce16>.<sig64>". `ok` tells whether the signature was made.
    static QByteArray authHeader(const QString& method, const QString& path, const QByteArray& body, bool* ok);
    static void applySignedHeaders(QNetworkRequest& request, const QByteArray& value);

    // Dev builds only (no-op returning false elsewhere): every signature uses
    // this nonce until it is set to an empty text.
    static bool setFixedNonceForTest(const QString& nonce);
    // Dev builds only (no-op returning false elsewhere): the transfer
    // timeout of requests sent from now on; 0 or below restores its own.
    static bool setTransferTimeoutForTest(int ms);

private:
    static QNetworkAccessManager* nam();
    static void finish(QNetworkReply* reply, QObject* context, Callback callback);
    static void send(
        const QString& method, const QString& path, const QByteArray& body, QObject* context, Callback callback);
};
