// What the launcher's start-up sets for the whole process, and the benches of
// its windows set through the same call: Qt's own event loop on every
// thread, heap limits that stay where they were set, and idle threads of the
// shared pool let go after a second; and its end, which never tears Qt down
// under a thread still inside it.
#include "base/LauncherRuntime.h"
#include "base/OffThread.h"
#include "support/EventLoopCheck.h"
#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr bool kOwnAllocator = processmemory::kSanitizerAllocator;

constexpr const char* kEndWhileLayingOut = "--end-while-laying-out";
constexpr int kEndStatus = 7;

// A document whose picture is asked for in the middle of its layout: the
// layout waits there until `resume` is released.
class HeldDocument : public QTextDocument {
public:
    HeldDocument(QSemaphore& inside, QSemaphore& resume)
        : m_inside(inside)
        , m_resume(resume)
    {
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (m_first) {
            m_first = false;
            m_inside.release();
            m_resume.acquire();
        }
        return QTextDocument::loadResource(type, name);
    }

private:
    QSemaphore& m_inside;
    QSemaphore& m_resume;
    bool m_first = true;
};

// A program that ends while a job lays out text inside Qt and never looks at
// its cancel, as a long announcement's read does: on a lane of its own, on
// the lists' thread, or on Qt's shared pool. The job is held inside the
// layout until the end begins, then goes on laying out for good. A setting
// changed and a line printed just before the end are not written yet.
int endWhileLayingOut(int argc, char** argv)
{
    launcherruntime::prepare();
    QGuiApplication app(argc, argv);
    static QSemaphore inside;
    static QSemaphore resume;
    const auto job = [] {
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += u"<p>第%1段 some words to lay out, 一些要排版的字</p>"_s.arg(i);
        HeldDocument held(inside, resume);
        held.setHtml(text + u"<img src=\"held.png\">"_s + text);
        held.size();
        for (;;) {
            QTextDocument document;
            document.setHtml(text);
            document.size();
        }
    };
    if (app.arguments().at(2) == u"lists"_s) {
        offthread::listsThread().start(job);
    } else if (app.arguments().at(2) == u"shared"_s) {
        QThreadPool::globalInstance()->start(job);
    } else {
        static auto* lane = new offthread::Lane(1);
        offthread::closeAtExit(*lane);
        lane->start([job](const offthread::Cancel&) { job(); });
    }
    inside.acquire();
    // Kept open with its change unwritten, as a window's own settings may be.
    auto* settings = new QSettings(u"Kestal"_s, u"Launcher"_s);
    settings->setValue(u"endTest"_s, app.arguments().last());
    std::printf("ending\n");
    resume.release();
    return launcherruntime::finish(kEndStatus);
}

} // namespace

class TestLauncherRuntime : public QObject {
    Q_OBJECT

private slots:
    void everyThreadRunsQtsOwnLoop()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("elsewhere Qt has one loop");
#else
        eventloopcheck::verifyQtsOwnLoopOnEveryThread();
#endif
    }

    // Left alone, the allocator raises its limit for blocks mapped on their
    // own to the largest block freed so far: a block of 5 MiB after one of
    // 24 MiB would stay in the heap, resident after it is freed.
    void largeBlocksStayMappedOnTheirOwn()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU allocator moves its limits");
#else
        if (kOwnAllocator)
            QSKIP("a sanitizer's allocator takes the place of the GNU one");
        std::free(std::malloc(24 << 20));
        const std::size_t mappedBefore = mallinfo2().hblks;
        void* block = std::malloc(5 << 20);
        QVERIFY(block);
        const std::size_t mappedWith = mallinfo2().hblks;
        std::free(block);
        QCOMPARE(mappedWith, mappedBefore + 1);
#endif
    }

    void idlePoolThreadsGoAfterASecond()
    {
        QCOMPARE(QThreadPool::globalInstance()->expiryTimeout(), 1000);
    }

    // The end never tears Qt down under a thread inside it: ended while a
    // job lays out text, the program leaves at once with its status, its
    // log and its settings written, every time.
    void endsAtOnceWhileAJobIsInsideQt_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("a lane") << u"lane"_s;
        QTest::newRow("the lists' thread") << u"lists"_s;
        // The application object's end waits for the shared pool's work.
        QTest::newRow("the shared pool") << u"shared"_s;
    }

    void endsAtOnceWhileAJobIsInsideQt()
    {
        QFETCH(QString, where);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, home.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        for (int run = 0; run < 20; ++run) {
            const QString mark = u"run %1"_s.arg(run);
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(
                QCoreApplication::applicationFilePath(), { QString::fromLatin1(kEndWhileLayingOut), where, mark });
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), kEndStatus);
            QCOMPARE(child.readAllStandardOutput(), QByteArray("ending\n"));
            QSettings written(home.path() + u"/Kestal/Launcher.conf"_s, QSettings::IniFormat);
            QCOMPARE(written.value(u"endTest"_s).toString(), mark);
        }
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], kEndWhileLayingOut) == 0)
        return endWhileLayingOut(argc, argv);
    launcherruntime::prepare();
    QCoreApplication app(argc, argv);
    TestLauncherRuntime test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LauncherRuntime.moc"
