#include "LargestAnnouncement.h"

#include "../../tests/support/ProcessMemory.h"

#include "base/Deployment.h"
#include "community/AnnouncePage.h"
#include "community/NetImgTextBrowser.h"
#include "gameaccess/KestalHttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace picturesbench {

namespace {

constexpr int kPictures = 30;

QByteArray replyOf(int id, const QString& html)
{
    const QJsonObject reply { { u"data"_s,
        QJsonArray { QJsonObject { { u"id"_s, id }, { u"title"_s, u"维护公告"_s }, { u"createdAt"_s, 1767225600 },
            { u"content"_s, html } } } } };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QString largestMarkup(const QString& site, QStringList* urls)
{
    // A notice as the site writes them: paragraphs of Chinese with a few
    // marks, about 250 bytes each.
    const QString paragraph
        = u"<p>亲爱的冒险者：为了提供更稳定的游戏环境，服务器将于<b>本周四 06:00-09:00</b>"
          "进行例行维护，期间无法登录游戏。维护内容包括修复若干已知问题、优化副本掉落与战场匹配。</p>\n"_s;
    const qint64 cap = KestalHttp::kMaxReplyBytes;
    const qint64 paragraphs = (cap - 4096) / paragraph.toUtf8().size();
    QString html;
    for (qint64 i = 0; i < paragraphs; ++i) {
        html += paragraph;
        if (i % (paragraphs / kPictures) == paragraphs / kPictures / 2 && urls->size() < kPictures) {
            *urls << site + u"/small/largest-%1.png"_s.arg(urls->size());
            html += u"<p><img src=\"%1\"></p>\n"_s.arg(urls->constLast());
        }
    }
    // Trimmed to what the reply holds, its JSON, title and date with it.
    const qint64 over = replyOf(1, html).size() - cap;
    if (over > 0)
        html.chop(qsizetype(over)); // within the last paragraph
    return html;
}

} // namespace

// An event loop as the launcher runs one: what the GUI thread has to do
// runs without a pause between (a sleep after each pass of events made the
// viewer's turns wait for the bench), and `done` is looked at every
// millisecond.
bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    if (done())
        return true;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    bool ok = false;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (t.elapsed() > limitMs) {
            loop.quit();
        }
    });
    look.start();
    loop.exec();
    return ok;
}

QByteArray largestReply(const QString& site)
{
    QStringList urls;
    return replyOf(1, largestMarkup(site, &urls));
}

QByteArray warmReply(const QString& site)
{
    QStringList urls;
    return replyOf(2, u"<p><img src=\"%1/small/warm.png\"></p>"_s.arg(site) + largestMarkup(site, &urls).left(20000));
}

int runLargestAnnouncement(const QString& site, const std::function<qint64()>& startMeasuring,
    const std::function<int(bool ok, double seconds, const QString& note, qint64 baseKib)>& report)
{
    // Where the document read from it holds its characters and pictures:
    // looked at without asking the viewer for the pictures (which would
    // fetch them), and only at those places, to keep the looking cheap.
    int characters = 0;
    qint64 markupKib = 0;
    QList<int> pictures;
    {
        QStringList urls;
        const QString html = largestMarkup(site, &urls);
        markupKib = html.toUtf8().size() / 1024;
        QTextDocument read;
        read.setHtml(html);
        characters = read.characterCount();
        for (QTextBlock b = read.begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isImageFormat())
                    pictures << it.fragment().position();
            }
        }
    }

    Deployment d = Deployment::current();
    d.productSiteUrl = site + QLatin1StringView(kWarmSite);
    Deployment::overrideForTest(d);
    AnnouncePage page;
    page.resize(900, 760);
    page.show();
    auto* view = page.findChild<NetImgTextBrowser*>();
    auto drawn = [&] {
        if (view->document()->characterCount() != characters)
            return 0;
        int n = 0;
        for (const int at : std::as_const(pictures)) {
            const QTextLayout* layout = view->document()->findBlock(at).layout();
            n += layout && layout->boundingRect().height() >= 60 ? 1 : 0;
        }
        return n;
    };
    // The first announcement loads the fonts, the network's set-up and the
    // trusted certificates, and its paragraphs the glyphs of the text; that
    // is no announcement's cost.
    bool opened = false;
    spinUntil(
        [&] {
            if (!opened) {
                page.showDetail(2);
                opened = view->isVisible();
                return false;
            }
            const QTextLayout* layout = view->document()->firstBlock().layout();
            return opened && view->isComplete() && layout && layout->boundingRect().height() >= 60;
        },
        30000);
    page.showList();

    const qint64 base = startMeasuring();
    QElapsedTimer t;
    t.start();
    // The reply arrives, is parsed, and its announcement opens as soon as
    // its row is there.
    d.productSiteUrl = site;
    Deployment::overrideForTest(d);
    page.refresh();
    double listedMs = -1;
    double openMs = 0;
    double readMs = -1;
    bool ok = spinUntil(
        [&] {
            if (listedMs < 0) {
                const qint64 from = t.nsecsElapsed();
                page.showDetail(1);
                if (view->isVisible()) {
                    listedMs = from / 1e6;
                    openMs = (t.nsecsElapsed() - from) / 1e6;
                }
                return false;
            }
            if (readMs < 0 && view->isComplete())
                readMs = t.nsecsElapsed() / 1e6;
            return drawn() == int(pictures.size());
        },
        180000);
    const double seconds = t.elapsed() / 1000.0;
    const int shown = drawn();
    const qint64 wholeKib = processmemory::statusKib("VmRSS:");
    // Closed: the document and its pictures go, and the heap gives back what
    // they took a few seconds later.
    QElapsedTimer closing;
    closing.start();
    page.showList();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    spinUntil([] { return false; }, 5000);
    return report(ok, seconds,
        u"%1 KiB of markup (%2 characters), %3 of %4 pictures drawn; listed at %5 ms, opening %8 ms, whole in the "
        "viewer at %6 ms, +%7 MiB while open, closing %9 ms, kept after closing"_s.arg(markupKib)
            .arg(characters)
            .arg(shown)
            .arg(pictures.size())
            .arg(listedMs, 0, 'f', 0)
            .arg(readMs, 0, 'f', 0)
            .arg((wholeKib - base) / 1024.0, 0, 'f', 1)
            .arg(openMs, 0, 'f', 1)
            .arg(closeMs, 0, 'f', 1),
        base);
}

} // namespace picturesbench
