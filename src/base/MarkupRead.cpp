// Reading outside markup into a document, as markup written from its
// model, on the caller's thread or on the markup reader's own.
#include "base/MarkupBound.h"
#include "base/OffThread.h"
#include "base/SealedDocument.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace markup {

SealedDocument::SealedDocument(const Pictures& known)
    : m_known(known)
{
}

QVariant SealedDocument::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QByteArray();
    const QString scheme = name.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return QImage();
    const QString key = name.toString();
    const auto known = m_known.constFind(key);
    if (known != m_known.constEnd())
        return *known;
    if (!asked.contains(key))
        asked << key;
    return QImage();
}

namespace {

// One thread reads markup for every viewer, never Qt's global pool: Qt's
// smooth scaling on the GUI thread waits for that pool. The application's
// end asks it to stop and does not wait.
offthread::Lane& readers()
{
    static offthread::Lane* lane = [] {
        auto* l = new offthread::Lane(1);
        offthread::closeAtExit(*l);
        return l;
    }();
    return *lane;
}

struct Parts;

// Each viewer's read under way, which a newer one asks to stop.
struct Latest {
    std::mutex mutex;
    QHash<QObject*, std::shared_ptr<Parts>> byContext;
};

Latest& latest()
{
    static auto* reads = new Latest;
    return *reads;
}

// A long text's markup, written in parts and read one part per job.
struct Parts {
    QString html; // until it is written
    QStringList markup;
    qsizetype next = 0;
    // Requested once a newer read for the same context begins or the
    // context is gone: no part is read or handed over after it.
    offthread::Cancel stop;
    // The job reading a part now (on context's thread).
    offthread::Cancel job;

    void stopReading() const
    {
        stop.request();
        job.request();
    }
};

// Reads the next part for context; the one after it once that one's
// Read::next is called, unless a newer read has begun meanwhile.
void readNext(QObject* context, std::shared_ptr<Parts> parts, const Pictures& known, std::function<void(Read)> done)
{
    QThread* home = context->thread();
    parts->job = runCancellable<Read>(
        readers(), context,
        [parts, known, home](const offthread::Cancel& cancel) {
            if (parts->stop.requested())
                return Read {};
            if (parts->next == 0) {
                Written written = rewrite(parts->html, &cancel, kReadPartChars);
                parts->html = QString();
                if (written.cancelled)
                    return Read {};
                parts->markup = std::move(written.parts);
            }
            auto document = std::make_unique<SealedDocument>(known);
            document->setHtml(parts->markup[parts->next]);
            parts->markup[parts->next] = QString();
            ++parts->next;
            // Nobody wants it any more: let it go here.
            if (cancel.requested() || parts->stop.requested())
                return Read {};
            Read read;
            read.rich = true;
            read.more = parts->next < parts->markup.size();
            read.pictures = document->asked;
            document->moveToThread(home);
            read.document = std::move(document);
            return read;
        },
        [context, parts, known, done](Read read) {
            if (parts->stop.requested() || !read.document)
                return;
            // One asked for twice is read once.
            if (read.more) {
                read.next = [context, parts, known, done, asked = std::make_shared<bool>(false)] {
                    if (!*asked && !parts->stop.requested())
                        readNext(context, parts, known, done);
                    *asked = true;
                };
            }
            done(std::move(read));
        });
}

} // namespace

void stopReading(QObject* context)
{
    std::lock_guard lock(latest().mutex);
    const auto read = latest().byContext.find(context);
    if (read == latest().byContext.end() || !*read)
        return;
    (*read)->stopReading();
    // What is left of its markup goes now, not with the next read.
    *read = nullptr;
}

void readLater(QObject* context, const QString& html, const Pictures& known, std::function<void(Read)> done)
{
    auto parts = std::make_shared<Parts>();
    parts->html = html;
    {
        Latest& reads = latest();
        std::lock_guard lock(reads.mutex);
        const auto older = reads.byContext.constFind(context);
        if (older != reads.byContext.cend()) {
            if (*older)
                (*older)->stopReading();
        } else
            QObject::connect(context, &QObject::destroyed, context, [context] {
                std::lock_guard lock(latest().mutex);
                if (const auto gone = latest().byContext.take(context))
                    gone->stopReading();
            });
        reads.byContext.insert(context, parts);
    }
    readNext(context, std::move(parts), known, std::move(done));
}

} // namespace markup
