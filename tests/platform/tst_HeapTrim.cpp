// Dropping the resident pages of read-only data the program's file maps in:
// gone from the resident set, never changed, and memory of any other kind is
// left alone (dropping a heap or written page would lose its content). And
// freed memory going back to the system: a large block whatever was freed
// before it, small blocks made on a worker and freed by another thread, a
// worker's free end unless a download runs.
#include "platform/HeapTrim.h"
#include "support/ProcessMemory.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestal::platform;

namespace {

// Linux shows which pages are resident; on Windows only the content is
// checked (there any memory may leave the working set, and comes back whole).
#ifdef Q_OS_LINUX
constexpr bool kSeesResidency = true;
#else
constexpr bool kSeesResidency = false;
#endif

constexpr bool kOwnAllocator = processmemory::kSanitizerAllocator;

constexpr std::size_t kBytes = 128 * 1024;

constexpr std::array<unsigned char, kBytes> pattern()
{
    std::array<unsigned char, kBytes> bytes {};
    for (std::size_t i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return bytes;
}

// In the program's file, as the built-in fonts are.
alignas(65536) constexpr std::array<unsigned char, kBytes> kReadOnly = pattern();
// Written once the program runs, so its pages are the process's own copies.
alignas(65536) std::array<unsigned char, kBytes> g_written {};

// Read through volatile, so the compiler cannot fold the sum of the
// constant data and the pages are really read.
quint64 sum(const unsigned char* data, std::size_t size)
{
    const volatile unsigned char* bytes = data;
    quint64 total = 0;
    for (std::size_t i = 0; i < size; ++i)
        total += bytes[i];
    return total;
}

qint64 pageSize()
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("KernelPageSize:", 0) == 0)
            return std::stoll(line.substr(15)) * 1024;
    }
    return -1;
}

// Resident pages of [data, data + size), from the page table's present bits.
int residentPages(const void* data, std::size_t size)
{
    const qint64 page = pageSize();
    // Unbuffered: the page map answers only reads of whole 8-byte entries.
    std::ifstream pagemap;
    pagemap.rdbuf()->pubsetbuf(nullptr, 0);
    pagemap.open("/proc/self/pagemap", std::ios::binary);
    if (page <= 0 || !pagemap)
        return -1;
    const quint64 first = quint64(reinterpret_cast<quintptr>(data)) / quint64(page);
    const quint64 last = (quint64(reinterpret_cast<quintptr>(data)) + size - 1) / quint64(page);
    pagemap.seekg(std::streamoff(first * 8));
    int present = 0;
    for (quint64 n = first; n <= last; ++n) {
        quint64 entry = 0;
        if (!pagemap.read(reinterpret_cast<char*>(&entry), sizeof entry))
            return -1;
        present += int((entry >> 63) & 1);
    }
    return present;
}

} // namespace

class TestHeapTrim : public QObject {
    Q_OBJECT

private slots:
    void readOnlyFileDataLeavesTheResidentSet()
    {
        const quint64 before = sum(kReadOnly.data(), kBytes);
        if (kSeesResidency)
            QVERIFY(residentPages(kReadOnly.data(), kBytes) > 0);
        releaseReadOnlyPages(kReadOnly.data(), kBytes);
        // Only whole pages inside the range go; a page shared with a
        // neighbour at either end may stay.
        if (kSeesResidency)
            QVERIFY(residentPages(kReadOnly.data(), kBytes) <= 2);
        QCOMPARE(sum(kReadOnly.data(), kBytes), before);
        if (kSeesResidency)
            QVERIFY(residentPages(kReadOnly.data(), kBytes) > 2);
    }

    void otherMemoryKeepsItsContent_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("heap") << 0;
        QTest::newRow("written program data") << 1;
        QTest::newRow("empty range") << 2;
    }

    void otherMemoryKeepsItsContent()
    {
        QFETCH(int, kind);
        QByteArray heap(kBytes, Qt::Uninitialized);
        unsigned char* data = kind == 0 ? reinterpret_cast<unsigned char*>(heap.data()) : g_written.data();
        std::copy(kReadOnly.begin(), kReadOnly.end(), data);
        const quint64 before = sum(data, kBytes);
        const int residentBefore = residentPages(data, kBytes);
        if (kSeesResidency)
            QVERIFY(residentBefore > 0);
        releaseReadOnlyPages(data, kind == 2 ? 0 : kBytes);
        if (kSeesResidency)
            QCOMPARE(residentPages(data, kBytes), residentBefore);
        QCOMPARE(sum(data, kBytes), before);
    }

    // Once a block of tens of megabytes was freed, the allocator would keep
    // a smaller large block in its heap, resident after it is freed.
    void largeBlocksGoBackWhenFreed()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU allocator moves its limits");
#else
        if (kOwnAllocator)
            QSKIP("a sanitizer's allocator takes the place of the GNU one");
        returnFreedBlocksPromptly();
        {
            QByteArray answer(24 << 20, '\1');
            QVERIFY(sum(reinterpret_cast<const unsigned char*>(answer.constData()), 4096) > 0);
        }
        constexpr std::size_t kBlock = 4 << 20;
        auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
        QVERIFY(block);
        std::fill(block, block + kBlock, 1);
        QVERIFY(residentPages(block, kBlock) > 0);
        // Only the address is looked at once the block is freed.
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        std::free(block);
        QCOMPARE(residentPages(reinterpret_cast<const void*>(address), kBlock), 0);
#endif
    }

    // Small blocks made on a worker and freed by another thread, as a list
    // parsed aside and dropped by the window, go back once the heap is
    // walked.
    void smallBlocksOfAWorkerGoBack()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU allocator keeps freed small blocks apart");
#else
        if (kOwnAllocator)
            QSKIP("a sanitizer's allocator takes the place of the GNU one");
        returnFreedBlocksPromptly();
        std::vector<char*> blocks(200000);
        std::thread worker([&blocks] {
            for (char*& block : blocks) {
                block = static_cast<char*>(std::malloc(100));
                std::fill(block, block + 100, 1);
            }
        });
        worker.join();
        const auto [low, high] = std::minmax_element(blocks.cbegin(), blocks.cend());
        const std::size_t span = std::size_t(*high - *low) + 100;
        const int before = residentPages(*low, span);
        QVERIFY(before > 0);
        for (char* block : blocks)
            std::free(block);
        releaseFreedHeap();
        const int after = residentPages(*low, span);
        const QByteArray left = QByteArray::number(after) + " of " + QByteArray::number(before) + " still resident";
        QVERIFY2(after < before / 10, left.constData());
#endif
    }

    // A network thread's heap gives a megabyte or two back as soon as a list
    // it carried is dropped, where it used to keep up to 4 MiB for good; a
    // download keeps its buffers there between reads.
    void freeEndOfAWorkerGoesBack_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::newRow("nothing else running") << false;
        QTest::newRow("a download running") << true;
    }

    void freeEndOfAWorkerGoesBack()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU allocator keeps the free end of a heap");
#else
        if (kOwnAllocator)
            QSKIP("a sanitizer's allocator takes the place of the GNU one");
        QFETCH(bool, downloading);
        returnFreedBlocksPromptly();
        std::optional<BulkTransferHeap> download;
        if (downloading)
            download.emplace();
        constexpr std::size_t kBlock = 2 << 20;
        // Whole pages of the block's second half, clear of the free end a
        // heap keeps in any case.
        const auto page = std::uintptr_t(pageSize());
        const std::size_t tailSize = (1 << 20) - page;
        // Nothing else is made on the worker: a block of its own left above
        // this one would keep it from the heap's free end.
        unsigned char* block = nullptr;
        std::thread worker([&block] {
            block = static_cast<unsigned char*>(std::malloc(kBlock));
            std::fill(block, block + kBlock, 1);
        });
        worker.join();
        const auto* tail = reinterpret_cast<const void*>(
            (reinterpret_cast<std::uintptr_t>(block) + kBlock / 2 + page - 1) / page * page);
        const int residentBefore = residentPages(tail, tailSize);
        // Freed here into the worker's heap, as the window drops a list.
        std::free(block);
        const int residentAfter = residentPages(tail, tailSize);
        QCOMPARE(residentBefore, int(tailSize / page));
        if (downloading)
            QCOMPARE(residentAfter, residentBefore);
        else
            QCOMPARE(residentAfter, 0);
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeapTrim)
#include "tst_HeapTrim.moc"
