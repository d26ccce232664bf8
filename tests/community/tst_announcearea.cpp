// The home page's announcement area against the dev service's product site:
// the list, the detail with its pictures, the refresh rule, broken answers
// and content that tries to reach beyond what the page allows.
#include "../base/HostileMarkup.h"
#include "../base/WholeRead.h"
#include "CommunityTest.h"
#include "gameaccess/DialogProbe.h"
#include "support/LauncherLook.h"

#include "base/AppConfig.h"
#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/MarkupBound.h"
#include "base/WebPicture.h"
#include "community/AnnouncePage.h"
#include "community/ClickableFrame.h"
#include "community/NetImgTextBrowser.h"
#include "gameaccess/KestalHttp.h"
#include "gamefiles/MiniHttpServer.h"
#include "mainwindow/MainWindow.h"
#include "support/TestEnv.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Waits for `done` for as long as the work it waits for moves on:
// `progress` is anything that changes as it does. Fails only once nothing
// has moved for a long while, as on a machine that has stopped rather than
// one that is busy, or past a fail-safe far beyond any busy machine.
template <typename Done, typename Progress> bool waitWhileMoving(Done done, Progress progress)
{
    constexpr int kStillMs = 30000;
    constexpr int kFailSafeMs = 15 * 60 * 1000;
    const QDeadlineTimer failSafe(kFailSafeMs);
    QDeadlineTimer still(kStillMs);
    auto last = progress();
    while (!done()) {
        if (still.hasExpired() || failSafe.hasExpired())
            return false;
        QTest::qWait(10);
        auto now = progress();
        if (now != last) {
            last = std::move(now);
            still.setRemainingTime(kStillMs);
        }
    }
    return true;
}

QJsonObject ann(int id, const QString& title, const QJsonValue& pinned = false,
    const QJsonValue& createdAt = 1767225600, const QString& content = u"正文"_s)
{
    return { { u"id"_s, id }, { u"title"_s, title }, { u"pinned"_s, pinned }, { u"createdAt"_s, createdAt },
        { u"content"_s, content } };
}

QString pictureBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xc0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Rows in display order: their title labels (the label with stretch, bold).
QList<ClickableFrame*> rowsOf(AnnouncePage& page)
{
    auto* area = page.findChild<QScrollArea*>();
    return area->widget() ? area->widget()->findChildren<ClickableFrame*>(Qt::FindDirectChildrenOnly)
                          : QList<ClickableFrame*>();
}

QStringList rowTexts(ClickableFrame* row)
{
    QStringList out;
    for (QLabel* l : row->findChildren<QLabel*>())
        out << l->text();
    return out;
}

QString titleOf(ClickableFrame* row)
{
    for (QLabel* l : row->findChildren<QLabel*>()) {
        if (l->font().weight() == QFont::DemiBold)
            return l->text();
    }
    return {};
}

// Image names of the detail document, in order.
QStringList imagesIn(QTextDocument* doc)
{
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat())
                out << f.toImageFormat().name();
        }
    }
    return out;
}

QByteArray pictureBytes(int width, int height)
{
    return QByteArray::fromBase64(pictureBase64(width, height).toLatin1());
}

// A reply that holds more than `cap`, or never ends, in one of the shapes a
// server may send it. Its body starts with `valid`, a whole answer on its
// own, so only the bounds keep it from being used.
MiniHttpServer::Reply pastTheBounds(const QString& shape, qint64 cap, const QByteArray& valid)
{
    MiniHttpServer::Reply r;
    r.body = valid;
    if (shape == u"announces 1.5 GB"_s) {
        r.announcedBytes = qint64(1536) << 20;
    } else if (shape == u"chunked, 1.5 GB"_s) {
        r.chunked = true;
        r.endless = true;
    } else if (shape == u"one chunk past the cap"_s) {
        r.chunked = true;
        r.body += QByteArray(cap + (1 << 20) - valid.size(), ' ');
    } else if (shape == u"trickle"_s) {
        r.body += QByteArray(100000, ' ');
        r.trickleMs = 100;
    } else if (shape == u"deflate bomb"_s) {
        // 32 MiB in about 32 KiB, for a client that asked for it.
        r.body = qCompress(valid + QByteArray(32 << 20, '\0'), 9).mid(4);
        r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
    }
    return r;
}

// The peak memory of this process in KiB; -1 where the system does not tell.
qint64 peakKib()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmHWM:");
    return at < 0 ? -1 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
}

// Lowers the peak to the memory in use now; false where the system cannot.
bool resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestAnnounceArea : public QObject {
    Q_OBJECT

    testenv::TempFolder m_app;
    std::unique_ptr<DevService> m_svc;
    QString m_site;
    // Answers by path for what the dev service does not send: bodies past
    // their bounds in every shape.
    MiniHttpServer m_mini;
    QHash<QByteArray, MiniHttpServer::Reply> m_miniAnswers;

    int miniRequests(const QByteArray& path)
    {
        int n = 0;
        for (const MiniHttpServer::Request& r : m_mini.requests())
            n += r.target == path ? 1 : 0;
        return n;
    }

    QLabel* statusOf(AnnouncePage& page) { return page.findChild<QLabel*>(u"lobbyStatusText"_s); }
    NetImgTextBrowser* viewOf(AnnouncePage& page) { return page.findChild<NetImgTextBrowser*>(); }
    QWidget* detailOf(AnnouncePage& page) { return page.findChild<QFrame*>(u"panel"_s); }

    void serve(const QJsonArray& announcements)
    {
        QJsonObject answer = m_svc->setState(u"productsite"_s, { { u"announcements"_s, announcements } });
        QVERIFY(!answer.contains(u"error"_s));
    }

    int announcementRequests() { return community::requestsTo(*m_svc, u"productsite"_s, u"/api/game-announcements"_s); }

    void waitForAnswers(int n) { QTRY_COMPARE_WITH_TIMEOUT(announcementRequests(), n, 10000); }

    // A page whose only announcement is `content`, with its detail open and
    // read whole; a long one is read on a thread of its own, which may take
    // a while on a busy machine. The page asks for the list as it is made,
    // so the answer is set before.
    void openAlone(std::unique_ptr<AnnouncePage>& page, const QString& content)
    {
        serve({ ann(9, u"公告"_s, false, 1767225600, content) });
        page = std::make_unique<AnnouncePage>();
        page->resize(900, 800);
        page->show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*page).size(), 1, 10000);
        page->showDetail(9);
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(*page)->isComplete(), 30000);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
        m_svc = std::make_unique<DevService>(QStringList { u"--areas"_s, u"gamesite,productsite"_s, u"--addr"_s,
            u"gamesite=127.0.0.1:0"_s, u"--addr"_s, u"productsite=127.0.0.1:0"_s });
        QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
        m_site = m_svc->address(u"productsite"_s);
        community::pointAt(*m_svc, m_site);
        QVERIFY(testui::applyLook());
        QVERIFY(m_mini.listen(QHostAddress::LocalHost));
        m_mini.setHandler([this](const MiniHttpServer::Request& r) {
            MiniHttpServer::Reply missing;
            missing.status = 404;
            return m_miniAnswers.value(r.target, missing);
        });
    }

    void init()
    {
        QVERIFY(m_svc->reset());
        Clock::resetForTest();
        m_miniAnswers.clear();
        m_mini.clearRequests();
        boundedreply::resetPeakForTest();
    }

    void cleanup()
    {
        boundedreply::setDeadlineForTest(0);
        KestalHttp::setTransferTimeoutForTest(0);
        AnnouncePage::setRetryDelaysForTest({});
        community::pointAt(*m_svc, m_site);
    }

    // Pinned first, then the larger id; only a JSON true pins; a title of 38
    // characters shows whole, one of 39 its first 37 and a mark; a date only
    // for a positive createdAt.
    void listOrderAndRows()
    {
        const QString t38 = QString(38, u'长');
        const QString t39 = QString(38, u'长') + u'尾';
        serve({ ann(3, t38, false, 0), ann(7, t39, false, -5), ann(5, u"五"_s, true), ann(9, u"九"_s, true),
            ann(11, u"数字一"_s, 1), ann(12, u"字符串"_s, u"true"_s), QJsonValue(u"not an object"_s) });
        AnnouncePage page;
        page.resize(900, 700);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 7, 10000);
        const auto rows = rowsOf(page);
        QStringList titles;
        for (ClickableFrame* r : rows)
            titles << titleOf(r);
        QCOMPARE(titles,
            (QStringList { u"九"_s, u"五"_s, u"字符串"_s, u"数字一"_s, QString(37, u'长') + u'…', t38, QString() }));
        QVERIFY(rowTexts(rows[0]).contains(u"置顶"_s));
        QVERIFY(!rowTexts(rows[2]).contains(u"置顶"_s));
        QVERIFY(!rowTexts(rows[3]).contains(u"置顶"_s));
        const QString day = QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime().toString(u"MM-dd"_s);
        QVERIFY(rowTexts(rows[0]).contains(day));
        QCOMPARE(rowTexts(rows[4]), (QStringList { titles[4], u"›"_s })); // createdAt -5
        QCOMPARE(rowTexts(rows[5]), (QStringList { t38, u"›"_s })); // createdAt 0
        QCOMPARE(statusOf(page)->text(), QString());

        // The detail shows the whole title; no date for createdAt 0 or less.
        QTest::mouseClick(rows[4], Qt::LeftButton);
        QVERIFY(detailOf(page)->isVisible());
        QVERIFY(!page.findChild<QScrollArea*>()->isVisible());
        QCOMPARE(detailOf(page)->findChildren<QLabel*>()[0]->text(), t39);
        QVERIFY(!detailOf(page)->findChildren<QLabel*>()[1]->isVisible());
        probe::button(&page, u"‹ 返回公告列表"_s)->click();
        QTest::mouseClick(rowsOf(page)[0], Qt::LeftButton);
        QCOMPARE(detailOf(page)->findChildren<QLabel*>()[1]->text(),
            QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime().toString(u"yyyy-MM-dd"_s));
        QVERIFY(detailOf(page)->findChildren<QLabel*>()[1]->isVisible());
        probe::shoot(&page, u"announce_detail_plain"_s);
    }

    // A title past 38 characters shows its first 37 and a mark, never half
    // a character, and is cut again to the width its row has where it still
    // does not fit; the tool tip holds the whole title. However wide the
    // system draws the text, the row stays inside the list with its date and
    // end mark, and a wider list shows the title as the rule cut it.
    void titlesFitTheirRows()
    {
        const QString chinese = QString(30, u'宽') + u"公告标题到这里才结束"_s;
        const QString latin = QString(24, u'W') + u" the end of a long Latin title"_s;
        // 38 characters in 39 code units: whole by the rule.
        const QString astral = QString(36, u'字') + u"😀尾"_s;
        serve({ ann(1, chinese, true), ann(2, latin), ann(3, u"短标题"_s), ann(4, astral) });
        AnnouncePage page;
        page.resize(520, 600);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 4, 10000);
        auto* area = page.findChild<QScrollArea*>();
        auto titleLabel = [](ClickableFrame* row) {
            for (QLabel* l : row->findChildren<QLabel*>()) {
                if (l->font().weight() == QFont::DemiBold)
                    return l;
            }
            return static_cast<QLabel*>(nullptr);
        };
        // Pinned first, then the larger id.
        const QStringList full { chinese, astral, u"短标题"_s, latin };
        for (int i = 0; i < 4; ++i) {
            ClickableFrame* row = rowsOf(page)[i];
            const QRect inList(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
            QVERIFY2(area->viewport()->rect().contains(inList), qPrintable(full[i]));
            for (QLabel* l : row->findChildren<QLabel*>())
                QVERIFY2(row->contentsRect().contains(l->geometry()), qPrintable(l->text()));
            QLabel* title = titleLabel(row);
            QVERIFY(title);
            QTextDocument tip;
            tip.setHtml(title->toolTip());
            QCOMPARE(tip.toPlainText(), full[i]);
            QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
        }
        // Narrow: the width cuts the long ones shorter than the rule does.
        QVERIFY(titleOf(rowsOf(page)[0]).endsWith(u"…"_s));
        QVERIFY(titleOf(rowsOf(page)[0]).size() < 38);
        QCOMPARE(titleOf(rowsOf(page)[2]), u"短标题"_s);
        QVERIFY(titleOf(rowsOf(page)[3]).endsWith(u"…"_s));
        QVERIFY(rowTexts(rowsOf(page)[0]).contains(u"›"_s));

        page.resize(1600, 600);
        QTRY_COMPARE(titleOf(rowsOf(page)[0]), chinese.left(37) + u'…');
        QCOMPARE(titleOf(rowsOf(page)[1]), astral);
        QCOMPARE(titleOf(rowsOf(page)[3]), latin.left(37) + u'…');
    }

    // The 38-character rule counts characters as a player sees them: an
    // emoji, a flag, an emoji with its skin tone or family joiners, a letter
    // with its accent are one each, and none is cut apart.
    void titleRule_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        const auto times = [](const QString& one, int n) { return one.repeated(n); };
        const QString han = u"字"_s;
        const QString smile = u"😀"_s;
        QTest::newRow("38 CJK, whole") << times(han, 38) << times(han, 38);
        QTest::newRow("39 CJK, cut") << times(han, 39) << times(han, 37) + u'…';
        QTest::newRow("37 CJK and an emoji, whole") << times(han, 37) + smile << times(han, 37) + smile;
        QTest::newRow("emoji 37th of 39") << times(han, 36) + smile + u"尾尾"_s << times(han, 36) + smile + u'…';
        QTest::newRow("emoji 38th of 39") << times(han, 37) + smile + u"尾"_s << times(han, 37) + u'…';
        QTest::newRow("38 emoji, whole") << times(smile, 38) << times(smile, 38);
        QTest::newRow("39 emoji, cut") << times(smile, 39) << times(smile, 37) + u'…';
        const QList<std::pair<const char*, QString>> clusters { { "accented letter", u"e\u0301"_s },
            { "flag", u"\U0001F1E8\U0001F1F3"_s }, { "skin tone", u"\U0001F44D\U0001F3FD"_s },
            { "family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s } };
        for (const auto& [name, one] : clusters) {
            QTest::addRow("38 of %s, whole", name) << times(one, 38) << times(one, 38);
            QTest::addRow("39 of %s, cut", name) << times(one, 39) << times(one, 37) + u'…';
        }
    }

    void titleRule()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        serve({ ann(1, title) });
        AnnouncePage page;
        page.resize(2400, 600);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        QTRY_COMPARE(titleOf(rowsOf(page)[0]), shown);
    }

    void contentToHtml_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain with picture and link")
            << u"  第一行 <x> & \"q\"\n图 http://a.b/c/D.PNG?x=1 页 https://a.b/page  "_s
            << u"<div>第一行 &lt;x&gt; &amp; &quot;q&quot;<br>图 <img src=\"http://a.b/c/D.PNG?x=1\"> 页 <a href=\"https://a.b/page\">https://a.b/page</a></div>"_s;
        QTest::newRow("plain lines, empty ones a break")
            << u"甲\n\n  \n乙\r\n丙"_s << u"<div>甲<br><br><br>乙\r<br>丙</div>"_s;
        // Lines share a block up to about a block's characters, empty ones
        // always go with the block before.
        const QString almost(AnnouncePage::kLineBlockChars - 1, u'x');
        const QString full(AnnouncePage::kLineBlockChars, u'x');
        QTest::newRow("a block just short of full takes the next line")
            << almost + u"\n乙"_s << u"<div>"_s + almost + u"<br>乙</div>"_s;
        QTest::newRow("a full block ends before the next line")
            << full + u"\n\n乙\n丙"_s << u"<div>"_s + full + u"<br></div><div>乙<br>丙</div>"_s;
        QTest::newRow("paragraph in capitals is html")
            << u"\n<P>原样 <script>x</script></P> "_s << u"<P>原样 <script>x</script></P>"_s;
        QTest::newRow("br anywhere is html") << u"甲<br>乙 https://x.y/z"_s << u"甲<br>乙 https://x.y/z"_s;
        QTest::newRow("bra is not a tag")
            << u"<bra> https://x.y/a.gif#f"_s << u"<div>&lt;bra&gt; <img src=\"https://x.y/a.gif#f\"></div>"_s;
        QTest::newRow("entities stay inside the url")
            << u"https://x.y/?a=1&b=\"2\"&lt 'quoted'"_s
            << u"<div><a href=\"https://x.y/?a=1&amp;b=&quot;2&quot;&amp;lt\">https://x.y/?a=1&amp;b=&quot;2&quot;&amp;lt</a> 'quoted'</div>"_s;
        QTest::newRow("webp picture, no scheme no link")
            << u"ftp://x/a.webp www.x.y https://x/a.webp"_s
            << u"<div>ftp://x/a.webp www.x.y <img src=\"https://x/a.webp\"></div>"_s;
        for (const QString& tag :
            { u"ul"_s, u"OL"_s, u"li"_s, u"strong"_s, u"em"_s, u"blockquote"_s, u"pre"_s, u"CENTER"_s, u"sub"_s }) {
            const QString content = u"甲<%1>乙</%1>"_s.arg(tag);
            QTest::addRow("%s is html", qPrintable(tag)) << content << content;
        }
        // Told as the reader that shows it tells markup.
        QTest::newRow("an end tag alone is html") << u"甲</p>乙"_s << u"甲</p>乙"_s;
        QTest::newRow("a script is html, never shown as words") << u"<script>x</script>"_s << u"<script>x</script>"_s;
        QTest::newRow("a tag inside a comment is not")
            << u"<!-- <p> --> https://x.y/z"_s
            << u"<div>&lt;!-- &lt;p&gt; --&gt; <a href=\"https://x.y/z\">https://x.y/z</a></div>"_s;
        QTest::newRow("a tag never closed is not") << u"甲 <b"_s << u"<div>甲 &lt;b</div>"_s;
    }

    void contentToHtml()
    {
        QFETCH(QString, content);
        QFETCH(QString, html);
        AnnouncePage page;
        QCOMPARE(page.contentToHtml(content), html);
    }

    // Broken answers leave the last good list on screen with the Part's texts;
    // only a request that found no connection is asked again by itself.
    void brokenAnswersKeepTheList_data()
    {
        QTest::addColumn<QJsonObject>("knob");
        QTest::addColumn<QByteArray>("rawBody");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("retried");
        QTest::newRow("server error") << QJsonObject { { u"action"_s, u"fail"_s }, { u"status"_s, 500 } }
                                      << QByteArray() << u"公告加载失败，可稍后重试"_s << false;
        QTest::newRow("other 2xx") << QJsonObject { { u"action"_s, u"answer"_s }, { u"status"_s, 204 } } << QByteArray()
                                   << u"公告加载失败，可稍后重试"_s << false;
        QTest::newRow("no server") << QJsonObject { { u"dead"_s, true } } << QByteArray()
                                   << u"公告服务器连接失败，2 秒后自动重试（1/3）…"_s << true;
        QTest::newRow("not json") << QJsonObject() << QByteArray("<html>oops</html>") << u"暂无公告"_s << false;
        QTest::newRow("data not an array")
            << QJsonObject() << QByteArray(R"({"data":{"id":1}})") << u"暂无公告"_s << false;
        QTest::newRow("empty data") << QJsonObject() << QByteArray(R"({"data":[]})") << u"暂无公告"_s << false;
        QTest::newRow("deeply nested") << QJsonObject() << QByteArray(20000, '[') << u"暂无公告"_s << false;
        QTest::newRow("huge garbage") << QJsonObject() << QByteArray(4 * 1024 * 1024, 'x') << u"暂无公告"_s << false;
        // No later ask brings a smaller list.
        QTest::newRow("a byte past the cap")
            << QJsonObject() << QByteArray(4 * 1024 * 1024 + 1, 'x') << u"公告数据过大，无法加载"_s << false;
    }

    void brokenAnswersKeepTheList()
    {
        QFETCH(QJsonObject, knob);
        QFETCH(QByteArray, rawBody);
        QFETCH(QString, status);
        QFETCH(bool, retried);
        serve({ ann(1, u"旧公告"_s) });
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        if (knob.value(u"dead"_s).toBool()) {
            community::pointAt(*m_svc, u"127.0.0.1:%1"_s.arg(probe::deadPort()));
        } else if (!knob.isEmpty()) {
            knob.insert(u"area"_s, u"productsite"_s);
            knob.insert(u"path"_s, u"/api/game-announcements"_s);
            QVERIFY(m_svc->knob(knob).value(u"ok"_s).toBool());
        } else {
            m_svc->setState(u"productsite"_s, { { u"raw_body"_s, QString::fromLatin1(rawBody.toBase64()) } });
        }
        page.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(page)->text(), status, 15000);
        community::pointAt(*m_svc, m_site);
        QCOMPARE(rowsOf(page).size(), 1);
        QCOMPARE(titleOf(rowsOf(page)[0]), u"旧公告"_s);
        QCOMPARE(page.retryWaitMs(), retried ? 2000 : -1);
    }

    // A request that timed out or lost its connection is asked again by
    // itself, saying so, and the list then comes.
    void retriesWhatMayPass_data()
    {
        QTest::addColumn<QJsonObject>("knob");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("requestsBefore");
        QTest::newRow("transfer timeout")
            << QJsonObject { { u"action"_s, u"hang"_s } } << u"公告加载超时，2 秒后自动重试（1/3）…"_s << 1;
        QTest::newRow("deadline") << QJsonObject { { u"action"_s, u"stall"_s }, { u"bytes"_s, 5 } }
                                  << u"公告加载超时，2 秒后自动重试（1/3）…"_s << 1;
        QTest::newRow("dropped mid-body") << QJsonObject { { u"action"_s, u"drop"_s }, { u"bytes"_s, 5 } }
                                          << u"公告服务器连接失败，2 秒后自动重试（1/3）…"_s << 1;
        QTest::newRow("no server") << QJsonObject { { u"dead"_s, true } }
                                   << u"公告服务器连接失败，2 秒后自动重试（1/3）…"_s << 0;
    }

    void retriesWhatMayPass()
    {
        QFETCH(QJsonObject, knob);
        QFETCH(QString, status);
        QFETCH(int, requestsBefore);
        serve({ ann(1, u"新公告"_s) });
        if (knob.value(u"dead"_s).toBool()) {
            community::pointAt(*m_svc, u"127.0.0.1:%1"_s.arg(probe::deadPort()));
        } else {
            knob.insert(u"area"_s, u"productsite"_s);
            knob.insert(u"path"_s, u"/api/game-announcements"_s);
            QVERIFY(m_svc->knob(knob).value(u"ok"_s).toBool());
        }
        // Silence ends the transfer; a trickle that stalls runs into the
        // deadline.
        QVERIFY(KestalHttp::setTransferTimeoutForTest(knob.value(u"action"_s) == u"hang"_s ? 800 : 60000));
        QVERIFY(boundedreply::setDeadlineForTest(1500));
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.retryWaitMs(), 2000, 15000);
        QCOMPARE(statusOf(page)->text(), status);
        QCOMPARE(rowsOf(page).size(), 0);
        QCOMPARE(announcementRequests(), requestsBefore);
        community::pointAt(*m_svc, m_site);
        page.endRetryWaitForTest();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        QCOMPARE(titleOf(rowsOf(page)[0]), u"新公告"_s);
        QCOMPARE(statusOf(page)->text(), QString());
        QCOMPARE(page.retryWaitMs(), -1);
        QCOMPARE(announcementRequests(), requestsBefore + 1);
    }

    // The asks again are few, each after a longer wait; then the page gives
    // up with the Part's text, and a refresh starts the count anew.
    void retriesAreBounded()
    {
        serve({ ann(1, u"新公告"_s) });
        QVERIFY(m_svc
                    ->knob({ { u"area"_s, u"productsite"_s }, { u"path"_s, u"/api/game-announcements"_s },
                        { u"action"_s, u"hang"_s }, { u"count"_s, -1 } })
                    .value(u"ok"_s)
                    .toBool());
        QVERIFY(KestalHttp::setTransferTimeoutForTest(500));
        AnnouncePage page;
        page.show();
        const int waits[] = { 2000, 5000, 10000 };
        for (int n = 1; n <= 3; ++n) {
            QTRY_COMPARE_WITH_TIMEOUT(page.retryWaitMs(), waits[n - 1], 15000);
            QCOMPARE(statusOf(page)->text(),
                u"公告加载超时，%1 秒后自动重试（%2/3）…"_s.arg(
                    QString::number(waits[n - 1] / 1000), QString::number(n)));
            page.endRetryWaitForTest();
            QCOMPARE(statusOf(page)->text(), u"正在重新加载公告（%1/3）…"_s.arg(n));
        }
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(page)->text(), u"公告加载失败，可稍后重试"_s, 15000);
        QCOMPARE(page.retryWaitMs(), -1);
        QCOMPARE(announcementRequests(), 4);
        page.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page.retryWaitMs(), 2000, 15000);
    }

    // A request is sent at most once a minute, failed or not.
    void refreshRuleOnShow()
    {
        qint64 now = 1767225600000;
        QVERIFY(Clock::setNowForTest(now));
        QVERIFY(m_svc
                    ->knob({ { u"area"_s, u"productsite"_s }, { u"path"_s, u"/api/game-announcements"_s },
                        { u"action"_s, u"fail"_s }, { u"status"_s, 502 } })
                    .value(u"ok"_s)
                    .toBool());
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(page)->text(), u"公告加载失败，可稍后重试"_s, 10000);
        QCOMPARE(rowsOf(page).size(), 0);
        page.hide();
        QVERIFY(Clock::setNowForTest(now + 59900));
        page.show();
        page.hide();
        QVERIFY(Clock::setNowForTest(now + 60000));
        page.show();
        waitForAnswers(2);
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(page).size() > 0, 10000);
        QTest::qWait(200);
        QCOMPARE(announcementRequests(), 2);
    }

    // An answer past its bounds (its size, however it comes, or its time)
    // fails like a broken one and is never taken in past the cap; one past
    // its size is never asked for again.
    void announcementsPastTheirBounds_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("requests");
        for (const QString& shape : { u"announces 1.5 GB"_s, u"chunked, 1.5 GB"_s, u"one chunk past the cap"_s })
            QTest::newRow(qPrintable(shape)) << shape << u"公告数据过大，无法加载"_s << 1;
        QTest::newRow("trickle") << u"trickle"_s << u"公告加载失败，可稍后重试"_s << 2;
    }

    void announcementsPastTheirBounds()
    {
        QFETCH(QString, shape);
        QFETCH(QString, status);
        QFETCH(int, requests);
        AnnouncePage::setRetryDelaysForTest({ 10 });
        serve({ ann(1, u"旧公告"_s) });
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        const QByteArray valid
            = QJsonDocument(QJsonObject { { u"data"_s, QJsonArray { ann(9, u"不该出现"_s) } } }).toJson();
        m_miniAnswers.insert("/api/game-announcements", pastTheBounds(shape, KestalHttp::kMaxReplyBytes, valid));
        Deployment d = Deployment::current();
        d.productSiteUrl = m_mini.origin();
        Deployment::overrideForTest(d);
        if (shape == u"trickle"_s)
            QVERIFY(boundedreply::setDeadlineForTest(1500));
        page.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(page)->text(), status, 15000);
        QCOMPARE(rowsOf(page).size(), 1);
        QCOMPARE(titleOf(rowsOf(page)[0]), u"旧公告"_s);
        QCOMPARE(miniRequests("/api/game-announcements"), requests);
        QVERIFY2(boundedreply::peakTakenForTest() <= KestalHttp::kMaxReplyBytes,
            qPrintable(QString::number(boundedreply::peakTakenForTest())));
    }

    // A picture past its bounds is not shown and is asked for again at the
    // next layout, as a broken one; a compressed body is never asked for, and
    // memory stays near the cap however large the picture is.
    void picturesPastTheirBounds_data()
    {
        QTest::addColumn<QString>("shape");
        for (const QString& shape : { u"announces 1.5 GB"_s, u"chunked, 1.5 GB"_s, u"one chunk past the cap"_s,
                 u"trickle"_s, u"deflate bomb"_s })
            QTest::newRow(qPrintable(shape)) << shape;
    }

    void picturesPastTheirBounds()
    {
        QFETCH(QString, shape);
        MiniHttpServer::Reply good;
        good.body = pictureBytes(1280, 400);
        m_miniAnswers.insert("/good.png", good);
        m_miniAnswers.insert("/bad.png", pastTheBounds(shape, webpicture::kMaxBytes, pictureBytes(300, 100)));
        const QString goodUrl = m_mini.origin() + u"/good.png"_s;
        const QString badUrl = m_mini.origin() + u"/bad.png"_s;
        serve({ ann(6, u"大图公告"_s, false, 1767225600, u"好图 "_s + goodUrl + u"\n坏图 "_s + badUrl) });
        AnnouncePage page;
        page.resize(900, 800);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        if (shape == u"trickle"_s)
            QVERIFY(boundedreply::setDeadlineForTest(1500));
        const bool measured = resetPeak();
        const qint64 before = peakKib();
        page.showDetail(6);
        NetImgTextBrowser* view = viewOf(page);
        QTRY_VERIFY_WITH_TIMEOUT(
            view->document()->resource(QTextDocument::ImageResource, QUrl(goodUrl)).value<QImage>().width() == 640,
            15000);
        // Asked again only once the first ask has ended.
        QTRY_VERIFY_WITH_TIMEOUT((page.showDetail(6), miniRequests("/bad.png") >= 2), 15000);
        const qint64 grown = peakKib() - before;
        QVERIFY(view->document()->resource(QTextDocument::ImageResource, QUrl(badUrl)).value<QImage>().isNull());
        QCOMPARE(miniRequests("/good.png"), 1);
        for (const MiniHttpServer::Request& r : m_mini.requests())
            QCOMPARE(r.headers.value("accept-encoding"), QByteArray("identity"));
        QVERIFY2(boundedreply::peakTakenForTest() <= webpicture::kMaxBytes,
            qPrintable(QString::number(boundedreply::peakTakenForTest())));
        if (shape == u"deflate bomb"_s)
            QVERIFY(boundedreply::peakTakenForTest() < (64 << 10)); // as sent, never expanded
        if (measured && shape.contains(u"1.5 GB"_s)) {
            qInfo("peak memory grew by %lld KiB", grown);
            QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
        }
    }

    // Sixty pictures over ten hosts, each reply near its cap and then held
    // open: only a few download at once, however many hosts there are.
    void manyPicturesOverManyHosts()
    {
        std::vector<std::unique_ptr<MiniHttpServer>> hosts;
        const qint64 nearCap = webpicture::kMaxBytes - 4096;
        const QByteArray filler(nearCap + 1, 'x');
        int asked = 0;
        QString html;
        for (int i = 0; i < 10; ++i) {
            hosts.push_back(std::make_unique<MiniHttpServer>());
            hosts.back()->setHandler([&](const MiniHttpServer::Request&) {
                ++asked;
                MiniHttpServer::Reply reply;
                reply.body = filler;
                reply.stallAfter = nearCap;
                return reply;
            });
            QVERIFY(hosts.back()->listen(QHostAddress::LocalHost));
        }
        for (int i = 0; i < 60; ++i)
            html += u"<img src=\"%1/%2.png\">"_s.arg(hosts[i % 10]->origin()).arg(i);
        NetImgTextBrowser view;
        view.resize(900, 700);
        view.show();
        view.setCurrentHtml(html);
        QTRY_VERIFY_WITH_TIMEOUT(asked > 0, 10000);
        // Those that may start have started by now; no more follow while
        // they are held.
        QTest::qWait(1000);
        QVERIFY2(asked <= webpicture::kMaxDownloads, qPrintable(QString::number(asked)));
    }

    // A reply while a detail is open replaces the announcements but keeps
    // the detail; the back button shows the new list.
    void replyWhileDetailOpen()
    {
        serve({ ann(1, u"第一条"_s), ann(2, u"第二条"_s) });
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 2, 10000);
        page.showDetail(1);
        QVERIFY(detailOf(page)->isVisible());
        serve({ ann(5, u"新的一条"_s) });
        page.refresh();
        waitForAnswers(2);
        QTest::qWait(300);
        QVERIFY(detailOf(page)->isVisible());
        QCOMPARE(detailOf(page)->findChildren<QLabel*>()[0]->text(), u"第一条"_s);
        probe::button(&page, u"‹ 返回公告列表"_s)->click();
        QCOMPARE(rowsOf(page).size(), 1);
        QCOMPARE(titleOf(rowsOf(page)[0]), u"新的一条"_s);
        page.showDetail(1); // gone from the announcements: nothing opens
        QVERIFY(!detailOf(page)->isVisible());
    }

    // One download per picture URL; wide pictures come down to 640 pixels; a
    // failed picture is asked for again at the next layout.
    void detailPictures()
    {
        m_svc->setState(
            u"productsite"_s, { { u"pictures"_s, QJsonObject { { u"wide.png"_s, pictureBase64(1280, 400) } } } });
        const QString content
            = u"两张同图：\n{site}/pictures/wide.png\n{site}/pictures/wide.png\n坏图 {site}/pictures/missing.png"_s;
        serve({ ann(4, u"图片公告"_s, false, 1767225600, content) });
        AnnouncePage page;
        page.resize(900, 800);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        page.showDetail(4);
        NetImgTextBrowser* view = viewOf(page);
        const QString wide = u"https://%1/pictures/wide.png"_s.arg(m_site);
        QTRY_VERIFY_WITH_TIMEOUT(
            view->document()->resource(QTextDocument::ImageResource, QUrl(wide)).value<QImage>().width() == 640, 10000);
        const QImage shown = view->document()->resource(QTextDocument::ImageResource, QUrl(wide)).value<QImage>();
        QCOMPARE(shown.size(), QSize(640, 200));
        QCOMPARE(imagesIn(view->document()).count(wide), 2);
        QCOMPARE(community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/wide.png"_s), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/missing.png"_s) >= 1, 10000);
        const int missingBefore = community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/missing.png"_s);
        page.showDetail(4);
        QTRY_VERIFY_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/missing.png"_s) > missingBefore, 10000);
        QCOMPARE(community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/wide.png"_s), 1);
        probe::shoot(&page, u"announce_detail_pictures"_s);

        // In a viewer narrower than the picture (a scaled screen), the
        // picture shrinks to the text's width: no sideways scroll bar.
        page.resize(520, 800);
        QTRY_VERIFY_WITH_TIMEOUT(view->viewport()->width() < 640, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(view->horizontalScrollBar()->maximum(), 0, 3000);
    }

    // Content nested deeper than any real page is shown as its words, on
    // the GUI thread's stack, whether it is read there (short) or on a
    // thread of its own (long); an announcement within the bounds is the
    // document Qt reads from the markup the launcher writes of it.
    void deepNestingShownAsWords_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("word");
        for (const hostile::Markup& m : hostile::cases())
            QTest::newRow(m.name) << u"<p>公告</p>"_s + m.html << m.rich << m.word;
    }

    void deepNestingShownAsWords()
    {
        QFETCH(QString, content);
        QFETCH(bool, rich);
        QFETCH(QString, word);
        std::unique_ptr<AnnouncePage> page;
        openAlone(page, content);
        if (QTest::currentTestFailed())
            return;
        NetImgTextBrowser* view = viewOf(*page);
        QCOMPARE(view->showsMarkup(), rich);
        QVERIFY(view->toPlainText().contains(word));
        (void)view->document()->size(); // laid out whole
        if (rich && content.size() < 2000) {
            QTextDocument read;
            read.setDefaultFont(view->document()->defaultFont());
            read.setHtml(markup::rewrite(page->contentToHtml(content)).html);
            QCOMPARE(view->document()->toHtml(), read.toHtml());
        }
    }

    // A long announcement comes into the viewer in parts, and each picture
    // that arrives is laid out where it stands: the document is never set
    // again for it (a cursor in it keeps its place), and the picture keeps to
    // the text's width.
    void longAnnouncementLaysOutEachPictureWhereItStands()
    {
        const QString wideUrl = m_mini.origin() + u"/wide/%1.png"_s;
        MiniHttpServer::Reply wide;
        wide.body = pictureBytes(1280, 400);
        QString content;
        for (int i = 0; i < 12; ++i) {
            m_miniAnswers.insert(u"/wide/%1.png"_s.arg(i).toLatin1(), wide);
            content += u"<p>第 %1 段："_s.arg(i) + hostile::repeated(u"维护期间请勿登录游戏。"_s, 2000)
                + u"</p><p><img src=\"%1\"></p>"_s.arg(wideUrl.arg(i));
        }
        QVERIFY(content.size() > 2 * NetImgTextBrowser::kPartChars);
        NetImgTextBrowser view;
        view.resize(520, 700);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(content);
        QVERIFY(!view.isComplete());
        QVERIFY(complete.wait(30000));
        QTextCursor mark(view.document());
        mark.setPosition(view.document()->characterCount() / 2);
        const int at = mark.position();
        auto arrived = [&] {
            int n = 0;
            for (int i = 0; i < 12; ++i)
                n += !view.document()
                          ->resource(QTextDocument::ImageResource, QUrl(wideUrl.arg(i)))
                          .value<QImage>()
                          .isNull();
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), 12, 30000);
        // Each picture's paragraph is as tall as the picture drawn.
        auto pictureParagraphsTall = [&] {
            int tall = 0;
            for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    if (it.fragment().charFormat().isImageFormat() && b.layout()->boundingRect().height() > 100)
                        ++tall;
                }
            }
            return tall;
        };
        QTRY_COMPARE_WITH_TIMEOUT(pictureParagraphsTall(), 12, 10000);
        QCOMPARE(mark.position(), at);
        QCOMPARE(complete.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(view.horizontalScrollBar()->maximum(), 0, 3000);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(miniRequests(u"/wide/%1.png"_s.arg(i).toLatin1()), 1);
    }

    // However short, content is read off the GUI thread: the viewer is empty
    // on return and whole once it says so. Content replaced or closed before
    // its read ends never shows.
    void everyContentReadOffTheGuiThread()
    {
        NetImgTextBrowser view;
        view.resize(600, 400);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(u"<p>旧的</p>"_s);
        view.setCurrentHtml(u"<p>短公告<b>加粗</b></p>"_s);
        QVERIFY(view.document()->isEmpty());
        QVERIFY(!view.isComplete());
        QVERIFY(complete.wait(10000));
        QCOMPARE(view.toPlainText(), u"短公告加粗"_s);
        QVERIFY(view.showsMarkup());

        view.setCurrentHtml(u"<p>关闭前</p>"_s);
        view.clearContent();
        QVERIFY(view.isComplete());
        QTest::qWait(300);
        QCOMPARE(complete.size(), 1);
        QVERIFY(view.document()->isEmpty());
    }

    // A table larger than a part comes in bands of rows, each a table of its
    // own within a part's cells, over several turns; every cell comes once
    // and in order, and no band cuts a cell that spans rows.
    void largeTableComesInParts_data()
    {
        QTest::addColumn<int>("spanEvery");
        QTest::newRow("plain rows") << 0;
        QTest::newRow("cells spanning three rows") << 7;
    }

    void largeTableComesInParts()
    {
        QFETCH(int, spanEvery);
        constexpr int kRows = 2000;
        QString html = u"<p>表前</p><table border=1>"_s;
        QStringList expected;
        int spanLeft = 0;
        for (int row = 0; row < kRows; ++row) {
            html += u"<tr><td>甲%1</td>"_s.arg(row);
            expected << u"甲%1"_s.arg(row);
            if (spanLeft > 0) {
                --spanLeft;
            } else if (spanEvery > 0 && row % spanEvery == 0 && row + 3 <= kRows) {
                html += u"<td rowspan=3>乙%1</td>"_s.arg(row);
                expected << u"乙%1"_s.arg(row);
                spanLeft = 2;
            } else {
                html += u"<td>乙%1</td>"_s.arg(row);
                expected << u"乙%1"_s.arg(row);
            }
            html += u"<td>丙%1</td></tr>"_s.arg(row);
            expected << u"丙%1"_s.arg(row);
        }
        html += u"</table><p>表后</p>"_s;
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        int insertions = 0;
        int largest = 0;
        connect(view.document(), &QTextDocument::contentsChange, &view, [&](int, int, int added) {
            insertions += added > 0 ? 1 : 0;
            largest = std::max(largest, added);
        });
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(html);
        QVERIFY(complete.wait(60000));
        QVERIFY2(insertions >= kRows * 3 / NetImgTextBrowser::kPartCells, qPrintable(QString::number(insertions)));
        QVERIFY2(largest < 2 * NetImgTextBrowser::kPartChars, qPrintable(QString::number(largest)));
        const QList<QTextFrame*> frames = view.document()->rootFrame()->childFrames();
        int bands = 0;
        for (QTextFrame* frame : frames) {
            auto* band = qobject_cast<QTextTable*>(frame);
            QVERIFY(band);
            // A band ends where no cell spans past it: up to two rows more
            // than the budget holds where a cell spans three.
            QVERIFY2(band->rows() * band->columns() <= NetImgTextBrowser::kPartCells + 2 * band->columns(),
                qPrintable(u"%1 x %2"_s.arg(band->rows()).arg(band->columns())));
            ++bands;
        }
        QVERIFY(bands > 1);
        QStringList cells;
        const QStringList lines = view.toPlainText().split(u'\n');
        for (const QString& line : lines) {
            if (!line.isEmpty() && line != u"表前"_s && line != u"表后"_s)
                cells << line.trimmed();
        }
        QCOMPARE(cells, expected);
        QVERIFY(lines.first() == u"表前"_s && lines.last() == u"表后"_s);
        (void)view.document()->size(); // laid out whole
    }

    // A long cell goes on in rows below, read and shown in parts: the
    // tables it comes in read as one, no paragraph with height between them.
    void longCellReadsAsOneTable()
    {
        const QString line = u"维护期间请勿登录游戏。"_s;
        const QString html = u"<p>表前</p><table border=1><tr><td>"_s + hostile::repeated(line, 30000)
            + u"</td></tr></table><p>表后</p>"_s;
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(html);
        QVERIFY(complete.wait(60000));
        const QList<QTextFrame*> tables = view.document()->rootFrame()->childFrames();
        QVERIFY2(tables.size() > 4, qPrintable(QString::number(tables.size())));
        for (qsizetype i = 1; i < tables.size(); ++i) {
            const QTextBlock between = view.document()->findBlock(tables[i - 1]->lastPosition() + 1);
            QVERIFY(between.text().isEmpty());
            QCOMPARE(between.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
            QCOMPARE(between.blockFormat().lineHeight(), 0.0);
        }
        // Every line there, though a row may end inside one.
        QCOMPARE(view.toPlainText().count(u'维'), 30000);
    }

    // Each band of a long cell comes into the viewer as one change of its
    // document, laid out once: a table laid out empty and again with its
    // text keeps what Qt shaped of its last paragraph, tens of bytes a
    // character, and a long cell comes as many such tables.
    void longCellBandsLaidOutOnce()
    {
        const QString html = u"<p>表前</p><table><tr><td>"_s + hostile::repeated(u"维护期间请勿登录游戏。"_s, 12000)
            + u"</td></tr></table><p>表后</p>"_s;
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(html);
        int changes = 0;
        connect(view.document(), &QTextDocument::contentsChange, this, [&] { ++changes; });
        QVERIFY(complete.wait(60000));
        const qsizetype tables = view.document()->rootFrame()->childFrames().size();
        QVERIFY2(tables > 8, qPrintable(QString::number(tables)));
        QVERIFY2(changes <= tables + tables / 2 + 8, qPrintable(u"%1 changes, %2 tables"_s.arg(changes).arg(tables)));
    }

    // A background that arrives is set on the table or the cell that names
    // it, in the viewer's document as it stands: nothing is read again and no
    // text leaves the viewer.
    void backgroundSetWhereItStands()
    {
        MiniHttpServer::Reply background;
        background.body = pictureBytes(32, 32);
        background.delayMs = 300; // after the text is whole
        m_miniAnswers.insert("/bg.png", background);
        const QString url = m_mini.origin() + u"/bg.png"_s;
        const QString html = u"<p>正文</p><table background=\"%1\"><tr><td>甲</td><td>乙</td></tr></table>"
                             "<table><tr><td background=\"%1\">丙</td><td>丁</td></tr></table><p>结尾</p>"_s.arg(url);
        NetImgTextBrowser view;
        view.resize(600, 400);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(html);
        QVERIFY(complete.wait(10000));
        const QString text = view.toPlainText();
        int removed = 0;
        connect(view.document(), &QTextDocument::contentsChange, &view,
            [&](int, int charsRemoved, int charsAdded) { removed += charsRemoved - charsAdded; });
        const QList<QTextFrame*> frames = view.document()->rootFrame()->childFrames();
        QCOMPARE(frames.size(), 2);
        auto* whole = qobject_cast<QTextTable*>(frames[0]);
        auto* cells = qobject_cast<QTextTable*>(frames[1]);
        QVERIFY(whole && cells);
        QTRY_COMPARE_WITH_TIMEOUT(whole->format().background().style(), Qt::TexturePattern, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(cells->cellAt(0, 0).format().background().style(), Qt::TexturePattern, 10000);
        QCOMPARE(whole->format().background().textureImage().size(), QSize(32, 32));
        QCOMPARE(cells->cellAt(0, 1).format().background().style(), Qt::NoBrush);
        QCOMPARE(removed, 0);
        QCOMPARE(view.toPlainText(), text);
        QCOMPARE(complete.size(), 1);
        QCOMPARE(miniRequests("/bg.png"), 1);
    }

    // Sixty tall pictures in one announcement: the viewer keeps those near
    // the view within its budget and lets the others go, each keeping its
    // place; one scrolled back to is fetched and shown again.
    void tallPicturesWithinTheBudget()
    {
        QImage tall(640, 5120, QImage::Format_RGB32);
        tall.fill(QColor(0x30, 0x60, 0x90));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        tall.save(&buffer, "PNG");
        QString html;
        for (int i = 0; i < 60; ++i) {
            MiniHttpServer::Reply reply;
            reply.body = bytes;
            m_miniAnswers.insert(u"/tall/%1.png"_s.arg(i).toLatin1(), reply);
            html += u"<p>第 %1 张</p><p><img src=\"%2/tall/%1.png\"></p>"_s.arg(i).arg(m_mini.origin());
        }
        const auto shown = [](NetImgTextBrowser& v, const QString& url) {
            return !v.document()->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>().isNull();
        };
        const QString first = m_mini.origin() + u"/tall/0.png"_s;
        NetImgTextBrowser view;
        view.resize(900, 700);
        view.show();
        qint64 most = 0;
        const auto asked = [&] {
            most = std::max(most, view.heldPictureBytes());
            int n = 0;
            for (int i = 0; i < 60; ++i)
                n += miniRequests(u"/tall/%1.png"_s.arg(i).toLatin1()) > 0 ? 1 : 0;
            return n;
        };
        // Each picture asked for, arrived or let go is a step: a loaded
        // machine takes longer over them, never stops.
        const auto progress = [&] {
            int got = 0;
            for (int i = 0; i < 60; ++i)
                got += shown(view, m_mini.origin() + u"/tall/%1.png"_s.arg(i)) ? 1 : 0;
            return std::make_tuple(m_mini.requests().size(), got, view.heldPictureBytes());
        };
        view.setCurrentHtml(html);
        QVERIFY(waitWhileMoving([&] { return asked() == 60; }, progress));
        QVERIFY(
            waitWhileMoving([&] { return (asked(), webpicture::isIdleForTest() && shown(view, first)); }, progress));
        QVERIFY2(most <= NetImgTextBrowser::kHeldBytes, qPrintable(QString::number(most)));
        QVERIFY(NetImgTextBrowser::heldPictureBytesOfAll() <= NetImgTextBrowser::kHeldBytesOfAll);
        // Every picture has its place, shown or not.
        QTRY_VERIFY_WITH_TIMEOUT(view.document()->size().height() > 60 * 5120, 10000);
        const qreal height = view.document()->size().height();

        // Down through the pictures, a few in turn: the first, least recently
        // shown, is let go.
        const auto scrollTo = [&](const QString& url) {
            for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat f = it.fragment().charFormat();
                    if (f.isImageFormat() && f.toImageFormat().name() == url) {
                        const QRectF rect = view.document()->documentLayout()->blockBoundingRect(b);
                        view.verticalScrollBar()->setValue(int(rect.top()));
                        return;
                    }
                }
            }
        };
        for (const int i : { 59, 45, 30, 15 }) {
            const QString url = m_mini.origin() + u"/tall/%1.png"_s.arg(i);
            scrollTo(url);
            QVERIFY(waitWhileMoving([&] { return shown(view, url); }, progress));
            QVERIFY(view.heldPictureBytes() <= NetImgTextBrowser::kHeldBytes);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shown(view, first), 10000);
        view.verticalScrollBar()->setValue(0);
        QVERIFY(waitWhileMoving([&] { return shown(view, first); }, progress));
        QVERIFY(miniRequests("/tall/0.png") >= 2);
        QVERIFY(view.heldPictureBytes() <= NetImgTextBrowser::kHeldBytes);
        QCOMPARE(view.document()->size().height(), height);

        // Closed, it holds none.
        view.clearContent();
        QCOMPARE(view.heldPictureBytes(), 0);
    }

    // An announcement that is a list, or uses strong, em or blockquote, is
    // shown formatted, not as its tags.
    void formattedAnnouncements_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shape");
        QTest::newRow("list") << u"<ul><li>第一条</li><li>第二条</li></ul>"_s << u"第一条"_s << u"list"_s;
        QTest::newRow("ordered list") << u"<ol>\n<li>一</li>\n</ol>"_s << u"一"_s << u"list"_s;
        QTest::newRow("strong") << u"维护 <strong>今晚</strong> 开始"_s << u"今晚"_s << u"bold"_s;
        QTest::newRow("em") << u"<em>注意</em>事项"_s << u"注意"_s << u"italic"_s;
        QTest::newRow("blockquote") << u"<blockquote>引用的话</blockquote>"_s << u"引用的话"_s << u"indented"_s;
    }

    void formattedAnnouncements()
    {
        QFETCH(QString, content);
        QFETCH(QString, text);
        QFETCH(QString, shape);
        std::unique_ptr<AnnouncePage> page;
        openAlone(page, content);
        if (QTest::currentTestFailed())
            return;
        NetImgTextBrowser* view = viewOf(*page);
        QVERIFY(view->showsMarkup());
        const QString shown = view->toPlainText();
        QVERIFY2(!shown.contains(u'<'), qPrintable(shown));
        QTextCursor at(view->document());
        at.setPosition(shown.indexOf(text) + 1);
        const QTextCharFormat format = at.charFormat();
        const QTextBlockFormat block = at.blockFormat();
        const QHash<QString, bool> formatted { { u"list"_s, at.currentList() != nullptr },
            { u"bold"_s, format.fontWeight() >= QFont::Bold }, { u"italic"_s, format.fontItalic() },
            { u"indented"_s, block.leftMargin() > 0 || block.indent() > 0 } };
        QVERIFY2(formatted.value(shape), qPrintable(shown));
    }

    // A link, made from a written address or the site's own, reads on the
    // dark page: its colour stands off the background as text must (a
    // contrast of 4.5 to 1), where Fusion's pure blue does not.
    void linksReadOnTheDarkPage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("link");
        QTest::newRow("written address") << u"详见 https://a.b/news 页"_s << u"https://a.b/news"_s;
        QTest::newRow("site markup") << u"<p>详见 <a href=\"https://a.b/news\">活动页面</a></p>"_s << u"活动页面"_s;
    }

    void linksReadOnTheDarkPage()
    {
        QFETCH(QString, content);
        QFETCH(QString, link);
        std::unique_ptr<AnnouncePage> page;
        openAlone(page, content);
        if (QTest::currentTestFailed())
            return;
        NetImgTextBrowser* view = viewOf(*page);
        const QColor colour = testui::textColour(view, link);
        QVERIFY2(colour.isValid(), qPrintable(view->toPlainText()));
        const QColor background = view->viewport()->grab().toImage().pixelColor(1, 1);
        const auto luminance = [](const QColor& c) {
            const auto channel
                = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * channel(c.redF()) + 0.7152f * channel(c.greenF()) + 0.0722f * channel(c.blueF());
        };
        const float lighter = std::max(luminance(colour), luminance(background));
        const float darker = std::min(luminance(colour), luminance(background));
        const float contrast = (lighter + 0.05f) / (darker + 0.05f);
        QVERIFY2(contrast >= 4.5f,
            qPrintable(
                u"%1 on %2: %3 to 1"_s.arg(colour.name(), background.name(), QString::number(contrast, 'f', 2))));
    }

    // Markup from the site may format text and show web pictures, nothing
    // more: no script text, no local files, no style sheets, and links leave
    // only as web addresses through the system browser.
    void contentCannotReachBeyondTheWeb()
    {
        testenv::TempFolder local;
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(local.path())); // where a relative name would be read from
        auto restoreCwd = qScopeGuard([oldCwd] { QDir::setCurrent(oldCwd); });
        QImage secret(50, 50, QImage::Format_RGB32);
        secret.fill(Qt::red);
        QVERIFY(secret.save(local.file(u"secret.png"_s)));
        const QString fileUrl = QUrl::fromLocalFile(local.file(u"secret.png"_s)).toString();
        const QString content = u"<p>安全<script>document.write('脚本文字')</script></p>"
                                "<img src=\"%1\"><img src=\"secret.png\"><img src=\"\\\\\\\\host\\\\share\\\\x.png\">"
                                "<table background=\"{site}/pictures/bg.png\"><tr><td>表</td></tr></table>"
                                "<link rel=\"stylesheet\" href=\"{site}/pictures/style.css\">"
                                "<a href=\"%1\">本地</a> <a href=\"javascript:alert(1)\">脚本</a> "
                                "<a href=\"{site}/news\">网页</a>"_s.arg(fileUrl);
        serve({ ann(8, u"恶意公告"_s, false, 1767225600, content) });
        AnnouncePage page;
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 1, 10000);
        page.showDetail(8);
        NetImgTextBrowser* view = viewOf(page);
        QTRY_VERIFY_WITH_TIMEOUT(community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/bg.png"_s) == 1, 10000);
        QVERIFY(!view->toPlainText().contains(u"脚本文字"_s));
        // No picture of the document is the local one, under any name.
        for (const QString& name : imagesIn(view->document())) {
            const QImage shown = view->document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            QVERIFY2(shown.isNull(), qPrintable(name));
        }
        for (const QString& name : { fileUrl, u"secret.png"_s }) {
            const QVariant v = view->document()->resource(QTextDocument::ImageResource, QUrl(name));
            QCOMPARE(v.typeId(), QMetaType::QImage);
            QVERIFY2(v.value<QImage>().isNull(), qPrintable(name));
        }
        QCOMPARE(community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/style.css"_s), 0);

        UrlCatcher catcher;
        for (const char* scheme : { "http", "https", "file", "javascript" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
        QVERIFY(!view->openExternalLinks());
        QVERIFY(!view->openLinks());
        emit view->anchorClicked(QUrl(fileUrl));
        emit view->anchorClicked(QUrl(u"javascript:alert(1)"_s));
        emit view->anchorClicked(QUrl(u"https://%1/news"_s.arg(m_site)));
        for (const char* scheme : { "http", "https", "file", "javascript" })
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QCOMPARE(catcher.opened, QList<QUrl> { QUrl(u"https://%1/news"_s.arg(m_site)) });
    }

    // Why the viewer draws its own pictures and never answers with nothing:
    // Qt's text engine reads a picture's name as a local file by itself.
    void probeQtReadsLocalPictures()
    {
        struct Plain : QTextBrowser {
            QVariant loadResource(int, const QUrl&) override { return {}; }
        };
        testenv::TempFolder local;
        QImage secret(50, 50, QImage::Format_RGB32);
        secret.fill(Qt::red);
        QVERIFY(secret.save(local.file(u"secret.png"_s)));
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(local.path()));
        auto restoreCwd = qScopeGuard([oldCwd] { QDir::setCurrent(oldCwd); });
        Plain plain;
        plain.resize(300, 300);
        plain.setHtml(u"<img src=\"secret.png\"><img src=\"%1\">"_s.arg(
            QUrl::fromLocalFile(local.file(u"secret.png"_s)).toString()));
        plain.show();
        QTest::qWait(50);
        QCOMPARE(plain.document()->size().height() > 50, true); // both drawn at 50 pixels from the local file
    }

    // The screenshot option opens its detail after the first non-empty
    // answer, once per process.
    void screenshotDetailOnce()
    {
        serve({ ann(1, u"一"_s), ann(12, u"十二"_s) });
        qputenv("VANTOR_SHOT_ANN_DETAIL", "12");
        AnnouncePage page;
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(detailOf(page)->isVisible(), 10000);
        QCOMPARE(detailOf(page)->findChildren<QLabel*>()[0]->text(), u"十二"_s);
        probe::button(&page, u"‹ 返回公告列表"_s)->click();
        page.refresh();
        waitForAnswers(2);
        QTest::qWait(300);
        qunsetenv("VANTOR_SHOT_ANN_DETAIL");
        QVERIFY(!detailOf(page)->isVisible());
    }

    // The detail of a long announcement in the main window, on this
    // platform's screen and on those of tests/community/CMakeLists.txt: the
    // back button and the text are in view together as it opens, below the
    // window's header; the text takes most of the home page's height and
    // scrolls in its own viewer, and nothing that holds it scrolls too.
    void detailInTheWindow()
    {
        QString content;
        for (int line = 1; line <= 80; ++line)
            content += u"第 %1 条：停机维护期间请勿登录游戏。\n"_s.arg(line);
        serve({ ann(21, u"停机维护公告"_s, false, 1767225600, content) });
        const std::unique_ptr<MainWindow> window = testui::shownMainWindow();
        QVERIFY(window);
        const QRect free = window->screen()->availableGeometry();
        const bool roomy = free.width() >= 768 && free.height() >= 720;
        auto* page = window->findChild<AnnouncePage*>();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*page).size(), 1, 10000);
        QTest::mouseClick(rowsOf(*page)[0], Qt::LeftButton);
        // The text is read off the GUI thread, and comes after the click.
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(*page)->isComplete(), 10000);
        testui::settle();

        const QString where = QDebug::toString(window->size());
        QVERIFY2(testui::wholeInWindow(probe::button(page, u"‹ 返回公告列表"_s)), qPrintable(where));
        QVERIFY2(testui::wholeInWindow(viewOf(*page)), qPrintable(where));
        QVERIFY(viewOf(*page)->verticalScrollBar()->maximum() > 0);
        const QString nested = testui::nestedScrollBars(window.get());
        QVERIFY2(nested.isEmpty(), qPrintable(nested + u" in a window of "_s + where));
        const QString hidden = testui::headerOutOfView(*window);
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden + u" out of view in a window of "_s + where));
        const QString heights = QDebug::toString(viewOf(*page)->size()) + u" of "_s + QDebug::toString(page->size());
        QVERIFY2(viewOf(*page)->height() * 2 > page->height(), qPrintable(heights));
        if (const QString dir = qEnvironmentVariable("KESTAL_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            const QString screen = window->screen()->name().isEmpty() ? u"default"_s : window->screen()->name();
            QVERIFY(window->grab().save(dir + u"/announcement-"_s + screen + u".png"_s));
        }
        if (roomy) {
            for (const char* name : { "stackScroll", "pageScroll" })
                QCOMPARE(window->findChild<QScrollArea*>(QLatin1StringView(name))->verticalScrollBar()->maximum(), 0);
        }
    }

    // Whatever the viewer puts together, in parts and from the parts a long
    // text is read in, reads as the whole text read at once: the same
    // paragraphs with the same formats, lists and tables, the first
    // paragraph's look included.
    void partsReadAsTheWhole_data()
    {
        QTest::addColumn<QString>("html");
        const QString paragraph = u"<p>第%1段：服务器将于<b>周四</b>维护，<i>期间</i>无法登录。</p>\n"_s;
        QString paragraphs;
        for (int i = 0; paragraphs.size() < 3 * markup::kReadPartChars; ++i)
            paragraphs += paragraph.arg(i);
        const QString list = u"<ul><li>一</li><li>二</li></ul><ol><li>三</li></ol>"_s;
        const QString table = u"<table border=1><tr><td>甲</td><td>乙</td></tr></table>"_s;
        const QString quote = u"<blockquote><p>引一</p><p>引二</p></blockquote>"_s;
        QTest::newRow("short, a heading first") << u"<h2 align=center>标题</h2><p>正文</p>"_s;
        QTest::newRow("short, a centred paragraph first") << u"<p align=center style=\"color:#c00\">居中</p>"_s;
        QTest::newRow("short, a list first") << list + u"<p>后</p>"_s;
        QTest::newRow("short, a table first") << table + u"<p>后</p>"_s;
        QTest::newRow("long paragraphs") << paragraphs;
        QTest::newRow("long, empty paragraphs between") << QString(paragraphs).replace(u"</p>"_s, u"</p><p></p>"_s);
        QTest::newRow("a long list") << u"<ol>"_s + u"<li>一项</li>"_s.repeated(1000) + u"</ol><p>后</p>"_s;
        QTest::newRow("long, in a centred coloured block")
            << u"<div align=center style=\"color:#208020\"><font size=5>"_s + paragraphs + u"</font></div>"_s;
        QString tables;
        for (int i = 0; tables.size() < 3 * markup::kReadPartChars; ++i)
            tables += paragraph.arg(i).repeated(40) + table;
        QTest::newRow("long, a table after every other paragraph") << tables;
        QTest::newRow("long, lists, tables and quotes between") << paragraphs.left(paragraphs.size() / 3) + list + table
                + quote + u"<h3>小标题</h3>"_s + paragraphs.mid(paragraphs.size() / 3) + table + table + list
                + paragraphs.left(5000) + quote;
    }

    void partsReadAsTheWhole()
    {
        QFETCH(QString, html);
        const markup::Read whole = wholeread::read(html);
        NetImgTextBrowser view;
        view.resize(700, 500);
        view.show();
        QSignalSpy complete(&view, &NetImgTextBrowser::contentComplete);
        view.setCurrentHtml(html);
        QVERIFY(complete.wait(60000));
        const QTextDocument& expected = *whole.document;
        const QTextDocument& shown = *view.document();
        QCOMPARE(shown.blockCount(), expected.blockCount());
        // A format's properties, in whatever order they were set. A list or
        // table is another object in each document: its place in the
        // document's list of them is no part of the look, and a direction
        // of left to right set is the one read where none is.
        auto properties = [](const QTextFormat& format) {
            QMap<int, QVariant> set = format.properties();
            set.remove(QTextFormat::ObjectIndex);
            if (set.value(QTextFormat::LayoutDirection) == QVariant(int(Qt::LeftToRight)))
                set.remove(QTextFormat::LayoutDirection);
            return set;
        };
        auto look = [&](QTextBlock block) {
            QList<std::pair<QString, QMap<int, QVariant>>> runs;
            for (auto it = block.begin(); !it.atEnd(); ++it)
                runs.append({ it.fragment().text(), properties(it.fragment().charFormat()) });
            const QTextList* list = block.textList();
            const QTextTable* table = QTextCursor(block).currentTable();
            return std::tuple(properties(block.blockFormat()), runs, list ? int(list->format().style()) : 0,
                list ? list->itemNumber(block) : -1, table ? table->columns() : 0);
        };
        for (QTextBlock a = shown.begin(), b = expected.begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next())
            QVERIFY2(look(a) == look(b), qPrintable(u"paragraph %1: \"%2\""_s.arg(a.blockNumber()).arg(a.text())));
    }

    // The seeded site as the launcher shows it.
    void seededLook()
    {
        AnnouncePage page;
        page.resize(960, 720);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(page).size(), 5, 10000);
        probe::shoot(&page, u"announce_list"_s);
        page.showDetail(12);
        QTRY_VERIFY_WITH_TIMEOUT(
            community::requestsTo(*m_svc, u"productsite"_s, u"/pictures/banner.png"_s) == 1, 10000);
        QTest::qWait(300);
        probe::shoot(&page, u"announce_detail"_s);
    }
};

QTEST_MAIN(TestAnnounceArea)
#include "tst_announcearea.moc"
