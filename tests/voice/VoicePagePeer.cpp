// A second launcher in a voice room: the real voice page with the facade and
// voice process of its own process, signed in as the account given, driven
// by lines on standard input and reporting what its user sees as one JSON
// line on standard output whenever that changes.
//   voicepagepeer GAMESITE-ADDRESS ACCOUNT
// Commands: "join ROOM", "seat N", "say TEXT", "mic", "poll", "quit".
#include "VoicePageProbe.h"
#include "VoiceTestSupport.h"
#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "voice/GmeClient.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QJsonObject seen(VoiceRoomPage& page)
{
    voicetest::PageProbe p(page);
    QJsonObject out { { "inRoom", page.isInRoom() }, { "room", page.roomId() }, { "seat", page.ownSeat() },
        { "notice", p.notice()->text() } };
    if (p.roomPane()) {
        QJsonArray seats, speaking, muted, chat;
        for (SeatCell* cell : p.seats()) {
            seats << cell->account;
            speaking << cell->speaking;
            muted << cell->muted;
        }
        for (int i = 0; i < p.chat()->count(); ++i)
            chat << p.chat()->item(i)->text();
        out.insert("status", p.status()->text());
        out.insert("seats", seats);
        out.insert("speaking", speaking);
        out.insert("muted", muted);
        out.insert("chat", chat);
        out.insert("mic", p.mic()->text());
    }
    return out;
}

void run(VoiceRoomPage& page, const QString& line)
{
    voicetest::PageProbe p(page);
    const QString command = line.section(u' ', 0, 0);
    const QString rest = line.section(u' ', 1);
    if (command == u"join"_s) {
        voicetest::answerDialog(&page, rest, QString());
        page.showJoinDialog(QString());
    } else if (command == u"seat"_s) {
        const int seat = rest.toInt();
        p.seats()[seat]->onClick(seat);
    } else if (command == u"say"_s) {
        p.chatInput()->setText(rest);
        p.button(p.roomPane(), u"发送"_s)->click();
    } else if (command == u"mic"_s) {
        p.mic()->click();
    } else if (command == u"poll"_s) {
        page.fetchRoomState();
    } else if (command == u"quit"_s) {
        page.forceLeaveRoom();
        QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    testenv::isolateUserFolders();
    vtq::sec::initSecConfig();
    Deployment d = Deployment::current();
    d.serviceDomain = QString::fromUtf8(argv[1]);
    if (!Deployment::overrideForTest(d))
        return 2;
    voicetest::AppFolder folder(QStringLiteral(QZVVOICE_BIN), QStringLiteral(GMESDK_LIB));

    VoiceRoomPage page { QString() };
    page.setAccount(QString::fromUtf8(argv[2]));
    page.resize(1100, 700);

    QFile in;
    in.open(0, QIODevice::ReadOnly);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &page, [&] {
        const QByteArray raw = in.readLine();
        if (raw.isEmpty()) { // the test is gone
            notifier.setEnabled(false);
            run(page, u"quit"_s);
            return;
        }
        // Outside the notifier: a command may open a modal dialog.
        const QString line = QString::fromUtf8(raw).trimmed();
        QTimer::singleShot(0, &page, [&page, line] { run(page, line); });
    });

    QByteArray last;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &page, [&] {
        const QByteArray now = QJsonDocument(seen(page)).toJson(QJsonDocument::Compact);
        if (now != last) {
            last = now;
            std::fputs(QByteArray(now + '\n').constData(), stdout);
            std::fflush(stdout);
        }
    });
    report.start(50);
    const int code = app.exec();
    GmeClient::instance()->shutdownEngines();
    return code;
}
