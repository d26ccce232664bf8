#include "app/Startup.h"

#include "app/AppIcon.h"
#include "app/Diagnostics.h"
#include "app/LauncherClose.h"
#include "app/SingleInstance.h"
#include "base/AppConfig.h"
#include "base/LauncherRuntime.h"
#include "gameaccess/GateDialog.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/SecfgUpdater.h"
#include "gameaccess/TlsConfig.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/ClientDownloadDialog.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "gamelink/PluginMonitor.h"
#include "gamelink/WowLauncher.h"
#include "mainwindow/GameNoticeBoxes.h"
#include "mainwindow/MainWindow.h"
#include "platform/HeapTrim.h"
#include "voice/VoiceRoomPage.h"
#include "widgets/BossKeyManager.h"
#include "widgets/HiddenWindowBuffers.h"
#include "widgets/Theme.h"
#include "widgets/ThemeHome.h"
#include "widgets/ThemeRoom.h"
#include "widgets/UiSfxFilter.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QResource>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// The latest the TLS library starts loading when no first frame came before.
constexpr int kPrepareTlsLatestMs = 1000;
// The most bytes between two resource files that rcc wrote one after the
// other (its length fields).
constexpr qsizetype kResourceGap = 16;
// What the process may take to end once its event loop is over: the threads
// it joins and the waits of its last objects, on a busy machine.
constexpr int kExitSeconds = 20;
} // namespace

std::optional<QStringList> registerFont(const QString& path)
{
    int id = -1;
    const QResource resource(path);
    if (path.startsWith(u":/"_s) && resource.isValid()) {
        // Registered from the bytes where the program holds them: Qt keeps
        // no copy and reads no file again when a glyph is first drawn. A
        // compressed entry has no such bytes and costs one copy.
        const QByteArray bytes = resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()))
            : resource.uncompressedData();
        id = QFontDatabase::addApplicationFontFromData(bytes);
    } else {
        id = QFontDatabase::addApplicationFont(path);
    }
    if (id < 0)
        return std::nullopt;
    return QFontDatabase::applicationFontFamilies(id);
}

QElapsedTimer g_startedAt;
QPointer<QWidget> g_mainWindow;

StartupOptions parseStartupArguments(const QStringList& args)
{
    StartupOptions o;
    const qsizetype n = args.size();
    for (qsizetype i = 1; i < n; ++i) {
        const QString& a = args.at(i);
        const bool hasNext = i + 1 < n;
        if (a == u"--shot"_s && hasNext) {
            o.shotPath = args.at(++i);
        } else if (a == u"--tab"_s && hasNext) {
            o.tab = args.at(++i).toInt(nullptr, 10);
        } else if (a == u"--room"_s) {
            o.room = true;
        } else if (a == u"--kestal-auto"_s) {
            o.automation = true;
        } else if (a == u"--addontest"_s) {
            if (!hasNext)
                break;
            o.addonArchive = args.at(++i);
        }
    }
    if (o.room && o.tab < 0)
        o.tab = 2;

    for (qsizetype i = 1; i < n; ++i) {
        if (args.at(i) != u"--dlgtest"_s)
            continue;
        o.dialogTest = true;
        if (i + 1 < n) {
            const QString& next = args.at(i + 1);
            if (!next.isEmpty() && next.front() >= u'0' && next.front() <= u'9') {
                o.dialogTestSeconds = next.toInt(nullptr, 10);
                ++i;
            }
        }
    }
    return o;
}

QString addonTestGameDir(const QStringList& args, const QString& appDir)
{
    const qsizetype at = args.indexOf(u"--addontest"_s);
    if (at >= 0 && at + 2 < args.size() && !args.at(at + 2).startsWith(u"--"_s))
        return args.at(at + 2);
    return appDir + u"/_addontest_gamedir"_s;
}

void secfgAutoUpdate()
{
    SecfgUpdater::request(qApp);
}

const QList<QByteArrayView>& builtInResourceRuns()
{
    static const QList<QByteArrayView> runs = [] {
        QList<QByteArrayView> files;
        QDirIterator it(u":/assets"_s, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QResource resource(it.next());
            if (resource.isValid() && resource.data() && resource.size() > 0)
                files << QByteArrayView(resource.data(), qsizetype(resource.size()));
        }
        std::sort(files.begin(), files.end(),
            [](QByteArrayView a, QByteArrayView b) { return std::less<>()(a.data(), b.data()); });
        QList<QByteArrayView> merged;
        for (const QByteArrayView file : std::as_const(files)) {
            // Neighbours lie a length field apart: one run, one look at the
            // process's mappings when it is released.
            if (!merged.isEmpty() && file.data() >= merged.last().end()
                && file.data() - merged.last().end() <= kResourceGap) {
                merged.last() = QByteArrayView(merged.last().data(), file.data() + file.size() - merged.last().data());
            } else {
                merged << file;
            }
        }
        return merged;
    }();
    return runs;
}

namespace {

// Whether registration yielded a font id at all; families may still be empty.
struct Registered {
    bool ok = false;
    QStringList families;
};

Registered registerFontWithId(const QString& path)
{
    const std::optional<QStringList> families = registerFont(path);
    return families ? Registered { true, *families } : Registered {};
}

// Gives the heap's freed temporaries back to the system and drops the pages
// of the built-in resources read so far (several megabytes: setting a font
// up and laying out a page's text read far more of it than the glyphs kept
// in Qt's caches need, and a picture's file is not read again once decoded;
// what is needed later comes back from the program's file).
void releaseStartupMemory()
{
    kestal::platform::releaseFreedHeap();
    for (const QByteArrayView bytes : builtInResourceRuns())
        kestal::platform::releaseReadOnlyPages(bytes.data(), std::size_t(bytes.size()));
}

// Runs once the watched window's first frame is out (a zero timer queued
// from the first paint fires after that frame has been flushed): releases
// the start-up memory and prints "startup mark: ..." for bench/startup when
// KESTAL_STARTUP_MARK is set.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(const char* what, QWidget* window, std::function<void()> then = {})
        : QObject(window)
        , m_what(what)
        , m_mark(qEnvironmentVariableIsSet("KESTAL_STARTUP_MARK"))
        , m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                if (m_mark)
                    qInfo("startup mark: %s", m_what);
                releaseStartupMemory();
                if (m_then)
                    m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    const char* m_what;
    const bool m_mark;
    std::function<void()> m_then;
};

void setupFonts()
{
    const Registered ui = registerFontWithId(u":/assets/fonts/VantorWenKai-Regular.ttf"_s);
    if (!ui.ok) {
        qWarning("UI font Vantor WenKai failed to register, falling back to YaHei");
    } else {
        qInfo("UI font registered: family '%s'", qUtf8Printable(ui.families.join(u", "_s)));
        QFont font = QApplication::font();
        font.setFamilies(ui.families + QStringList { u"Microsoft YaHei UI"_s });
        QApplication::setFont(font);
    }

    const Registered mono = registerFontWithId(u":/assets/fonts/JetBrainsMono-Regular.ttf"_s);
    if (!mono.ok)
        qWarning("mono font JetBrains Mono failed to register, falling back to Consolas");
    else
        qInfo("mono font registered: family '%s'", qUtf8Printable(mono.families.join(u", "_s)));

    const Registered icons = registerFontWithId(u":/assets/fonts/lucide.ttf"_s);

    const QString custom = AppConfig::userSettings().value(u"fonts_launcher"_s).toString();
    if (!custom.isEmpty()) {
        const QString file = AppConfig::appDir() + u"/launcherfonts/"_s + custom;
        const Registered user = QFile::exists(file) ? registerFontWithId(file) : Registered {};
        if (!user.ok) {
            qWarning("launcher custom font '%s' missing/failed, using default", qUtf8Printable(custom));
        } else if (!user.families.isEmpty()) {
            Theme::g_uiFontFamilyOverride = user.families.first();
            QFont font = QApplication::font();
            font.setFamilies(user.families);
            QApplication::setFont(font);
            qInfo("launcher custom font active: '%s'", qUtf8Printable(user.families.join(u", "_s)));
        }
    }

    if (!icons.ok)
        qWarning("icon font lucide failed to register, icons will show tofu");
    else
        qInfo("icon font registered: family '%s'", qUtf8Printable(icons.families.join(u", "_s)));

    const std::pair<QString, const char*> home[] = {
        { u":/assets/fonts/PangMenZhengDaoBiaoTi.ttf"_s, "display PangMen" },
        { u":/assets/fonts/HarmonyOS_Sans_SC.ttf"_s, "list+btn HarmonyOS" },
    };
    Registered homeFonts[2];
    for (int i = 0; i < 2; ++i)
        homeFonts[i] = registerFontWithId(home[i].first);
    for (int i = 0; i < 2; ++i) {
        if (!homeFonts[i].ok)
            qWarning("batch58 font %s failed to register", home[i].second);
        else
            qInfo("batch58 font %s: family '%s'", home[i].second, qUtf8Printable(homeFonts[i].families.join(u", "_s)));
    }
}

int runAddonTest(const QString& archive, const QStringList& args)
{
    AddonCenter center;
    center.gameDir = addonTestGameDir(args, AppConfig::appDir());
    QObject::connect(
        &center, &AddonCenter::progressText, &center,
        [](const QString& text) { qInfo("addon: %s", qUtf8Printable(text)); }, Qt::DirectConnection);
    QObject::connect(
        &center, &AddonCenter::installFinished, &center,
        [](const QString& id, bool ok, const QString& message) {
            qInfo("addon result: id=%s ok=%d err=%s", qUtf8Printable(id), ok ? 1 : 0, qUtf8Printable(message));
            QCoreApplication::exit(ok ? 0 : 3);
        },
        Qt::DirectConnection);
    QTimer::singleShot(60000, qApp, [] {
        qWarning("addontest timeout");
        QCoreApplication::exit(4);
    });
    QTimer::singleShot(200, &center, [&center, archive] { center.installLocalFile(archive, u"addontest"_s); });
    return QCoreApplication::exec();
}

int runDialogTest(int seconds)
{
    auto* dialog = new ClientDownloadDialog(nullptr);
    QTimer::singleShot(1500, dialog, [dialog] { dialog->beginOrResumeForTest(); });
    auto* grabber = new QTimer(dialog);
    grabber->setInterval(10000);
    int counter = 0;
    QObject::connect(grabber, &QTimer::timeout, dialog, [dialog, &counter] {
        ++counter;
        const QString name = u"dlgtest_%1.png"_s.arg(counter, 3, 10, QChar(u'0'));
        dialog->grab().save(QDir::current().filePath(name));
    });
    grabber->start();
    QTimer::singleShot(seconds * 1000, dialog, [dialog] {
        // A message box the dialog has open (the one that reports a finished
        // install) runs its own event loop inside the dialog's: it has to end
        // too, or the dialog's exec() never returns.
        for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
            box->reject();
        dialog->reject();
    });
    dialog->exec();
    delete dialog;
    return 0;
}

void saveShot(QWidget* window, const QString& path)
{
    if (!window->grab().save(path))
        qWarning("screenshot could not be saved to '%s'", qUtf8Printable(path));
}

void runScreenshotSequence(MainWindow* window, const StartupOptions& options)
{
    auto* tabs = window->findChild<QTabWidget*>(u"navTabs"_s);
    if (!tabs || options.tab < 0) {
        saveShot(window, options.shotPath);
        QCoreApplication::exit(0);
        return;
    }
    if (options.tab < tabs->count())
        tabs->setCurrentIndex(options.tab);
    const int subTab = qEnvironmentVariableIntValue("VANTOR_SHOP_SUBTAB");
    if (subTab >= 0) {
        if (auto* shopTabs = window->findChild<QTabWidget*>(u"shopTabs"_s)) {
            shopTabs->setCurrentIndex(subTab);
            if (qEnvironmentVariableIntValue("VANTOR_SHOT_SCROLL") == 1) {
                QPointer<QTabWidget> guarded(shopTabs);
                QTimer::singleShot(1000, qApp, [guarded] {
                    if (!guarded)
                        return;
                    const auto areas = guarded->findChildren<QAbstractScrollArea*>();
                    for (QAbstractScrollArea* area : areas) {
                        if (area->isVisible())
                            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    }
                });
            }
        }
    }
    const QPointer<MainWindow> guarded(window);
    const bool room = options.room;
    const QString path = options.shotPath;
    QTimer::singleShot(2500, qApp, [guarded, room, path] {
        if (!guarded) {
            QCoreApplication::exit(0);
            return;
        }
        if (room) {
            if (auto* voice = guarded->findChild<VoiceRoomPage*>())
                voice->devShowRoomMock();
        }
        saveShot(guarded, path);
        QCoreApplication::exit(0);
    });
}

void fadeIn(QWidget* window)
{
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(150);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The launcher from its application object on: its windows are gone when
// this returns.
int runLauncher(QApplication& app, int argc, char** argv)
{
    QApplication::setApplicationName(u"Kestal"_s);
    QApplication::setApplicationVersion(u"0.1.54"_s);
    QApplication::setStyle(u"Fusion"_s);
    Theme::applyLinkColours();

    vtq::sec::initSecConfig();
    // The TLS library (and the trust list of dev builds) is loaded on a
    // thread of its own once the first window is on screen: loaded beside
    // the window's set-up it slowed that down, both threads faulting in pages
    // of the one address space. The refresh's request goes out once it is
    // there.
    TlsConfig::deferPreparation();
    // A window that is never exposed paints no frame: the held requests must
    // not wait for one. Set first, so it comes before any timer of the
    // windows that would otherwise load the library on the spot.
    QTimer::singleShot(kPrepareTlsLatestMs, &app, &TlsConfig::prepare);
    secfgAutoUpdate();

    static QTranslator qtZh;
    if (qtZh.load(u":/assets/i18n/qtbase_zh_CN.qm"_s))
        QApplication::installTranslator(&qtZh);

    setupFonts();
    QApplication::setWindowIcon(AppIcon::fromFile(u":/assets/app.ico"_s));

    QStringList args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const StartupOptions options = parseStartupArguments(args);

    if (!options.addonArchive.isEmpty() || options.dialogTest)
        TlsConfig::prepare();
    if (!options.addonArchive.isEmpty())
        return runAddonTest(options.addonArchive, args);
    if (options.dialogTest)
        return runDialogTest(options.dialogTestSeconds);

    SingleInstanceGuard guard(&g_startedAt, [] { return g_mainWindow.data(); });
    if (guard.acquireSingleInstance())
        return 0;
    // A first start stores a new machine id, which flushes the settings file
    // to disk: that wait overlaps the style sheet's parse instead of
    // stalling the main window's construction.
    AppConfig::prepareMachineId();

    app.setStyleSheet(Theme::qss() + ThemeRoom::qss() + ThemeHome::qss());
    app.installEventFilter(new UiSfxFilter(&app));
    app.installEventFilter(new HiddenWindowBuffers(&app));

    const AppConfig config = AppConfig::load();
    GameNoticeBoxes::attach(GameReporter::instance());
    // The add-on monitor only signals its violations; its box comes from here.
    GameNoticeBoxes::attach(PluginMonitor::instance());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { GameLink::instance()->stopHeartbeat(); });

    const bool probeFace = !options.shotPath.isEmpty() || options.automation;
    // The login dialog's picture decodes on another core while the main
    // window is built.
    if (!probeFace)
        GateDialog::prefetchBackground(GateDialog::kSize);
    // The main window's pages wait until the login dialog is on screen (or
    // the window is shown first, or an operation reaches them).
    MainWindow mainWindow(config, nullptr, MainWindow::PageBuild::WhenNeeded);
    // The screenshot and automation faces enter as their own account: a
    // saved password must not sign a real one in behind them.
    GateDialog loginDialog(&mainWindow, probeFace ? GateDialog::AutoLogin::Never : GateDialog::AutoLogin::IfSaved);

    BossKeyManager::instance().configure(
        &mainWindow, BossKeyManager::storedEnabled(), BossKeyManager::storedKey(), &loginDialog);

    g_mainWindow = &loginDialog;

    QObject::connect(
        &loginDialog, &GateDialog::succeeded, &mainWindow, [&mainWindow](const QString& account, const QString& token) {
            mainWindow.gameToken = token;
            mainWindow.enterAsKestal(account);
        });
    // The background is made on its own thread after the first frame: what
    // that freed goes back once it is shown.
    mainWindow.whenBackgroundShown(releaseStartupMemory);
    QObject::connect(&loginDialog, &GateDialog::succeeded, &mainWindow, [&mainWindow, &loginDialog] {
        loginDialog.hide();
        g_mainWindow = &mainWindow;
        // Its pages were built and laid out behind the dialog; what that
        // read and freed goes back once the window is on screen.
        new AfterFirstFrame("main window shown", &mainWindow);
        mainWindow.setWindowOpacity(0.0);
        mainWindow.show();
        fadeIn(&mainWindow);
    });
    LauncherClose launcherClose(&mainWindow, &loginDialog);
    QObject::connect(&mainWindow, &MainWindow::requestRelogin, &mainWindow, [&mainWindow, &loginDialog] {
        mainWindow.teardownForRelogin();
        mainWindow.hide();
        loginDialog.resetForRelogin();
        g_mainWindow = &loginDialog;
        loginDialog.show();
        loginDialog.raise();
        loginDialog.activateWindow();
    });

    if (probeFace) {
        const QString account = options.shotPath.isEmpty() ? u"auto-probe"_s : u"ui-shot"_s;
        loginDialog.setParent(nullptr);
        loginDialog.hide();
        mainWindow.enterAsKestal(account);
        g_mainWindow = &mainWindow;
        new AfterFirstFrame("main window shown", &mainWindow, &TlsConfig::prepare);
        mainWindow.show();
        qInfo("entered the main window as '%s'", qUtf8Printable(account));
        if (options.shotPath.isEmpty() && qEnvironmentVariableIsSet("VANTOR_AUTOGAME")) {
            QTimer::singleShot(
                8000, &mainWindow, [] { GameLink::instance()->enterGame(WowLauncher::defaultWowPath()); });
        }
    } else {
        // The main window's pages are built behind the dialog while a
        // sign-in awaits its answer, and not before: a player who is still
        // typing, or never signs in, holds none of them. Building them reads
        // the fonts again, which goes back once they are built.
        auto dialogOnScreen = std::make_shared<bool>(false);
        QObject::connect(&loginDialog, &GateDialog::signInStarted, &mainWindow, [&mainWindow, dialogOnScreen] {
            if (*dialogOnScreen)
                mainWindow.buildPagesSoon(releaseStartupMemory);
        });
        new AfterFirstFrame("login dialog shown", &loginDialog, [&mainWindow, &loginDialog, dialogOnScreen] {
            *dialogOnScreen = true;
            TlsConfig::prepare();
            if (loginDialog.isSigningIn())
                mainWindow.buildPagesSoon(releaseStartupMemory);
        });
        loginDialog.show();
    }

    if (!options.shotPath.isEmpty()) {
        int delay = qEnvironmentVariableIntValue("VANTOR_SHOT_MS");
        if (delay <= 0)
            delay = 6000;
        QTimer::singleShot(delay, &app, [&mainWindow, options] { runScreenshotSequence(&mainWindow, options); });
    }

    const int status = QApplication::exec();
    LauncherClose::boundExit(kExitSeconds);
    return status;
}

} // namespace

int qMain(int argc, char** argv)
{
    g_startedAt.start();
    Diagnostics::useUtf8();
    launcherruntime::prepare();
    QApplication app(argc, argv);
    return launcherruntime::finish(runLauncher(app, argc, argv));
}
