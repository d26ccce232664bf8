#include "LargestAnnouncement.h"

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
#include <QTimer>

using namespace Qt::StringLiterals;

namespace picturesbench {

namespace {

constexpr int kPictures = 30;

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
    const QJsonObject reply { { u"data"_s,
        QJsonArray { QJsonObject { { u"id"_s, 1 }, { u"title"_s, u"维护公告"_s }, { u"createdAt"_s, 1767225600 },
            { u"content"_s, html } } } } };
    const qint64 over = QJsonDocument(reply).toJson(QJsonDocument::Compact).size() - cap;
    if (over > 0)
        html.chop(qsizetype(over)); // within the last paragraph
    return html;
}

} // namespace

int runLargestAnnouncement(const QString& site, const std::function<qint64()>& startMeasuring,
    const std::function<int(bool ok, double seconds, const QString& note, qint64 baseKib)>& report)
{
    QStringList urls;
    const QString html = largestMarkup(site, &urls);
    // Where the document read from it holds its characters and pictures:
    // looked at without asking the viewer for the pictures (which would
    // fetch them), and only at those places, to keep the looking cheap.
    QTextDocument read;
    read.setHtml(html);
    const int characters = read.characterCount();
    QList<int> pictures;
    for (QTextBlock b = read.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                pictures << it.fragment().position();
        }
    }

    NetImgTextBrowser view;
    view.resize(900, 700);
    view.show();
    auto drawn = [&] {
        if (view.document()->characterCount() != characters)
            return 0;
        int n = 0;
        for (const int at : std::as_const(pictures)) {
            const QTextLayout* layout = view.document()->findBlock(at).layout();
            n += layout && layout->boundingRect().height() >= 60 ? 1 : 0;
        }
        return n;
    };
    // The first picture loads the fonts, the network's set-up and the
    // trusted certificates, and the first paragraphs the glyphs of the text;
    // that is no announcement's cost.
    {
        QEventLoop warm;
        view.setCurrentHtml(u"<p><img src=\"%1/small/warm.png\"></p>"_s.arg(site) + html.left(20000));
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, &warm, [&] {
            const QTextLayout* layout = view.document()->firstBlock().layout();
            if (layout && layout->boundingRect().height() >= 60)
                warm.quit();
        });
        look.start();
        QTimer::singleShot(30000, &warm, &QEventLoop::quit);
        warm.exec();
    }
    const qint64 base = startMeasuring();
    QElapsedTimer t;
    t.start();
    view.setCurrentHtml(html);
    QEventLoop loop;
    QTimer look;
    look.setInterval(100);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (drawn() == int(pictures.size()) || t.elapsed() > 180000)
            loop.quit();
    });
    look.start();
    loop.exec();
    const int shown = drawn();
    const double seconds = t.elapsed() / 1000.0;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    return report(shown == int(pictures.size()), seconds,
        u"%1 KiB of markup (%2 characters), %3 of %4 pictures drawn"_s.arg(html.toUtf8().size() / 1024)
            .arg(characters)
            .arg(shown)
            .arg(pictures.size()),
        base);
}

} // namespace picturesbench
