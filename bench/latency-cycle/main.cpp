#include "FakeHub.h"
#include "MeshWorld.h"
#include "lan/LatencyTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMainRpcPort = 15901;
constexpr int kSessions = 20;

// A wrapper that notes each start in a file, then runs the real program.
QString countingWrapper(const QString& dir, const QString& name, const QString& real, const QString& log)
{
    const QString path = dir + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(u"#!/bin/sh\necho %1 >> '%2'\nexec '%3' \"$@\"\n"_s.arg(name, log, real).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    MeshWorld mesh;
    FakeHub hub;
    if (!dir.isValid() || !mesh.isReady()) {
        std::fprintf(stderr, "no mesh\n");
        return 1;
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FAKE_EASYTIER_LATENCY"_s, u"30"_s);
    host.setProcessEnvironment(env);
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setStandardErrorFile(QProcess::nullDevice());
    host.start(MeshWorld::corePath(),
        { u"--network-name=net-a"_s, u"--network-secret=sec-a"_s, u"-p"_s, mesh.relayUrl(), u"--hostname=host-a"_s,
            u"--rpc-portal=127.0.0.1:16001"_s, u"--dhcp"_s });
    host.waitForStarted();
    QTest::qWait(500);

    QList<SessionSummary> list;
    for (int i = 0; i < kSessions; ++i) {
        SessionSummary s;
        s.sessionId = u"s%1"_s.arg(i);
        s.hostName = u"host-a"_s;
        s.memberCount = 2;
        list << s;
        hub.reply(u"/api/sessions/%1/probe"_s.arg(s.sessionId), 200,
            QJsonDocument(QJsonObject { { u"session_id"_s, s.sessionId }, { u"network_name"_s, u"net-a"_s },
                              { u"network_secret"_s, u"sec-a"_s }, { u"relay_url"_s, mesh.relayUrl() },
                              { u"expires_at"_s, u"2030-01-01"_s } })
                .toJson(QJsonDocument::Compact));
    }
    const QString starts = dir.filePath(u"starts.log"_s);
    const QString core = countingWrapper(dir.path(), u"easytier-core"_s, MeshWorld::corePath(), starts);
    const QString cli = countingWrapper(dir.path(), u"easytier-cli"_s, MeshWorld::cliPath(), starts);
    LatencyTracker tracker(hub.base(), core, cli, kMainRpcPort);

    // The event loop serves a 2 ms timer; the longest gap between two of its
    // ticks is the longest stall.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QList<qint64> gaps;
    QList<QPair<qint64, qint64>> worst; // (length, end) of the longest gaps
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps << now - last;
        worst << qMakePair(now - last, now);
        last = now;
    });
    bool settled = false;
    qint64 settledNs = 0;
    int measured = 0;
    QObject::connect(&tracker, &LatencyTracker::probeFinished,
        [&](const QString& id) { measured += tracker.entry(id).state == LatencyTracker::Measured ? 1 : 0; });
    QObject::connect(&tracker, &LatencyTracker::cycleSettled, [&] {
        settled = true;
        settledNs = clock.nsecsElapsed();
    });
    tick.start(2);
    const qint64 begin = clock.nsecsElapsed();
    last = begin;
    tracker.onDataset(list);
    // A dispatch that fills the slots blocks before the first tick; count it.
    gaps << clock.nsecsElapsed() - begin;
    // A cycle that never settles is reported below, with what it measured.
    (void)QTest::qWaitFor([&] { return settled; }, 120000);
    tick.stop();

    QFile log(starts);
    log.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = log.readAll().split('\n');
    const int cores = int(std::count(lines.begin(), lines.end(), QByteArray("easytier-core")));
    const int clis = int(std::count(lines.begin(), lines.end(), QByteArray("easytier-cli")));
    std::sort(gaps.begin(), gaps.end());
    const double seconds = (settledNs - begin) / 1e9;
    std::printf(
        "sessions %d, measured %d, settled %s after %.2f s\n", kSessions, measured, settled ? "yes" : "NO", seconds);
    std::printf("event loop: longest stall %.1f ms, 99th percentile gap %.1f ms (%lld ticks)\n",
        gaps.isEmpty() ? 0.0 : gaps.last() / 1e6, gaps.isEmpty() ? 0.0 : gaps[int(gaps.size() * 0.99)] / 1e6,
        qlonglong(gaps.size()));
    std::sort(worst.begin(), worst.end(), std::greater<>());
    for (int i = 0; i < std::min<int>(3, int(worst.size())); ++i)
        std::printf(
            "  gap %.1f ms ending %.2f s after the list\n", worst[i].first / 1e6, (worst[i].second - begin) / 1e9);
    std::printf("programs started: %d cores, %d route queries, %.0f a minute\n", cores, clis,
        seconds > 0 ? (cores + clis) * 60 / seconds : 0.0);
    tracker.shutdown();
    host.kill();
    host.waitForFinished();
    return settled && measured == kSessions ? 0 : 1;
}
