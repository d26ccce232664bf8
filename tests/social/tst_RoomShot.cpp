// The room window with the launcher's look, a few members, an announcement
// and a chat of every row kind, drawn offscreen: nothing cut off, the texts
// whole, written to KESTAL_SHOT_DIR when set (for a person to look at).
#include "RoomFixture.h"
#include "social/ChatView.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace roomtest;

namespace {

// The room as its host sees it, the fullest button row (the game's name and
// 改备注 too), inside the main window on its dark background.
void showAsHost(Room& r, QWidget& host, const QSize& size)
{
    r->setHostToolsVisible(true);
    GameAdapter cs;
    cs.gameId = u"cs16"_s;
    cs.title = u"反恐精英 1.6"_s;
    r->setGameCatalog({ cs });
    r->setRoomGame(u"cs16"_s);
    host.setObjectName(u"shotHost"_s);
    host.setAttribute(Qt::WA_StyledBackground);
    host.setStyleSheet(u"QWidget#shotHost { background: #181b24; }"_s);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(r.window);
    host.resize(size);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
}

} // namespace

class tst_RoomShot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        m_app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
        QVERIFY(testui::applyLook());
    }

    void roomWindow()
    {
        World w;
        QVERIFY(w.isReady());
        QJsonArray chat { line(1, u"今晚打几局？"_s), line(2, u"阿丙 进来了"_s, u"system"_s),
            line(5, u"我先占个位置，等我泡杯茶马上回来，地图就用 de_dust2 吧，老规矩五局三胜，谁输谁请奶茶。"_s),
            line(6, u"<b>加粗</b> <a href=\"http://x\">不是链接</a>"_s) };
        QJsonObject mine = line(7, u"好的，八点准时开"_s);
        mine.insert("mine", true);
        chat.append(mine);
        w.hub.reply(kStatePath,
            { good({ { "announcement",
                         u"本房间周末固定开黑，请大家文明游戏，掉线了直接重新进房间就行，别忘了开麦克风。"_s },
                { "members",
                    QJsonArray { member(u"阿甲"_s, 57, true, true, 1), member(u"阿乙"_s, 58, false, false, 4),
                        member(u"一个名字特别特别长的玩家"_s, 59, false, false, 7),
                        member(QString(), 60, false, false, 9) } },
                { "chat", chat }, { "chat_cursor", 7 } }) });
        Room r(w);
        QWidget host;
        showAsHost(r, host, QSize(960, 620));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(r.tick(), 1);
        r->setRoomStateText(u"语音已接通，能听到房间里的声音"_s);
        QTest::qWait(200);
        QCOMPARE(r->memberList()->count(), 4);
        QCOMPARE(r->memberList()->item(3)->text(), u"玩家"_s);
        // Every header control is whole within the window.
        for (QPushButton* b : r.window->findChildren<QPushButton*>()) {
            if (!b->isVisible())
                continue;
            const QRect inWindow(b->mapTo(r.window, QPoint(0, 0)), b->size());
            QVERIFY2(r.window->rect().contains(inWindow), qPrintable(b->text()));
            QVERIFY2(b->width() >= b->sizeHint().width() - 1, qPrintable(b->text()));
        }
        // The header is one frame of fixed height: its buttons stay inside
        // it, the voice toggles switched on as well as off.
        for (bool on : { false, true }) {
            for (QPushButton* toggle : { r->micToggle(), r->soundToggle() }) {
                const QSignalBlocker quiet(toggle);
                toggle->setChecked(on);
            }
            QTest::qWait(0);
            for (QPushButton* b : r.window->findChildren<QPushButton*>()) {
                QWidget* frame = b->parentWidget();
                if (b->isVisible() && frame->objectName() == u"roomHeader"_s) {
                    QVERIFY2(frame->rect().contains(b->geometry()), qPrintable(b->text()));
                    QVERIFY2(b->width() >= b->sizeHint().width() - 1, qPrintable(b->text()));
                }
            }
        }
        // The long name wraps inside the narrow member panel.
        QListWidget* list = r->memberList();
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        const QImage shot = host.grab().toImage();
        host.layout()->removeWidget(r.window);
        r.window->setParent(nullptr);
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(shot.save(dir + u"/room-window.png"_s));
        }
    }

    // No voice engine in the application folder: once the room knows it,
    // both toggles are off for good. Their texts stay whole, and they look
    // it.
    void roomWithoutVoiceEngine()
    {
        World w;
        QVERIFY(w.isReady());
        w.hub.reply(kStatePath,
            { good({ { "members",
                QJsonArray { member(u"阿甲"_s, 57, true, true, 1), member(u"阿乙"_s, 58, false, false, 4) } } }) });
        Room r(w);
        QWidget host;
        showAsHost(r, host, QSize(760, 560));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(r.tick(), 1);
        QPushButton* mic = r->micToggle();
        QPushButton* sound = r->soundToggle();
        QVERIFY(!mic->isEnabled() && !sound->isEnabled());
        // The same toggle enabled, for the look it had.
        sound->setEnabled(true);
        const QImage enabledSound = sound->grab().toImage();
        sound->setEnabled(false);
        QTest::qWait(50);
        for (QPushButton* toggle : { mic, sound }) {
            QVERIFY2(toggle->width() >= toggle->sizeHint().width() - 1, qPrintable(toggle->text()));
            const QRect inWindow(toggle->mapTo(r.window, QPoint(0, 0)), toggle->size());
            QVERIFY2(r.window->rect().contains(inWindow), qPrintable(toggle->text()));
        }
        const QImage shot = host.grab().toImage();
        const QImage disabledSound = sound->grab().toImage();
        // It reads as off: its brightest pixel (the text) is dimmer.
        const auto brightest = [](const QImage& image) {
            int most = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, QColor(image.pixel(x, y)).lightness());
            }
            return most;
        };
        QVERIFY2(brightest(disabledSound) + 40 < brightest(enabledSound),
            qPrintable(u"%1 %2"_s.arg(brightest(disabledSound)).arg(brightest(enabledSound))));
        host.layout()->removeWidget(r.window);
        r.window->setParent(nullptr);
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(shot.save(dir + u"/room-window-no-voice.png"_s));
            QVERIFY(enabledSound.save(dir + u"/room-sound-enabled.png"_s));
            QVERIFY(disabledSound.save(dir + u"/room-sound-disabled.png"_s));
        }
    }

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

QTEST_MAIN(tst_RoomShot)
#include "tst_RoomShot.moc"
