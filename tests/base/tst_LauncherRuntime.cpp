// What the launcher's start-up sets for the whole process, and the benches of
// its windows set through the same call: Qt's own event loop on every
// thread, heap limits that stay where they were set, and idle threads of the
// shared pool let go after a second.
#include "base/LauncherRuntime.h"
#include "support/EventLoopCheck.h"
#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr bool kOwnAllocator = processmemory::kSanitizerAllocator;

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
};

int main(int argc, char** argv)
{
    launcherruntime::prepare();
    QCoreApplication app(argc, argv);
    TestLauncherRuntime test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LauncherRuntime.moc"
