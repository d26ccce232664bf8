// Reading outside markup into a document within the bounds, on the
// caller's thread or on the markup reader's own.
#include "base/HandOver.h"
#include "base/MarkupBound.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextDocument>
#include <QTextFrame>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace markup {

int nestedTables(const QTextDocument& document)
{
    // Pictures are frames too, of no length, and nest nothing.
    int deepest = 0;
    std::vector<std::pair<const QTextFrame*, int>> todo { { document.rootFrame(), 0 } };
    while (!todo.empty()) {
        const auto [frame, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        const QList<QTextFrame*> children = frame->childFrames();
        for (const QTextFrame* child : children) {
            if (child->firstPosition() <= child->lastPosition())
                todo.push_back({ child, depth + 1 });
        }
    }
    return deepest;
}

bool read(QTextDocument& document, const QString& html)
{
    const Nesting n = nestingOf(html);
    if (!n.unsure && n.openElements <= kMaxOpenElements && n.tables <= kMaxTables) {
        document.setHtml(html);
        if (nestedTables(document) <= kMaxNestedTables)
            return true;
    }
    document.setPlainText(plainTextOf(html));
    return false;
}

namespace {

// A document that reads no file and no network: the markup's web pictures
// come from what is at hand, and every other resource is empty. (An empty
// answer must still be a value: for none, Qt reads the name as a local file
// by itself.)
class SealedDocument : public QTextDocument {
public:
    explicit SealedDocument(const Pictures& known)
        : m_known(known)
    {
    }

    QStringList asked;

protected:
    QVariant loadResource(int type, const QUrl& name) override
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

private:
    const Pictures m_known;
};

// One thread reads markup for every viewer, never Qt's global pool: Qt's
// smooth scaling on the GUI thread waits for that pool.
class Readers : public QObject {
public:
    Readers()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(5000);
    }

    ~Readers() override
    {
        m_pool.clear();
        m_pool.waitForDone();
    }

    static Readers* instance()
    {
        static Readers* readers = [] {
            auto* r = new Readers;
            qAddPostRoutine([] { delete instance(); });
            return r;
        }();
        return readers;
    }

    void start(QObject* context, const QString& html, const Pictures& known, std::function<void(Read)> done)
    {
        QPointer<QObject> asker(context);
        QThread* home = thread();
        handover::start(m_pool, [this, asker, html, known, done = std::move(done), home] {
            auto read = std::make_shared<Read>(readWith(html, known));
            read->document->moveToThread(home);
            handover::post(this, [asker, read, done] {
                if (asker)
                    done(std::move(*read));
            });
        });
    }

private:
    QThreadPool m_pool;
};

} // namespace

Read readWith(const QString& html, const Pictures& known)
{
    auto document = std::make_unique<SealedDocument>(known);
    Read read;
    read.rich = markup::read(*document, html);
    read.pictures = read.rich ? document->asked : QStringList();
    read.document = std::move(document);
    return read;
}

void readLater(QObject* context, const QString& html, const Pictures& known, std::function<void(Read)> done)
{
    Readers::instance()->start(context, html, known, std::move(done));
}

} // namespace markup
