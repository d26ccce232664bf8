#include "RoomFixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace roomtest {

World::World()
{
    if (!mesh.isReady())
        return;
    config = mesh.sessionConfig(hub.base());
    hub.reply(u"/api/sessions/s1/heartbeat"_s, 204);
    hub.reply(u"/api/sessions/s1/leave"_s, 204);
    hub.reply(u"/api/sessions"_s, 201,
        "{\"session_id\":\"s1\",\"network_name\":\"net-s1\",\"network_secret\":\"secret-1\","
        "\"relay_url\":\"tcp://127.0.0.16:1\",\"member_token\":\"m1\"}");
    hub.reply(kStatePath, { FakeReply(0, {}, {}, true) });
    session = std::make_unique<GameSession>(config, u"machine-1"_s);
    session->host(u"cs16"_s, u"来玩"_s);
    m_ready = QTest::qWaitFor([&] { return session->state() == GameSession::Connected; }, 60000);
}

Room::Room(World& w, GameSession* s)
    : window(new ClubRoomWindow(nullptr, s ? s : w.session.get(), (s ? s : w.session.get())->client()))
{
    window->resize(900, 600);
    setSession();
    m_client = (s ? s : w.session.get())->client();
    // The client's manager reports a reply before the client's own handler
    // runs in the same emission, so by the next event-loop turn it was handled.
    auto* nam = m_client->findChild<QNetworkAccessManager*>();
    m_watch = QObject::connect(nam, &QNetworkAccessManager::finished, window, [this](QNetworkReply* r) {
        if (m_mine.remove(r))
            ++m_handled;
    });
}

Room::~Room()
{
    QObject::disconnect(m_watch);
    delete window;
}

void Room::setSession()
{
    window->setSession();
    window->findChild<QTimer*>(u"roomPollTimer"_s)->stop();
}

QSet<QNetworkReply*> Room::pending() const
{
    QSet<QNetworkReply*> set;
    for (QNetworkReply* r : m_client->findChildren<QNetworkReply*>()) {
        if (r->url().path() == kStatePath && !r->isFinished())
            set.insert(r);
    }
    return set;
}

int Room::call(const std::function<void()>& fn)
{
    const QSet<QNetworkReply*> before = pending();
    fn();
    // The manager makes the reply at once, so a request shows synchronously.
    const QSet<QNetworkReply*> issued = pending() - before;
    m_mine += issued;
    return int(issued.size());
}

int Room::tick(bool wait)
{
    const int handledBefore = m_handled;
    const int issued = call([this] { window->pollRoomState(); });
    if (issued > 0 && wait)
        waitHandled(handledBefore + issued);
    return issued;
}

bool Room::waitHandled(int n)
{
    return QTest::qWaitFor([&] { return m_handled >= n; }, 20000);
}

} // namespace roomtest
