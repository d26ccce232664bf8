// The add-on page against the dev file server (isolated): cards and their
// states, search and category filter, an install from a card's button,
// the missing-folder refusal, and a client chosen while the page is open.
#include "base/ClientPath.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonPage.h"
#include "support/DevService.h"
#include "support/LauncherLook.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray makeZip(const QString& folder)
{
    QTemporaryDir dir;
    testenv::writeFile(dir.filePath(u"in/"_s + folder + u"/"_s + folder + u".toc"_s), "## Title\n");
    QProcess::execute(
        u"bsdtar"_s, { u"-a"_s, u"-c"_s, u"-f"_s, dir.filePath(u"a.zip"_s), u"-C"_s, dir.filePath(u"in"_s), folder });
    return testenv::readFile(dir.filePath(u"a.zip"_s));
}

QJsonObject entry(
    const QString& id, const QString& version, const QString& category, const QByteArray& zip, bool allinone = false)
{
    Q_UNUSED(allinone);
    return { { u"id"_s, id }, { u"name"_s, QString(u"插件"_s + id) }, { u"summary"_s, QString(u"说明 "_s + id) },
        { u"version"_s, version }, { u"category"_s, category }, { u"path"_s, QString(id + u".zip"_s) },
        { u"size"_s, double(zip.size()) },
        { u"sha256"_s,
            zip.isEmpty() ? QString()
                          : QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex()) } };
}

// Each card as "name|state|button" (button empty when there is none).
QStringList cards(AddonPage& page)
{
    QStringList out;
    for (QFrame* card : page.findChildren<QFrame*>(u"panel"_s)) {
        if (!card->isVisibleTo(&page) && card->parent() == nullptr)
            continue;
        const auto labels = card->findChildren<QLabel*>();
        auto* button = card->findChild<QPushButton*>();
        out << labels.value(0)->text() + u'|' + labels.value(1)->text() + u'|' + (button ? button->text() : QString());
    }
    return out;
}

} // namespace

class TestAddonPage : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;
    QTemporaryDir game;

    void publish(const QJsonArray& single, const QJsonArray& allinone, const QMap<QString, QByteArray>& zips)
    {
        QJsonArray managed { QJsonObject { { u"path"_s, u"addons/manifest.json"_s }, { u"listed"_s, false },
            { u"text"_s,
                QString::fromUtf8(
                    QJsonDocument(QJsonObject { { u"single"_s, single }, { u"allinone"_s, allinone } }).toJson()) } } };
        for (auto it = zips.begin(); it != zips.end(); ++it)
            managed.append(QJsonObject { { u"path"_s, QString(u"addons/"_s + it.key()) }, { u"listed"_s, false },
                { u"base64"_s, QString::fromLatin1(it.value().toBase64()) } });
        QVERIFY(svc->setState(u"files"_s, { { u"managed"_s, managed } }).value(u"ok"_s).toBool(true));
    }

    // Settles the page's own cards: rebuilt cards are deleted later.
    static QStringList settled(AddonPage& page)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return cards(page);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        QVERIFY(testui::applyLook());
        svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"files"_s });
        QVERIFY2(svc->isReady(), qPrintable(svc->error()));
        QVERIFY(testenv::writeFile(game.filePath(u"Wow.exe"_s), "client"));
    }

    void init()
    {
        QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, game.filePath(u"Wow.exe"_s));
        QDir(game.filePath(u"Interface"_s)).removeRecursively();
        QDir(game.filePath(u"KestalAddons"_s)).removeRecursively();
    }

    void showsCardsAndInstallsFromThem()
    {
        const QByteArray alpha = makeZip(u"Alpha"_s);
        const QByteArray beta = makeZip(u"Beta"_s);
        // Gamma's record says it needs repair, whatever the versions say.
        QVERIFY(testenv::writeFile(game.filePath(u"KestalAddons/installed.txt"_s),
            "beta|1.0|Beta\nall1|1|All1\ngamma||Gamma|Interface/AddOns||repair\n"));
        publish({ entry(u"alpha"_s, u"1.0"_s, u"界面"_s, alpha), entry(u"beta"_s, u"1.2"_s, u"界面"_s, beta),
                    entry(u"soon"_s, u"1"_s, u"战斗"_s, {}), entry(u"gamma"_s, u"0"_s, QString(), beta) },
            { entry(u"all1"_s, u"1"_s, QString(), alpha), entry(u"all2"_s, u"1"_s, QString(), alpha) },
            { { u"alpha.zip"_s, alpha } });
        AddonPage page;
        page.resize(900, 520);
        QSignalSpy ready(page.addonCenter(), &AddonCenter::manifestReady);
        QVERIFY(ready.wait(20000));
        QCOMPARE(settled(page),
            (QStringList { u"[合集] 插件all1|已安装 v1|卸载"_s, u"[合集] 插件all2|未安装（已装其它合集）|"_s,
                u"插件alpha|未安装|安装"_s, u"插件beta|有更新 1.0 → 1.2|更新"_s, u"插件soon|即将上架|"_s,
                u"插件gamma|有更新 → 0|更新"_s }));
        auto* categories = page.findChild<QComboBox*>();
        QCOMPARE(categories->count(), 3);
        QCOMPARE(categories->itemText(2), u"界面 (2)"_s);
        page.grab().save(QDir(qEnvironmentVariable("KESTAL_SHOT_DIR", QDir::tempPath())).filePath(u"addonpage.png"_s));
        // The page's own sheet is in force: its card rules set the name's
        // size and weight, and the list holder lets the window show through.
        auto* name = page.findChild<QLabel*>(u"shopItemName"_s);
        QVERIFY(name);
        QCOMPARE(name->font().pixelSize(), 13);
        QVERIFY(name->font().weight() < QFont::DemiBold);
        QCOMPARE(page.findChild<QWidget*>(u"addonListHolder"_s)->palette().window().color().alpha(), 0);

        // Search ignores case and looks at name, summary and id; blanks show all.
        auto* search = page.findChild<QLineEdit*>(u"authEdit"_s);
        search->setText(u"ALPHA"_s);
        QCOMPARE(settled(page), QStringList { u"插件alpha|未安装|安装"_s });
        search->setText(u"  "_s);
        QCOMPARE(settled(page).size(), 6);
        categories->setCurrentIndex(1);
        QCOMPARE(settled(page), QStringList { u"插件soon|即将上架|"_s });

        // A reloaded manifest without that category falls back to all of them.
        publish({ entry(u"alpha"_s, u"1.0"_s, u"界面"_s, alpha) }, {}, { { u"alpha.zip"_s, alpha } });
        page.findChild<QPushButton*>(u"heroButton"_s)->click();
        QVERIFY(ready.wait(20000));
        QCOMPARE(categories->currentIndex(), 0);
        QCOMPARE(settled(page), QStringList { u"插件alpha|未安装|安装"_s });

        QSignalSpy finished(page.addonCenter(), &AddonCenter::installFinished);
        for (QPushButton* b : page.findChildren<QPushButton*>(u"heroButton"_s)) {
            if (b->text() == u"安装"_s)
                b->click();
        }
        QVERIFY(finished.wait(30000));
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(settled(page), QStringList { u"插件alpha|已安装 v1.0|卸载"_s });
        QVERIFY(QFileInfo::exists(game.filePath(u"Interface/AddOns/Alpha/Alpha.toc"_s)));
    }

    // A client chosen or downloaded while the page exists: the cards tell
    // what that client has installed.
    void cardsFollowTheClientPath()
    {
        const QByteArray beta = makeZip(u"Beta"_s);
        publish({ entry(u"beta"_s, u"1.2"_s, QString(), beta) }, {}, { { u"beta.zip"_s, beta } });
        QTemporaryDir other;
        QVERIFY(testenv::writeFile(other.filePath(u"Wow.exe"_s), "client"));
        QVERIFY(testenv::writeFile(other.filePath(u"KestalAddons/installed.txt"_s), "beta|1.2|Beta\n"));
        AddonPage page;
        QSignalSpy ready(page.addonCenter(), &AddonCenter::manifestReady);
        QVERIFY(ready.wait(20000));
        QCOMPARE(settled(page), QStringList { u"插件beta|未安装|安装"_s });
        ClientPath::store(other.filePath(u"Wow.exe"_s));
        QCOMPARE(settled(page), QStringList { u"插件beta|已安装 v1.2|卸载"_s });
        QCOMPARE(page.addonCenter()->gameDir, other.path());
    }

    // Texts of the manifest are shown as written: a placeholder in a
    // category fills nothing, and a summary's tip draws no markup.
    void manifestTextsShownAsWritten()
    {
        const QByteArray alpha = makeZip(u"Alpha"_s);
        const QString summary = u"<b>x</b><img src=\"\\\\host\\share\\x\">"_s;
        QJsonObject e = entry(u"alpha"_s, u"1.0"_s, u"界%1面"_s, alpha);
        e.insert(u"summary"_s, summary);
        publish({ e }, {}, { { u"alpha.zip"_s, alpha } });
        AddonPage page;
        QSignalSpy ready(page.addonCenter(), &AddonCenter::manifestReady);
        QVERIFY(ready.wait(20000));
        QCOMPARE(page.findChild<QComboBox*>()->itemText(1), u"界%1面 (1)"_s);
        QLabel* shown = nullptr;
        for (QLabel* label : page.findChildren<QLabel*>(u"addonCardText"_s)) {
            if (label->text() == summary)
                shown = label;
        }
        QVERIFY(shown);
        QCOMPARE(testui::shownToolTip(shown->toolTip()), summary);
    }

    // A list past its size cap, or sent on to a place refused, comes the
    // same at every ask: its text sends the player to the operator instead
    // of to 刷新清单, which a server error keeps.
    void manifestFailureSaysWhetherRefreshHelps_data()
    {
        QTest::addColumn<QJsonObject>("knob");
        QTest::addColumn<QString>("text");
        QTest::newRow("endless") << QJsonObject { { u"action"_s, u"tamper"_s }, { u"mode"_s, u"endless"_s } }
                                 << u"清单加载失败：清单过大（请联系管理员）"_s;
        QTest::newRow("sent on to a refused place") << QJsonObject { { u"action"_s, u"tamper"_s },
            { u"mode"_s, u"redirect"_s }, { u"location"_s, u"file:///etc/passwd"_s } }
                                                    << u"清单加载失败：清单地址被转到不受信任的位置（请联系管理员）"_s;
        QTest::newRow("server error") << QJsonObject { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } }
                                      << u"清单加载失败：网络错误 (401)（点[刷新清单]重试）"_s;
    }

    void manifestFailureSaysWhetherRefreshHelps()
    {
        QFETCH(QJsonObject, knob);
        QFETCH(QString, text);
        publish({ entry(u"alpha"_s, u"1.0"_s, u"界面"_s, makeZip(u"Alpha"_s)) }, {}, {});
        knob.insert(u"area"_s, u"files"_s);
        knob.insert(u"path"_s, u"/api/files/addons/manifest.json"_s);
        QVERIFY(svc->knob(knob).value(u"ok"_s).toBool());
        AddonPage page;
        QSignalSpy failed(page.addonCenter(), &AddonCenter::manifestFailed);
        QVERIFY(failed.wait(30000));
        QCOMPARE(page.findChild<QLabel*>(u"lobbyStatusText"_s)->text(), text);
    }

    // No client chosen, or the chosen one has gone (no other client stands
    // in for it): installing and clearing say so and start nothing.
    void refusesWithoutGameFolder_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("told");
        QTest::newRow("none chosen") << QString() << u"还没设置游戏客户端路径，请先到「首页」点浏览选择"_s;
        QTest::newRow("chosen client gone")
            << u"搬走了/Wow.exe"_s
            << u"选择的游戏客户端已不在原处：%1\n请点「浏览」重新选择游戏目录，或下载游戏客户端"_s;
    }

    void refusesWithoutGameFolder()
    {
        QFETCH(QString, stored);
        QFETCH(QString, told);
        const QByteArray alpha = makeZip(u"Alpha"_s);
        publish({ entry(u"alpha"_s, u"1.0"_s, QString(), alpha) }, {}, { { u"alpha.zip"_s, alpha } });
        QTemporaryDir gone;
        if (stored.isEmpty()) {
            QSettings(u"Kestal"_s, u"Launcher"_s).remove(u"wow_path"_s);
        } else {
            QSettings(u"Kestal"_s, u"Launcher"_s).setValue(u"wow_path"_s, gone.filePath(stored));
            told = told.arg(QDir::toNativeSeparators(gone.filePath(stored)));
        }
        AddonPage page;
        QSignalSpy ready(page.addonCenter(), &AddonCenter::manifestReady);
        QVERIFY(ready.wait(20000));
        QStringList shown;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown << box->text();
                box->accept();
            }
        });
        closer.start(20);
        QSignalSpy started(page.addonCenter(), &AddonCenter::progressText);
        for (QPushButton* b : page.findChildren<QPushButton*>(u"heroButton"_s)) {
            if (b->text() == u"安装"_s)
                b->click();
        }
        for (QPushButton* b : page.findChildren<QPushButton*>()) {
            if (b->text() == u"清除所有插件"_s)
                b->click();
        }
        QCOMPARE(shown, QStringList(2, told));
        QCOMPARE(started.size(), 0);
    }
};

QTEST_MAIN(TestAddonPage)
#include "tst_AddonPage.moc"
