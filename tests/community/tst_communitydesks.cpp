// The dev game site's community desks on their own: books that survive a
// restart in the state folder, refusals, and a rescue that moves on the dev
// clock.
#include "support/DevService.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

} // namespace

class TestCommunityDesks : public QObject {
    Q_OBJECT

    QTemporaryDir m_state;
    std::unique_ptr<DevService> m_svc;
    QNetworkAccessManager m_nam;

    void start()
    {
        m_svc.reset();
        m_svc = std::make_unique<DevService>(QStringList {
            u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s, u"--state"_s, m_state.path() });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    }

    Answer call(const QByteArray& method, const QString& target, const QByteArray& body = {},
        const QList<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        QNetworkRequest request(QUrl(u"https://"_s + m_svc->address(u"gamesite"_s) + target));
        request.setSslConfiguration(DevService::sslConfiguration());
        request.setTransferTimeout(5000);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
        reply->deleteLater();
        return a;
    }

    QByteArray fileKey()
    {
        return m_svc->state(u"gamesite"_s).value(u"values"_s).toObject().value(u"file_key"_s).toString().toUtf8();
    }

private slots:
    void initTestCase()
    {
        m_nam.setProxy(QNetworkProxy::NoProxy);
        start();
    }

    // Points spent and tickets written are still there after a restart.
    void booksSurviveARestart()
    {
        QVERIFY(m_svc->reset());
        m_svc->setState(u"gamesite"_s, { { u"game_tokens"_s, QJsonObject { { u"tk"_s, u"demo"_s } } } });
        const QByteArray order = R"({"account":"demo","token":"tk","character_name":"铁锤","item_id":2})";
        QCOMPARE(call("POST", u"/api/shop/buy"_s, order, { { "Content-Type", "application/json" } })
                     .json()
                     .value(u"balance"_s)
                     .toInt(),
            1080);
        QCOMPARE(
            call("POST", u"/api/shop/buy-service"_s, order, { { "Content-Type", "application/json" } }).status, 400);
        const QByteArray key = fileKey();
        const Answer ticket = call("POST", u"/api/ticket/submit"_s, "type=help&title=t&detail=1+1%2B1%20%25",
            { { "X-Wow-Key", key }, { "Content-Type", "application/x-www-form-urlencoded" } });
        QCOMPARE(ticket.status, 201);
        const QString id = ticket.json().value(u"ticket_id"_s).toString();
        const QString token = ticket.json().value(u"player_token"_s).toString();
        QCOMPARE(call("POST", u"/api/ticket/submit"_s, "type=help&detail=x", { { "X-Wow-Key", "wrong" } }).status, 403);
        m_svc->setState(u"gamesite"_s,
            { { u"ticket_reply"_s, QJsonObject { { u"ticket_id"_s, id }, { u"content"_s, u"已处理"_s } } } });

        start();
        m_svc->setState(u"gamesite"_s, { { u"game_tokens"_s, QJsonObject { { u"tk"_s, u"demo"_s } } } });
        QCOMPARE(call("GET", u"/api/shop/points?account=demo&token=tk"_s).json().value(u"points"_s).toInt(), 1080);
        const Answer got = call("GET", u"/api/ticket/%1?token=%2"_s.arg(id, token), {}, { { "X-Wow-Key", key } });
        QCOMPARE(got.status, 200);
        QCOMPARE(got.json().value(u"ticket"_s).toObject().value(u"detail"_s).toString(), u"1 1+1 %"_s);
        QCOMPARE(got.json().value(u"messages"_s).toArray().size(), 1);
        QCOMPARE(call("GET", u"/api/ticket/%1?token=x"_s.arg(id), {}, { { "X-Wow-Key", key } }).status, 403);
    }

    // pending, then executing, then the end; the next request in the
    // cooldown ends "rejected" with the reason "cooldown".
    void rescueOnTheDevClock()
    {
        QVERIFY(m_svc->reset());
        m_svc->setState(u"gamesite"_s,
            { { u"rescue_plan"_s, QJsonObject { { u"pending_ms"_s, 60000 }, { u"executing_ms"_s, 60000 } } } });
        QCOMPARE(call("POST", u"/api/app/login"_s, R"({"username":"demo","password":"bad"})")
                     .json()
                     .value(u"error"_s)
                     .toString(),
            u"账号或密码错误"_s);
        const QByteArray token = call("POST", u"/api/app/login"_s, R"({"username":"demo","password":"demo123"})")
                                     .json()
                                     .value(u"token"_s)
                                     .toString()
                                     .toUtf8();
        QCOMPARE(call("GET", u"/api/app/characters"_s).status, 401);
        QCOMPARE(call("GET", u"/api/app/characters"_s, {}, { { "X-App-Token", token } })
                     .json()
                     .value(u"characters"_s)
                     .toArray()
                     .size(),
            3);
        const QList<std::pair<QByteArray, QByteArray>> who { { "X-App-Token", token }, { "X-Char-Guid", "1001" } };
        const Answer accepted = call("POST", u"/api/app/stuck/rescue"_s, "{}", who);
        QCOMPARE(accepted.status, 202);
        QCOMPARE(call("POST", u"/api/app/stuck/rescue"_s, "{}", who).status, 409);
        const QString path = u"/api/app/stuck/status?request_id="_s + accepted.json().value(u"request_id"_s).toString();
        auto status = [&] { return call("GET", path, {}, who).json().value(u"status"_s).toString(); };
        QCOMPARE(status(), u"pending"_s);
        m_svc->setState(u"gamesite"_s, { { u"clock_advance_ms"_s, 60000 } });
        QCOMPARE(status(), u"executing"_s);
        m_svc->setState(u"gamesite"_s, { { u"clock_advance_ms"_s, 60000 } });
        QCOMPARE(status(), u"done"_s);
        QCOMPARE(call("GET", path, {}, { { "X-App-Token", token }, { "X-Char-Guid", "1002" } }).status, 404);

        const Answer second = call("POST", u"/api/app/stuck/rescue"_s, "{}", who);
        m_svc->setState(u"gamesite"_s, { { u"clock_advance_ms"_s, 120000 } });
        const QJsonObject end = call(
            "GET", u"/api/app/stuck/status?request_id="_s + second.json().value(u"request_id"_s).toString(), {}, who)
                                    .json();
        QCOMPARE(end.value(u"status"_s).toString(), u"rejected"_s);
        QCOMPARE(end.value(u"reason"_s).toString(), u"cooldown"_s);
    }
};

QTEST_GUILESS_MAIN(TestCommunityDesks)
#include "tst_communitydesks.moc"
