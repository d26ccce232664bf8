// Prints raw figures of the voice page's hot paths; see CMakeLists.txt.
#include "VoicePageProbe.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "support/DevService.h"
#include "support/TestEnv.h"
#include "voice/RoomCard.h"
#include "voice/SeatCell.h"
#include "voice/VoiceRoomPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A room as the game site's state answer carries it: every seat taken,
// `listeners` more members on the listener bar. Seat ids start at `firstId`.
QJsonObject roomOf(int listeners, int firstId)
{
    QJsonArray seats;
    for (int i = 0; i < 12; ++i) {
        seats.append(QJsonObject { { "account", u"seat%1"_s.arg(i) }, { "nickname", u"座位%1"_s.arg(i) },
            { "gme_id", QString::number(firstId + i) }, { "muted", false } });
    }
    QJsonArray list;
    for (int i = 0; i < listeners; ++i)
        list.append(QJsonObject { { "account", u"listener%1"_s.arg(i) }, { "nickname", u"旁听%1"_s.arg(i) } });
    return { { "room_id", "900000" }, { "name", "压测" }, { "host", "seat0" }, { "host_nickname", "座位0" },
        { "online", 12 + listeners }, { "seats", seats }, { "listeners", list } };
}

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testenv::isolateUserFolders();
    vtq::sec::initSecConfig();
    DevService service({ u"--areas"_s, u"gamesite"_s, u"--addr"_s, u"gamesite=127.0.0.1:0"_s });
    if (!service.isReady()) {
        std::fprintf(stderr, "dev service: %s\n", qPrintable(service.error()));
        return 1;
    }
    Deployment d = Deployment::current();
    d.serviceDomain = service.address(u"gamesite"_s);
    Deployment::overrideForTest(d);

    VoiceRoomPage page { QString() };
    voicetest::PageProbe probe(page);
    page.resize(1100, 720);
    page.show();
    page.setAccount(u"alice"_s);
    spin(300);

    // The room list: a refresh answered with 1 and with 500 rooms; the
    // difference is the cost of building (and, on the next refresh,
    // deleting) the cards.
    std::vector<double> paintMs;
    const auto listRefresh = [&](int rooms) {
        QJsonArray list;
        for (int i = 0; i < rooms; ++i) {
            list.append(QJsonObject { { "room_id", QString::number(100000 + i) }, { "name", u"房间 %1"_s.arg(i) },
                { "host_nickname", u"房主%1"_s.arg(i) }, { "online", i % 40 }, { "locked", i % 3 == 0 } });
        }
        service.knob({ { "area", "gamesite" }, { "path", "/api/voice/rooms" }, { "method", "GET" },
            { "action", "answer" }, { "status", 200 },
            { "body", QString::fromUtf8(QJsonDocument(QJsonObject { { "rooms", list } }).toJson()) } });
        QPushButton* refresh = probe.button(probe.list, u"刷新"_s);
        QElapsedTimer t;
        t.start();
        refresh->click();
        while (!refresh->isEnabled())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = t.nsecsElapsed() / 1e6;
        QElapsedTimer paint;
        paint.start();
        probe.list->grab();
        paintMs.push_back(paint.nsecsElapsed() / 1e6);
        spin(50); // the old cards go
        service.reset();
        return ms;
    };
    std::vector<double> one, many, paintOne, paintMany;
    for (int i = 0; i < 5; ++i) {
        one.push_back(listRefresh(1));
        paintOne.push_back(paintMs.back());
        many.push_back(listRefresh(500));
        paintMany.push_back(paintMs.back());
    }
    int cards = 0;
    for (QWidget* w : probe.list->findChildren<QWidget*>())
        cards += dynamic_cast<RoomCard*>(w) != nullptr;
    std::printf("room list refresh: 1 room %.2f ms, 500 rooms %.2f ms (median of 5, request included; %d cards)\n",
        median(one), median(many), cards);
    std::printf("room list layout and paint (grab of the list pane): 1 room %.2f ms, 500 rooms %.2f ms\n",
        median(paintOne), median(paintMany));

    // applyRoomState with 12 seats and 50 or 200 listeners.
    page.devShowRoomMock();
    spin(100);
    for (int listeners : { 50, 200 }) {
        const QJsonObject room = roomOf(listeners, 500000);
        page.applyRoomState(room);
        spin(200);
        constexpr int kRuns = 200;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kRuns; ++i)
            page.applyRoomState(room);
        std::printf(
            "applyRoomState, 12 seats, %d listeners: %.3f ms per call\n", listeners, t.nsecsElapsed() / 1e6 / kRuns);
        spin(200);
    }

    // The speaking tick: its own cost, then repaints per second of real ticks.
    QTimer* tick = nullptr;
    for (QTimer* timer : page.findChildren<QTimer*>()) {
        if (timer->interval() == 40)
            tick = timer;
    }
    PaintCounter counter;
    for (SeatCell* cell : probe.seats())
        cell->installEventFilter(&counter);
    for (int listeners : { 50, 200 }) {
        // The mock room's two speakers (900001, 900003) sit on seats in the
        // busy room and nowhere in the silent one.
        for (const auto& [label, firstId] : { std::pair { "silent", 500000 }, std::pair { "busy", 900000 } }) {
            page.applyRoomState(roomOf(listeners, firstId));
            spin(100);
            tick->stop();
            constexpr int kTicks = 2000;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < kTicks; ++i)
                QMetaObject::invokeMethod(tick, "timeout");
            const double perTick = t.nsecsElapsed() / 1e3 / kTicks;
            spin(100);
            tick->start();
            counter.paints = 0;
            spin(2000);
            std::printf("speaking tick, 12 seats, %d listeners, %s room: %.1f us per tick, %.1f seat repaints/s\n",
                listeners, label, perTick, counter.paints / 2.0);
        }
    }

    // A full room polled every 5 s for ten simulated minutes: the requests
    // its seats cost through the avatar cache and the top-character cache,
    // once with seated accounts that have no character (the short miss rule)
    // and once with accounts that have one.
    const auto tenMinutes = [&](int firstId, bool withCharacters) {
        service.reset();
        const QJsonObject full = roomOf(200, firstId);
        // Accounts of their own, so the first run's cache entries play no part.
        QJsonObject room = full;
        QJsonArray seats = room.value("seats").toArray();
        for (int i = 0; i < seats.size(); ++i) {
            QJsonObject o = seats[i].toObject();
            o.insert("account", QString(o.value("account").toString() + (withCharacters ? u"c"_s : u"n"_s)));
            seats[i] = o;
        }
        room.insert("seats", seats);
        if (withCharacters) {
            QJsonObject characters;
            for (const QJsonValue& seat : seats) {
                characters.insert(seat.toObject().value("account").toString(),
                    QJsonObject { { "name", "角色" }, { "race", 1 }, { "gender", 0 }, { "level", 60 } });
            }
            service.setState(u"gamesite"_s, { { "voice", QJsonObject { { "characters", characters } } } });
        }
        const qint64 t0 = Clock::nowMSecs();
        for (int poll = 0; poll <= 120; ++poll) {
            Clock::setNowForTest(t0 + qint64(poll) * 5000);
            page.applyRoomState(room);
            spin(40);
        }
        spin(500);
        Clock::resetForTest();
        int avatars = 0, characters = 0;
        for (const QJsonValue& r : service.received(u"gamesite"_s)) {
            const QString path = r.toObject().value("path").toString();
            avatars += path == u"/api/game-avatar"_s;
            characters += path == u"/api/game-characters"_s;
        }
        std::printf("10 simulated minutes, 121 polls, 12 seated accounts %s a character: %d avatar requests, %d "
                    "character requests\n",
            withCharacters ? "with" : "without", avatars, characters);
    };
    tenMinutes(700000, false);
    tenMinutes(800000, true);
    return 0;
}
