// The wallet, club, gift, shop and task clients against the dev hub's own
// state (its seeded accounts): every operation's request as it reaches the
// hub, and the records read back from the hub's answers.
#include "HubWorld.h"

#include "hub/ClubClient.h"
#include "hub/GiftClient.h"
#include "hub/ShopClient.h"
#include "hub/StatsUploader.h"
#include "hub/TaskClient.h"
#include "hub/WalletClient.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One outstanding callback: arm() before the call, wait() after it.
class Latch {
public:
    std::function<void()> arm()
    {
        m_done = false;
        return [this] { m_done = true; };
    }
    bool wait()
    {
        return QTest::qWaitFor([this] { return m_done; }, kHubWaitMs);
    }

private:
    bool m_done = false;
};

QJsonObject headersOf(const QJsonObject& request)
{
    return request.value(u"headers"_s).toObject();
}

} // namespace

class tst_TypedHubClients : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void wallet();
    void clubs();
    void gifts();
    void shop();
    void tasks();

private:
    // Checks what every typed request carries and returns its body text.
    QString sent(const QString& path, const QString& method, const QString& token);
    int userIdOf(const QString& token, const QString& friendName);

    std::unique_ptr<HubWorld> m_hub;
    Latch m_latch;
};

void tst_TypedHubClients::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_TypedHubClients::cleanup()
{
    m_hub->reset();
}

QString tst_TypedHubClients::sent(const QString& path, const QString& method, const QString& token)
{
    const QJsonObject r = m_hub->last(path, method);
    if (r.isEmpty())
        return u"<not received>"_s;
    if (headersOf(r).value(u"content-type"_s).toString() != u"application/json"_s)
        return u"<no JSON content type>"_s;
    if (headersOf(r).value(u"authorization"_s).toString() != u"Bearer "_s + token)
        return u"<wrong authorization>"_s;
    return r.value(u"body"_s).toString();
}

int tst_TypedHubClients::userIdOf(const QString& token, const QString& friendName)
{
    StatsUploader uploader(m_hub->base());
    int id = 0;
    auto done = m_latch.arm();
    uploader.getJson(u"/api/friends"_s, token, [&](bool, int, const QJsonDocument& doc) {
        for (const QJsonValue& f : doc.object().value(u"friends"_s).toArray()) {
            if (f.toObject().value(u"name"_s).toString() == friendName)
                id = f.toObject().value(u"user_id"_s).toInt();
        }
        done();
    });
    m_latch.wait();
    return id;
}

void tst_TypedHubClients::wallet()
{
    const QString token = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!token.isEmpty());
    WalletClient client(m_hub->base());
    client.token = token;

    WalletInfo info;
    auto done = m_latch.arm();
    client.my([&](bool ok, const WalletInfo& w, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QVERIFY(m.isEmpty());
        info = w;
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(info.gems, 500);
    QCOMPARE(info.coins, 1200);
    QCOMPARE(sent(u"/api/wallet"_s, u"GET"_s, token), QString());

    done = m_latch.arm();
    client.redeem(u"  kestal2024 \t"_s, [&](bool ok, int granted, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(granted, 200);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/redeem"_s, u"POST"_s, token), u"{\"code\":\"KESTAL2024\"}"_s);
    // The hub's own reason for a refusal reaches the user.
    done = m_latch.arm();
    client.redeem(u"KESTAL2024"_s, [&](bool ok, int granted, const QString& m) {
        QVERIFY(!ok);
        QCOMPARE(granted, 0);
        QCOMPARE(m, u"这个兑换码你已经用过了"_s);
        done();
    });
    QVERIFY(m_latch.wait());
    done = m_latch.arm();
    client.redeem(u"   "_s, [&](bool ok, int, const QString&) {
        QVERIFY(!ok);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/redeem"_s, u"POST"_s, token), u"{\"code\":\"\"}"_s);

    done = m_latch.arm();
    client.my([&](bool, const WalletInfo& w, const QString&) {
        QCOMPARE(w.coins, 1400);
        done();
    });
    QVERIFY(m_latch.wait());

    // Play time of a session the user never joined: refused with the hub's reason.
    done = m_latch.arm();
    client.playtime(u"s-1"_s, QString(), 7, [&](bool ok, int granted, const QString& m) {
        QVERIFY(!ok);
        QCOMPARE(granted, 0);
        QVERIFY(!m.isEmpty());
        done();
    });
    QVERIFY(m_latch.wait());
    const QString body = sent(u"/api/wallet/playtime"_s, u"POST"_s, token);
    QCOMPARE(QJsonDocument::fromJson(body.toUtf8()).object(),
        QJsonObject({ { u"session_id"_s, u"s-1"_s }, { u"member_token"_s, u""_s }, { u"minutes"_s, 7 } }));
    QVERIFY(body.contains(u"\"minutes\":7"_s)); // a JSON integer
}

void tst_TypedHubClients::clubs()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const QString carol = m_hub->signIn(u"carol"_s, u"carol123"_s);
    QVERIFY(!demo.isEmpty() && !carol.isEmpty());
    ClubClient asDemo(m_hub->base());
    asDemo.token = demo;
    ClubClient asCarol(m_hub->base());
    asCarol.token = carol;
    auto plainOk = [](std::function<void()>& done) {
        return [&done](bool ok, const QString& m) {
            QVERIFY2(ok, qPrintable(m));
            QVERIFY(m.isEmpty());
            done();
        };
    };

    // No club yet: a summary of defaults.
    ClubSummary mine;
    mine.id = 9;
    auto done = m_latch.arm();
    asDemo.my([&](bool ok, const ClubSummary& s, const QString&) {
        QVERIFY(ok);
        mine = s;
        done();
    });
    QVERIFY(m_latch.wait());
    QVERIFY(mine.id < 1);

    // The plaza, whole and searched.
    QList<ClubListRow> rows;
    done = m_latch.arm();
    asDemo.list(u"  "_s, [&](bool ok, const QList<ClubListRow>& r, const QString&) {
        QVERIFY(ok);
        rows = r;
        done();
    });
    QVERIFY(m_latch.wait());
    QVERIFY(rows.size() >= 2);
    QCOMPARE(m_hub->last(u"/api/clubs"_s, u"GET"_s).value(u"target"_s).toString(), u"/api/clubs"_s);
    done = m_latch.arm();
    asDemo.list(u" 星火 "_s, [&](bool ok, const QList<ClubListRow>& r, const QString&) {
        QVERIFY(ok);
        rows = r;
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(m_hub->last(u"/api/clubs"_s, u"GET"_s).value(u"query"_s).toString(), u"q=%E6%98%9F%E7%81%AB"_s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].name, u"星火公会"_s);
    QVERIFY(rows[0].id > 0 && rows[0].room_number > 0 && rows[0].member_count == 2);
    done = m_latch.arm();
    asDemo.list(u"a b+c"_s, [&](bool, const QList<ClubListRow>&, const QString&) { done(); });
    QVERIFY(m_latch.wait());
    QCOMPARE(m_hub->last(u"/api/clubs"_s, u"GET"_s).value(u"query"_s).toString(), u"q=a%20b%2Bc"_s);

    // A club of demo's own, open to all: carol joins, takes it over and dissolves it.
    done = m_latch.arm();
    asDemo.create(u"测试俱乐部"_s, plainOk(done));
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/clubs"_s, u"POST"_s, demo), u"{\"name\":\"测试俱乐部\"}"_s);
    done = m_latch.arm();
    asDemo.my([&](bool ok, const ClubSummary& s, const QString&) {
        QVERIFY(ok);
        mine = s;
        done();
    });
    QVERIFY(m_latch.wait());
    QVERIFY(mine.id > 0);
    QCOMPARE(mine.name, u"测试俱乐部"_s);
    QCOMPARE(mine.my_role, u"owner"_s);
    QCOMPARE(mine.member_count, 1);
    QVERIFY(mine.room_number > 0);

    for (const QString& notice : { QString(), u"周五见"_s }) {
        done = m_latch.arm();
        asDemo.setNotice(mine.id, notice, plainOk(done));
        QVERIFY(m_latch.wait());
        const QString path = u"/api/clubs/%1/notice"_s.arg(mine.id);
        QCOMPARE(sent(path, u"PATCH"_s, demo), u"{\"notice\":\"%1\"}"_s.arg(notice));
    }

    // A new club wants approval: carol's application is rejected, then accepted.
    int carolId = 0;
    ClubClient::PendingList pending;
    for (const bool accept : { false, true }) {
        done = m_latch.arm();
        asCarol.join(mine.id, [&](bool ok, const QString& state, const QString& m) {
            QVERIFY2(ok, qPrintable(m));
            QCOMPARE(state, u"pending"_s);
            done();
        });
        QVERIFY(m_latch.wait());
        QCOMPARE(sent(u"/api/clubs/%1/join"_s.arg(mine.id), u"POST"_s, carol), QString());
        done = m_latch.arm();
        asDemo.members(
            mine.id, [&](bool ok, const QList<ClubMemberRow>&, const ClubClient::PendingList& p, const QString&) {
                QVERIFY(ok);
                pending = p;
                done();
            });
        QVERIFY(m_latch.wait());
        QCOMPARE(pending.size(), 1);
        carolId = pending[0].first;
        QCOMPARE(pending[0].second, u"卡萝"_s);
        done = m_latch.arm();
        if (accept)
            asDemo.accept(mine.id, carolId, plainOk(done));
        else
            asDemo.reject(mine.id, carolId, plainOk(done));
        QVERIFY(m_latch.wait());
        const QString path = u"/api/clubs/%1/%2/%3"_s.arg(mine.id).arg(accept ? u"accept"_s : u"reject"_s).arg(carolId);
        QCOMPARE(sent(path, u"POST"_s, demo), QString());
    }

    QList<ClubMemberRow> members;
    done = m_latch.arm();
    asDemo.members(
        mine.id, [&](bool ok, const QList<ClubMemberRow>& m, const ClubClient::PendingList& p, const QString&) {
            QVERIFY(ok);
            members = m;
            pending = p;
            done();
        });
    QVERIFY(m_latch.wait());
    QCOMPARE(members.size(), 2);
    QVERIFY(pending.isEmpty());
    for (const ClubMemberRow& row : members) {
        QVERIFY(!row.joined_at.isEmpty());
        QCOMPARE(row.role == u"owner"_s, row.user_id != carolId);
    }

    // Carol takes the club over and dissolves it once demo has left.
    done = m_latch.arm();
    asDemo.transfer(mine.id, carolId, plainOk(done));
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/clubs/%1/transfer/%2"_s.arg(mine.id).arg(carolId), u"POST"_s, demo), QString());
    done = m_latch.arm();
    asDemo.leave(mine.id, plainOk(done));
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/clubs/%1/leave"_s.arg(mine.id), u"POST"_s, demo), QString());
    done = m_latch.arm();
    asCarol.dissolve(mine.id, plainOk(done));
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/clubs/%1"_s.arg(mine.id), u"DELETE"_s, carol), QString());

    // Alice's club is open to all: demo is a member at once.
    const int owls = 2;
    done = m_latch.arm();
    asDemo.join(owls, [&](bool ok, const QString& state, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QVERIFY(state != u"pending"_s && !state.isEmpty());
        done();
    });
    QVERIFY(m_latch.wait());
    done = m_latch.arm();
    asDemo.my([&](bool ok, const ClubSummary& s, const QString&) {
        QVERIFY(ok);
        mine = s;
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(mine.id, owls);
    QCOMPARE(mine.name, u"夜猫子俱乐部"_s);
    QVERIFY(mine.my_role != u"owner"_s);
    QCOMPARE(mine.member_count, 2);
}

void tst_TypedHubClients::gifts()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    const QString alice = m_hub->signIn(u"alice"_s, u"alice123"_s);
    QVERIFY(!demo.isEmpty() && !alice.isEmpty());
    GiftClient asDemo(m_hub->base());
    asDemo.token = demo;

    QList<GiftDef> catalog;
    auto done = m_latch.arm();
    asDemo.catalog([&](bool ok, const QList<GiftDef>& gifts, const QString&) {
        QVERIFY(ok);
        catalog = gifts;
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(catalog.size(), 5);
    QCOMPARE(catalog[0].name, u"小心心"_s);
    QCOMPARE(catalog[0].price, 0);
    QCOMPARE(catalog[3].tier, u"big"_s);
    QCOMPARE(catalog[3].price, 520);
    QCOMPARE(catalog[3].intimacy, 520);

    // What demo was given in the seed: three roses from alice, a coffee from bob.
    done = m_latch.arm();
    asDemo.wall(
        [&](bool ok, int charm, const QHash<QString, int>& perGift, const QList<WallRecord>& records, const QString&) {
            QVERIFY(ok);
            QCOMPARE(perGift.value(u"2"_s), 3);
            QCOMPARE(perGift.value(u"3"_s), 1);
            QCOMPARE(charm, 3 * 1 + 1 * 10);
            QCOMPARE(records.size(), 2);
            bool roses = false;
            for (const WallRecord& r : records) {
                QVERIFY(!r.ts.isEmpty());
                roses = roses || (r.gift == u"玫瑰"_s && r.count == 3 && r.from_name == u"阿丽丝"_s);
            }
            QVERIFY(roses);
            done();
        });
    QVERIFY(m_latch.wait());

    const int aliceId = userIdOf(demo, u"阿丽丝"_s);
    QVERIFY(aliceId > 0);
    const qint64 room = 5000000000LL;
    done = m_latch.arm();
    asDemo.send(aliceId, 3, 2, room, [&](bool ok, int spent, int intimacy, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(spent, 20);
        QCOMPARE(intimacy, 20);
        done();
    });
    QVERIFY(m_latch.wait());
    QString body = sent(u"/api/gifts/send"_s, u"POST"_s, demo);
    QCOMPARE(body, u"{\"count\":2,\"gift_id\":3,\"room_id\":5000000000,\"to_user\":%1}"_s.arg(aliceId));
    done = m_latch.arm();
    asDemo.send(aliceId, 1, 1, 0, [&](bool ok, int spent, int, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(spent, 0);
        done();
    });
    QVERIFY(m_latch.wait());
    body = sent(u"/api/gifts/send"_s, u"POST"_s, demo);
    QCOMPARE(body, u"{\"count\":1,\"gift_id\":1,\"to_user\":%1}"_s.arg(aliceId));
    done = m_latch.arm();
    asDemo.send(aliceId, 5, 1, 0, [&](bool ok, int spent, int intimacy, const QString& m) {
        QVERIFY(!ok); // 1314 gems, demo has 480 left
        QCOMPARE(spent, 0);
        QCOMPARE(intimacy, 0);
        QVERIFY(!m.isEmpty());
        done();
    });
    QVERIFY(m_latch.wait());

    // Alice's fans: demo among them, for the 20 gems just given.
    GiftClient asAlice(m_hub->base());
    asAlice.token = alice;
    done = m_latch.arm();
    asAlice.rank([&](bool ok, const QList<FanRow>& rows, const QString&) {
        QVERIFY(ok);
        bool found = false;
        for (const FanRow& row : rows)
            found = found || (row.name == u"演示玩家"_s && row.v == 20 && row.from_user > 0);
        QVERIFY(found);
        done();
    });
    QVERIFY(m_latch.wait());
}

void tst_TypedHubClients::shop()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!demo.isEmpty());
    ShopClient client(m_hub->base());
    client.token = demo;

    auto done = m_latch.arm();
    client.catalog([&](bool ok, const QList<ShopItem>& items, const QString&) {
        QVERIFY(ok);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].name, u"改名卡"_s);
        QCOMPARE(items[0].price_gems, 60);
        QCOMPARE(items[0].orig_price, 100);
        QCOMPARE(items[0].effect, u"rename"_s);
        QVERIFY(!items[0].desc.isEmpty());
        QCOMPARE(items[1].limit_per_user, 1);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/shop"_s, u"GET"_s, demo), QString());

    done = m_latch.arm();
    client.buy(3, [&](bool ok, int spent, int left, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(spent, 30);
        QCOMPARE(left, 470);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/shop/buy"_s, u"POST"_s, demo), u"{\"item_id\":3}"_s);
    for (int round = 0; round < 2; ++round) {
        done = m_latch.arm();
        client.buy(2, [&, round](bool ok, int spent, int left, const QString& m) {
            // The second frame goes past the limit of one: the hub says why.
            QCOMPARE(ok, round == 0);
            QCOMPARE(spent, round == 0 ? 200 : 0);
            QCOMPARE(left, round == 0 ? 270 : 0);
            QCOMPARE(m.isEmpty(), round == 0);
            done();
        });
        QVERIFY(m_latch.wait());
    }

    done = m_latch.arm();
    client.inventory([&](bool ok, const QList<ShopInvItem>& items, const QString&) {
        QVERIFY(ok);
        QHash<int, ShopInvItem> byId;
        for (const ShopInvItem& item : items)
            byId.insert(item.item_id, item);
        QCOMPARE(byId.size(), 3);
        QCOMPARE(byId.value(1).effect, u"rename"_s);
        QCOMPARE(byId.value(1).count, 1);
        QCOMPARE(byId.value(3).name, u"入场特效"_s);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/shop/inventory"_s, u"GET"_s, demo), QString());
}

void tst_TypedHubClients::tasks()
{
    const QString demo = m_hub->signIn(u"demo"_s, u"demo123"_s);
    QVERIFY(!demo.isEmpty());
    TaskClient client(m_hub->base());
    client.token = demo;

    TaskSnapshot snapshot;
    auto done = m_latch.arm();
    client.my([&](bool ok, const TaskSnapshot& s, const QString&) {
        QVERIFY(ok);
        snapshot = s;
        done();
    });
    QVERIFY(m_latch.wait());
    QVERIFY(!snapshot.period_day.isEmpty());
    QVERIFY(!snapshot.period_week.isEmpty());
    QCOMPARE(snapshot.daily.size(), 3);
    QCOMPARE(snapshot.weekly.size(), 2);
    QCOMPARE(snapshot.growth.size(), 3);
    QCOMPARE(snapshot.track.size(), 3);
    QCOMPARE(snapshot.charm.size(), 2);
    QCOMPARE(snapshot.power.size(), 2);
    QCOMPARE(snapshot.daily[0].code, u"daily_login"_s);
    QCOMPARE(snapshot.daily[2].target, 30);
    QCOMPARE(snapshot.track[2].need, 150);
    QCOMPARE(snapshot.track[2].coins, 300);
    QVERIFY(!snapshot.track[2].reachable);
    QCOMPARE(sent(u"/api/tasks"_s, u"GET"_s, demo), QString());

    // Claiming by code: the signed-in day's login task is done.
    const DailyTaskRow login = snapshot.daily[0];
    done = m_latch.arm();
    client.claim(u"  daily_login "_s, [&](bool ok, int coins, int sparks, const QString& m) {
        QCOMPARE(ok, login.done && !login.claimed);
        if (ok) {
            QCOMPARE(coins, login.coins);
            QCOMPARE(sparks, login.sparks);
        } else {
            QVERIFY(!m.isEmpty());
        }
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/tasks/claim"_s, u"POST"_s, demo), u"{\"code\":\"daily_login\"}"_s);
    done = m_latch.arm();
    client.claim(u"Daily_Login"_s, [&](bool ok, int, int, const QString& m) {
        QVERIFY(!ok); // letter case goes unchanged, and the hub knows no such code
        QVERIFY(!m.isEmpty());
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/tasks/claim"_s, u"POST"_s, demo), u"{\"code\":\"Daily_Login\"}"_s);

    done = m_latch.arm();
    client.claimAll([&](bool ok, int coins, int sparks, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QVERIFY(coins >= 0 && sparks >= 0);
        done();
    });
    QVERIFY(m_latch.wait());
    QCOMPARE(sent(u"/api/tasks/claim_all"_s, u"POST"_s, demo), QString());
}

QTEST_GUILESS_MAIN(tst_TypedHubClients)
#include "tst_TypedHubClients.moc"
