// Keeping a QListWidget's rows in step with a list from the hub without
// making them again: the hub's lists can hold thousands of entries and are
// fetched again and again with little or nothing changed.
#pragma once

#include <QFutureWatcher>
#include <QListWidget>
#include <QPromise>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace listrows {

// Gives the memory of a long list that just became short back to the system,
// a few seconds later: the heap keeps freed rows (and the parse of the reply
// that held them) resident otherwise, long after the list is short again.
void shrunk(int before, int after);

// Whether a list of `before` rows that is to hold `count` is emptied and made
// again rather than changed row by row: thousands of single removals each
// move the rows behind them.
inline bool madeAnew(int before, int count)
{
    return count < before / 2;
}

// Brings `list` to `count` rows. Row i is handed to `fill(item, i)`, an
// existing row as it is and a new one before it is added; setters that set
// what a row already holds change nothing on screen (QListWidgetItem skips
// an equal value). Rows past `count` go, the last first; a list that shrinks
// to less than half is emptied at once.
template <typename Fill> void sync(QListWidget* list, int count, Fill&& fill)
{
    const int before = list->count();
    if (madeAnew(before, count))
        list->clear();
    while (list->count() > count)
        delete list->takeItem(list->count() - 1);
    const int kept = list->count();
    for (int i = 0; i < kept; ++i)
        fill(list->item(i), i);
    for (int i = kept; i < count; ++i) {
        auto* item = new QListWidgetItem;
        fill(item, i);
        list->addItem(item);
    }
    shrunk(before, count);
}

// Rows of a long list are made away from the GUI thread, on a thread kept
// for them. The rows of the hub's lists are thousands of small blocks (an
// item, its values, its texts); made on the GUI thread they lie in its heap,
// among what the window keeps, and once freed they leave hundreds of runs of
// free pages there. Giving those back means walking that heap while holding
// it, and the window waits for the walk at its next allocation: a third of a
// second and more. Made on the thread of their own, they lie in its heap,
// which the window does not wait for, and the reading and making no longer
// hold the window up. Shorter lists are made at once on the GUI thread.
constexpr int kMadeAwayFrom = 500;

// Made rows in the order the list shows them. A row left empty stands for
// the list's row at that place, unchanged. Made rows hold no icon (a picture
// belongs to the GUI thread): the caller's `finish` gives them theirs.
using Made = std::vector<std::unique_ptr<QListWidgetItem>>;

// The thread long lists are made on (offthread::listsThread(), where they
// are read too): one, so their memory lies in one heap, and not the shared
// pool, whose threads Qt's smooth scaling on the GUI thread waits for.
QThreadPool* worker();

// Brings `list` to the rows in `made`, which it takes: an empty row keeps the
// list's row at its place; a made row gives a row at its place the values
// of `roles` and its flags, where they differ, or is added. Rows past the
// end go; a list that shrinks to less than half is emptied and made again
// (every made row is then needed). `finish(row, made)` gets each row made,
// with the list's row it went to (the same, for a row added, before it is
// added). Rows made and not taken are freed on the worker that made them.
using Finish = std::function<void(QListWidgetItem* row, const QListWidgetItem& made)>;
void adopt(QListWidget* list, Made made, std::initializer_list<int> roles, const Finish& finish = {});

// Starts `job` on worker().
void startOnWorker(std::function<void()> job);

// One list's making on the worker, one at a time, the last asked for
// winning: a making asked for while another runs waits, in place of any
// that waited already, and starts when the running one is done. Each is
// prepared on the GUI thread when it starts (`prepare` returns the work for
// the worker), so it sees the rows the one before it left.
template <typename Result> class Maker {
public:
    using Work = std::function<Result()>;

    // What is made is handed to `done` on `context`'s thread, and never once
    // `context` is gone.
    explicit Maker(QObject* context)
        : m_context(context)
    {
    }

    void make(std::function<Work()> prepare, std::function<void(Result)> done)
    {
        m_waiting = Asked { std::move(prepare), std::move(done) };
        if (!m_running)
            startWaiting();
    }

    // Drops the making that waits and what the running one makes, as a list
    // made at once or a sign-out replaces them.
    void cancel()
    {
        m_waiting.reset();
        ++m_generation;
    }

    bool busy() const { return m_running || m_waiting.has_value(); }

private:
    struct Asked {
        std::function<Work()> prepare;
        std::function<void(Result)> done;
    };

    void startWaiting()
    {
        if (!m_waiting)
            return;
        Asked asked = std::move(*m_waiting);
        m_waiting.reset();
        Work work = asked.prepare();
        m_running = true;
        auto* watcher = new QFutureWatcher<std::shared_ptr<Result>>(m_context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, m_context,
            [this, watcher, generation = m_generation, done = std::move(asked.done)] {
                watcher->deleteLater();
                m_running = false;
                const QFuture<std::shared_ptr<Result>> future = watcher->future();
                if (generation == m_generation && future.resultCount() > 0 && future.resultAt(0))
                    done(std::move(*future.resultAt(0)));
                startWaiting();
            });
        auto promise = std::make_shared<QPromise<std::shared_ptr<Result>>>();
        watcher->setFuture(promise->future());
        promise->start();
        listrows::startOnWorker([promise, work = std::move(work)] {
            promise->addResult(std::make_shared<Result>(work()));
            promise->finish();
        });
    }

    QObject* m_context;
    std::optional<Asked> m_waiting;
    bool m_running = false;
    unsigned m_generation = 0;
};

} // namespace listrows
