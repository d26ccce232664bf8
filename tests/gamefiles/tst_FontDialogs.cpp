// The client and launcher font dialogs against the dev file server
// (isolated): the library list, replacing a client font with its backup kept
// and restored, the launcher font applied and saved for the next start, and
// the failures' texts.
#include "base/AppConfig.h"
#include "gamefiles/FontDialog.h"
#include "gamefiles/LauncherFontDialog.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray bundledFont(const QString& name)
{
    return testenv::readFile(u":/assets/fonts/"_s + name);
}

QStringList items(QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QString status(QDialog& dialog)
{
    return dialog.findChild<QLabel*>(u"lobbyStatusText"_s)->text();
}

} // namespace

class TestFontDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;

    // The next download of the sans font trickles in, so the dialog stays
    // busy with it for a while.
    bool trickleSansOnce()
    {
        return svc
            ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/fonts/sans.ttf"_s },
                { u"action"_s, u"tamper"_s }, { u"mode"_s, u"trickle"_s }, { u"bytes"_s, 200000 }, { u"ms"_s, 100 },
                { u"count"_s, 1 } })
            .value(u"ok"_s)
            .toBool();
    }

    QTemporaryDir game;
    QTemporaryDir appDir;
    QByteArray mono;
    QByteArray sans;

    QString fontsDir() const { return game.filePath(u"Data/Fonts"_s); }

    // The library list as given and the files served under fonts/.
    void publish(const QByteArray& list, const QMap<QString, QByteArray>& files)
    {
        QJsonArray managed { QJsonObject {
            { u"path"_s, u"fonts/fonts.json"_s }, { u"listed"_s, false }, { u"text"_s, QString::fromUtf8(list) } } };
        for (auto it = files.begin(); it != files.end(); ++it)
            managed.append(QJsonObject { { u"path"_s, QString(u"fonts/"_s + it.key()) }, { u"listed"_s, false },
                { u"base64"_s, QString::fromLatin1(it.value().toBase64()) } });
        QVERIFY(svc->setState(u"files"_s, { { u"managed"_s, managed } }).value(u"ok"_s).toBool(true));
    }

    void publishStandard()
    {
        publish(R"([{"name":"等宽","file":"mono.ttf"},{"name":"黑体","file":"sans.ttf"},)"
                R"({"name":"坏","file":"broken.ttf"},{"name":"无","file":"gone.ttf"}])",
            { { u"mono.ttf"_s, mono }, { u"sans.ttf"_s, sans }, { u"broken.ttf"_s, "not a font" } });
    }

    static QComboBox* slotList(QDialog& dialog, int slot) { return dialog.findChildren<QComboBox*>().at(slot); }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(testui::applyLook());
        mono = bundledFont(u"JetBrainsMono-Regular.ttf"_s);
        sans = bundledFont(u"HarmonyOS_Sans_SC.ttf"_s);
        QVERIFY(!mono.isEmpty() && !sans.isEmpty());
        svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"files"_s });
        QVERIFY2(svc->isReady(), qPrintable(svc->error()));
        QVERIFY(testenv::writeFile(game.filePath(u"Wow.exe"_s), "client"));
        QVERIFY(AppConfig::setAppDirForTest(appDir.path()));
    }

    void init()
    {
        QSettings s(u"Kestal"_s, u"Launcher"_s);
        s.clear();
        s.setValue(u"wow_path"_s, game.filePath(u"Wow.exe"_s));
        QDir(fontsDir()).removeRecursively();
        publishStandard();
    }

    void cleanupTestCase() { AppConfig::setAppDirForTest({}); }

    // Only plain lower-case ".ttf" names count, with nothing after them
    // (not even a line feed); a saved font no longer listed leaves its slot
    // on the default.
    void libraryEntries()
    {
        publish(R"([{"name":"甲","file":"a-1_b.ttf"},{"name":"大写","file":"B.TTF"},{"name":"空格","file":"c d.ttf"},)"
                R"({"name":"路径","file":"x/e.ttf"},{"name":"","file":"f.ttf"},{"file":"g.ttf"},)"
                R"({"name":"换行","file":"h.ttf\n"}])",
            {});
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_chat"_s, u"f.ttf"_s);
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_main"_s, u"B.TTF"_s);
        FontDialog dialog;
        QTRY_COMPARE(items(slotList(dialog, 3)), (QStringList { u"（默认）"_s, u"甲"_s, QString(), QString() }));
        QCOMPARE(slotList(dialog, 0)->currentIndex(), 0);
        QCOMPARE(slotList(dialog, 1)->currentIndex(), 2);
        QVERIFY(status(dialog).isEmpty());
        QVERIFY(status(dialog).isEmpty());

        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_launcher"_s, u"a-1_b.ttf"_s);
        LauncherFontDialog launcher;
        auto* list = launcher.findChild<QComboBox*>();
        QTRY_COMPARE(items(list), (QStringList { u"（默认·云岫文楷）"_s, u"甲"_s, QString(), QString() }));
        QCOMPARE(list->currentIndex(), 1);
    }

    void libraryFailures_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << QByteArray() << false << u"字体库获取失败，请检查网络后重开本窗口"_s;
        QTest::newRow("object") << QByteArray(R"({"name":"a","file":"a.ttf"})") << true << u"字体库为空"_s;
        QTest::newRow("no usable") << QByteArray(R"([{"name":"a","file":"A.TTF"}])") << true << u"字体库为空"_s;
    }

    void libraryFailures()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, served);
        QFETCH(QString, expected);
        if (served)
            publish(list, {});
        else
            QVERIFY(svc->setState(u"files"_s, { { u"managed"_s, QJsonArray {} } }).value(u"ok"_s).toBool(true));
        FontDialog client;
        LauncherFontDialog launcher;
        QTRY_COMPARE(status(client), expected);
        QTRY_COMPARE(status(launcher), expected);
        QCOMPARE(slotList(client, 0)->count(), 1);
    }

    // A library list over a slow line, never silent for long, is read to its
    // end however long it takes: its transfer timeout is for silence.
    void slowLibraryIsRead()
    {
        const QByteArray list = R"([{"name":"甲","file":"a.ttf"},{"name":"乙","file":"b.ttf"}])";
        publish(list, {});
        // A tenth of it a second: longer than the timeout in all.
        QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/fonts/fonts.json"_s },
                              { u"action"_s, u"tamper"_s }, { u"mode"_s, u"trickle"_s },
                              { u"bytes"_s, list.size() / 10 + 1 }, { u"ms"_s, 2000 } })
                    .value(u"ok"_s)
                    .toBool());
        QElapsedTimer took;
        took.start();
        LauncherFontDialog launcher;
        auto* fonts = launcher.findChild<QComboBox*>();
        QTRY_VERIFY_WITH_TIMEOUT(status(launcher) != u"正在获取字体库…"_s, 60000);
        QCOMPARE(status(launcher), QString());
        QCOMPARE(fonts->count(), 3);
        QVERIFY2(took.elapsed() > 15000, "the list came faster than its transfer timeout");
    }

    // The client's own file is backed up once, kept over a second apply and
    // put back by a restore.
    void clientFontReplacedAndRestored()
    {
        QVERIFY(testenv::writeFile(fontsDir() + u"/ZYHei.TTF"_s, "client own"));
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_main"_s, u"stale.ttf"_s);
        FontDialog dialog;
        QTRY_COMPARE(slotList(dialog, 1)->count(), 5);
        QVERIFY(dialog.findChild<QLabel*>(u"logoSub"_s)->text().contains(fontsDir()));

        slotList(dialog, 1)->setCurrentIndex(1);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"已应用 1 项，重启游戏后生效"_s);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF"_s), mono);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF.kestalbak"_s), QByteArray("client own"));
        QCOMPARE(QDir(fontsDir()).entryList(QDir::Files), (QStringList { u"ZYHei.TTF"_s, u"ZYHei.TTF.kestalbak"_s }));
        QSettings s(u"Kestal"_s, u"Launcher"_s);
        QCOMPARE(s.value(u"fonts_chat"_s).toString(), u"mono.ttf"_s);
        for (const QString& key : { u"fonts_main"_s, u"fonts_damage"_s, u"fonts_number"_s })
            QCOMPARE(s.value(key).toString(), QString());

        // Slot 2 again and slot 1, whose target did not exist: no backup for it.
        slotList(dialog, 1)->setCurrentIndex(2);
        slotList(dialog, 0)->setCurrentIndex(2);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"已应用 2 项，重启游戏后生效"_s);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF"_s), sans);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF.kestalbak"_s), QByteArray("client own"));
        QVERIFY(!QFile::exists(fontsDir() + u"/ZYKai_T.TTF.kestalbak"_s));

        dialog.restoreDefault();
        QCOMPARE(status(dialog), u"已恢复默认 1 项，重启游戏后生效"_s);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF"_s), QByteArray("client own"));
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYKai_T.TTF"_s), sans);
        QVERIFY(!QFile::exists(fontsDir() + u"/ZYHei.TTF.kestalbak"_s));
        QCOMPARE(s.value(u"fonts_chat"_s).toString(), QString());
        QCOMPARE(slotList(dialog, 1)->currentIndex(), 0);

        dialog.restoreDefault();
        QCOMPARE(status(dialog), u"当前已是默认字体"_s);
    }

    // A font that is not served or does not load leaves the slot as it was.
    void clientFontFailures_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("farRedirect");
        QTest::newRow("not a font") << 3 << false;
        QTest::newRow("not served") << 4 << false;
        // The file key never follows to a host outside the download policy.
        QTest::newRow("redirect to another host") << 1 << true;
    }

    void clientFontFailures()
    {
        QFETCH(int, entry);
        QFETCH(bool, farRedirect);
        QVERIFY(testenv::writeFile(fontsDir() + u"/ZYHei.TTF"_s, "client own"));
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"fonts_chat"_s, u"mono.ttf"_s);
        if (farRedirect)
            QVERIFY(svc->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/fonts/mono.ttf"_s },
                                  { u"action"_s, u"tamper"_s }, { u"mode"_s, u"redirect"_s },
                                  { u"location"_s, u"https://127.0.0.13/far.ttf"_s }, { u"count"_s, 1 } })
                        .value(u"ok"_s)
                        .toBool());
        FontDialog dialog;
        QTRY_COMPARE(slotList(dialog, 1)->count(), 5);
        QCOMPARE(slotList(dialog, 1)->currentIndex(), 1);
        slotList(dialog, 1)->setCurrentIndex(entry);
        slotList(dialog, 3)->setCurrentIndex(1);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"部分应用失败（1/2），请重试"_s);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF"_s), QByteArray("client own"));
        QCOMPARE(testenv::readFile(fontsDir() + u"/FRIZQT__.TTF"_s), mono);
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"fonts_chat"_s).toString(), u"mono.ttf"_s);
    }

    // Only silence ends a font download: one that trickles in for longer
    // than the transfer timeout is applied, one that stops sending is not.
    void slowFontDownload_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slow") << false << u"已应用 1 项，重启游戏后生效"_s;
        QTest::newRow("silent") << true << u"部分应用失败（0/1），请重试"_s;
    }

    void slowFontDownload()
    {
        QFETCH(bool, silent);
        QFETCH(QString, expected);
        FontLibraryDialog::setFontTimeoutForTest(1000);
        const auto restore = qScopeGuard([] { FontLibraryDialog::setFontTimeoutForTest(0); });
        // Nothing after the first kilobyte, or about two seconds in twenty
        // slices, never a second apart.
        QJsonObject knob { { u"area"_s, u"files"_s }, { u"path"_s, u"/api/files/fonts/mono.ttf"_s } };
        if (silent) {
            knob.insert(u"action"_s, u"stall"_s);
            knob.insert(u"bytes"_s, 1000);
        } else {
            knob.insert(u"action"_s, u"tamper"_s);
            knob.insert(u"mode"_s, u"trickle"_s);
            knob.insert(u"bytes"_s, mono.size() / 20 + 1);
            knob.insert(u"ms"_s, 100);
        }
        QVERIFY(svc->knob(knob).value(u"ok"_s).toBool());
        FontDialog dialog;
        QTRY_COMPARE(slotList(dialog, 1)->count(), 5);
        slotList(dialog, 1)->setCurrentIndex(1);
        QElapsedTimer took;
        took.start();
        dialog.applySelection();
        if (!silent)
            QVERIFY2(took.elapsed() > 1000, "the font came faster than the transfer timeout");
        QCOMPARE(status(dialog), expected);
        QCOMPARE(testenv::readFile(fontsDir() + u"/ZYHei.TTF"_s), silent ? QByteArray() : mono);
    }

    // While a font downloads, neither the close button nor a close request
    // ends the dialog; apply and restore wait.
    void busyDialogStaysOpen()
    {
        QVERIFY(trickleSansOnce());
        FontDialog dialog;
        dialog.show();
        QTRY_COMPARE(slotList(dialog, 0)->count(), 5);
        slotList(dialog, 0)->setCurrentIndex(2);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QString during;
        QTimer::singleShot(50, &dialog, [&] {
            QTest::mouseClick(dialog.findChild<QPushButton*>(u"gateClose"_s), Qt::LeftButton);
            dialog.close();
            dialog.restoreDefault();
            during = status(dialog);
        });
        dialog.applySelection();
        QCOMPARE(during, u"正在下载 黑体（1/4）…"_s);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(status(dialog), u"已应用 1 项，重启游戏后生效"_s);
        dialog.reject();
        QCOMPARE(rejected.count(), 1);
    }

    // A library name fills only its own place in the progress line.
    void fontNameShownAsWritten()
    {
        publish(R"([{"name":"等宽","file":"mono.ttf"},{"name":"黑%1体","file":"sans.ttf"}])",
            { { u"mono.ttf"_s, mono }, { u"sans.ttf"_s, sans } });
        QVERIFY(trickleSansOnce());
        FontDialog dialog;
        dialog.show();
        QTRY_COMPARE(slotList(dialog, 0)->count(), 3);
        slotList(dialog, 0)->setCurrentIndex(2);
        QString during;
        QTimer::singleShot(50, &dialog, [&] { during = status(dialog); });
        dialog.applySelection();
        QCOMPARE(during, u"正在下载 黑%1体（1/4）…"_s);
    }

    // Nothing chosen, no client located, or the game running: the client's
    // fonts stay as they are.
    void clientRefusals()
    {
        FontDialog dialog;
        QTRY_COMPARE(slotList(dialog, 0)->count(), 5);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"请至少为一个位置选择字体"_s);
        QVERIFY(!QDir(fontsDir()).exists());
        slotList(dialog, 0)->setCurrentIndex(1);

        // A client path that no longer exists, and none beside the launcher.
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, game.filePath(u"gone/Wow.exe"_s));
        dialog.applySelection();
        QCOMPARE(status(dialog), u"请先回到首页设置游戏客户端路径"_s);
        dialog.restoreDefault();
        QCOMPARE(status(dialog), u"请先回到首页设置游戏客户端路径"_s);
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, game.filePath(u"Wow.exe"_s));

        // A running "Wow.exe" (this test runs in its own process namespace,
        // so the only one is ours).
        QTemporaryDir bin;
        const QString exe = bin.filePath(u"Wow.exe"_s);
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(u"sleep"_s), exe));
        QVERIFY(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));
        QProcess running;
        running.start(exe, { u"60"_s });
        QVERIFY(running.waitForStarted());
        dialog.applySelection();
        QCOMPARE(status(dialog), u"游戏运行中，请先退出游戏再修改字体"_s);
        dialog.restoreDefault();
        QCOMPARE(status(dialog), u"游戏运行中，请先退出游戏再恢复字体"_s);
        running.kill();
        running.waitForFinished();
        QVERIFY(!QDir(fontsDir()).exists());
    }

    // The chosen font becomes the application font and its file name the
    // setting start-up reads; restoring goes back to the built-in family.
    void launcherFontAppliedAndRestored()
    {
        const QFont before = QApplication::font();
        LauncherFontDialog dialog;
        auto* list = dialog.findChild<QComboBox*>();
        QTRY_COMPARE(list->count(), 5);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"请选择一款字体（或点恢复默认）"_s);

        list->setCurrentIndex(1);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"已保存并应用；重启登录器后完整生效"_s);
        const QString saved = appDir.filePath(u"launcherfonts/mono.ttf"_s);
        QCOMPARE(testenv::readFile(saved), mono);
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"fonts_launcher"_s).toString(), u"mono.ttf"_s);
        const int firstId = LauncherFontDialog::s_curAppFontId;
        QVERIFY(firstId >= 0);
        const QString family = QFontDatabase::applicationFontFamilies(firstId).value(0);
        QVERIFY(!family.isEmpty());
        QCOMPARE(Theme::g_uiFontFamilyOverride, family);
        QCOMPARE(QApplication::font().families().value(0), family);

        // Applying again registers anew and drops the first registration.
        dialog.applySelection();
        QVERIFY(LauncherFontDialog::s_curAppFontId != firstId);
        QVERIFY(QFontDatabase::applicationFontFamilies(firstId).isEmpty());

        // A failed download keeps the font in use and the setting.
        list->setCurrentIndex(4);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"字体下载失败，请重试"_s);
        list->setCurrentIndex(3);
        dialog.applySelection();
        QCOMPARE(status(dialog), u"字体加载失败（文件可能损坏）"_s);
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"fonts_launcher"_s).toString(), u"mono.ttf"_s);
        QCOMPARE(QApplication::font().families().value(0), family);

        dialog.restoreDefault();
        QCOMPARE(status(dialog), u"已恢复默认；重启登录器后完整生效"_s);
        QCOMPARE(LauncherFontDialog::s_curAppFontId, -1);
        QVERIFY(Theme::g_uiFontFamilyOverride.isEmpty());
        QCOMPARE(QApplication::font().families(), (QStringList { u"Vantor WenKai"_s, u"Microsoft YaHei UI"_s }));
        QCOMPARE(QSettings(u"Kestal"_s, u"Launcher"_s).value(u"fonts_launcher"_s).toString(), QString());
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(QFile::exists(saved));
        QApplication::setFont(before);
    }

    // With the launcher's look no control of either dialog lies over
    // another (the theme's controls are taller than the frames assume, and
    // the client path wraps); screenshots when KESTAL_SHOT_DIR names a folder.
    void nothingOverlaps()
    {
        FontDialog client;
        LauncherFontDialog launcher;
        QTRY_COMPARE(slotList(client, 0)->count(), 5);
        QTRY_COMPARE(launcher.findChild<QComboBox*>()->count(), 5);
        client.restoreDefault();
        launcher.restoreDefault();
        client.show();
        launcher.show();
        for (QDialog* dialog : { static_cast<QDialog*>(&client), static_cast<QDialog*>(&launcher) }) {
            QList<QWidget*> controls;
            for (QWidget* w : dialog->findChildren<QWidget*>()) {
                const bool control = qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w)
                    || (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty());
                if (control && w->isVisible())
                    controls << w;
            }
            QVERIFY(controls.size() >= 4);
            for (int i = 0; i < controls.size(); ++i) {
                const QRect a(controls[i]->mapTo(dialog, QPoint()), controls[i]->size());
                QVERIFY2(dialog->rect().contains(a), qPrintable(controls[i]->objectName()));
                for (int j = i + 1; j < controls.size(); ++j) {
                    const QRect b(controls[j]->mapTo(dialog, QPoint()), controls[j]->size());
                    QVERIFY2(!a.intersects(b),
                        qPrintable(u"%1 over %2"_s.arg(controls[i]->objectName(), controls[j]->objectName())));
                }
            }
        }
        const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QVERIFY(client.grab().save(dir + u"/fontdialog.png"_s));
        QVERIFY(launcher.grab().save(dir + u"/launcherfontdialog.png"_s));
    }
};

QTEST_MAIN(TestFontDialogs)
#include "tst_FontDialogs.moc"
