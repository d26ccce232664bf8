// A plain data race of the shape the relay's threads would have: a lambda
// slot on a thread of its own writes, a timer lambda on the main thread reads,
// and nothing the sanitizer can see orders the two. Run under the
// suppressions of the threaded tests, the sanitizer must report it: an entry
// broad enough to hide it hides the relay's and the downloads' own races too.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

int shared = 0;
// Relaxed: it tells the reader when to look, and orders nothing.
std::atomic_bool written { false };

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    QThread worker;
    QTimer writer;
    writer.setSingleShot(true);
    writer.moveToThread(&worker);
    QObject::connect(&worker, &QThread::started, &writer, [&writer] { writer.start(0); });
    QObject::connect(&writer, &QTimer::timeout, &writer, [] {
        shared = 1;
        written.store(true, std::memory_order_relaxed);
    });

    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &app, [&app] {
        if (!written.load(std::memory_order_relaxed))
            return;
        std::printf("read %d, and no race was reported\n", shared);
        app.quit();
    });
    reader.start(1);
    QTimer::singleShot(20000, &app, [] {
        std::printf("the writer never ran\n");
        QCoreApplication::exit(1);
    });

    worker.start();
    const int rc = app.exec();
    worker.quit();
    worker.wait();
    return rc;
}
