// GameProfileCache against an HTTPS stand-in of the game site's two profile
// endpoints, with the clock held still so the cache ages on demand.
#include "MiniHttpServer.h"

#include "base/Clock.h"
#include "base/Deployment.h"
#include "community/GameProfileCache.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

using Char = GameProfileCache::Char;

namespace {

QJsonObject charJson(const QString& name, int level, int race = 1, int gender = 0)
{
    return { { u"name"_s, name }, { u"race"_s, race }, { u"class"_s, 4 }, { u"gender"_s, gender },
        { u"level"_s, level } };
}

QStringList names(const QList<Char>& chars)
{
    QStringList out;
    for (const Char& c : chars)
        out << c.name;
    return out;
}

} // namespace

class TestGameProfileCache : public QObject {
    Q_OBJECT

    MiniHttpServer m_site;
    QHash<QByteArray, QJsonObject> m_profiles; // by token
    QHash<QString, QJsonObject> m_tops; // by account
    int m_profileStatus = 200;
    int m_delayMs = 0;
    qint64 m_now = 1700000000000;

    int countRequests(const QByteArray& prefix) const
    {
        int n = 0;
        const auto requests = m_site.requests();
        for (const auto& r : requests)
            n += r.target.startsWith(prefix) ? 1 : 0;
        return n;
    }

    void advance(qint64 secs)
    {
        m_now += secs * 1000;
        Clock::setNowForTest(m_now);
    }

    // A fresh account each time, so cases do not share a cached list.
    void signIn(const QString& account, const QByteArray& token, const QJsonArray& chars)
    {
        m_profiles[token] = { { u"success"_s, true }, { u"characters"_s, chars } };
        GameProfileCache::instance()->setSelfCredentials(account, QString::fromUtf8(token));
    }

    QList<Char> fetchSelfNow(bool* ok)
    {
        bool done = false;
        QList<Char> result;
        GameProfileCache::instance()->fetchSelf([&](bool okArg, const QList<Char>& chars) {
            done = true;
            *ok = okArg;
            result = chars;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            qWarning("fetchSelf gave no answer");
        return result;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(m_site.listenTls(QHostAddress(u"127.0.0.1"_s), testenv::devKeyDir()));
        Deployment d = Deployment::builtIn();
        d.serviceDomain = m_site.origin().mid(8); // "127.0.0.1:port"
        d.devCaPemPath = testenv::devKeyDir() + u"/ca.pem"_s;
        QVERIFY(Deployment::overrideForTest(d));
        QVERIFY(Clock::setNowForTest(m_now));
        m_site.setHandler([this](const MiniHttpServer::Request& r) {
            MiniHttpServer::Reply reply;
            reply.delayMs = m_delayMs;
            const QUrlQuery query(QUrl(QString::fromUtf8(r.target)));
            if (r.target.startsWith("/api/game-profile?")) {
                const QByteArray token = query.queryItemValue(u"token"_s, QUrl::FullyDecoded).toUtf8();
                if (r.headers.value("authorization") != "Bearer " + token || !m_profiles.contains(token)) {
                    reply.status = 401;
                    return reply;
                }
                reply.status = m_profileStatus;
                reply.body = QJsonDocument(m_profiles.value(token)).toJson();
            } else if (r.target.startsWith("/api/game-characters?")) {
                const QString account = query.queryItemValue(u"account"_s, QUrl::FullyDecoded);
                const QJsonObject top = m_tops.value(account);
                reply.body
                    = QJsonDocument(QJsonObject { { u"success"_s, !top.isEmpty() }, { u"top"_s, top } }).toJson();
            } else {
                reply.status = 404;
            }
            return reply;
        });
    }

    void init()
    {
        m_site.clearRequests();
        m_profileStatus = 200;
        m_delayMs = 0;
    }

    // Two callers before the answer share one request; the token travels in
    // the Bearer header and, percent-encoded, in the query.
    void fetchSelfSharesOneRequest()
    {
        const QByteArray token = "t+k/n=1 é";
        signIn(u"acc1"_s, token, { charJson(u"Alpha"_s, 60), charJson(QString(), 70), charJson(u"Beta"_s, 10) });
        QSignalSpy changed(GameProfileCache::instance(), &GameProfileCache::currentCharChanged);
        QList<QStringList> calls;
        for (int i = 0; i < 2; ++i) {
            GameProfileCache::instance()->fetchSelf([&calls, i](bool ok, const QList<Char>& chars) {
                calls << (QStringList { QString::number(i), ok ? u"ok"_s : u"fail"_s } + names(chars));
            });
        }
        QTRY_COMPARE(calls.size(), 2);
        QCOMPARE(calls[0], QStringList({ u"0"_s, u"ok"_s, u"Alpha"_s, u"Beta"_s }));
        QCOMPARE(calls[1], QStringList({ u"1"_s, u"ok"_s, u"Alpha"_s, u"Beta"_s }));
        QCOMPARE(countRequests("/api/game-profile"), 1);
        QVERIFY(m_site.requests().first().target.contains("token=t%2Bk%2Fn%3D1%20%C3%A9"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(GameProfileCache::instance()->currentCharName(), u"Alpha"_s);

        // Fresh for 60 s, then asked again.
        bool ok = false;
        advance(59);
        fetchSelfNow(&ok);
        QCOMPARE(countRequests("/api/game-profile"), 1);
        advance(1);
        fetchSelfNow(&ok);
        QCOMPARE(countRequests("/api/game-profile"), 2);
    }

    void fetchSelfWithoutTokenSendsNothing()
    {
        GameProfileCache::instance()->setSelfCredentials(u"acc"_s, QString());
        bool called = false;
        GameProfileCache::instance()->fetchSelf([&](bool ok, const QList<Char>& chars) {
            called = true;
            QVERIFY(!ok && chars.isEmpty());
        });
        QVERIFY(called);
        QTest::qWait(50);
        QCOMPARE(m_site.requests().size(), 0);
    }

    // An answer for the old account never fills the new one's list.
    void credentialsChangeDuringRequest()
    {
        signIn(u"old"_s, "tok-old", { charJson(u"Oldie"_s, 1) });
        m_profiles["tok-new"]
            = { { u"success"_s, true }, { u"characters"_s, QJsonArray { charJson(u"Newbie"_s, 2) } } };
        m_delayMs = 200;
        QStringList got;
        GameProfileCache::instance()->fetchSelf([&](bool ok, const QList<Char>& chars) { got = names(chars); });
        GameProfileCache::instance()->setSelfCredentials(u"new"_s, u"tok-new"_s);
        QTRY_COMPARE(got, QStringList(u"Newbie"_s));
        QCOMPARE(countRequests("/api/game-profile"), 2);
        QCOMPARE(GameProfileCache::instance()->currentCharName(), u"Newbie"_s);
    }

    void failedRefreshKeepsOldList()
    {
        signIn(u"acc-f"_s, "tok-f", { charJson(u"Keep"_s, 5) });
        bool ok = false;
        QCOMPARE(names(fetchSelfNow(&ok)), QStringList(u"Keep"_s));
        advance(61);
        m_profileStatus = 500;
        QCOMPARE(names(fetchSelfNow(&ok)), QStringList(u"Keep"_s));
        QVERIFY(ok);
        QVERIFY(GameProfileCache::instance()->selfFetchFailed());
        m_profileStatus = 200;
        advance(61);
        fetchSelfNow(&ok);
        QVERIFY(!GameProfileCache::instance()->selfFetchFailed());
    }

    void selectionFollowsListWithoutCase()
    {
        signIn(u"acc-s"_s, "tok-s", { charJson(u"Alpha"_s, 5), charJson(u"Beta"_s, 6) });
        bool ok = false;
        fetchSelfNow(&ok);
        QSignalSpy changed(GameProfileCache::instance(), &GameProfileCache::currentCharChanged);

        // Same letters, other case: the selection and its spelling stay.
        m_profiles["tok-s"] = { { u"success"_s, true },
            { u"characters"_s, QJsonArray { charJson(u"Beta"_s, 6), charJson(u"ALPHA"_s, 5) } } };
        advance(61);
        fetchSelfNow(&ok);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(GameProfileCache::instance()->currentCharName(), u"ALPHA"_s);
        GameProfileCache::instance()->setCurrentChar(u"alpha"_s); // stored "Alpha" becomes "ALPHA"
        QCOMPARE(changed.size(), 1);
        GameProfileCache::instance()->setCurrentChar(u"alpha"_s);
        GameProfileCache::instance()->setCurrentChar(u"nobody"_s);
        QCOMPARE(changed.size(), 1);

        // Gone from the list: the first listed one is chosen, once.
        m_profiles["tok-s"] = { { u"success"_s, true }, { u"characters"_s, QJsonArray { charJson(u"Beta"_s, 6) } } };
        advance(61);
        fetchSelfNow(&ok);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().first().toString(), u"Beta"_s);
    }

    void fetchTopCachesHitsAndMisses()
    {
        m_tops.insert(u"hero"_s, charJson(u"Top"_s, 80, 22, 1));
        QStringList answers;
        auto ask = [&](const QString& account) {
            GameProfileCache::instance()->fetchTop(
                account, [&answers](bool found, const Char& c) { answers << (found ? c.name : u"-"_s); });
        };
        ask(u"  hero "_s);
        ask(u"hero"_s); // in flight: never answered
        QTRY_COMPARE(answers, QStringList(u"Top"_s));
        QTest::qWait(50);
        QCOMPARE(answers.size(), 1);
        QVERIFY(m_site.requests().first().target.endsWith("account=hero"));
        advance(299);
        ask(u"hero"_s);
        QCOMPARE(answers.last(), u"Top"_s);
        QCOMPARE(countRequests("/api/game-characters"), 1);

        ask(u"ghost"_s);
        QTRY_COMPARE(answers.size(), 3);
        QCOMPARE(answers.last(), u"-"_s);
        advance(20);
        ask(u"ghost"_s);
        QCOMPARE(answers.size(), 4);
        QCOMPARE(countRequests("/api/game-characters"), 2);
        advance(10);
        ask(u"ghost"_s);
        QTRY_COMPARE(answers.size(), 5);
        QCOMPARE(countRequests("/api/game-characters"), 3);
    }

    void requestDropsCallbackOfDeadContext()
    {
        auto* context = new QObject;
        bool called = false;
        m_delayMs = 200;
        GameProfileCache::kestalGet(
            u"/api/game-status"_s, context, [&](bool, int, const QByteArray&) { called = true; });
        delete context;
        QTRY_COMPARE(m_site.requests().size(), 1);
        QTest::qWait(400);
        QVERIFY(!called);

        int status = 0;
        bool ok = true;
        GameProfileCache::kestalGet(u"/api/game-status"_s, nullptr, [&](bool okArg, int s, const QByteArray&) {
            ok = okArg;
            status = s;
        });
        QTRY_COMPARE(status, 404);
        QVERIFY(!ok);
    }

    void demoListAndPortraits()
    {
        GameProfileCache* cache = GameProfileCache::instance();
        QSignalSpy changed(cache, &GameProfileCache::currentCharChanged);
        QList<Char> chars(3);
        chars[0].name = u"Ten"_s;
        chars[0].level = 10;
        chars[1].name = u"Sixty"_s;
        chars[1].level = 60;
        chars[2].name = u"ThirtyFive"_s;
        chars[2].level = 35;
        cache->demoInjectCharacters(chars);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(cache->currentCharName(), u"Sixty"_s);
        Char current;
        QVERIFY(cache->currentChar(current));
        QCOMPARE(current.level, 60);
        QVERIFY(GameProfileCache::containsChar(chars, u"tEN"_s));

        QVERIFY(GameProfileCache::racePixmap(12, 0).isNull());
        QVERIFY(!GameProfileCache::racePixmap(22, 1).isNull());
    }
};

QTEST_MAIN(TestGameProfileCache)
#include "tst_GameProfileCache.moc"
