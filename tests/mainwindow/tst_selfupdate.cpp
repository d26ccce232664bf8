// The launcher's self-update against the dev file server on its real address
// (port 443, an allowed download host), so it runs isolated: a newer setup
// is staged and started with its arguments, and a bad signature, a wrong
// MD5, a cut or a silent transfer leave no stage behind, while a slow one
// finishes; the spare setup is restored.
#include "base/AppConfig.h"
#include "gamefiles/SelfUpdate.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The progress dialog's last label text, read while it is open, until
// `context` goes.
QString watchLabel(QObject* context, QString* last)
{
    auto* timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [last] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* label = dialog->findChild<QLabel*>())
                *last = label->text();
        }
    });
    timer->start();
    return {};
}

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<testenv::TempFolder> app;
    QByteArray setupBytes;

    QString stage(const QString& name = {}) const { return app->file(u"_update/"_s + name); }

    // One manifest check; returns (ok, newer, info, error).
    std::tuple<bool, bool, KestalUpdateInfo, QString> check(int waitMs = 15000)
    {
        SelfUpdate updater(nullptr);
        std::optional<std::tuple<bool, bool, KestalUpdateInfo, QString>> result;
        updater.checkOnce([&](bool ok, bool newer, const KestalUpdateInfo& info, const QString& error) {
            result = std::make_tuple(ok, newer, info, error);
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs); }();
        return result.value_or(std::make_tuple(false, false, KestalUpdateInfo {}, u"no answer"_s));
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("serves the file server on port 443; runs through support/isolate");
        testenv::isolateUserFolders();
        service = std::make_unique<DevService>(QStringList { u"--areas"_s, u"files"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        setupBytes = testenv::readFile(QStringLiteral(KESTAL_FAKESETUP));
        QVERIFY(!setupBytes.isEmpty());
        qputenv("VANTOR_AUTOTEST_UPDATE", "1");
    }

    void init()
    {
        QVERIFY(service->reset());
        app = std::make_unique<testenv::TempFolder>();
        QVERIFY(AppConfig::setAppDirForTest(app->path()));
        service->setState(u"files"_s,
            { { u"update_version"_s, u"0.2.0"_s }, { u"update_setup"_s, QString::fromLatin1(setupBytes.toBase64()) } });
    }

    void cleanup()
    {
        AppConfig::setAppDirForTest(QString());
        SelfUpdate::setTransferTimeoutForTest(0);
    }

    void manifestCheck()
    {
        auto [ok, newer, info, error] = check();
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(newer);
        QCOMPARE(info.version, u"0.2.0"_s);
        QCOMPARE(info.url, u"https://127.0.0.11/api/update/KestalSetup.exe"_s);
        QVERIFY(SelfUpdate::verifySignature(info.version, info.url, info.md5, info.signature));
        QVERIFY(!SelfUpdate::verifySignature(info.version + u"\n"_s, info.url, info.md5, info.signature));
        const QByteArray sig = QByteArray::fromBase64(info.signature.toLatin1());
        QVERIFY(!SelfUpdate::verifySignature(
            info.version, info.url, info.md5, QString::fromLatin1(sig.left(255).toBase64())));
        QVERIFY(!SelfUpdate::verifySignature(
            info.version, info.url, info.md5, QString::fromLatin1(QByteArray(sig + 'x').toBase64())));
        QVERIFY(!SelfUpdate::verifySignature(info.version, info.url, info.md5, QString()));

        // The running version: ok, not newer.
        service->setState(u"files"_s, { { u"update_version"_s, u"0.1.54"_s } });
        auto [ok2, newer2, info2, error2] = check();
        QVERIFY(ok2);
        QVERIFY(!newer2);

        service->setState(u"files"_s, { { u"update_version"_s, u"0.2.0"_s }, { u"update_fault"_s, u"signature"_s } });
        auto [ok3, newer3, info3, error3] = check();
        QVERIFY(!ok3);
        QCOMPARE(error3, u"版本文件签名校验失败(可能被篡改), 拒绝更新"_s);
        QVERIFY(info3.version.isEmpty());
    }

    // The manifest is refused as soon as it outgrows any real one, through
    // the check's failure path, instead of being read until the time runs out.
    void oversizedManifestIsRefused()
    {
        QVERIFY(service
                    ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/update/launcher-setup.json"_s },
                        { u"action"_s, u"tamper"_s }, { u"mode"_s, u"endless"_s } })
                    .value(u"ok"_s)
                    .toBool());
        auto [ok, newer, info, error] = check();
        QVERIFY(!ok);
        QVERIFY(!newer);
        QVERIFY(info.version.isEmpty());
        QCOMPARE(error, u"HTTP 200 too large"_s);
    }

    // A manifest over a slow line, never silent for long, is read to its
    // end however long it takes: its transfer timeout is for silence.
    void slowManifestIsRead()
    {
        // Forty bytes every one and a half seconds: longer than the timeout
        // in all.
        QVERIFY(
            service
                ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/update/launcher-setup.json"_s },
                    { u"action"_s, u"tamper"_s }, { u"mode"_s, u"trickle"_s }, { u"bytes"_s, 40 }, { u"ms"_s, 1500 } })
                .value(u"ok"_s)
                .toBool());
        QElapsedTimer took;
        took.start();
        auto [ok, newer, info, error] = check(60000);
        QVERIFY2(ok && newer, qPrintable(error));
        QVERIFY2(took.elapsed() > 10000, "the manifest came faster than its transfer timeout");
    }

    // A newer setup is staged with its marker and started with the
    // launcher's folder and process id; then the launcher quits, which is
    // the only thing that ends the progress dialog on this path.
    void newerSetupIsStagedAndStarted()
    {
        auto [ok, newer, info, error] = check();
        QVERIFY2(ok && newer, qPrintable(error));
        // Qt's quit() does nothing without a running main loop, as in a
        // test: the dialog is closed here once the setup has run.
        QString label;
        QObject scope; // the watch ends with this case
        watchLabel(&scope, &label);
        auto* closer = new QTimer(&scope);
        closer->setInterval(20);
        connect(closer, &QTimer::timeout, this, [this, closer] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog && !testenv::readFile(stage(u"setup_args.txt"_s)).isEmpty()) {
                closer->stop();
                QTimer::singleShot(1000, dialog, &QDialog::reject);
            }
        });
        closer->start();
        SelfUpdate::runInteractive(nullptr, info, false, true);
        QCOMPARE(label, u"更新完成，重启中..."_s);
        QCOMPARE(testenv::readFile(stage(u"ready.txt"_s)), QByteArray("KestalSetup.exe"));
        QCOMPARE(testenv::readFile(stage(u"KestalSetup.exe"_s)), setupBytes);
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe.part"_s)));
        QTRY_VERIFY(QFile::exists(stage(u"setup_args.txt"_s)));
        QTRY_VERIFY(!testenv::readFile(stage(u"setup_args.txt"_s)).isEmpty());
        const QStringList args
            = QString::fromUtf8(testenv::readFile(stage(u"setup_args.txt"_s))).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(args,
            (QStringList { u"--update"_s, u"--dir"_s, QDir::toNativeSeparators(QDir(app->path()).absolutePath()),
                u"--wait-pid"_s, QString::number(QCoreApplication::applicationPid()) }));
        QVERIFY(testenv::readFile(app->file(u"upd_trace.log"_s)).contains("runInteractive url=https://127.0.0.11/"));
    }

    // After the setup program has started, the launcher's own loop ends about
    // 600 ms later, with the progress dialog still open until then (the
    // label is seen by polling, so the bound leaves room for a late look).
    void launcherQuitsAfterSetupStarts()
    {
        // Plain variables: the lambdas below capture them, and clang 14 captures no structured binding.
        auto [ok, newer, checked, error] = check();
        const KestalUpdateInfo info = checked;
        QVERIFY2(ok && newer, qPrintable(error));
        QElapsedTimer sinceRestarting;
        QObject scope;
        auto* watch = new QTimer(&scope);
        watch->setInterval(5);
        connect(watch, &QTimer::timeout, this, [&sinceRestarting, watch] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* label = dialog ? dialog->findChild<QLabel*>() : nullptr;
            if (label && label->text() == u"更新完成，重启中..."_s) {
                sinceRestarting.start();
                watch->stop();
            }
        });
        watch->start();
        bool returned = false;
        QTimer::singleShot(0, this, [&] {
            SelfUpdate::runInteractive(nullptr, info, false, false);
            returned = true;
        });
        // A guard: without the quit the loop would never end.
        QTimer::singleShot(60000, &scope, [] { QCoreApplication::exit(3); });
        const int code = QCoreApplication::exec();
        QCOMPARE(code, 0);
        QVERIFY(sinceRestarting.isValid());
        QVERIFY2(sinceRestarting.elapsed() >= 400, qPrintable(QString::number(sinceRestarting.elapsed())));
        QTRY_VERIFY(returned);
        QTRY_VERIFY(!testenv::readFile(stage(u"setup_args.txt"_s)).isEmpty());
    }

    // The prompts a player sees: the optional one can be declined; the
    // mandatory one offers only OK, and a failed mandatory update asks
    // "重试" (the mandatory prompt again) or "退出" (the launcher ends).
    void prompts()
    {
        qunsetenv("VANTOR_AUTOTEST_UPDATE");
        const auto restore = qScopeGuard([] { qputenv("VANTOR_AUTOTEST_UPDATE", "1"); });
        service->setState(u"files"_s, { { u"update_changelog"_s, u"修复<b>掉线</b>"_s } });
        // A plain variable for the lambdas below, as above.
        auto [ok, newer, checked, error] = check();
        const KestalUpdateInfo info = checked;
        QVERIFY2(ok && newer, qPrintable(error));
        const QString prompt
            = u"发现新版本 v0.2.0（当前 v0.1.54），必须更新后才能继续使用。\n\n更新说明：修复<b>掉线</b>"
              "\n\n更新完成后登录器会自动重启。"_s;

        // Each box seen, with its buttons; `answer` picks the button to press.
        QStringList seen;
        std::function<QString(QMessageBox*)> answer;
        bool promptsRight = true;
        QObject scope;
        auto* boxes = new QTimer(&scope);
        boxes->setInterval(20);
        connect(boxes, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("seen").toBool())
                return;
            box->setProperty("seen", true);
            QStringList buttons;
            for (QAbstractButton* button : box->buttons())
                buttons << (box->standardButton(button) != QMessageBox::NoButton
                        ? QString::number(box->standardButton(button))
                        : button->text());
            buttons.sort();
            seen << box->text().left(10) + u" | "_s + buttons.join(u',');
            if (box->text().startsWith(u"发现新版本"_s)) {
                promptsRight = promptsRight && box->text() == prompt && box->textFormat() == Qt::PlainText;
            }
            const QString pick = answer(box);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == pick) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
        boxes->start();

        // Optional, declined: nothing is fetched or staged.
        answer = [](QMessageBox* box) { return box->button(QMessageBox::No)->text(); };
        SelfUpdate::runInteractive(nullptr, info, false, false);
        QCOMPARE(seen.size(), 1);
        // The buttons' numbers, sorted as text: Yes and No.
        QCOMPARE(seen[0], u"发现新版本 v0.2 | 16384,65536"_s);
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe"_s)));

        // Mandatory over a cut transfer: OK, fail, "重试", OK, fail, "退出".
        QVERIFY(service
                    ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/update/KestalSetup.exe"_s },
                        { u"action"_s, u"drop"_s }, { u"bytes"_s, 1000 }, { u"count"_s, 2 } })
                    .value(u"ok"_s)
                    .toBool());
        seen.clear();
        int retries = 0;
        answer = [&retries](QMessageBox* box) {
            if (box->text().startsWith(u"更新未完成"_s))
                return retries++ == 0 ? u"重试"_s : u"退出"_s;
            return box->buttons().value(0)->text();
        };
        QTimer::singleShot(0, this, [&] { SelfUpdate::runInteractive(nullptr, info, false, true); });
        QTimer::singleShot(60000, &scope, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(seen.size(), 4);
        QVERIFY2(seen[0] == u"发现新版本 v0.2 | "_s + QString::number(QMessageBox::Ok), qPrintable(seen[0]));
        QVERIFY2(seen[1].startsWith(u"更新未完成"_s) && seen[1].contains(u"重试"_s) && seen[1].contains(u"退出"_s),
            qPrintable(seen[1]));
        QVERIFY(seen[2].startsWith(u"发现新版本"_s));
        QVERIFY(seen[3].startsWith(u"更新未完成"_s));
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe"_s)));
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe.part"_s)));

        // Closing the mandatory prompt ends the launcher before any transfer.
        seen.clear();
        answer = [](QMessageBox*) { return QString(); };
        QTimer::singleShot(0, this, [&] { SelfUpdate::runInteractive(nullptr, info, false, true); });
        QTimer::singleShot(60000, &scope, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(seen.size(), 1);
        QVERIFY(promptsRight);
    }

    // While a game runs the stage stays for later, nothing starts, and the
    // dialog closes by itself after 5 s.
    void stageKeptWhileGameRuns()
    {
        auto [ok, newer, info, error] = check();
        QVERIFY(ok);
        QString label;
        QObject scope; // the watch ends with this case
        watchLabel(&scope, &label);
        QElapsedTimer shown;
        shown.start();
        SelfUpdate::runInteractive(nullptr, info, true, false);
        // The dialog stays about five seconds (a coarse timer may end up to 5 % early).
        QVERIFY2(shown.elapsed() >= 4700, qPrintable(QString::number(shown.elapsed())));
        QCOMPARE(label, u"新版已下载。游戏退出后，下次双击桌面图标启动时自动完成升级。"_s);
        QVERIFY(QFile::exists(stage(u"ready.txt"_s)));
        QVERIFY(QFile::exists(stage(u"KestalSetup.exe"_s)));
        QTest::qWait(300);
        QVERIFY(!QFile::exists(stage(u"setup_args.txt"_s)));
    }

    // Only silence ends a setup download: one that trickles in for longer
    // than the transfer timeout still finishes, the update's and the spare
    // copy's alike.
    void slowSetupDownloadFinishes_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("update") << false;
        QTest::newRow("spare copy") << true;
    }

    void slowSetupDownloadFinishes()
    {
        QFETCH(bool, restore);
        // About two seconds in twenty slices, never a second apart.
        SelfUpdate::setTransferTimeoutForTest(1000);
        QVERIFY(service
                    ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/update/KestalSetup.exe"_s },
                        { u"action"_s, u"tamper"_s }, { u"mode"_s, u"trickle"_s },
                        { u"bytes"_s, setupBytes.size() / 20 + 1 }, { u"ms"_s, 100 } })
                    .value(u"ok"_s)
                    .toBool());
        QElapsedTimer took;
        took.start();
        if (restore) {
            service->setState(u"files"_s, { { u"update_version"_s, u"0.1.54"_s } });
            SelfUpdate::restoreSetupIfMissing();
            QTRY_VERIFY_WITH_TIMEOUT(
                testenv::readFile(app->file(u"upd_trace.log"_s)).contains("setup-restore: d"), 15000);
            QCOMPARE(testenv::readFile(app->file(u"KestalSetup.exe"_s)), setupBytes);
        } else {
            auto [ok, newer, info, error] = check();
            QVERIFY2(ok && newer, qPrintable(error));
            QString label;
            QObject scope; // the watch ends with this case
            watchLabel(&scope, &label);
            // Closes the dialog once the stage is done, instead of waiting its 5 s.
            auto* closer = new QTimer(&scope);
            closer->setInterval(20);
            connect(closer, &QTimer::timeout, this, [&label] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (dialog && label.startsWith(u"新版已下载"_s))
                    dialog->reject();
            });
            closer->start();
            SelfUpdate::runInteractive(nullptr, info, true, false);
            QCOMPARE(label, u"新版已下载。游戏退出后，下次双击桌面图标启动时自动完成升级。"_s);
            QCOMPARE(testenv::readFile(stage(u"KestalSetup.exe"_s)), setupBytes);
        }
        QVERIFY2(took.elapsed() > 1000, "the setup arrived faster than the transfer timeout");
    }

    void failuresLeaveNoStage_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong md5") << u"md5"_s << u"文件校验失败，稍后再试"_s;
        QTest::newRow("cut transfer") << u"cut"_s << u"下载失败("_s;
        QTest::newRow("silent transfer") << u"stall"_s << u"下载失败(超时)，稍后再试"_s;
    }

    void failuresLeaveNoStage()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        if (fault == u"md5"_s) {
            service->setState(u"files"_s, { { u"update_fault"_s, u"md5"_s } });
        } else {
            SelfUpdate::setTransferTimeoutForTest(1000);
            QVERIFY(service
                        ->knob({ { u"area"_s, u"files"_s }, { u"path"_s, u"/api/update/KestalSetup.exe"_s },
                            { u"action"_s, fault == u"cut"_s ? u"drop"_s : u"stall"_s }, { u"bytes"_s, 1000 } })
                        .value(u"ok"_s)
                        .toBool());
        }
        auto [ok, newer, info, error] = check();
        QVERIFY2(ok, qPrintable(error));
        QString label;
        QObject scope; // the watch ends with this case
        watchLabel(&scope, &label);
        SelfUpdate::runInteractive(nullptr, info, false, true);
        QVERIFY2(label.startsWith(expected), qPrintable(label));
        QVERIFY(!QFile::exists(stage(u"ready.txt"_s)));
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe"_s)));
        QVERIFY(!QFile::exists(stage(u"KestalSetup.exe.part"_s)));
    }

    // A spare setup comes from the stage when one is there, else from the
    // file server (a manifest offering this version or later).
    void restoreSetup()
    {
        QVERIFY(testenv::writeFile(stage(u"KestalSetup-0.2.0.exe"_s), "second"));
        QVERIFY(testenv::writeFile(stage(u"KestalSetup-0.1.9.exe"_s), "first"));
        SelfUpdate::restoreSetupIfMissing();
        QCOMPARE(testenv::readFile(app->file(u"KestalSetup.exe"_s)), QByteArray("first"));

        QDir(stage()).removeRecursively();
        QFile::remove(app->file(u"KestalSetup.exe"_s));
        service->setState(u"files"_s, { { u"update_version"_s, u"0.1.54"_s } });
        SelfUpdate::restoreSetupIfMissing();
        QTRY_COMPARE_WITH_TIMEOUT(testenv::readFile(app->file(u"KestalSetup.exe"_s)), setupBytes, 15000);
        QVERIFY(!QFile::exists(app->file(u"KestalSetup.exe.part"_s)));
        for (const QJsonValue& v : service->received(u"files"_s)) {
            const QJsonObject r = v.toObject();
            if (r.value(u"path"_s).toString() == u"/api/update/KestalSetup.exe"_s)
                QVERIFY2(!QJsonDocument(r).toJson().contains("X-Wow-Key"), "the restore sent the file key");
        }
    }
};

QTEST_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
