// The windows of LAN play as a player meets them, drawn with the launcher's
// fonts and style sheet through the dev hub and the stand-in mesh: the lobby,
// hosting and its note, the room window just connected and then with a
// second player, chat, an announcement and a note, the room's dialogs, the
// player card, the invitation, the match-end notice and the private-room
// panel alone and with a friend. Each must show its texts whole; the pictures
// go to KESTAL_SHOT_DIR when set, for a person to look at.
#include "../fakes/easytier/MeshProtocol.h"
#include "../hub/HubWorld.h"
#include "../lan/MeshWorld.h"
#include "SignedInWindow.h"
#include "base/AppConfig.h"
#include "lan/GameAdapter.h"
#include "lan/GameSession.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SessionDialogs.h"
#include "social/ChatView.h"
#include "social/ClubRoomWindow.h"
#include "social/InviteDialog.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 60000;

QString sizeText(const QSize& size)
{
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

// What a player would see cut: a shown button or one-line label that is
// smaller than its text asks or reaches past the frame that holds it (a
// scrolled view's contents apart).
QStringList clipped(QWidget* window)
{
    QStringList found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window->window())
            continue;
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            const QRect field
                = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
            if (field.width() < c->fontMetrics().horizontalAdvance(c->currentText()))
                found << u"%1 cut to %2"_s.arg(c->currentText(), QString::number(field.width()));
            continue;
        }
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->text().isEmpty()) {
            QStyleOptionFrame option;
            option.initFrom(e);
            const QRect field = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
            if (field.width() < e->fontMetrics().horizontalAdvance(e->placeholderText()))
                found << u"%1 cut to %2"_s.arg(e->placeholderText(), QString::number(field.width()));
            continue;
        }
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap())
            text = l->text();
        if (text.isEmpty())
            continue;
        QWidget* holder = w->parentWidget();
        if (qobject_cast<QAbstractScrollArea*>(holder->parentWidget()))
            continue;
        if (!holder->rect().contains(w->geometry()))
            found << u"%1 reaches past %2"_s.arg(text, holder->objectName());
        else if (w->width() < w->sizeHint().width() - 1 || w->height() < w->sizeHint().height() - 1)
            found << u"%1 %2 < %3"_s.arg(text, sizeText(w->size()), sizeText(w->sizeHint()));
    }
    return found;
}

} // namespace

class TestMainWindowLanLook : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::TempFolder> app;
    std::unique_ptr<HubWorld> hub;
    std::unique_ptr<MeshWorld> mesh;
    quint16 lastPort = 0;
    QStringList faults;
    QStringList looked;
    QTranslator qtZh;

    // Saves the picture when asked and notes what is cut.
    void look(QWidget* window, const QString& name)
    {
        QTest::qWait(300);
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            window->grab().save(dir + u'/' + name + u".png"_s);
        }
        looked << name;
        for (const QString& f : clipped(window))
            faults << name + u": "_s + f;
    }

    std::unique_ptr<MainWindow> player()
    {
        auto w = signedInWindow(*hub, *mesh, lastPort);
        if (!w)
            return nullptr;
        w->show();
        w->openSessionLobby();
        if (!QTest::qWaitFor(
                [&] {
                    return w->gameFilterForTest()->count() > 0 && w->sessionListForTest()->count() > 0
                        && w->lobbyStatusForTest()->text().isEmpty();
                },
                kWait))
            return nullptr;
        return w;
    }

    static bool waitState(MainWindow& w, GameSession::State state)
    {
        return QTest::qWaitFor([&] { return w.gameSessionForTest()->state() == state; }, kWait);
    }

    static void send(ClubRoomWindow* room, const QString& text)
    {
        QLineEdit* input = room->chatView()->findChild<QLineEdit*>();
        input->insert(text);
        QTest::keyClick(input, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(testui::applyLook());
        // Qt's own buttons in Chinese, as start-up has them.
        QVERIFY(qtZh.load(u":/assets/i18n/qtbase_zh_CN.qm"_s));
        QApplication::installTranslator(&qtZh);
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        hub = std::make_unique<HubWorld>();
        QVERIFY2(hub->isReady(), qPrintable(hub->error()));
        mesh = std::make_unique<MeshWorld>();
        QVERIFY(mesh->isReady());
        AppConfig::userSettings().setValue(u"lobby/gameFilter"_s, u"cs16"_s);
    }

    void cleanupTestCase()
    {
        mesh.reset();
        hub.reset();
        AppConfig::setAppDirForTest(QString());
    }

    void lanPathShowsItsTextsWhole()
    {
        auto host = player();
        QVERIFY(host);
        look(host->lobbyWindowForTest(), u"lobby"_s);

        testui::onNextModal(this, [this](QWidget* dialog) {
            QLineEdit* note = dialog->findChild<QLineEdit*>(u"noteEdit"_s);
            note->insert(u"来两个人"_s);
            look(dialog, u"host-note"_s);
            QTest::keyClick(note, Qt::Key_Return);
        });
        QTest::mouseClick(shownButton(host->lobbyWindowForTest(), u"开一局"_s), Qt::LeftButton);
        QVERIFY(waitState(*host, GameSession::Connected));
        ClubRoomWindow* hostRoom = host->roomWindowForTest();
        QWidget* hostRoomWindow = host->roomStackForTest();
        QTRY_COMPARE_WITH_TIMEOUT(hostRoom->memberList()->count(), 1, kWait);
        look(hostRoomWindow, u"room-connected"_s);

        auto joiner = player();
        QVERIFY(joiner);
        const QString id = host->gameSessionForTest()->creds.sessionId;
        QListWidget* list = joiner->sessionListForTest();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(list, id) >= 0, kWait);
        list->setCurrentRow(rowOf(list, id));
        look(joiner->lobbyWindowForTest(), u"lobby-sessions"_s);
        QTest::mouseClick(shownButton(joiner->lobbyWindowForTest(), u"加入主局"_s), Qt::LeftButton);
        QVERIFY(waitState(*joiner, GameSession::Connected));
        ClubRoomWindow* joinerRoom = joiner->roomWindowForTest();
        QTRY_COMPARE_WITH_TIMEOUT(hostRoom->memberList()->count(), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(joinerRoom->memberList()->count(), 2, kWait);
        // No adapter file describes the game here: the header still names it,
        // once the lobby's catalogue has reached the room.
        QTRY_COMPARE_WITH_TIMEOUT(hostRoom->gameCombo()->currentText(), u"反恐精英 1.6"_s, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(joinerRoom->gameCombo()->currentText(), u"反恐精英 1.6"_s, kWait);

        // Chat, an announcement and a note.
        // Each sends once the other's line is in, so neither skips it.
        send(hostRoom, u"今晚打几局？先热热身，地图就用老规矩"_s);
        QTRY_VERIFY_WITH_TIMEOUT(hostRoom->chatView()->lastSeq() >= 1, kWait);
        const int asked = hostRoom->chatView()->lastSeq();
        QTRY_VERIFY_WITH_TIMEOUT(joinerRoom->chatView()->lastSeq() >= asked, kWait);
        send(joinerRoom, u"好的，八点准时开"_s);
        QTRY_VERIFY_WITH_TIMEOUT(joinerRoom->chatView()->lastSeq() > asked, kWait);
        const int answered = joinerRoom->chatView()->lastSeq();
        bool announced = false;
        host->sessionClientForTest()->patchAnnouncement(id, host->gameSessionForTest()->creds.memberToken,
            u"本房间周末固定开黑，请大家文明游戏，掉线了直接重新进房间就行，别忘了开麦克风。"_s,
            [&](bool ok, int, const QString&) { announced = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(announced, kWait);
        // The room's dialogs answer after the click: each is looked at and
        // gone before the next opens.
        const auto lookedAt = [this](const QString& name) {
            return QTest::qWaitFor([&] { return looked.contains(name) && !QApplication::activeModalWidget(); }, kWait);
        };
        testui::onNextModal(this, [this](QWidget* dialog) {
            dialog->findChild<QLineEdit*>()->insert(u"来两个人，新手也欢迎"_s);
            look(dialog, u"room-note-dialog"_s);
            shownButton(dialog, u"保存"_s)->click();
        });
        shownButton(hostRoom, u"改备注"_s)->click();
        QVERIFY(lookedAt(u"room-note-dialog"_s));
        QTRY_VERIFY_WITH_TIMEOUT(joinerRoom->announcementBar()->isVisible(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(hostRoom->announcementBar()->isVisible(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(hostRoom->chatView()->lastSeq() >= answered, kWait);
        look(hostRoomWindow, u"room-host"_s);
        look(joiner->roomStackForTest(), u"room-joiner"_s);

        // The announcement's editor and the leave question, both cancelled.
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"room-announcement-dialog"_s);
            shownButton(dialog, u"取消"_s)->click();
        });
        for (QToolButton* b : hostRoom->findChildren<QToolButton*>()) {
            if (b->text() == u"编辑"_s && b->isVisible())
                b->click();
        }
        QVERIFY(lookedAt(u"room-announcement-dialog"_s));
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"room-leave-dialog"_s);
            shownButton(dialog, u"再玩玩"_s)->click();
        });
        shownButton(joinerRoom, u"离开房间"_s)->click();
        QVERIFY(lookedAt(u"room-leave-dialog"_s));

        // The host's card, from the joiner's member list.
        QListWidget* members = joinerRoom->memberList();
        QListWidgetItem* hostRow = nullptr;
        for (int i = 0; i < members->count(); ++i) {
            if (!members->item(i)->data(257).toBool())
                hostRow = members->item(i);
        }
        QVERIFY(hostRow);
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"member-card"_s);
            dialog->close();
        });
        QTest::mouseClick(members->viewport(), Qt::LeftButton, {}, members->visualItemRect(hostRow).center());
        QTRY_VERIFY_WITH_TIMEOUT(looked.contains(u"member-card"_s), kWait);

        // The invitation, with two friends online as the hub answers.
        const QJsonObject friends { { u"friends"_s,
            QJsonArray { QJsonObject { { u"user_id"_s, 9001 }, { u"name"_s, u"阿乙"_s }, { u"online"_s, true } },
                QJsonObject { { u"user_id"_s, 9002 }, { u"name"_s, u"一个名字特别特别长的好友"_s },
                    { u"online"_s, true }, { u"session_id"_s, 7 } } } } };
        QVERIFY(hub->knob({ { u"path"_s, u"/api/friends"_s }, { u"method"_s, u"GET"_s }, { u"action"_s, u"answer"_s },
            { u"status"_s, 200 },
            { u"body"_s, QString::fromUtf8(QJsonDocument(friends).toJson(QJsonDocument::Compact)) },
            { u"contentType"_s, u"application/json"_s }, { u"count"_s, 50 } }));
        shownButton(hostRoom, u"邀请好友"_s)->click();
        InviteDialog* invite = host->findChild<InviteDialog*>();
        QVERIFY(invite);
        QTRY_COMPARE_WITH_TIMEOUT(invite->findChild<QListWidget*>()->count(), 2, kWait);
        look(invite, u"invite"_s);
        invite->close();

        // The match-end notice.
        testui::onNextModal(this, [this](QWidget* box) {
            look(box, u"match-end"_s);
            qobject_cast<QMessageBox*>(box)->buttons().first()->click();
        });
        joinerRoom->evaluateAndShowMatchEnd();
        QVERIFY(lookedAt(u"match-end"_s));

        // The lobby's other questions: a room number, a password.
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"room-finder"_s);
            qobject_cast<QDialog*>(dialog)->reject();
        });
        joiner->openRoomFinder();
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"custom-game"_s);
            qobject_cast<QDialog*>(dialog)->reject();
        });
        QString name, version, note;
        SessionDialogs::askCustomGame(joiner.get(), &name, &version, &note);
        LaunchProfile profile;
        profile.maps = { { u"de_dust2"_s, u"沙漠2"_s }, { u"de_inferno"_s, u"炼狱小镇"_s } };
        profile.settings = { { u"maxplayers"_s, u"人数"_s, { { 10, u"10"_s }, { 16, u"16"_s } }, 16 } };
        MatchSetupDialog setup(u"开一局：反恐精英 1.6"_s, profile, joiner.get());
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        look(&setup, u"match-setup"_s);
        setup.close();

        // The private room: alone, then with a friend.
        host->openMeshPanel();
        QWidget* hostMesh = host->findChild<QLineEdit*>(u"keyEdit"_s)->window();
        look(hostMesh, u"mesh-alone"_s);
        qputenv(fakemesh::kCliMode, "hang");
        shownButton(hostMesh, u"创建私域组网"_s)->click();
        QVERIFY(QTest::qWaitFor([&] { return host->roomSessionForTest()->state() == RoomSession::Connected; }, kWait));
        const QString key = host->findChild<QLineEdit*>(u"keyEdit"_s)->text();
        joiner->openMeshPanel();
        QWidget* guestMesh = joiner->findChild<QLineEdit*>(u"keyEdit"_s)->window();
        joiner->findChild<QLineEdit*>(u"keyEdit"_s)->setText(key);
        shownButton(guestMesh, u"进入私域组网"_s)->click();
        QVERIFY(
            QTest::qWaitFor([&] { return joiner->roomSessionForTest()->state() == RoomSession::Connected; }, kWait));
        qunsetenv(fakemesh::kCliMode);
        for (MainWindow* w : { host.get(), joiner.get() }) {
            auto* netInfo = w->findChild<QLabel*>(u"netInfo"_s);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    w->roomSessionForTest()->requestPeerCheck();
                    QTest::qWait(300);
                    return netInfo->text().startsWith(u"私域组网里现在有 2 人"_s);
                },
                kWait));
        }
        look(hostMesh, u"mesh-host"_s);
        look(guestMesh, u"mesh-friend"_s);
        shownButton(guestMesh, u"离开私域组网"_s)->click();
        shownButton(hostMesh, u"离开私域组网"_s)->click();

        joiner->leaveMainSession();
        host->leaveMainSession();
        QVERIFY(waitState(*joiner, GameSession::Idle));
        QVERIFY(waitState(*host, GameSession::Idle));

        // A room number that is not listed asks for a password first.
        testui::onNextModal(this, [this](QWidget* dialog) {
            look(dialog, u"room-password"_s);
            qobject_cast<QDialog*>(dialog)->reject();
        });
        joiner->joinByRoomNumber(u"100002"_s);
        // Every window and box came up.
        QCOMPARE(looked.size(), 19);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }
};

QTEST_MAIN(TestMainWindowLanLook)
#include "tst_mainwindow_lanlook.moc"
